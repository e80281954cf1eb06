#ifndef VELKOR_LIVEPROFILINGSESSION_H
#define VELKOR_LIVEPROFILINGSESSION_H

#include "live/CurrentCommunicator.h"
#include "live/SessionConfig.h"
#include "live/SnapshotSaves.h"
#include "session/ProfilingSession.h"

#include "VelkorJvmpi.h"

#include <atomic>
#include <string>
#include <vector>

class ClassData;
class Communicator;
class DataReader;
class DataWriter;
class LiveClassProfilingSession;
class LiveCpuProfilingSession;
class LiveHeapdump;
class LiveHeapProfilingSession;
class LiveProfilingSession;
class LiveSamplerSession;

// The VM's profiling interface; null until obtained, and in launcher mode.
extern std::atomic<JVMPI_Interface*> g_jvmpiInterface;
// The session that the entry points and the agent's thread bodies use.
extern std::atomic<LiveProfilingSession*> g_liveProfilingSession;
// Set at shut-down when the VM is kept alive for a connected GUI.
extern std::atomic<bool> g_keepVmAlive;
// Polled by sleep(0); set by wakeup().
extern std::atomic<bool> g_wakeupFlag;

// The agent's one session inside the VM: the options of its start, the VM's interface and
// the raw monitors behind the internal monitors, the embedded settings, and the live
// parts that record (created by the start-up).
class LiveProfilingSession : public ProfilingSession {
public:
    static constexpr int DEFAULT_PORT = 8849;
    static constexpr int DEFAULT_STACK_SIZE = 10000;
    static constexpr int DEFAULT_SAMPLING_STACK_SIZE = 200;
    // The longest "config=" path the session keeps; a longer one is refused.
    static constexpr size_t MAX_CONFIG_PATH = 8191;

    // Made on the first call, kept until the process ends.
    static LiveProfilingSession* getInstance();

    LiveProfilingSession();
    ~LiveProfilingSession() override;

    // --- start-up
    // Where initializeJvmpiInterface asks for the interface; null (the default) is the
    // VM's own GetEnv. Under -agentpath the VM knows no JVMPI: the agent's Agent_OnLoad
    // sets the layer's velkorJvmpiGetEnv here before the start-up runs.
    static void setJvmpiGetEnv(JvmpiGetEnvFunction getEnv);
    // Inside a VM: the interface, the raw monitors, the parts and the options, then the
    // start-up events. A VM without the interface ends the process (exit code 1), an
    // event it refuses aborts it.
    void init(JavaVM* vm, char* options);
    // Launcher mode, without a VM interface: the class and CPU parts alone, dynamic
    // instrumentation of the classes in the given packages, CPU recording off.
    void init(JNIEnv* env, std::vector<char*>& filters);
    // True when GetEnv answered 0 or more.
    bool initializeJvmpiInterface(JavaVM* vm);
    // Sets the event hook, then enables the start-up events in their fixed order; false
    // at the first the VM refuses.
    bool enableEvents();
    // Sets disableCPUProfiling and disables the VM's method events.
    bool disableCpuEvents();

    // --- VM events
    // Every event of the VM, handed to the part it concerns.
    void notifyEvent(JVMPI_Event* event);
    // JVM_INIT_DONE, on the VM's start-up thread. Offline: the file's filters and settings
    // applied. Otherwise: the communication thread, and the start-up held, in 100 ms
    // slices, while the current connection waits for the GUI's settings.
    void initCommunication();
    // JVM_SHUT_DOWN: with vmCannotExit and the settings received on the current
    // connection the VM is kept alive (with dotted names this waits until the connection
    // ends); otherwise the heap dump's temporary file goes.
    void handleShutDown();

    // --- offline snapshots
    // Offline only: the whole session and the trailer (byte 1, the configuration record,
    // U4 seconds since the settings were applied) into the gzip file at path, under all
    // three internal monitors. The file appears at path only once it is complete; false
    // (the file at path left as it was) outside offline mode, when it cannot be written,
    // and once the process has begun to exit.
    bool saveSnapshot(const char* path);
    // The process's exit: refuses new saves and waits up to ms for those under way;
    // false when one was still under way at the end.
    bool awaitSnapshotsAtExit(int ms);

    // The option string, split at ',' in place; offline mode reads its configuration file
    // here (and ends the process when "config=" or "id=" is missing, or the file is bad).
    void setOptions(char* options);

    // The four raw monitors of the session, through the given interface. False when the VM
    // refused one of them.
    bool createMonitors(JVMPI_Interface* jvmpi);

