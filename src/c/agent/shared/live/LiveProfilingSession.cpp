#include "live/LiveProfilingSession.h"

#include "base/MessageUtil.h"
#include "base/VelkorAssert.h"
#include "live/LiveClassProfilingSession.h"
#include "live/LiveCpuProfilingSession.h"
#include "live/LiveSamplerSession.h"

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
        g_wakeupFlag.store(false);
        while (!g_wakeupFlag.load()) {
            jvmpi->RawMonitorWait(_sleepMonitor, WAKEUP_POLL_MS);
        }
    }
    jvmpi->RawMonitorExit(_sleepMonitor);
}

void LiveProfilingSession::wakeup() {
    // The heap-dump temporary file is deleted here once the heap-dump store exists.
    g_wakeupFlag.store(true);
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

void samplerThreadCallback(void*) {
    g_liveProfilingSession.load(std::memory_order_acquire)->runSampler();
}
