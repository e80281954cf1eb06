/*
 * Carries out the operations on heap dump items by switching on the kind stored in the item, since
 * items have no virtual table. getReferenceCount and getReferencedItem give the outgoing
 * references of any kind one common numbering, and getReferencedSize walks the object graph
 * through them. write and read are counterparts: the address written as an item's identifier is
 * registered again on reading, while links to records that may come later are left to the reader's
 * fix-up. Until that fix-up has run, such links must not be followed.
 */
#include "heapdump/HeapDumpItem.h"

#include "allocation/AllocationIndex.h"
#include "allocation/HeapAllocItem.h"
#include "base/VelkorAssert.h"
#include "containers/PointerHashSet.h"
#include "heapdump/ClassDump.h"
#include "heapdump/InstanceDump.h"
#include "heapdump/ObjArrayDump.h"
#include "heapdump/PathStartItem.h"
#include "heapdump/PrimArrayDump.h"
#include "heapdump/ReferenceDump.h"
#include "records/ClassData.h"
#include "streams/DataWriter.h"

#include <algorithm>
#include <new>
#include <vector>

namespace HeapDumpSizes {

unsigned int saturate(uint64_t size) {
    return size > UINT32_MAX ? UINT32_MAX : static_cast<unsigned int>(size);
}

// The division drops the excess: alignUp(13, 8) is 20 / 8 * 8 = 16, and 16 stays 16 by way of 23 /
// 8 * 8. m must not be zero.
uint64_t alignUp(uint64_t x, uint64_t m) {
    return (x + m - 1) / m * m;
}

// VM type 1 rounds the elements and then adds 4, other types round the elements together with 12
// more bytes. Three elements give 16 + 4 = 20 for type 1 and alignUp(24, 8) = 24 otherwise.
unsigned int objArraySize(uint64_t elements, int vmType) {
    return saturate(vmType == 1 ? alignUp(4 * elements, 8) + 4 : alignUp(4 * elements + 12, 8));
}

// Takes a length in bytes, not in elements. Ten bytes give alignUp(12, 4) = 12 for VM type 1 and
// alignUp(22, 8) = 24 otherwise.
unsigned int primArraySize(uint64_t dataBytes, int vmType) {
    return saturate(vmType == 1 ? alignUp(dataBytes + 2, 4) : alignUp(dataBytes + 12, 8));
}

} // namespace HeapDumpSizes

// Without a virtual destructor, delete needs the pointer cast to the class the item was made as.
// freeSubclass comes first because it still needs the live item. Null is accepted.
void HeapDumpItem::deleteItem(HeapDumpItem* item) {
    if (item == nullptr) {
        return;
    }
    switch (item->getKind()) {
    case KIND_CLASS_DUMP: {
        ClassDump* classDump = static_cast<ClassDump*>(item);
        classDump->freeSubclass();
        delete classDump;
        break;
    }
    case KIND_INSTANCE: {
        InstanceDump* instance = static_cast<InstanceDump*>(item);
        instance->freeSubclass();
        delete instance;
        break;
    }
    case KIND_OBJ_ARRAY: {
        ObjArrayDump* array = static_cast<ObjArrayDump*>(item);
        array->freeSubclass();
        delete array;
        break;
    }
    case KIND_PRIM_ARRAY:
        delete static_cast<PrimArrayDump*>(item);
        break;
    case KIND_ROOT:
        delete static_cast<ReferenceDump*>(item);
        break;
    case KIND_PATH_START:
        // Made by the path search for one search; never the store's.
        break;
    }
}

size_t HeapDumpItem::getObjectFootprint() {
    size_t largest = std::max(std::max(sizeof(InstanceDump), sizeof(ObjArrayDump)), sizeof(PrimArrayDump));
    return LowArena::getBlockFootprint(largest);
}

// The code comes from the class record, not from _kind. Code that wants to cast the item must ask
// getKind instead.
int HeapDumpItem::getType() const {
    return _classData != nullptr ? _classData->getItemTypeCode() : ClassData::ITEM_TYPE_INSTANCE;
}

// Kinds that are no heap objects count 0, so they can take part in a size walk without changing
// the total.
unsigned int HeapDumpItem::getSize(int vmType) const {
    switch (getKind()) {
    case KIND_CLASS_DUMP:
    case KIND_ROOT:
    case KIND_PATH_START:
        return 0;
    case KIND_INSTANCE:
        return _classData != nullptr ? _classData->getInstanceSize() : 0;
    case KIND_OBJ_ARRAY:
        // The cast to uint32_t keeps a sign bit from being extended when the count is widened to
        // 64 bits.
        return HeapDumpSizes::objArraySize(static_cast<uint32_t>(static_cast<const ObjArrayDump*>(this)->getNumElements()),
                                           vmType);
    case KIND_PRIM_ARRAY:
        return HeapDumpSizes::primArraySize(static_cast<const PrimArrayDump*>(this)->getDataSize(), vmType);
    }
    return 0;
}

