#ifndef VELKOR_HEAPDUMPDATASET_H
#define VELKOR_HEAPDUMPDATASET_H

#include "containers/PointerHashMap.h"

#include <cstdint>
#include <map>

class ClassData;
class DataWriter;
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

    // ---- one-by-one transfer
    // Order 0: map order; 1: largest shallow size first; any other: largest deep size
    // first (each item's deep size counted alone). Equal sizes: the one entered last first.
    void resetCommIt(int order, int vmType);
    bool commItHasNext();
    HeapDumpItem* commItNext();

    // The summary of the set: objects, classes, arrays, shared array code, one allocation node.
    void writeStats(DataWriter* out, int vmType);
    // The summary of no set.
    static void writeEmptyStats(DataWriter* out);

    unsigned int getNumber() const { return _number; }
    PointerHashMap<HeapDumpItem>* getIdToHeapDumpItems() { return &_items; }
    PHMIterator<HeapDumpItem>* getHeapDumpItemIt() { return _itemIt; }
    PHMIterator<ClassData>* getClassDataIt() { return _classIt; }
    PointerHashMap<ClassData>* getIdToClassData() { return &_classes; }

    HeapDumpDataSet(const HeapDumpDataSet&) = delete;
    HeapDumpDataSet& operator=(const HeapDumpDataSet&) = delete;

private:
    PointerHashMap<HeapDumpItem> _items;   // item address -> item
    PointerHashMap<ClassData> _classes;    // class object ID -> class record
    PHMIterator<HeapDumpItem>* _itemIt;    // owned, made once
    PHMIterator<ClassData>* _classIt;      // owned, made once
    PHMIterator<HeapDumpItem>* _commIt;    // owned, made once: the transfer in map order
    unsigned int _number;
    int _commOrder;
    std::multimap<uint32_t, HeapDumpItem*> _sortedItems;
    std::multimap<uint32_t, HeapDumpItem*>::iterator _sortedPosition; // moves towards begin()
};

#endif
