#include "live/LiveProfilingSession.h"

#include "base/Counter.h"
#include "base/MessageUtil.h"
#include "base/VelkorAssert.h"
#include "containers/ArrayList.h"
#include "live/LiveClassProfilingSession.h"
#include "live/LiveCommunicator.h"
#include "live/LiveCpuProfilingSession.h"
#include "live/LiveSamplerSession.h"
#include "protocol/Communicator.h"
#include "session/ClassProfilingSession.h"
#include "streams/ByteArrayDataReader.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "streams/RecordingDataReader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

std::atomic<JVMPI_Interface*> g_jvmpiInterface{nullptr};
std::atomic<LiveProfilingSession*> g_liveProfilingSession{nullptr};
std::atomic<bool> g_keepVmAlive{false};
std::atomic<bool> g_wakeupFlag{false};

namespace {

// A sleep(0) checks the wake-up flag this often: wakeup() does not notify the monitor.
constexpr jlong WAKEUP_POLL_MS = 200;

// The number at the start of an option's value, as atoi reads it, but saturated instead
// of overflowing, and false when the value holds no number at all.
bool parseNumber(const char* text, int* value) {
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(text, &end, 10);
    if (end == text) {
        return false;
    }
    if (parsed > INT_MAX) {
        parsed = INT_MAX;
    } else if (parsed < INT_MIN) {
        parsed = INT_MIN;
    }
    *value = static_cast<int>(parsed);
    return true;
}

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
      _verboseInstrumentation(false),
      _configId(-1) {}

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

ClassData* LiveProfilingSession::getAllocatedClass(jobjectID) {
    return nullptr;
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
    if ((value = valueOf(token, "port=")) != nullptr) {
        if (parseNumber(value, &number) && number > 0) {
            _port = number;
        }
    } else if ((value = valueOf(token, "samplingstack=")) != nullptr) {
        if (parseNumber(value, &number) && number > 0) {
            _samplingStackSize = number;
            MessageUtil::message("Setting sampling stack size to %d.", number);
        }
    } else if ((value = valueOf(token, "stack=")) != nullptr) {
        if (parseNumber(value, &number) && number > 0) {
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
        _configId = parseNumber(value, &number) ? number : 0;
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
        installCommunicator(new LiveCommunicator(this, _port));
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
    // The allocation part freezes its views here (setFreeze(freeze)) once the session has one.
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
    // The allocation part starts recording here (setAllocRecord(true, false)) when
    // recordAllocOnStartup is set, once the session has one.
    if (load(_settings.recordCPUOnStartup) != 0 && _liveCpuProfilingSession != nullptr) {
        _liveCpuProfilingSession->setCpuRecord(true, true);
        _liveCpuProfilingSession->resetData();
    }
    _startTime.store(Counter::getUsec());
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
