#include "live/LiveProfilingSession.h"

#include "records/MonitorLock.h"
#include "records/RecordSupport.h"

#include "base/Counter.h"
#include "base/MessageUtil.h"
#include "base/Platform.h"
#include "base/VelkorAssert.h"
#include "containers/ArrayList.h"
#include "live/FilterConfig.h"
#include "live/LiveClassProfilingSession.h"
#include "live/LiveCommunicator.h"
#include "live/LiveCpuProfilingSession.h"
#include "live/LiveHeapdump.h"
#include "live/LiveHeapProfilingSession.h"
#include "live/LiveSamplerSession.h"
#include "protocol/Communicator.h"
#include "session/ClassProfilingSession.h"
#include "streams/ByteArrayDataReader.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "streams/GzFileDataWriter.h"
#include "streams/RecordingDataReader.h"

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#define O_CLOEXEC _O_NOINHERIT
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::atomic<JVMPI_Interface*> g_jvmpiInterface{nullptr};
std::atomic<LiveProfilingSession*> g_liveProfilingSession{nullptr};
std::atomic<bool> g_keepVmAlive{false};
std::atomic<bool> g_wakeupFlag{false};

namespace {

// A sleep(0) checks the wake-up flag this often: wakeup() does not notify the monitor.
constexpr jlong WAKEUP_POLL_MS = 200;

// A key ending in '=' matches a token that begins with it; the rest is its value.
const char* valueOf(const char* token, const char* key) {
    size_t length = std::strlen(key);
    return std::strncmp(token, key, length) == 0 ? token + length : nullptr;
}

// The version in which command 1 sends its filter parameters.
constexpr int SET_PARAMETERS_FILTER_VERSION = 8;

// Reads a command 1 request to its end without applying any of it: the filter parameters
// (U4 count, the dotted filters, the inverted byte) and the fourteen settings. A filter
// count beyond the class part's limit latches the error, as the class part would.
void receiveSetParameters(DataReader* in) {
    int count = in->readU4(0);
    if (count > ClassProfilingSession::MAX_FILTER_COUNT) {
        in->setError();
        return;
    }
    for (int i = 0; i < count && !in->getError(); i++) {
        delete[] in->readString(nullptr);
    }
    in->readByte(0);
    SessionConfig received;
    received.read(in);
}

void remoteParameterIgnored(const char* token) {
    MessageUtil::message("Remote profiling has been changed.");
    MessageUtil::message("The parameter '%s' will be ignored.", token);
    MessageUtil::message("Please set the parameter in the frontend.");
}

}  // namespace

LiveProfilingSession* LiveProfilingSession::getInstance() {
    // A function-local static is made once even when threads race to the first call.
    static LiveProfilingSession* instance = new LiveProfilingSession();
    return instance;
}

LiveProfilingSession::LiveProfilingSession()
    : _port(DEFAULT_PORT),
      _stackSize(DEFAULT_STACK_SIZE),
      _samplingStackSize(DEFAULT_SAMPLING_STACK_SIZE),
      _offline(false),
      _heapMonitor(nullptr),
      _classMonitor(nullptr),
      _threadMonitor(nullptr),
      _sleepMonitor(nullptr),
      _startTime(0),
      _liveSamplerSession(nullptr),
      _liveClassProfilingSession(nullptr),
      _liveCpuProfilingSession(nullptr),
      _liveHeapdump(nullptr),
      _liveHeapProfilingSession(nullptr),
      _verboseInstrumentation(false),
      _configId(-1),
      _offlineInstrumentationType(SessionConfig::INSTRUMENTATION_SAMPLING),
      _settingsApplied(false) {}

LiveProfilingSession::~LiveProfilingSession() = default;

void LiveProfilingSession::setLiveClassProfilingSession(LiveClassProfilingSession* classPart) {
    delete _classProfilingSession;
    _classProfilingSession = classPart;
    _liveClassProfilingSession = classPart;
    // The class part is made before the options are read, and may be replaced after.
    if (classPart != nullptr) {
        classPart->setVerboseInstrumentation(_verboseInstrumentation);
    }
}

void LiveProfilingSession::setLiveCpuProfilingSession(LiveCpuProfilingSession* cpuPart) {
    delete _cpuProfilingSession;
    _cpuProfilingSession = cpuPart;
    _liveCpuProfilingSession = cpuPart;
}

