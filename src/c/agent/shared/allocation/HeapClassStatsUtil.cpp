/*
 * Writes, reads and resets heap statistics kept in two places: slots indexed by array type code,
 * and a map keyed by class. Writing and resetting share one walk, arrays first. In the stream a 1
 * precedes each record and a 0 ends the list, so no count is needed. Reading creates each record
 * and either stores it or drops it.
 */
#include "allocation/HeapClassStatsUtil.h"

#include "allocation/HeapItemClass.h"
#include "records/TypeUtil.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"

namespace {

// When only modified records are wanted, an instance count of zero does not hold a record back;
// otherwise it does.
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
    // The caller's iterator is reused from walk to walk, so it must be rewound. A null value in
    // the map would end the walk early.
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

void HeapClassStatsUtil::readHeapItemClasses(DataReader* reader, int version, HeapItemClass** arrays,
                                             PointerHashMap<HeapItemClass>* classes, bool withTree,
                                             InstancePool<CallStackTree>* pool) {
    // Marks the slots filled by this call. A record from before the call is replaced, but a second
    // one of the same type in the stream is an error.
    bool arrayRead[ARRAY_SLOTS] = {};
    while (reader->readByte(0) != 0 && !reader->getError()) {
        // A dropped record's class slot and tree nodes must not wait for the fix-up.
        int mark = reader->pendingIDMark();
        HeapItemClass* record = new HeapItemClass(0, nullptr);
        record->read(reader, version, withTree, pool);
        auto drop = [&](bool failed) {
            if (failed) {
                reader->setError();
            }
            // The pending ids refer to fields inside the record, so they are dropped before it is
            // deleted.
            reader->dropPendingIDs(mark);
            delete record;
        };
        int type = record->getType();
        // Records stored before a failure stay in place; the caller learns of the failure from the
        // error flag.
        if (reader->getError()) {
            drop(true);
            return;
        }
        if (record->getIsArray()) {
            if (arrayRead[type]) {
                drop(true);
                return;
            }
            arrayRead[type] = true;
            delete arrays[type];
            arrays[type] = record;
        } else if (type > TypeUtil::ITEM_INSTANCE) {
            drop(true);
            return;
        } else if (record->getClassData() != nullptr) {
            // Unlike an array slot, a class already in the map is an error even if it was there
            // before the call.
            if (classes->get(record->getClassData()) != nullptr) {
                drop(true);
                return;
            }
            classes->put(record->getClassData(), record);
        } else {
            // An instance record without a class has no key to be stored under. It is discarded
            // without an error and reading goes on.
            drop(false);
        }
    }
}

void HeapClassStatsUtil::resetHeapItemClasses(HeapItemClass** arrays, PHMIterator<HeapItemClass>* classes) {
    forEachRecord(arrays, classes, [](HeapItemClass* record) { record->resetInstances(); });
}

// Records are reset in place and none is removed, so the slots and the map keep their entries.
void HeapClassStatsUtil::resetOldInstances(HeapItemClass** arrays, PHMIterator<HeapItemClass>* classes) {
    forEachRecord(arrays, classes, [](HeapItemClass* record) { record->resetOldInstances(); });
}
