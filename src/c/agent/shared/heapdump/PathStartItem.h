#ifndef VELKOR_PATHSTARTITEM_H
#define VELKOR_PATHSTARTITEM_H

#include "heapdump/HeapDumpItem.h"
#include "records/ClassData.h"

// The start of a path search that leaves another item through one of its references
// only (a class dump's constant-pool or static reference): its one reference is the
// through item's reference of that number. Made by the search, never part of the dump.
class PathStartItem : public HeapDumpItem {
public:
    static constexpr int ITEM_TYPE_CODE = 111;

    PathStartItem() : HeapDumpItem(KIND_PATH_START, &g_nonInstanceClassData[ITEM_TYPE_CODE]), _referenceNumber(0) {}
    ~PathStartItem() = default;

    void set(HeapDumpItem* through, int referenceNumber) {
        _second = through;
        _referenceNumber = referenceNumber;
    }
    HeapDumpItem* getThroughItem() const { return static_cast<HeapDumpItem*>(_second); }
    int getReferenceNumber() const { return _referenceNumber; }

private:
    int _referenceNumber;
};

#endif
