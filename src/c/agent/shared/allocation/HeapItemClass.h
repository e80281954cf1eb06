#ifndef VELKOR_HEAPITEMCLASS_H
#define VELKOR_HEAPITEMCLASS_H

#include <cstdint>

class CallStackTree;
class ClassData;
class DataReader;
class DataWriter;
template <typename T> class InstancePool;

// The allocation statistics of one class, or of one array kind, within a set (live or
// collected): instances and their bytes, the values at the last reset (so a reply can
// carry only what changed), and the allocation call tree of the class.
//
// Counts and bytes are summed in 64 bits: a long recording passes 2^32 of either. The
// wire's U4 count stops at its largest value; the byte count travels as a jlong.
class HeapItemClass {
public:
    HeapItemClass(unsigned short type, ClassData* classData);
    // Deletes the allocation tree.
    ~HeapItemClass();

    ClassData* getClassData() const { return _classData; }
    unsigned short getType() const { return _type; }
    bool getIsArray() const;
    uint64_t getInstanceCount() const { return _instanceCount; }
    uint64_t getInstanceSize() const { return _instanceSize; }
    CallStackTree* getAllocationTree() const { return _allocationTree; }
    void setAllocationTree(CallStackTree* tree) { _allocationTree = tree; }

    // Count or bytes differ from the values at the last reset.
    bool isModified() const;
    // The current values become the previous ones and start again at 0.
    void resetInstances();
    // Forgets the previous values, so that a non-empty record counts as modified again.
    void resetOldInstances();
    void addInstance(unsigned int size);
    // Takes instances off, as when objects counted live have been collected (never below 0).
    void removeInstance(unsigned int size);
    void setInstances(uint64_t count, uint64_t size) {
        _instanceCount = count;
        _instanceSize = size;
    }

    // U2 type, ID class (0 for an array kind), U4 count, jlong bytes, and with trees the
    // allocation tree (byte 0 when there is none).
    void write(DataWriter* writer, bool withTree);
    // The class is an updatable identifier. With trees the record gets an empty tree from
    // the pool; data of version 2 and before carries no tree bytes.
    void read(DataReader* reader, int version, bool withTree, InstancePool<CallStackTree>* pool);

    HeapItemClass(const HeapItemClass&) = delete;
    HeapItemClass& operator=(const HeapItemClass&) = delete;

private:
    ClassData* _classData;          // not owned; null for an array kind
    unsigned short _type;           // item type code: 2 class, 3..11 array kinds
    uint64_t _instanceCount;
    uint64_t _previousCount;
    uint64_t _instanceSize;
    uint64_t _previousSize;
    CallStackTree* _allocationTree; // owned, or null
};

#endif
