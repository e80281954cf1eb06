/*
 * Keeps one 64-bit sum per class directly in the map's value pointers, so no sum needs an
 * allocation of its own. add() reads, raises and stores the sum again; write() lists all sums and
 * empties the map.
 */
#include "views/ClassStats.h"

#include "streams/DataWriter.h"
#include "records/RecordSupport.h"

ClassStats::ClassStats() : _sums(11, 0.75f), _iterator(_sums.getPHMIterator()) {}

ClassStats::~ClassStats() {
    delete _iterator;
}

void ClassStats::add(ClassData* classData, jlong value) {
    // A zero amount creates no entry, yet a class whose amounts cancel out, such as 5 and -5,
    // stays listed with 0.
    if (value == 0 || classData == nullptr) {
        return;
    }
    int64_t sum = RecordSupport::addWrapping(getSum(classData), value);
    _sums.put(classData, sumToValue(sum));
}

int64_t ClassStats::getSum(ClassData* classData) const {
    return valueToSum(_sums.get(classData));
}

void ClassStats::write(DataWriter* writer) {
    // The iterator is created once and used for each write, so it has to be rewound first.
    _iterator->reset();
    while (PHMEntry<void>* entry = _iterator->nextPHMEntry()) {
        writer->writeByte(1);
        writer->writeID(entry->getKey());
        writer->writeU4(toU4(valueToSum(entry->getValue())));
    }
    writer->writeByte(0);
    _sums.clear();
}