void LiveProfilingSession::setLiveHeapdump(LiveHeapdump* heapdump) {
    delete _heapdump;
    _heapdump = heapdump;
    _liveHeapdump.store(heapdump, std::memory_order_release);
}

void LiveProfilingSession::setLiveHeapProfilingSession(LiveHeapProfilingSession* heapPart) {
    delete _heapProfilingSession;
    _heapProfilingSession = heapPart;
    _liveHeapProfilingSession.store(heapPart, std::memory_order_release);
}

ClassData* LiveProfilingSession::getAllocatedClass(jobjectID object) {
    LiveHeapProfilingSession* heap = getLiveHeapProfilingSession();
    return heap != nullptr ? heap->getAllocatedClass(object) : nullptr;
}

bool LiveProfilingSession::isAllocClassResolutionEnabled() const {
    return isAllocationMonitorClassResolution();
}

void LiveProfilingSession::setOptions(char* options) {
    if (options != nullptr) {
        char* rest = nullptr;
        for (char* token = strtok_r(options, ",", &rest); token != nullptr; token = strtok_r(nullptr, ",", &rest)) {
            setOption(token);
        }
    }
    if (!_offline) {
        return;
    }
    if (_configPath.empty()) {
        MessageUtil::message("Please specify config=[config filename]");
        std::exit(-1);
    }
    if (_configId == -1) {
        MessageUtil::message("Please specify id=[config id]");
        std::exit(-1);
    }
    _settings.readFromFile(_configPath.c_str(), _configId);
}

void LiveProfilingSession::setOption(const char* token) {
    static const char* const REMOTE_ONLY[] = {"estimatedcputimes", "fullinstr", "subclassmethods", "noexit"};
    const char* value = nullptr;
    int number = 0;
    // Values that are not numbers read as 0, which no key takes.
    if ((value = valueOf(token, "port=")) != nullptr) {
        if ((number = RecordSupport::decimalValue(value)) > 0) {
            _port = number;
        }
    } else if ((value = valueOf(token, "samplingstack=")) != nullptr) {
        if ((number = RecordSupport::decimalValue(value)) > 0) {
            _samplingStackSize = number;
            MessageUtil::message("Setting sampling stack size to %d.", number);
        }
    } else if ((value = valueOf(token, "stack=")) != nullptr) {
        if ((number = RecordSupport::decimalValue(value)) > 0) {
            _stackSize = number;
            MessageUtil::message("Setting stack size to %d.", number);
        }
    } else if (std::strcmp(token, "offline") == 0) {
        _offline = true;
        MessageUtil::message("Offline profiling mode.");
    } else if (std::strcmp(token, "verbose-instr") == 0) {
        _verboseInstrumentation = true;
        if (_liveClassProfilingSession != nullptr) {
            _liveClassProfilingSession->setVerboseInstrumentation(true);
        }
        MessageUtil::message("Verbose instrumentation.");
    } else if ((value = valueOf(token, "id=")) != nullptr) {
        _configId = RecordSupport::decimalValue(value);
    } else if ((value = valueOf(token, "config=")) != nullptr) {
        // A path that does not fit is refused whole rather than cut to another file's name.
        if (std::strlen(value) > MAX_CONFIG_PATH) {
            MessageUtil::message("The config file name is longer than %zu characters, ignored.", MAX_CONFIG_PATH);
        } else {
            _configPath = value;
        }
    } else if (valueOf(token, "calltreecollection=") != nullptr) {
        remoteParameterIgnored(token);
    } else {
        for (const char* remote : REMOTE_ONLY) {
            if (std::strcmp(token, remote) == 0) {
                remoteParameterIgnored(token);
                return;
            }
        }
        MessageUtil::message("Unknown parameter %s, ignored.", token);
    }
}

bool LiveProfilingSession::createMonitors(JVMPI_Interface* jvmpi) {
    char heap[] = "_velkor_heap";
    char klass[] = "_velkor_class";
    char thread[] = "_velkor_thread";
    char sleep[] = "_velkor_sleep";
    _heapMonitor = jvmpi->RawMonitorCreate(heap);
    _classMonitor = jvmpi->RawMonitorCreate(klass);
    _threadMonitor = jvmpi->RawMonitorCreate(thread);
    _sleepMonitor = jvmpi->RawMonitorCreate(sleep);
    return _heapMonitor != nullptr && _classMonitor != nullptr && _threadMonitor != nullptr &&
           _sleepMonitor != nullptr;
}