// Sets the index range that getReferencedItem accepts. For a class dump the constants come first
// and the statics follow.
int HeapDumpItem::getReferenceCount() const {
    switch (getKind()) {
    case KIND_CLASS_DUMP: {
        const ClassDump* classDump = static_cast<const ClassDump*>(this);
        return classDump->getNumConstantReferences() + classDump->getNumStaticReferences();
    }
    case KIND_INSTANCE:
        return static_cast<const InstanceDump*>(this)->getNumKeptReferences();
    case KIND_OBJ_ARRAY:
        return static_cast<const ObjArrayDump*>(this)->getNumElements();
    case KIND_PRIM_ARRAY:
        return 0;
    case KIND_ROOT:
    case KIND_PATH_START:
        return 1;
    }
    return 0;
}

HeapDumpItem* HeapDumpItem::getReferencedItem(int i) const {
    if (i < 0 || i >= getReferenceCount()) {
        return nullptr;
    }
    switch (getKind()) {
    case KIND_CLASS_DUMP: {
        const ClassDump* classDump = static_cast<const ClassDump*>(this);
        int constants = classDump->getNumConstantReferences();
        // With 3 constant references, i = 4 becomes static reference 4 - 3 = 1.
        return i < constants ? classDump->getConstantReferenceItems()[i]
                             : classDump->getStaticReferenceItems()[i - constants];
    }
    case KIND_INSTANCE:
        return static_cast<const InstanceDump*>(this)->getKeptReferences()[i];
    case KIND_OBJ_ARRAY:
        return static_cast<const ObjArrayDump*>(this)->getElementItems()[i];
    case KIND_PRIM_ARRAY:
        return nullptr;
    case KIND_ROOT:
        return static_cast<const ReferenceDump*>(this)->getObjectItem();
    case KIND_PATH_START: {
        const PathStartItem* start = static_cast<const PathStartItem*>(this);
        // A path start stands for one reference of another item, so the question is passed on to
        // that item, which checks the number against its own range.
        HeapDumpItem* through = start->getThroughItem();
        return through != nullptr ? through->getReferencedItem(start->getReferenceNumber()) : nullptr;
    }
    }
    return nullptr;
}

unsigned int HeapDumpItem::getReferencedSize(PointerHashSet<HeapDumpItem>* visited, int vmType) {
    // A heap can hold chains millions of objects long: the walk keeps its own stack.
    std::vector<HeapDumpItem*> stack;
    stack.push_back(this);
    uint64_t total = 0;
    while (!stack.empty()) {
        HeapDumpItem* x = stack.back();
        stack.pop_back();
        // An item enters the set when it is popped, so it may wait on the stack several times;
        // this test makes it count once. A starting item that was visited before gives 0.
        if (!visited->add(x)) {
            continue;
        }
        int count = x->getReferenceCount();
        bool instance = x->getKind() == KIND_INSTANCE && x->_classData != nullptr;
        for (int i = 0; i < count; i++) {
            HeapDumpItem* y = x->getReferencedItem(i);
            if (y == nullptr || (instance && x->_classData->isFieldReferent(i))) {
                continue;
            }
            if (!visited->contains(y)) {
                stack.push_back(y);
            }
        }
        total += x->getSize(vmType);
    }
    return HeapDumpSizes::saturate(total);
}

// The field order is a contract with read, which takes over after the type code.
void HeapDumpItem::write(DataWriter* out, Heapdump* heapdump, int vmType) {
    VELKOR_ASSERT(getKind() != KIND_ROOT && getKind() != KIND_PATH_START);
    out->writeU2(static_cast<short>(getType()));
    if (getKind() == KIND_CLASS_DUMP) {
        ClassData* described = static_cast<ClassDump*>(this)->getDescribedClass();
        out->writeID(described);
        out->writeID(this);
        out->writeID(described);
    } else {
        // An array's kind follows from its type code, so the class identifier is filled in for
        // instances alone.
        out->writeID(getKind() == KIND_INSTANCE ? _classData : nullptr);
        out->writeID(this);
        out->writeID(_second);
    }
    out->writeU4(static_cast<int>(getSize(vmType)));
    switch (getKind()) {
    case KIND_CLASS_DUMP:
        static_cast<ClassDump*>(this)->writeSubclass(out, heapdump);
        break;
    case KIND_INSTANCE:
        static_cast<InstanceDump*>(this)->writeSubclass(out, heapdump);
        break;
    case KIND_OBJ_ARRAY:
        static_cast<ObjArrayDump*>(this)->writeSubclass(out);
        break;
    case KIND_PRIM_ARRAY:
        static_cast<PrimArrayDump*>(this)->writeSubclass(out, heapdump);
        break;
    case KIND_ROOT:
    case KIND_PATH_START:
        break;
    }
}