    // Thread, heap, class on entry; the reverse on exit. Nothing in launcher mode.
    void enterMonitor(InternalMonitor mask) override;
    void exitMonitor(InternalMonitor mask) override;
    bool isMyMonitor(JVMPI_RawMonitor monitor) const;

    // ms > 0: one timed wait on the sleep monitor. 0: until wakeup() is called after this
    // call began, noticed within 200 ms, or at once when the connection in place is not
    // (or no longer) one whose settings arrived: the wakeup of its end may have come first.
    void sleep(int ms);
    void wakeup();
#ifdef _WIN32
    // The same wait as sleep(0), in 200 ms pauses without the sleep monitor.
    void awaitWakeupPolling();
#endif

    // --- the GUI connection
    // The first communicator, a LiveCommunicator on the port; made by the start-up.
    void createCommunicator();
    // The connection status of the current communicator, for any thread: the start-up
    // and shut-down waits, the agent's Java class. The communication thread may replace
    // the communicator meanwhile; the one read is never one being deleted.
    int getConnectionStatus() const { return _currentCommunicator.getStatus(); }
    // The communication thread's body: one connection after another on the port, for as
    // long as each ends with the disconnect command, no stream error, and the VM is not
    // being kept alive for its shut-down.
    void runCommunicator() override;
    // Command 44; on a connection after the first it also prints that the last settings stay.
    void handleCmdGetState(DataWriter* out) override;
    // Command 1: the filter parameters and the settings stream, applied only once the
    // whole request has arrived; then the result byte (1). False, with nothing applied
    // and the result 0, when the request was cut short or corrupt.
    bool handleCmdSetParameters(DataWriter* out, DataReader* in);
    // Command 45: the filter parameters and the settings as command 1 applied them.
    void handleCmdGetParameters(DataWriter* out);
    // Command 39: the freeze byte and the GUI's selection of thread managers (U2 count, IDs).
    void handleCmdSetFreeze(DataReader* in);

    // Applies the settings: monitor thresholds, CPU events, the sampler, recording from
    // the start; prints what was chosen. Always true.
    bool initParameters();
    // With full instrumentation only, the VM's method entry (or entry with the receiver's
    // class, for subclass methods) and exit events; false when the VM refuses one.
    bool enableCpuEvents();

    // The sampler part and its thread "_velkor_native_sampler", made by the first
    // application of the settings; a later one hands the new interval and mode to the
    // running sampler, so exactly one sampler thread runs. A thread the VM does not
    // create ends the process.
    void initSampler();
    // The sampler thread's body; returns only when the sampler is stopped.
    void runSampler();
    // Null until the settings are applied the first time.
    LiveSamplerSession* getLiveSamplerSession() const { return _liveSamplerSession.load(std::memory_order_acquire); }

    // The class and CPU parts in their live forms, made by the start-up (before any event
    // is enabled); the session owns them. Null until made.
    LiveClassProfilingSession* getLiveClassProfilingSession() const { return _liveClassProfilingSession; }
    void setLiveClassProfilingSession(LiveClassProfilingSession* classPart);
    LiveCpuProfilingSession* getLiveCpuProfilingSession() const { return _liveCpuProfilingSession; }
    // Also the session's CPU part, which the views and the snapshot use.
    void setLiveCpuProfilingSession(LiveCpuProfilingSession* cpuPart);
    // The heap dump, made by the start-up; the session owns it as its heap-dump store.
    LiveHeapdump* getLiveHeapdump() const { return _liveHeapdump.load(std::memory_order_acquire); }
    void setLiveHeapdump(LiveHeapdump* heapdump);
    // The allocation part in its live form, made by the start-up; the session owns it.
    LiveHeapProfilingSession* getLiveHeapProfilingSession() const {
        return _liveHeapProfilingSession.load(std::memory_order_acquire);
    }
    // Also the session's allocation part, which the views and the snapshot use.
    void setLiveHeapProfilingSession(LiveHeapProfilingSession* heapPart);
    // The class of an object as the allocation part recorded it at the object's
    // allocation (the receivers of subclass methods, the classes of monitors); null for
    // an object it has no record of, and while the session has no allocation part.
    virtual ClassData* getAllocatedClass(jobjectID object);
    // From the setting enableAllocClassResolution.
    bool isAllocClassResolutionEnabled() const override;

    SessionConfig& getSettings() { return _settings; }
    int getPort() const { return _port; }
    int getConfigId() const { return _configId; }
    const std::string& getConfigPath() const { return _configPath; }
    bool isVerboseInstrumentation() const { return _verboseInstrumentation; }