void LiveProfilingSession::enterMonitor(InternalMonitor mask) {
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    if (jvmpi == nullptr) {
        return;
    }
    if (mask & MONITOR_THREAD) {
        jvmpi->RawMonitorEnter(_threadMonitor);
    }
    if (mask & MONITOR_HEAP) {
        jvmpi->RawMonitorEnter(_heapMonitor);
    }
    if (mask & MONITOR_CLASS) {
        jvmpi->RawMonitorEnter(_classMonitor);
    }
}

void LiveProfilingSession::exitMonitor(InternalMonitor mask) {
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    if (jvmpi == nullptr) {
        return;
    }
    if (mask & MONITOR_CLASS) {
        jvmpi->RawMonitorExit(_classMonitor);
    }
    if (mask & MONITOR_HEAP) {
        jvmpi->RawMonitorExit(_heapMonitor);
    }
    if (mask & MONITOR_THREAD) {
        jvmpi->RawMonitorExit(_threadMonitor);
    }
}

bool LiveProfilingSession::isMyMonitor(JVMPI_RawMonitor monitor) const {
    return monitor != nullptr && (monitor == _classMonitor || monitor == _heapMonitor ||
                                  monitor == _threadMonitor || monitor == _sleepMonitor);
}

void LiveProfilingSession::sleep(int ms) {
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    if (jvmpi == nullptr || _sleepMonitor == nullptr) {
        return;
    }
    jvmpi->RawMonitorEnter(_sleepMonitor);
    if (ms != 0) {
        jvmpi->RawMonitorWait(_sleepMonitor, ms);
    } else {
        // Cleared here, so a wakeup() that came before this call is not taken for this one.
        // The wait is for the end of a connection whose settings arrived; when that end
        // came between the caller's look at the status and this call, its wakeup is gone,
        // and only the status tells that there is nothing left to wait for.
        g_wakeupFlag.store(false);
        while (!g_wakeupFlag.load() && getConnectionStatus() == Communicator::STATUS_CONNECTED) {
            jvmpi->RawMonitorWait(_sleepMonitor, WAKEUP_POLL_MS);
        }
    }
    jvmpi->RawMonitorExit(_sleepMonitor);
}

#ifdef _WIN32
// Polled without a monitor. As in sleep(0), a connection that ended before the flag was
// cleared is told by its status, so its lost wakeup does not hold the VM for ever.
void LiveProfilingSession::awaitWakeupPolling() {
    g_wakeupFlag.store(false);
    while (!g_wakeupFlag.load() && getConnectionStatus() == Communicator::STATUS_CONNECTED) {
        Sleep(static_cast<DWORD>(WAKEUP_POLL_MS));
    }
}
#endif

void LiveProfilingSession::wakeup() {
    // The heap-dump temporary file is deleted here once the heap-dump store exists.
    g_wakeupFlag.store(true);
}

void LiveProfilingSession::createCommunicator() {
    installCommunicator(new LiveCommunicator(this, _port));
}

// The new communicator is published before the ended one goes, so a status read finds
// one or the other, and no reader holds the ended one once replace() has returned.
void LiveProfilingSession::installCommunicator(Communicator* next) {
    CommandLoop* ended = _communicator;
    _communicator = next;
    _currentCommunicator.replace(next);
    delete ended;
}

void LiveProfilingSession::runCommunicator() {
    for (;;) {
        ProfilingSession::runCommunicator();
        if (_liveCpuProfilingSession != nullptr) {
            _liveCpuProfilingSession->setCpuRecord(false, true);
        }
        resetDifferentialDataTransfer();
        Communicator* ended = _currentCommunicator.get();
        if (ended == nullptr || !ended->shouldReconnect() || g_keepVmAlive.load()) {
            return;
        }
        MessageUtil::message("Disconnected. Waiting for reconnection.");
        createCommunicator();
    }
}

