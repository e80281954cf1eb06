#include "allocation/HeapClassStatsUtil.h"

#include "allocation/HeapItemClass.h"
#include "records/TypeUtil.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"

namespace {

bool qualifies(const HeapItemClass* record, bool onlyModified) {
    return onlyModified ? record->isModified() : record->getInstanceCount() != 0;
}

void writeIfQualifies(DataWriter* writer, HeapItemClass* record, bool onlyModified, bool withTree) {
    if (record != nullptr && qualifies(record, onlyModified)) {
        writer->writeByte(1);
        record->write(writer, withTree);
    }
}

template <typename Operation>
void forEachRecord(HeapItemClass** arrays, PHMIterator<HeapItemClass>* classes, Operation operation) {
    for (int type = TypeUtil::MINVAL_ARRAY; type <= TypeUtil::MAXVAL_ARRAY; type++) {
        if (arrays[type] != nullptr) {
            operation(arrays[type]);
        }
    }
    classes->reset();
    while (HeapItemClass* record = classes->next()) {
        operation(record);
    }
}

} // namespace

void HeapClassStatsUtil::writeHeapItemClasses(DataWriter* writer, HeapItemClass** arrays,
                                              PHMIterator<HeapItemClass>* classes, bool onlyModified, bool withTree) {
    forEachRecord(arrays, classes,
                  [&](HeapItemClass* record) { writeIfQualifies(writer, record, onlyModified, withTree); });
    writer->writeByte(0);
}

// A record dropped here may hold a class slot that the identifier fix-up would write
// later; such a record is only dropped together with a failed stream, whose fix-up never runs.
void HeapClassStatsUtil::readHeapItemClasses(DataReader* reader, int version, HeapItemClass** arrays,
                                             PointerHashMap<HeapItemClass>* classes, bool withTree,
                                             InstancePool<CallStackTree>* pool) {
    bool arrayRead[ARRAY_SLOTS] = {};
    while (reader->readByte(0) != 0 && !reader->getError()) {
        HeapItemClass* record = new HeapItemClass(0, nullptr);
        record->read(reader, version, withTree, pool);
        int type = record->getType();
        if (reader->getError()) {
            delete record;
            return;
        }
        if (record->getIsArray()) {
            if (arrayRead[type]) {
                reader->setError();
                delete record;
                return;
            }
            arrayRead[type] = true;
            delete arrays[type];
            arrays[type] = record;
        } else if (type > TypeUtil::ITEM_INSTANCE) {
            reader->setError();
            delete record;
            return;
        } else if (record->getClassData() != nullptr) {
            if (classes->get(record->getClassData()) != nullptr) {
                reader->setError();
                delete record;
                return;
            }
            classes->put(record->getClassData(), record);
        } else {
            delete record;
        }
    }
}

void HeapClassStatsUtil::resetHeapItemClasses(HeapItemClass** arrays, PHMIterator<HeapItemClass>* classes) {
    forEachRecord(arrays, classes, [](HeapItemClass* record) { record->resetInstances(); });
}

void HeapClassStatsUtil::resetOldInstances(HeapItemClass** arrays, PHMIterator<HeapItemClass>* classes) {
    forEachRecord(arrays, classes, [](HeapItemClass* record) { record->resetOldInstances(); });
}
