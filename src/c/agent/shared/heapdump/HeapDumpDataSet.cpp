#include "heapdump/HeapDumpDataSet.h"

#include "heapdump/HeapDumpItem.h"
#include "records/ClassData.h"

HeapDumpDataSet::HeapDumpDataSet(unsigned int number)
    : _items(11, 0.75f),
      _classes(11, 0.75f),
      _itemIt(_items.getPHMIterator()),
      _classIt(_classes.getPHMIterator()),
      _number(number) {}

HeapDumpDataSet::~HeapDumpDataSet() {
    delete _itemIt;
    delete _classIt;
}

void HeapDumpDataSet::deleteContent() {
    _itemIt->reset();
    while (HeapDumpItem* item = _itemIt->next()) {
        HeapDumpItem::deleteItem(item);
    }
    _items.clear();
    _classes.clear();
    _itemIt->reset();
    _classIt->reset();
}

bool HeapDumpDataSet::addHeapDumpItem(HeapDumpItem* item) {
    if (item == nullptr) {
        return false;
    }
    if (_items.put(item, item) != nullptr) {
        return true;
    }
    if (item->getKind() == HeapDumpItem::KIND_INSTANCE) {
        addClassData(item->getClassData());
    }
    return false;
}

void HeapDumpDataSet::addClassData(ClassData* classData) {
    if (classData != nullptr) {
        _classes.put(classData->getClassId(), classData);
    }
}