void LiveProfilingSession::handleCmdGetState(DataWriter* out) {
    ProfilingSession::handleCmdGetState(out);
    if (getSessionState() == STATE_RECONNECTED) {
        MessageUtil::message("Reconnection. Using last settings.");
    }
}

bool LiveProfilingSession::handleCmdSetParameters(DataWriter* out, DataReader* in) {
    // The whole request is taken before any of it is applied: a GUI that leaves halfway
    // leaves the filters and the settings as they were, and the VM's start-up waiting.
    RecordingDataReader request(in);
    receiveSetParameters(&request);
    bool received = !request.getError();
    if (received) {
        ByteArrayDataReader copy(request.getBytes(), request.getByteCount());
        if (_classProfilingSession != nullptr) {
            _classProfilingSession->readFilterParameters(&copy, SET_PARAMETERS_FILTER_VERSION);
        }
        _settings.read(&copy);
        initParameters();
    } else {
        // What follows in the stream would be read out of step.
        in->setError();
    }
    out->writeByte(received ? 1 : 0);
    return received;
}

void LiveProfilingSession::handleCmdGetParameters(DataWriter* out) {
    if (_classProfilingSession == nullptr) {
        return;
    }
    _classProfilingSession->writeFilterParameters(out);
    _settings.write(out);
}

void LiveProfilingSession::handleCmdSetFreeze(DataReader* in) {
    bool freeze = in->readByte(0) != 0;
    int count = in->readU2(0);
    // The GUI's identifiers are data: the CPU part keeps only those of its own managers.
    ArrayList<ThreadManager*>* threads = new ArrayList<ThreadManager*>();
    for (int i = 0; i < count && !in->getError(); i++) {
        threads->add(static_cast<ThreadManager*>(in->readID(nullptr)));
    }
    if (in->getError() || _liveCpuProfilingSession == nullptr) {
        delete threads;
        return;
    }
    _liveCpuProfilingSession->setFreeze(freeze, threads);
    LiveHeapProfilingSession* heap = getLiveHeapProfilingSession();
    if (heap != nullptr) {
        heap->setFreeze(freeze);
    }
}

bool LiveProfilingSession::initParameters() {
    if (_liveCpuProfilingSession != nullptr) {
        _liveCpuProfilingSession->updateMonitorThresholds();
    }
    if (!isNoCpu()) {
        enableCpuEvents();
    }
    printInstrumentation();
    MessageUtil::message(getTimeType() == SessionConfig::TIME_ELAPSED ? "Time measurement: elapsed time"
                                                                      : "Time measurement: estimated cpu time");
    MessageUtil::message(isNoCpu() ? "CPU profiling disabled" : "CPU profiling enabled");
    initSampler();
    LiveHeapProfilingSession* heap = getLiveHeapProfilingSession();
    if (load(_settings.recordAllocOnStartup) != 0 && heap != nullptr) {
        heap->setAllocRecord(true, false);
    }
    if (load(_settings.recordCPUOnStartup) != 0 && _liveCpuProfilingSession != nullptr) {
        _liveCpuProfilingSession->setCpuRecord(true, true);
        _liveCpuProfilingSession->resetData();
    }
    _startTime.store(Counter::getUsec());
    _settingsApplied.store(true);
    return true;
}

// Dynamic instrumentation and sampling record no subclass methods, whatever the GUI asked.
void LiveProfilingSession::printInstrumentation() {
    switch (load(_settings.instrumentationType)) {
    case SessionConfig::INSTRUMENTATION_DYNAMIC:
        MessageUtil::message("Using dynamic instrumentation");
        _settings.showSubclassMethods.store(0, std::memory_order_relaxed);
        break;
    case SessionConfig::INSTRUMENTATION_SAMPLING:
        MessageUtil::message(isExactAllocations() ? "Using sampling (%d ms) with exact allocations"
                                                  : "Using sampling (%d ms)",
                             load(_settings.samplingFrequency));
        _settings.showSubclassMethods.store(0, std::memory_order_relaxed);
        break;
    default:
        MessageUtil::message("Using full instrumentation");
        if (isSubclassMethods()) {
            MessageUtil::message("Recording concrete subclasses");
        }
        break;
    }
}

