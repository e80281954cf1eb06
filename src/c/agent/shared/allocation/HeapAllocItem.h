#ifndef VELKOR_HEAPALLOCITEM_H
#define VELKOR_HEAPALLOCITEM_H

#include "VelkorJvmpi.h"

class CallStackTree;
class ClassData;
class ClassLookup;

// One recorded live object: its class (for an array, the record of its array kind), the
// call-tree node that allocated it and its VM object id. Items come from pools of tables
// and are filled by initialize, never by a constructor; the link chains an item either in
// its pool's free list or in the live-object table's bucket, never both.
class HeapAllocItem {
public:
    void initialize(JVMPI_Event* allocEvent, CallStackTree* node, ClassLookup* classPart);

    CallStackTree* getAllocationCallStackTree() const { return _allocationNode; }
    jobjectID getObjectId() const { return _objectId; }
    // The class of an instance; null for an array or an object the VM gave no class for.
    ClassData* getClassData() const;
    // The item type code: 2 for an instance or an object without class, 3..11 for arrays.
    int getType() const;
    // Bytes: 0 without class, the array size for an array, else the class's instance size.
    unsigned int getSize() const;

    // OptHashTable and TableInstancePool keys and links.
    jobjectID getTableKey() const { return _objectId; }
    void setTableKey(jobjectID objectId) { _objectId = objectId; }
    HeapAllocItem* getTableLink() const { return _link; }
    void setTableLink(HeapAllocItem* next) { _link = next; }

protected:
    ClassData* _classData;          // not owned; null when the VM gave no class
    CallStackTree* _allocationNode; // not owned; may be null
    jobjectID _objectId;
    HeapAllocItem* _link;
};

// An array: the item adds the size in bytes the VM reported.
class HeapArrayAllocItem : public HeapAllocItem {
public:
    void initialize(JVMPI_Event* allocEvent, CallStackTree* node, ClassLookup* classPart);
    unsigned int getArraySize() const { return _arraySize; }

private:
    unsigned int _arraySize;
};

#endif
