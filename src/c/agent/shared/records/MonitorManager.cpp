/*
 * Stores one monitor's identity and summed times in two forms: a snapshot record that read takes
 * back field by field in write's order, and a statistics entry headed by a display name. The
 * statistics path formats that name in a static buffer shared by all instances, so two threads
 * must not run it at once.
 */
#include "records/MonitorManager.h"

#include "records/ClassData.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "records/RecordSupport.h"

char MonitorManager::s_monitorNameBuffer[MonitorManager::NAME_BUFFER_SIZE];

MonitorManager::MonitorManager() : MonitorManager(false, nullptr) {}

MonitorManager::MonitorManager(bool raw, void* monitorId)
    : _raw(raw ? 1 : 0), _monitorId(monitorId), _displayId(0), _classData(nullptr) {}

MonitorManager::~MonitorManager() {}

void MonitorManager::write(DataWriter* writer) {
    _timeValues.write(writer);
    writer->writeU4(_displayId);
    writer->writeID(_classData);
    writer->writeID(_monitorId);
    writer->writeByte(_raw ? 1 : 0);
}

void MonitorManager::read(DataReader* reader, int version) {
    _timeValues.read(reader, version);
    _displayId = reader->readU4(0);
    reader->readUpdatableID(reinterpret_cast<void**>(&_classData), DataReader::ID_CLASS);
    _monitorId = reader->readID(nullptr);
    _raw = reader->readByte(0) != 0 ? 1 : 0;
}

void MonitorManager::writeStats(DataWriter* writer) {
    // The leading 1 is skipped too, so a caller listing several monitors gets no trace of this
    // one.
    if (_timeValues.isEmpty()) {
        return;
    }
    writer->writeByte(1);
    const char* className = _classData != nullptr ? _classData->getClassName(false) : nullptr;
    if (_classData == nullptr) {
        className = "[raw monitor]";
    } else if (className == nullptr) {
        className = "";
    }
    // The next call overwrites this buffer, so the name has to be written out before another
    // monitor's turn.
    RecordSupport::formatName(s_monitorNameBuffer, NAME_BUFFER_SIZE, "%s (id: %d)", className, _displayId);
    writer->writeString(s_monitorNameBuffer);
    _timeValues.write(writer);
}