bool LiveProfilingSession::enableCpuEvents() {
    if (!isFullInstrumentation()) {
        return true;
    }
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    if (jvmpi == nullptr) {
        return false;
    }
    jint entry = isSubclassMethods() ? JVMPI_EVENT_METHOD_ENTRY2 : JVMPI_EVENT_METHOD_ENTRY;
    bool entryEnabled = jvmpi->EnableEvent(entry, nullptr) == JVMPI_SUCCESS;
    bool exitEnabled = jvmpi->EnableEvent(JVMPI_EVENT_METHOD_EXIT, nullptr) == JVMPI_SUCCESS;
    return entryEnabled && exitEnabled;
}

void LiveProfilingSession::initSampler() {
    int interval = load(_settings.samplingFrequency);
    LiveSamplerSession* running = getLiveSamplerSession();
    if (running != nullptr) {
        // A second sampler thread would tick beside the first one, and replacing the part
        // under a running thread would free what it works on.
        running->applySettings(interval);
        return;
    }
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    VELKOR_ASSERT(jvmpi != nullptr);
    LiveSamplerSession* sampler = new LiveSamplerSession(this, interval);
    _samplerSession = sampler;
    _liveSamplerSession.store(sampler, std::memory_order_release);
    char name[] = "_velkor_native_sampler";
    if (jvmpi->CreateSystemThread(name, JVMPI_MAXIMUM_PRIORITY, samplerThreadCallback) != JNI_OK) {
        MessageUtil::message("ERROR: Could not create sampler thread.");
        std::abort();
    }
}

void LiveProfilingSession::runSampler() {
    VELKOR_ASSERT(_samplerSession);
    getLiveSamplerSession()->runThreadStatusSampler();
}

void comThreadCallback(void*) {
    g_liveProfilingSession.load(std::memory_order_acquire)->runCommunicator();
}

void samplerThreadCallback(void*) {
    g_liveProfilingSession.load(std::memory_order_acquire)->runSampler();
}

// ---------------------------------------------------------------------------------------
// Start-up, VM events, shut-down, offline snapshots

JvmpiGetEnvFunction LiveProfilingSession::s_jvmpiGetEnv = nullptr;

namespace {

// The start-up events, in the order they are enabled.
const jint START_UP_EVENTS[] = {
    JVMPI_EVENT_CLASS_LOAD_HOOK,          JVMPI_EVENT_CLASS_LOAD,           JVMPI_EVENT_CLASS_UNLOAD,
    JVMPI_EVENT_THREAD_END,               JVMPI_EVENT_THREAD_START,         JVMPI_EVENT_JVM_INIT_DONE,
    JVMPI_EVENT_JVM_SHUT_DOWN,            JVMPI_EVENT_GC_FINISH,            JVMPI_EVENT_GC_START,
    JVMPI_EVENT_OBJECT_MOVE,              JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER,
    JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED, JVMPI_EVENT_MONITOR_CONTENDED_ENTER,
    JVMPI_EVENT_MONITOR_CONTENDED_ENTERED, JVMPI_EVENT_MONITOR_WAIT,        JVMPI_EVENT_MONITOR_WAITED,
};

const jint CPU_EVENTS[] = {JVMPI_EVENT_METHOD_ENTRY, JVMPI_EVENT_METHOD_ENTRY2, JVMPI_EVENT_METHOD_EXIT};

// The VM's start-up thread looks at the connection this often while it waits for the GUI.
constexpr int STARTUP_POLL_MS = 100;
// The VM type of a VM that reports dotted class names: its shut-down handler waits itself.
constexpr int DOTTED_NAMES_VM_TYPE = 2;
// The longest the process's exit waits for an offline snapshot being written.
constexpr int SNAPSHOT_EXIT_WAIT_MS = 60000;

const InternalMonitor ALL_MONITORS = static_cast<InternalMonitor>(MONITOR_THREAD | MONITOR_HEAP | MONITOR_CLASS);

void awaitSnapshotsAtProcessExit() {
    LiveProfilingSession* session = g_liveProfilingSession.load(std::memory_order_acquire);
    if (session != nullptr && !session->awaitSnapshotsAtExit(SNAPSHOT_EXIT_WAIT_MS)) {
        MessageUtil::message("The snapshot being saved could not be finished before the process ended.");
    }
}

// A new empty file in the folder of path (so that the finished snapshot can be renamed
// onto path), with the permissions a file made at path would get, under a name of its own
// that is no longer than path's folder allows; empty when none could be made.
std::string createFileBeside(const char* path) {
    std::string folder = path;
#ifdef _WIN32
    size_t slash = folder.find_last_of("/\\");
#else
    size_t slash = folder.rfind('/');
#endif
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = folder + "vlk" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
        int file = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file >= 0) {
            close(file);
            return name;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return std::string();
}

// The finished file takes the place of whatever is at path.
bool replaceFile(const std::string& from, const char* path) {
#ifdef _WIN32
    return MoveFileExA(from.c_str(), path, MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), path) == 0;
#endif
}

}  // namespace

