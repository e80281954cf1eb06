/*
 * Records one monitor contention or wait, measures its duration, tests it against a threshold and
 * converts it to and from a byte stream. The entry holds borrowed pointers, which travel as IDs
 * and are turned back into pointers through the reader. Writing and reading must keep the same
 * field order, and only the form with node IDs can be read back here.
 */
#include "threads/MonitorEntry.h"

#include "calltree/CallStackTree.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"

#include <cstdint>

MonitorEntry::MonitorEntry()
    : _startTime(0),
      _duration(0),
      _raw(0),
      _displayId(0),
      _monitorClass(nullptr),
      _waitingThread(nullptr),
      _waitingNode(nullptr),
      _owningThread(nullptr),
      _owningNode(nullptr),
      _type(0) {}

MonitorEntry::MonitorEntry(char type, jlong startTime, bool raw, int displayId, ClassData* monitorClass,
                           ThreadManager* waitingThread, CallStackTree* waitingNode, ThreadManager* owningThread,
                           CallStackTree* owningNode, int duration)
    : _startTime(startTime),
      _duration(duration),
      _raw(raw ? 1 : 0),
      _displayId(displayId),
      _monitorClass(monitorClass),
      _waitingThread(waitingThread),
      _waitingNode(waitingNode),
      _owningThread(owningThread),
      _owningNode(owningNode),
      _type(type) {}

int MonitorEntry::finished(jlong endTime) {
    // Unsigned subtraction wraps where a signed overflow would be undefined. Start 1000 and end
    // 251000 give 250000; an int of microseconds covers about 35 minutes.
    uint64_t difference = static_cast<uint64_t>(endTime) - static_cast<uint64_t>(_startTime);
    _duration = static_cast<int>(static_cast<uint32_t>(difference));
    return _duration;
}

bool MonitorEntry::isAboveThreshold(int blockingThreshold, int waitingThreshold) const {
    // Reaching the limit is enough: a duration of 500 passes a threshold of 500, and 499 does not.
    return _duration >= (_type == TYPE_WAITING ? waitingThreshold : blockingThreshold);
}

void MonitorEntry::writeMethodIds(DataWriter* writer, CallStackTree* node) {
    // The byte ahead of each ID lets the receiver read a stack of unknown depth. A node directly
    // below the root yields 1, ID, 1, ID, 0, as the root adds an entry too.
    for (; node != nullptr; node = node->getParent()) {
        writer->writeByte(1);
        writer->writeID(node->getMethodDesc());
    }
    writer->writeByte(0);
}

void MonitorEntry::write(DataWriter* writer, bool withMethodIds) {
    writer->writeByte(static_cast<unsigned char>(_type));
    writer->writeJLong(_startTime);
    writer->writeByte(_raw ? 1 : 0);
    writer->writeU4(_displayId);
    writer->writeID(_monitorClass);
    writer->writeU4(_duration);
    writer->writeID(_waitingThread);
    writer->writeID(_owningThread);
    if (withMethodIds) {
        writeMethodIds(writer, _waitingNode);
        writeMethodIds(writer, _owningNode);
    } else {
        writer->writeID(_waitingNode);
        writer->writeID(_owningNode);
    }
}

void MonitorEntry::read(DataReader* reader) {
    _type = static_cast<char>(reader->readByte(0));
    _startTime = reader->readJLong(0);
    _raw = reader->readByte(0) != 0 ? 1 : 0;
    _displayId = reader->readU4(0);
    // The field's address is passed, so the reader itself stores the pointer.
    reader->readUpdatableID(reinterpret_cast<void**>(&_monitorClass), DataReader::ID_CLASS);
    _duration = reader->readU4(0);
    reader->readUpdatableID(reinterpret_cast<void**>(&_waitingThread), DataReader::ID_THREAD);
    reader->readUpdatableID(reinterpret_cast<void**>(&_owningThread), DataReader::ID_THREAD);
    reader->readUpdatableID(reinterpret_cast<void**>(&_waitingNode), DataReader::ID_NODE);
    reader->readUpdatableID(reinterpret_cast<void**>(&_owningNode), DataReader::ID_NODE);
}
