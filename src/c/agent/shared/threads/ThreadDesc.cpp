/*
 * Holds a thread's names, times and status history and moves them through a byte stream. The
 * history sits in two parallel lists, where the same index in both describes one status and its
 * time. Writing drains the lists, so the next record carries only statuses added since; reading
 * replaces the names but appends to the lists.
 */
#include "threads/ThreadDesc.h"

#include "containers/ArrayList.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "records/RecordSupport.h"
#include "threads/ThreadManager.h"

#include <algorithm>
#include <cstdint>

ThreadDesc::ThreadDesc(ThreadManager* manager, const char* threadName, const char* groupName,
                       const char* parentName, jlong startTime)
    : _manager(manager),
      _threadName(RecordSupport::copyName(threadName)),
      _groupName(RecordSupport::copyName(groupName)),
      _parentName(RecordSupport::copyName(parentName)),
      _startTime(startTime),
      _endTime(-1),
      _statusList(new ArrayList<unsigned char>()),
      _statusTimeList(new ArrayList<int>()) {}

ThreadDesc::~ThreadDesc() {
    delete _statusList;
    delete _statusTimeList;
    delete[] _threadName;
    delete[] _groupName;
    delete[] _parentName;
}

void ThreadDesc::write(DataWriter* writer) {
    writer->writeID(_manager);
    writer->writeString(_threadName);
    writer->writeString(_groupName);
    writer->writeString(_parentName);
    writer->writeJLong(_startTime);
    writer->writeJLong(_endTime);
    // Without a manager, -1 takes the place of the CPU time, so the record keeps its layout.
    writer->writeJLong(_manager != nullptr ? _manager->getLastCpuTime() : -1);
    // Both lists grow together; should they ever differ, only complete pairs are sent.
    int count = std::min(_statusTimeList->size(), _statusList->size());
    writer->writeU4(count);
    for (int i = 0; i < count; i++) {
        writer->writeByte(_statusList->get(i));
        // Widened to 64 bits before multiplying: 300000 units make 3000000000 microseconds, more
        // than a 32-bit int can hold.
        writer->writeJLong(static_cast<int64_t>(_statusTimeList->get(i)) * STATUS_TIME_UNIT);
    }
    _statusList->clear();
    _statusTimeList->clear();
}

void ThreadDesc::read(DataReader* reader, int version) {
    reader->readOldID(_manager, DataReader::ID_THREAD);
    delete[] _threadName;
    delete[] _groupName;
    delete[] _parentName;
    _threadName = RecordSupport::readName(reader);
    _groupName = RecordSupport::readName(reader);
    _parentName = RecordSupport::readName(reader);
    _startTime = reader->readJLong(0);
    _endTime = reader->readJLong(0);
    // Read even when there is no manager to store it in, since the stream must move past it.
    jlong cpuTime = reader->readJLong(0);
    if (_manager != nullptr) {
        _manager->setLastCpuTime(cpuTime);
    }
    int count = RecordSupport::readCount(reader, MAX_STATUSES);
    // The lists grow with what actually arrives, so a large count costs nothing until
    // its statuses are there.
    for (int i = 0; i < count && !reader->getError(); i++) {
        unsigned char status = reader->readByte(0);
        int64_t time = reader->readJLong(0);
        // Checked again after both reads, so a status cut off midway is not added and the lists
        // stay equally long.
        if (reader->getError()) {
            break;
        }
        _statusList->add(status);
        // The division drops anything below 10 ms: 25999 microseconds become 2 units, which would
        // be written out again as 20000.
        _statusTimeList->add(static_cast<int>(time / STATUS_TIME_UNIT));
    }
}
