#ifndef VELKOR_LIVEMONITORMANAGER_H
#define VELKOR_LIVEMONITORMANAGER_H

#include "containers/PointerHashMap.h"
#include "records/MonitorManager.h"
#include "threads/MonitorEntry.h"

#include <jni.h>

#include <atomic>

class LiveCpuProfilingSession;
class LiveProfilingSession;
class LiveThreadManager;

// One monitor of the running VM: the contention and the wait in progress of each thread
// on it, and, when they end, their durations in the monitor's times and the finished
// entries handed to the CPU part's monitor history. The agent's own monitors are known
// and recorded nowhere. Its events come from the thread managers under the thread monitor.
class LiveMonitorManager : public MonitorManager {
public:
    // Each new manager takes the next display id: 1, 2, 3, ...
    static std::atomic<int> s_lastDisplayId;

    // A Java monitor's class is the class of the object's allocation record, when known.
    LiveMonitorManager(bool raw, void* monitorId, LiveProfilingSession* session);
    // Deletes the entries still open.
    ~LiveMonitorManager() override;

    // One of the session's raw monitors, or a monitor of an agent class.
    bool isMyMonitor() const { return _myMonitor; }
    // The object moved: its new id.
    void setMonitorId(void* monitorId) { _monitorId = monitorId; }

    // A thread's contention or wait begins (an open entry for it replaces an earlier one)
    // or ends (its entry, when there is one, is timed and handed on).
    void handleMonitorContendedEnter(LiveThreadManager* thread, jlong time);
    void handleMonitorContendedEntered(LiveThreadManager* thread, jlong time);
    void handleMonitorWait(LiveThreadManager* thread, jlong time);
    void handleMonitorWaited(LiveThreadManager* thread, jlong time);

    LiveMonitorManager(const LiveMonitorManager&) = delete;
    LiveMonitorManager& operator=(const LiveMonitorManager&) = delete;

private:
    void open(PointerHashMap<MonitorEntry>* pending, MonitorEntry::Type type, LiveThreadManager* thread, jlong time);
    void close(PointerHashMap<MonitorEntry>* pending, LiveThreadManager* thread, jlong time);
    bool isAgentClass() const;

    LiveCpuProfilingSession* _cpuPart;           // not owned; the session's
    bool _myMonitor;
    PointerHashMap<MonitorEntry> _pendingWaits;       // owned values; thread manager -> open entry
    PointerHashMap<MonitorEntry> _pendingContentions; // owned values
};

#endif
