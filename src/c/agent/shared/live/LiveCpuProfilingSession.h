#ifndef VELKOR_LIVECPUPROFILINGSESSION_H
#define VELKOR_LIVECPUPROFILINGSESSION_H

#include "containers/ArrayList.h"
#include "containers/PointerHashMap.h"
#include "session/CpuProfilingSession.h"

#include "VelkorJvmpi.h"

#include <atomic>
#include <mutex>

class DataReader;
class LiveMonitorManager;
class LiveProfilingSession;
class LiveThreadManager;
class MethodDesc;
class MonitorEntry;
class ThreadManager;

// The CPU part of the running agent: one thread manager per thread, found for the thread
// that calls in, fed by the method hooks of instrumented code, the VM's method events
// (full instrumentation), thread starts and ends and the monitor events; the hook
// overhead measured by the calibration method; CPU recording and the freezing of the
// views switched on and off; the monitor managers and the monitor history.
//
// Managers are never deleted while the part lives, so a manager found once stays valid;
// the list of managers only grows (thread start appends under the thread monitor) and is
// read without a lock. Identifiers the VM layer reports (threads, methods, monitors,
// objects) are looked up before anything is done with them: an unknown method or, once
// the "main" thread has started, an unknown thread drops its event.
class LiveCpuProfilingSession : public CpuProfilingSession {
public:
    // The method id the hooks use for the empty calibration method.
    static constexpr int CALIBRATION_METHOD_ID = 1;

    explicit LiveCpuProfilingSession(ProfilingSession* session);
    ~LiveCpuProfilingSession() override;

    // --- thread managers
    // A recorder for the thread in the mode of the settings; its record flag is the caller's.
    LiveThreadManager* createThreadManager(JNIEnv* env);
    // The thread's manager; for a thread without one the default manager when useDefault
    // is set and no thread has taken it yet, else null.
    LiveThreadManager* getThreadManager(JNIEnv* env, bool useDefault);
    LiveThreadManager* getDefaultManager() const { return _defaultManager; }

    // --- hook callbacks; the method id is the address of the MethodDesc
    void agentMethodEntry(JNIEnv* env, int methodId, unsigned short line, bool filtered);
    void agentMethodExit(JNIEnv* env, int methodId, bool filtered);
    void agentLineNumberHint(JNIEnv* env, unsigned short line);
    void agentNetIOMethod(JNIEnv* env, int start);
    // Microseconds; 0 until measured.
    jlong getCalibration() const { return _calibration.load(std::memory_order_relaxed); }

    // --- VM events
    void handleMethodEntry(JVMPI_Event* event);
    void handleMethodEntry2(JVMPI_Event* event);
    void handleMethodExit(JVMPI_Event* event);
    void handleThreadStart(JVMPI_Event* event);
    void handleThreadEnd(JVMPI_Event* event);
    void handleMonitorContendedEnter(bool raw, JVMPI_Event* event);
    void handleMonitorContendedEntered(bool raw, JVMPI_Event* event);
    void handleMonitorWait(JVMPI_Event* event);
    void handleMonitorWaited(JVMPI_Event* event);
    void handleMonitorDump(JVMPI_Event* event);
    void handleObjectMove(JVMPI_Event* event);

    // --- monitors
    // The monitor's manager, made on first sight; null for a null id.
    LiveMonitorManager* getMonitorManager(bool raw, void* id);
    LiveMonitorManager* getMonitorManager(bool raw, JVMPI_Event* event);
    // A finished entry: into the history when it reaches its threshold, else deleted.
    void addMonitorEntry(MonitorEntry* entry);
    // The history keeps only the entries that reach the thresholds of the settings.
    void updateMonitorThresholds();

    // --- switches
    void setCpuRecord(bool record, bool clear);
    // Command 38: one byte, non-zero = on; no reply payload.
    void handleCmdSetRecordCpu(DataReader* reader);
    // Takes the list in both cases; only managers of this part stay in a frozen selection.
    void setFreeze(bool freeze, ArrayList<ThreadManager*>* threads);
    int getNumThreadsAlive() const { return _threadsAlive.load(std::memory_order_relaxed); }

    LiveCpuProfilingSession(const LiveCpuProfilingSession&) = delete;
    LiveCpuProfilingSession& operator=(const LiveCpuProfilingSession&) = delete;

protected:
    // The current monitor entries of a fresh monitor dump.
    void generateCurrentMonitorEntryData() override;

private:
    LiveProfilingSession* liveSession() const;
    // The manager of the event's thread when it is to be recorded: known and not ignored.
    LiveThreadManager* recordedManager(JNIEnv* env);
    // The same for the hooks, which the sampler's replay drives instead in sampling mode.
    LiveThreadManager* hookedManager(JNIEnv* env);
    // The manager in the list whose thread is env; null when none.
    LiveThreadManager* findManagerByEnv(JNIEnv* env) const;
    // The thread's storage slot, where the VM has one.
    static void storeThreadLocal(JNIEnv* env, LiveThreadManager* manager);
    // Launcher mode (no VM interface): managers by environment, made on first sight.
    LiveThreadManager* getLauncherThreadManager(JNIEnv* env);
    int calibration() const;
    static MethodDesc* methodOf(int methodId);
    MethodDesc* methodOf(jmethodID method) const;
    static bool isIgnoredThread(const char* name, const char* group);
    // The managers of the part for a switch: the list, and the default one while no
    // thread has taken it.
    template <typename Action> void forEachManager(Action action);
    // One record of a monitor dump; false when the dump ends inside it.
    bool readMonitorDumpRecord(DataReader* reader, jlong now);
    void addCurrentEntries(DataReader* reader, jlong now, int type, bool raw, LiveMonitorManager* monitor,
                           LiveThreadManager* owner);

    std::atomic<int> _threadsAlive;
    std::atomic<jlong> _calibration;        // microseconds, 0 until measured
    std::atomic<jlong> _calibrationStart;   // 0: no measurement open
    std::atomic<JNIEnv*> _calibrationThread;
    LiveThreadManager* _defaultManager;     // owned once it is in the list, else by this part
    std::atomic<bool> _recordNewManagers;
    // Launcher mode only: JNIEnv* -> manager.
    PointerHashMap<void> _launcherManagers;
    std::mutex _launcherLock;
};

#endif