// The caller has consumed the type code and chosen the item's class by it. Fields that are not
// needed are still read, to keep the stream in step.
bool HeapDumpItem::read(DataReader* in, int version, Heapdump* heapdump) {
    switch (getKind()) {
    case KIND_INSTANCE: {
        void* classId = in->readID(nullptr);
        // The class is needed at once, so its identifier is translated here and must already be
        // known to the reader. The allocation node below can wait for the fix-up.
        _classData = static_cast<ClassData*>(in->getNewPointer(classId, DataReader::ID_CLASS));
        in->readOldID(this);
        in->readUpdatableID(&_second, DataReader::ID_NODE);
        unsigned int size = static_cast<unsigned int>(in->readU4(0));
        if (_classData == nullptr) {
            // Its primitive data cannot be measured without the class.
            in->setError();
            return false;
        }
        // The size is stored per instance in the stream but kept per class, so the last instance
        // read decides it.
        _classData->setInstanceSize(size);
        return static_cast<InstanceDump*>(this)->readSubclass(in, version, heapdump);
    }
    case KIND_CLASS_DUMP: {
        void* classId = in->readID(nullptr);
        _second = in->getNewPointer(classId, DataReader::ID_CLASS);
        in->readOldID(this);
        in->readID(nullptr);
        in->readU4(0);
        if (_second == nullptr) {
            in->setError();
            return false;
        }
        return static_cast<ClassDump*>(this)->readSubclass(in, version, heapdump);
    }
    case KIND_OBJ_ARRAY:
    case KIND_PRIM_ARRAY:
        in->readID(nullptr);
        in->readOldID(this);
        in->readUpdatableID(&_second, DataReader::ID_NODE);
        // The stored size is dropped, because getSize works it out from the array's length.
        in->readU4(0);
        if (getKind() == KIND_OBJ_ARRAY) {
            return static_cast<ObjArrayDump*>(this)->readSubclass(in, version);
        }
        return static_cast<PrimArrayDump*>(this)->readSubclass(in, version, heapdump);
    case KIND_ROOT:
    case KIND_PATH_START:
        break;
    }
    in->setError();
    return false;
}

jobjectID HeapDumpItem::parse(DataReader* in, AllocationIndex* allocations, bool registerId) {
    jobjectID objectId =
        static_cast<jobjectID>(registerId ? in->readOldID(this) : in->readID(nullptr));
    _second = findAllocationNode(allocations, objectId);
    return objectId;
}

CallStackTree* HeapDumpItem::findAllocationNode(AllocationIndex* allocations, jobjectID objectId) {
    HeapAllocItem* allocation = allocations != nullptr ? allocations->getHeapAllocItem(objectId) : nullptr;
    // The marker for an unrecorded allocation is the address 1: compare a node with it before
    // following the node.
    return allocation != nullptr ? allocation->getAllocationCallStackTree() : unknownAllocation();
}

HeapDumpItem** HeapDumpItem::readReferenceArray(DataReader* in, uint32_t n, bool* outOfMemory) {
    // The identifiers are gathered first, in steps that grow only with the data that has
    // arrived, so that a count from the input never allocates more than the input holds.
    std::vector<void*> ids;
    // A count of 1,000,000 reserves 4096 entries at first; the rest grows as identifiers arrive.
    ids.reserve(std::min<uint32_t>(n, 4096));
    for (uint32_t i = 0; i < n; i++) {
        void* id = in->readID(nullptr);
        if (in->getError()) {
            return nullptr;
        }
        ids.push_back(id);
    }
    // An empty list still gets one slot, so that a null result means failure and nothing else.
    HeapDumpItem** slots = new (std::nothrow) HeapDumpItem*[n == 0 ? 1 : n];
    if (slots == nullptr) {
        *outOfMemory = true;
        in->setError();
        return nullptr;
    }
    for (uint32_t i = 0; i < n; i++) {
        // The reader is given the address of the slot, so the array must neither move nor be freed
        // while updates are pending.
        in->setUpdatableID(reinterpret_cast<void**>(&slots[i]), ids[i]);
    }
    return slots;
}