void LiveProfilingSession::setJvmpiGetEnv(JvmpiGetEnvFunction getEnv) {
    s_jvmpiGetEnv = getEnv;
}

void LiveProfilingSession::init(JavaVM* vm, char* options) {
    MessageUtil::message("Protocol version %s", Communicator::PROTOCOL_VERSION);
    if (!initializeJvmpiInterface(vm)) {
        Platform::reportMissingProfilingInterface();
        std::exit(1);
    }
    // Without its monitors the agent would run its shared state unguarded.
    if (!createMonitors(g_jvmpiInterface.load(std::memory_order_acquire))) {
        MessageUtil::message("Error creating monitors. Aborting.");
        std::abort();
    }
    setLiveClassProfilingSession(new LiveClassProfilingSession(this));
    // Offline, the settings come from the file here, before the other parts exist.
    setOptions(options);
    if (_offline) {
        // They take effect when the VM has initialised, as the GUI's do: the classes the
        // VM loads while it starts are its own, and calls into the agent's class written
        // into them before the VM can load that class would stop the VM.
        _offlineInstrumentationType = _settings.instrumentationType.exchange(SessionConfig::INSTRUMENTATION_SAMPLING);
    }
    createCommunicator();
    setLiveHeapProfilingSession(new LiveHeapProfilingSession(this));
    setLiveCpuProfilingSession(new LiveCpuProfilingSession(this));
    setLiveHeapdump(new LiveHeapdump(this));
    if (!enableEvents()) {
        MessageUtil::message("Error enabling events. Aborting.");
        std::abort();
    }
    if (_offline) {
        std::atexit(awaitSnapshotsAtProcessExit);
    }
    MessageUtil::message("Native library initialized");
}

void LiveProfilingSession::init(JNIEnv*, std::vector<char*>& filters) {
    MessageUtil::message("Init monitoring");
    g_jvmpiInterface.store(nullptr, std::memory_order_release);
    // The settings come first, so that the parts start in the mode they will run in.
    _settings.disableCPUProfiling.store(0, std::memory_order_relaxed);
    _settings.lineNumbers.store(0, std::memory_order_relaxed);
    _settings.timeType.store(SessionConfig::TIME_ELAPSED, std::memory_order_relaxed);
    _settings.instrumentationType.store(SessionConfig::INSTRUMENTATION_DYNAMIC, std::memory_order_relaxed);
    _settings.recordCPUOnStartup.store(0, std::memory_order_relaxed);
    _settings.recordAllocOnStartup.store(0, std::memory_order_relaxed);
    setLiveClassProfilingSession(new LiveClassProfilingSession(this));
    setLiveCpuProfilingSession(new LiveCpuProfilingSession(this));
    _liveCpuProfilingSession->setCpuRecord(false, true);
    // The packages named are the ones profiled.
    _classProfilingSession->setFilters(filters, true);
}

bool LiveProfilingSession::initializeJvmpiInterface(JavaVM* vm) {
    void* jvmpi = nullptr;
    jint result;
    if (s_jvmpiGetEnv != nullptr) {
        result = s_jvmpiGetEnv(vm, &jvmpi, JVMPI_VERSION_1);
    } else {
        result = vm != nullptr ? vm->GetEnv(&jvmpi, JVMPI_VERSION_1) : JNI_ERR;
    }
    if (result < 0 || jvmpi == nullptr) {
        return false;
    }
    g_jvmpiInterface.store(static_cast<JVMPI_Interface*>(jvmpi), std::memory_order_release);
    return true;
}

