/*
 * Accumulates a time sum and an event count for each of three kinds of event, merges such records
 * and moves them through a stream. Times are added with wrapping arithmetic because signed
 * overflow is undefined in C++, and the unsigned counts wrap by definition. The stream order,
 * blocking before waiting, differs from the order of the fields, so write and read have to change
 * together.
 */
#include "records/MonitorTimeValues.h"

#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "records/RecordSupport.h"

MonitorTimeValues::MonitorTimeValues()
    : _waitingTime(0), _waitingCount(0), _blockingTime(0), _blockingCount(0), _netIOTime(0), _netIOCount(0) {}

void MonitorTimeValues::addWaitingEvent(jlong t) {
    _waitingTime = RecordSupport::addWrapping(_waitingTime, t);
    _waitingCount++;
}

void MonitorTimeValues::addBlockingEvent(jlong t) {
    _blockingTime = RecordSupport::addWrapping(_blockingTime, t);
    _blockingCount++;
}

void MonitorTimeValues::addNetIOEvent(jlong t) {
    _netIOTime = RecordSupport::addWrapping(_netIOTime, t);
    _netIOCount++;
}

void MonitorTimeValues::add(const MonitorTimeValues* other) {
    _waitingTime = RecordSupport::addWrapping(_waitingTime, other->_waitingTime);
    _waitingCount += other->_waitingCount;
    _blockingTime = RecordSupport::addWrapping(_blockingTime, other->_blockingTime);
    _blockingCount += other->_blockingCount;
    _netIOTime = RecordSupport::addWrapping(_netIOTime, other->_netIOTime);
    _netIOCount += other->_netIOCount;
}

bool MonitorTimeValues::isEmpty() const {
    // Counts decide, not times: an event of 0 microseconds still makes the record non-empty.
    return _waitingCount == 0 && _blockingCount == 0 && _netIOCount == 0;
}

void MonitorTimeValues::write(DataWriter* writer) const {
    writer->writeU4(static_cast<int>(_blockingCount));
    writer->writeJLong(_blockingTime);
    writer->writeU4(static_cast<int>(_waitingCount));
    writer->writeJLong(_waitingTime);
    writer->writeU4(static_cast<int>(_netIOCount));
    writer->writeJLong(_netIOTime);
}

void MonitorTimeValues::read(DataReader* reader, int version) {
    _blockingCount = static_cast<unsigned int>(reader->readU4(0));
    _blockingTime = reader->readJLong(0);
    _waitingCount = static_cast<unsigned int>(reader->readU4(0));
    _waitingTime = reader->readJLong(0);
    // For version 6 or lower the next bytes belong to whatever follows this record, so reading a
    // pair here would shift the rest of the stream. The fields are zeroed because the object may
    // already hold sums.
    if (version > 6) {
        _netIOCount = static_cast<unsigned int>(reader->readU4(0));
        _netIOTime = reader->readJLong(0);
    } else {
        _netIOCount = 0;
        _netIOTime = 0;
    }
}
