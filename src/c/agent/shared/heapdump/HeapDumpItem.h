#ifndef VELKOR_HEAPDUMPITEM_H
#define VELKOR_HEAPDUMPITEM_H

#include "base/LowArena.h"
#include "streams/DataReader.h"
#include "VelkorJvmpi.h"

#include <cstddef>
#include <cstdint>

class AllocationIndex;
class CallStackTree;
class ClassData;
class DataWriter;
class Heapdump;
template <typename T> class PointerHashSet;
struct DumpSources;

// One item of a heap dump: an object (instance, object array, primitive array), a class
// dump or a GC root. An item's address is its identifier, and a dump holds one per object
// of the VM's heap, so items carry no virtual table: the type is the item type code of
// the class record they point to, and the operations dispatch on it. The kind the item
// was made as is kept beside it, so that no operation treats an item as a kind it is not.
//
// Items live in the record memory below 4 GB. Their allocation is allowed to fail: `new`
// then gives null and the caller refuses the dump instead of ending the VM.
class HeapDumpItem {
public:
    // The C++ class an item was made as.
    // KIND_PATH_START: the start of a path search through one reference of another item.
    enum Kind : unsigned char {
        KIND_CLASS_DUMP = 1, KIND_INSTANCE, KIND_OBJ_ARRAY, KIND_PRIM_ARRAY, KIND_ROOT, KIND_PATH_START
    };

    // The allocation node of an object whose allocation was not recorded.
    static CallStackTree* unknownAllocation() { return reinterpret_cast<CallStackTree*>(1); }

    // Record memory a dump leaves to the records that cannot be refused (classes,
    // methods, call trees) which the program makes after the dump.
    static constexpr size_t RECORD_MEMORY_KEPT_FREE = size_t(32) << 20;

    static void* operator new(size_t size) noexcept { return LowArena::tryAllocate(size, RECORD_MEMORY_KEPT_FREE); }
    static void operator delete(void* block) { LowArena::release(block); }

    // Frees the arrays of the item's kind, then the item.
    static void deleteItem(HeapDumpItem* item);
    // Bytes of record memory one item of the largest object kind takes.
    static size_t getObjectFootprint();

    // Item type code of the class record; 2 without one.
    int getType() const;
    Kind getKind() const { return static_cast<Kind>(_kind); }
    ClassData* getClassData() const { return _classData; }
    // Objects: the allocation node (or unknownAllocation()); class dumps: the described
    // class; roots: the object's item.
    void* getSecondField() const { return _second; }
    CallStackTree* getAllocationNode() const { return static_cast<CallStackTree*>(_second); }
    void setAllocationNode(CallStackTree* node) { _second = node; }
    void* getPathVertex() const { return _pathVertex; }
    void setPathVertex(void* vertex) { _pathVertex = vertex; }

    // Shallow size in bytes for the session's VM type (1, or any other value).
    unsigned int getSize(int vmType) const;
    int getReferenceCount() const;
    // The i-th referenced item, possibly null (also for i out of range).
    HeapDumpItem* getReferencedItem(int i) const;
    // Size of the item and of everything it reaches that is not in the visited set yet,
    // each counted once; the referent of a reference object is not followed. Saturates.
    unsigned int getReferencedSize(PointerHashSet<HeapDumpItem>* visited, int vmType);

    // The heap-dump item record. Root records have none.
    void write(DataWriter* out, Heapdump* heapdump, int vmType);
    // The record after its type code, into an item made for that code; false when the
    // record cannot be read in step (the stream's error flag is then set).
    bool read(DataReader* in, int version, Heapdump* heapdump);

    // The object ID at the head of a dump record, registered for this item when asked;
    // sets the allocation node from the recorded allocations.
    jobjectID parse(DataReader* in, AllocationIndex* allocations, bool registerId);

    // The allocation node of a VM object: its recorded node, or unknownAllocation().
    static CallStackTree* findAllocationNode(AllocationIndex* allocations, jobjectID objectId);

    HeapDumpItem(const HeapDumpItem&) = delete;
    HeapDumpItem& operator=(const HeapDumpItem&) = delete;

protected:
    HeapDumpItem(Kind kind, ClassData* classData)
        : _classData(classData), _second(nullptr), _pathVertex(nullptr), _kind(kind) {}
    ~HeapDumpItem() = default;

    // A list of n identifiers read whole, then set into a new array of n slots as
    // updatable references: a count from the input allocates only once the data for it
    // has arrived. Null (and the error flag) when the stream ends first or memory is short
    // (then *outOfMemory is set).
    static HeapDumpItem** readReferenceArray(DataReader* in, uint32_t n, bool* outOfMemory);

    ClassData* _classData; // not owned
    void* _second;         // see getSecondField
    void* _pathVertex;     // only while a path is searched
    unsigned char _kind;
};

// Sizes of the item kinds below, shared by them and by the store.
namespace HeapDumpSizes {
// alignUp(x, m): the smallest multiple of m not below x; the result saturates to 32 bits.
unsigned int saturate(uint64_t size);
uint64_t alignUp(uint64_t x, uint64_t m);
unsigned int objArraySize(uint64_t elements, int vmType);
unsigned int primArraySize(uint64_t dataBytes, int vmType);
} // namespace HeapDumpSizes

#endif