bool LiveProfilingSession::enableEvents() {
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    if (jvmpi == nullptr) {
        return false;
    }
    jvmpi->NotifyEvent = notifyEventC;
    for (jint event : START_UP_EVENTS) {
        if (jvmpi->EnableEvent(event, nullptr) != JVMPI_SUCCESS) {
            return false;
        }
    }
    return true;
}

bool LiveProfilingSession::disableCpuEvents() {
    _settings.disableCPUProfiling.store(1, std::memory_order_relaxed);
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    if (jvmpi == nullptr) {
        return false;
    }
    for (jint event : CPU_EVENTS) {
        if (jvmpi->DisableEvent(event, nullptr) != JVMPI_SUCCESS) {
            return false;
        }
    }
    return true;
}

// Every part an event names exists before the first event is enabled; a part this build
// does not have yet drops its events here.
void LiveProfilingSession::notifyEvent(JVMPI_Event* event) {
    bool requested = (event->event_type & JVMPI_REQUESTED_EVENT) != 0;
    event->event_type &= ~JVMPI_REQUESTED_EVENT;
    LiveHeapdump* heapdump = getLiveHeapdump();
    if (requested && event->event_type == JVMPI_EVENT_OBJECT_ALLOC) {
        // The answer to the heap dump's request; the allocation part records the program's.
        if (heapdump != nullptr) {
            heapdump->handleObjectAlloc(event);
        }
        return;
    }
    LiveClassProfilingSession* classes = _liveClassProfilingSession;
    LiveCpuProfilingSession* cpu = _liveCpuProfilingSession;
    LiveHeapProfilingSession* heap = getLiveHeapProfilingSession();
    switch (event->event_type) {
    case JVMPI_EVENT_CLASS_LOAD_HOOK:
        classes->handleClassLoadHook(event);
        break;
    case JVMPI_EVENT_CLASS_LOAD:
        classes->handleClassLoad(event, requested);
        break;
    case JVMPI_EVENT_CLASS_UNLOAD:
        classes->handleClassUnload(event);
        break;
    case JVMPI_EVENT_JVM_INIT_DONE:
        initCommunication();
        break;
    case JVMPI_EVENT_JVM_SHUT_DOWN:
        handleShutDown();
        break;
    case JVMPI_EVENT_OBJECT_MOVE:
        if (heap != nullptr) {
            heap->handleObjectMove(event);
        }
        classes->handleObjectMove(event);
        cpu->handleObjectMove(event);
        break;
    case JVMPI_EVENT_OBJECT_ALLOC:  // requested: the heap dump's
        if (!requested && heap != nullptr) {
            heap->handleObjectAlloc(event);
        }
        break;
    case JVMPI_EVENT_OBJECT_FREE:
        if (heap != nullptr) {
            heap->handleObjectFree(event);
        }
        break;
    case JVMPI_EVENT_GC_START:
        if (heap != nullptr) {
            heap->handleGcStart(event);
        }
        break;
    case JVMPI_EVENT_GC_FINISH:
        if (heap != nullptr) {
            heap->handleGcFinish(event);
        }
        break;
    case JVMPI_EVENT_HEAP_DUMP:
        if (heapdump != nullptr) {
            heapdump->handleHeapDump(event);
        }
        break;
    case JVMPI_EVENT_OBJECT_DUMP:
        if (heapdump != nullptr) {
            heapdump->handleObjectDump(event);
        }
        break;
    default:
        notifyCpuEvent(event);
        break;
    }
}

