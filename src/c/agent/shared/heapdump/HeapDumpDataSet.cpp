/*
 * Keeps a set of heap dump items together with the classes of its instances, hands the items out
 * one by one and writes a summary of them. Items are keyed by their own address, so each is held
 * once. A walk starts with resetCommIt, which fixes the order, and goes on with commItHasNext and
 * commItNext. A sorted walk runs over a snapshot, so items added after the reset do not appear in
 * it.
 */
#include "heapdump/HeapDumpDataSet.h"

#include "containers/PointerHashSet.h"
#include "heapdump/HeapDumpItem.h"
#include "records/ClassData.h"
#include "streams/DataWriter.h"

HeapDumpDataSet::HeapDumpDataSet(unsigned int number)
    : _items(11, 0.75f),
      _classes(11, 0.75f),
      _itemIt(_items.getPHMIterator()),
      _classIt(_classes.getPHMIterator()),
      _commIt(_items.getPHMIterator()),
      _number(number),
      _commOrder(0),
      _sortedPosition(_sortedItems.end()) {}

// The items are left alone; deleting them takes a call to deleteContent.
HeapDumpDataSet::~HeapDumpDataSet() {
    delete _itemIt;
    delete _classIt;
    delete _commIt;
}

void HeapDumpDataSet::deleteContent() {
    _itemIt->reset();
    while (HeapDumpItem* item = _itemIt->next()) {
        HeapDumpItem::deleteItem(item);
    }
    // Until this point the map still holds pointers to deleted items, so it is emptied before the
    // iterators are reset for later use.
    _items.clear();
    _classes.clear();
    _itemIt->reset();
    _classIt->reset();
    _commIt->reset();
    _sortedItems.clear();
    _sortedPosition = _sortedItems.end();
}

// True means the item was already there: adding the same item twice gives false, then true. Null
// also gives false. Only a new instance brings in its class.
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
        // The class ID is the key, so a class with a thousand instances counts once.
        _classes.put(classData->getClassId(), classData);
    }
}

void HeapDumpDataSet::resetCommIt(int order, int vmType) {
    _commOrder = order;
    _commIt->reset();
    _sortedItems.clear();
    if (order != 0) {
        PointerHashSet<HeapDumpItem> visited(11, 0.75f);
        PHMIterator<HeapDumpItem> it(&_items);
        while (HeapDumpItem* item = it.next()) {
            uint32_t size;
            if (order == 1) {
                size = item->getSize(vmType);
            } else {
                // Each item is measured with an empty visited set. Otherwise whatever an earlier
                // item had reached would be missing from the size of a later one.
                visited.clear();
                size = item->getReferencedSize(&visited, vmType);
            }
            // A multimap puts an equal key after those entered before it.
            _sortedItems.emplace(size, item);
        }
    }
    // The walk starts behind the largest key and steps back before each read, which gives
    // descending sizes: 16, 24, 24 come out as 24, 24, 16, the later entered 24 first.
    _sortedPosition = _sortedItems.end();
}

bool HeapDumpDataSet::commItHasNext() {
    if (_commOrder == 0) {
        return _commIt->hasNext();
    }
    return _sortedPosition != _sortedItems.begin();
}

HeapDumpItem* HeapDumpDataSet::commItNext() {
    if (_commOrder == 0) {
        return _commIt->next();
    }
    if (_sortedPosition == _sortedItems.begin()) {
        return nullptr;
    }
    --_sortedPosition;
    return _sortedPosition->second;
}

namespace {

unsigned int saturatedCount(uint64_t count) {
    return count > UINT32_MAX ? UINT32_MAX : static_cast<unsigned int>(count);
}

} // namespace

void HeapDumpDataSet::writeStats(DataWriter* out, int vmType) {
    uint64_t objects = 0;
    uint64_t objectSize = 0;
    uint64_t arrays = 0;
    uint64_t arraySize = 0;
    int arrayType = -1; // none seen yet; 0 once two differ
    bool sameNode = true;
    void* firstNode = nullptr;
    PHMIterator<HeapDumpItem> it(&_items);
    while (HeapDumpItem* item = it.next()) {
        int type = item->getType();
        if (type <= 2) {
            objects++;
            objectSize += item->getSize(vmType);
        } else {
            arrays++;
            arraySize += item->getSize(vmType);
            // Two arrays of type 10 leave 10; one of type 8 then gives 0. It stays 0, since a type
            // in this branch is above 2 and can never equal it.
            arrayType = arrayType == -1 || arrayType == type ? type : 0;
        }
        // In a class dump the second field is the class record, so it cannot be compared as a
        // node.
        bool object = item->getKind() != HeapDumpItem::KIND_CLASS_DUMP && item->getKind() != HeapDumpItem::KIND_ROOT;
        void* node = object ? item->getSecondField() : nullptr;
        if (firstNode == nullptr) {
            firstNode = node;
        } else if (node != firstNode) {
            sameNode = false;
        }
    }
    out->writeU4(static_cast<int>(_number));
    out->writeU4(static_cast<int>(saturatedCount(objects)));
    out->writeJLong(static_cast<long long>(objectSize));
    out->writeU4(static_cast<int>(saturatedCount(static_cast<uint64_t>(_classes.size()))));
    // A class is named only when it is the only one; otherwise the ID written is null.
    ClassData* only = nullptr;
    if (_classes.size() == 1) {
        PHMIterator<ClassData> classes(&_classes);
        only = classes.next();
    }
    out->writeID(only);
    out->writeU4(static_cast<int>(saturatedCount(arrays)));
    out->writeJLong(static_cast<long long>(arraySize));
    out->writeU2(static_cast<short>(arrayType > 0 ? arrayType : 0));
    out->writeByte(sameNode ? 1 : 0);
}

// Writes the same fields in the same widths and order as writeStats, so both must change together.
void HeapDumpDataSet::writeEmptyStats(DataWriter* out) {
    out->writeU4(0);
    out->writeU4(0);
    out->writeJLong(0);
    out->writeU4(0);
    out->writeID(nullptr);
    out->writeU4(0);
    out->writeJLong(0);
    out->writeU2(0);
    out->writeByte(0);
}
