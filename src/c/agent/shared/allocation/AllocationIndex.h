#ifndef VELKOR_ALLOCATIONINDEX_H
#define VELKOR_ALLOCATIONINDEX_H

#include "VelkorJvmpi.h"

class HeapAllocItem;

// The live allocation records by VM object id, as a heap dump sees them: it asks where
// each dumped object was allocated. The live allocation part implements it.
class AllocationIndex {
public:
    // The record of a recorded live object, or null when the object was not recorded.
    virtual HeapAllocItem* getHeapAllocItem(jobjectID objectId) = 0;

protected:
    ~AllocationIndex() = default;
};

#endif
