#ifndef VELKOR_HEAPDUMPDATASET_H
#define VELKOR_HEAPDUMPDATASET_H

#include "containers/PointerHashMap.h"

class ClassData;
class HeapDumpItem;

// A numbered subset of a heap dump's items, with the classes of its instances. It refers
// to items and owns none; data set 0's items belong to the store.
class HeapDumpDataSet {
public:
    explicit HeapDumpDataSet(unsigned int number);
    ~HeapDumpDataSet();

    // Deletes every item of the set (data set 0, by the store).
    void deleteContent();
    // Whether the item was a member already; null is ignored (false).
    bool addHeapDumpItem(HeapDumpItem* item);
    // Keyed by the class's VM class object ID; null is ignored.
    void addClassData(ClassData* classData);

    unsigned int getNumber() const { return _number; }
    PointerHashMap<HeapDumpItem>* getIdToHeapDumpItems() { return &_items; }
    PHMIterator<HeapDumpItem>* getHeapDumpItemIt() { return _itemIt; }
    PHMIterator<ClassData>* getClassDataIt() { return _classIt; }

    HeapDumpDataSet(const HeapDumpDataSet&) = delete;
    HeapDumpDataSet& operator=(const HeapDumpDataSet&) = delete;

private:
    PointerHashMap<HeapDumpItem> _items;   // item address -> item
    PointerHashMap<ClassData> _classes;    // class object ID -> class record
    PHMIterator<HeapDumpItem>* _itemIt;    // owned, made once
    PHMIterator<ClassData>* _classIt;      // owned, made once
    unsigned int _number;
};

#endif