    // The settings and options as the live parts read them.
    bool isNoCpu() const { return load(_settings.disableCPUProfiling) != 0; }
    bool isNoAllocationMonitor() const { return load(_settings.disableAllocationsMonitor) != 0; }
    bool isDynamicInstrumentation() const {
        return load(_settings.instrumentationType) == SessionConfig::INSTRUMENTATION_DYNAMIC;
    }
    bool isFullInstrumentation() const {
        return load(_settings.instrumentationType) == SessionConfig::INSTRUMENTATION_FULL;
    }
    bool isSampling() const {
        return load(_settings.instrumentationType) == SessionConfig::INSTRUMENTATION_SAMPLING;
    }
    bool isLineNumbers() const { return load(_settings.lineNumbers) != 0; }
    bool isSubclassMethods() const { return load(_settings.showSubclassMethods) != 0; }
    int getMonitorBlockedThreshold() const { return load(_settings.monitorBlockedThreshold); }
    int getMonitorWaitingThreshold() const { return load(_settings.monitorWaitingThreshold); }
    int getTimeType() const { return load(_settings.timeType); }
    bool isVMCannotExit() const { return load(_settings.vmCannotExit) != 0; }
    int getStackSize() const { return _stackSize; }
    int getSamplingStackSize() const { return _samplingStackSize; }
    bool isAllocationMonitorClassResolution() const { return load(_settings.enableAllocClassResolution) != 0; }
    bool isExactAllocations() const { return load(_settings.exactAllocations) != 0; }
    bool isOffline() const { return _offline; }

    LiveProfilingSession(const LiveProfilingSession&) = delete;
    LiveProfilingSession& operator=(const LiveProfilingSession&) = delete;

protected:
    // next becomes the session's communicator; the one before is deleted once no other
    // thread can be reading it.
    void installCommunicator(Communicator* next);

private:
    static int load(const std::atomic<int>& setting) { return setting.load(std::memory_order_relaxed); }
    void printInstrumentation();
    // The events of the CPU part: methods, threads, monitors.
    void notifyCpuEvent(JVMPI_Event* event);
    bool writeSnapshotFile(const char* path);
    // One token of the option string; what it set or ignored is printed by the table's rule.
    void setOption(const char* token);

    int _port;
    int _stackSize;
    int _samplingStackSize;
    bool _offline;
    JVMPI_RawMonitor _heapMonitor;
    JVMPI_RawMonitor _classMonitor;
    JVMPI_RawMonitor _threadMonitor;
    JVMPI_RawMonitor _sleepMonitor;
    SessionConfig _settings;
    std::atomic<jlong> _startTime;  // Counter::getUsec when the settings were last applied
    // The sampler part as its live form, published for the threads that read it without
    // a monitor (the hooks' CPU-time estimate, the telemetry rows).
    std::atomic<LiveSamplerSession*> _liveSamplerSession;
    LiveClassProfilingSession* _liveClassProfilingSession;  // owned as the session's class part
    LiveCpuProfilingSession* _liveCpuProfilingSession;      // owned as the session's CPU part
    // Owned as the session's heap-dump store; published for the Controller's threads.
    std::atomic<LiveHeapdump*> _liveHeapdump;
    // Owned as the session's allocation part; published for the entry points' threads.
    std::atomic<LiveHeapProfilingSession*> _liveHeapProfilingSession;
    // The communicator in _communicator, published for the threads that read its status.
    CurrentCommunicator _currentCommunicator;

    bool _verboseInstrumentation;
    int _configId;            // -1 when "id=" is absent
    std::string _configPath;  // empty when "config=" is absent
    SnapshotSaves _snapshotSaves;  // offline saves under way, awaited by the process's exit
    // Offline: the file's instrumentation type, held back until the VM has initialised.
    int _offlineInstrumentationType;
    // Set once settings have been applied; the start-up waits for the GUI only until then.
    std::atomic<bool> _settingsApplied;

    static JvmpiGetEnvFunction s_jvmpiGetEnv;  // null: the VM's own GetEnv
};

// The communication thread's body in the VM's calling form: g_liveProfilingSession's
// runCommunicator.
void comThreadCallback(void* argument);

// The sampler thread's body in the VM's calling form; runs g_liveProfilingSession's sampler.
void samplerThreadCallback(void* argument);

// The VM's event hook: g_liveProfilingSession's notifyEvent.
void notifyEventC(JVMPI_Event* event);

#endif
