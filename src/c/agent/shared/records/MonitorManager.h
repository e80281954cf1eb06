#ifndef VELKOR_MONITORMANAGER_H
#define VELKOR_MONITORMANAGER_H

#include "records/MonitorTimeValues.h"

class ClassData;
class DataReader;
class DataWriter;

// One monitor (a Java object's monitor or a raw monitor of the VM) with the summed times
// of the events on it. The live agent derives its own form and deletes it through this
// class, hence the virtual destructor.
class MonitorManager {
public:
    // Holds 1023 characters and the terminator.
    static constexpr int NAME_BUFFER_SIZE = 1024;
    // The display name of the monitor statistics (communication thread only).
    static char s_monitorNameBuffer[NAME_BUFFER_SIZE];

    MonitorManager();
    MonitorManager(bool raw, void* monitorId);
    virtual ~MonitorManager();

    bool getRaw() const { return _raw != 0; }
    void* getMonitorId() const { return _monitorId; }
    int getDisplayId() const { return _displayId; }
    void setDisplayId(int displayId) { _displayId = displayId; }
    ClassData* getClassData() const { return _classData; }
    void setClassData(ClassData* classData) { _classData = classData; }
    MonitorTimeValues* getMonitorTimeValues() { return &_timeValues; }

    // The monitor manager record (snapshot).
    void write(DataWriter* writer);
    void read(DataReader* reader, int version);
    // Byte 1, "class (id: n)" or "[raw monitor] (id: n)", the time values; nothing for a
    // monitor without events.
    void writeStats(DataWriter* writer);

    MonitorManager(const MonitorManager&) = delete;
    MonitorManager& operator=(const MonitorManager&) = delete;

protected:
    int _raw;                      // a raw monitor of the VM
    void* _monitorId;              // the VM's identifier: the object, or the raw monitor
    int _displayId;                // numbered by the live agent
    ClassData* _classData;         // not owned; class of the monitor object, null if raw
    MonitorTimeValues _timeValues; // summed blocking, waiting (and net-I/O) times
};

#endif