void LiveProfilingSession::notifyCpuEvent(JVMPI_Event* event) {
    LiveCpuProfilingSession* cpu = _liveCpuProfilingSession;
    switch (event->event_type) {
    case JVMPI_EVENT_METHOD_ENTRY:
        cpu->handleMethodEntry(event);
        break;
    case JVMPI_EVENT_METHOD_ENTRY2:
        cpu->handleMethodEntry2(event);
        break;
    case JVMPI_EVENT_METHOD_EXIT:
        cpu->handleMethodExit(event);
        break;
    case JVMPI_EVENT_THREAD_START:
        cpu->handleThreadStart(event);
        break;
    case JVMPI_EVENT_THREAD_END:
        cpu->handleThreadEnd(event);
        break;
    case JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER:
        if (!isMyMonitor(event->u.raw_monitor.id)) {
            cpu->handleMonitorContendedEnter(true, event);
        }
        break;
    case JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED:
        if (!isMyMonitor(event->u.raw_monitor.id)) {
            cpu->handleMonitorContendedEntered(true, event);
        }
        break;
    case JVMPI_EVENT_MONITOR_CONTENDED_ENTER:
        cpu->handleMonitorContendedEnter(false, event);
        break;
    case JVMPI_EVENT_MONITOR_CONTENDED_ENTERED:
        cpu->handleMonitorContendedEntered(false, event);
        break;
    case JVMPI_EVENT_MONITOR_WAIT:
        cpu->handleMonitorWait(event);
        break;
    case JVMPI_EVENT_MONITOR_WAITED:
        cpu->handleMonitorWaited(event);
        break;
    case JVMPI_EVENT_MONITOR_DUMP:
        cpu->handleMonitorDump(event);
        break;
    default:
        break;
    }
}

void LiveProfilingSession::initCommunication() {
    if (_offline) {
        _settings.instrumentationType.store(_offlineInstrumentationType);
        FilterConfig* filters = _settings.getFilterConfig();
        if (filters != nullptr) {
            _classProfilingSession->setFilters(filters->getFilters(), filters->isFilterInclusive());
        }
        initParameters();
        return;
    }
    char name[] = "_velkor_native_comm";
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    if (jvmpi->CreateSystemThread(name, JVMPI_NORMAL_PRIORITY, comThreadCallback) != JNI_OK) {
        MessageUtil::message("ERROR: Could not create communication thread.");
        std::abort();
    }
    MessageUtil::message("Waiting for a connection from the Velkor GUI ...");
    // A connection that ends with the disconnect command before the settings come is
    // closed for a moment before the next one waits: that moment does not end the wait.
    while (!_settingsApplied.load() && _currentCommunicator.isWaitingForGui()) {
        sleep(STARTUP_POLL_MS);
    }
}

void LiveProfilingSession::handleShutDown() {
    if (isVMCannotExit() && getConnectionStatus() == Communicator::STATUS_CONNECTED) {
        MessageUtil::message("Keeping VM alive until frontend disconnects.");
        g_keepVmAlive.store(true);
        if (getVMType() == DOTTED_NAMES_VM_TYPE) {
            sleep(0);
        }
#ifdef _WIN32
        else {
            // Windows holds the VM's shut-down for the GUI whatever names the VM reports.
            awaitWakeupPolling();
        }
#endif
        return;
    }
    // The heap dump deletes its temporary file here (Heapdump::deleteTempFile) once the
    // session has one.
}

bool LiveProfilingSession::saveSnapshot(const char* path) {
    if (!_offline || path == nullptr) {
        return false;
    }
    if (!_snapshotSaves.begin()) {
        MessageUtil::message("Snapshot %s not saved: the process is ending.", path);
        return false;
    }
    MessageUtil::message("Saving snapshot %s ...", path);
    bool written;
    {
        MonitorLock all(this, ALL_MONITORS);
        written = writeSnapshotFile(path);
    }
    _snapshotSaves.end();
    if (written) {
        MessageUtil::message("Done.");
    } else {
        MessageUtil::message("Could not write snapshot %s.", path);
    }
    return written;
}

// Written beside path and renamed onto it when complete: a save that fails, or that the
// end of the process cuts off, never leaves half a snapshot at path.
bool LiveProfilingSession::writeSnapshotFile(const char* path) {
    std::string temporary = createFileBeside(path);
    if (temporary.empty()) {
        return false;
    }
    GzFileDataWriter writer(temporary.c_str());
    write(&writer);
    writer.writeByte(1);
    _settings.writeConfigFile(&writer);
    writer.writeU4(static_cast<int>((Counter::getUsec() - _startTime.load()) / 1000000));
    writer.flush();
    if (!writer.close() || !replaceFile(temporary, path)) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool LiveProfilingSession::awaitSnapshotsAtExit(int ms) {
    return _snapshotSaves.closeAndAwait(ms);
}

void notifyEventC(JVMPI_Event* event) {
    g_liveProfilingSession.load(std::memory_order_acquire)->notifyEvent(event);
}
