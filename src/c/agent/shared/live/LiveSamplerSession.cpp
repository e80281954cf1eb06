#include "live/LiveSamplerSession.h"

#include "base/Counter.h"
#include "live/LiveProfilingSession.h"

LiveSamplerSession::LiveSamplerSession(LiveProfilingSession* session, int intervalMs)
    : SamplerSession(session),
      _liveSession(session),
      _waitingThreadCount(0),
      _runnableThreadCount(0),
      _statusTick(0),
      _samplingMode(session->isSampling()),
      _recordTimes(false),
      _interval(DEFAULT_INTERVAL_MS),
      _statusPeriod(statusPeriodOf(DEFAULT_INTERVAL_MS)),
      _lastTickTime(0),
      _tickSampling(false),
      _stopped(false) {
    setInterval(intervalMs);
}

LiveSamplerSession::~LiveSamplerSession() = default;

int LiveSamplerSession::statusPeriodOf(int intervalMs) {
    int period = STATUS_HISTORY_PERIOD_MS / validInterval(intervalMs);
    return period < 1 ? 1 : period;
}

void LiveSamplerSession::setInterval(int intervalMs) {
    int interval = validInterval(intervalMs);
    _statusPeriod.store(statusPeriodOf(interval), std::memory_order_relaxed);
    _interval.store(interval, std::memory_order_relaxed);
}

void LiveSamplerSession::applySettings(int intervalMs) {
    setInterval(intervalMs);
    _samplingMode.store(_liveSession->isSampling(), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// The sampler thread

void LiveSamplerSession::runThreadStatusSampler() {
    while (!_stopped.load(std::memory_order_acquire)) {
        doThreadStatusSampling();
        sleepInterval();
    }
}

void LiveSamplerSession::stop() {
    _stopped.store(true, std::memory_order_release);
}

void LiveSamplerSession::sleepInterval() {
    // The interval runs from the end of one tick to the start of the next. Long intervals
    // are slept in slices so that an interval applied meanwhile (or a stop) takes effect
    // without waiting out the old one.
    int slept = 0;
    while (!_stopped.load(std::memory_order_acquire)) {
        int interval = _interval.load(std::memory_order_relaxed);
        if (slept >= interval) {
            return;
        }
        int slice = interval - slept < MAX_SLEEP_SLICE_MS ? interval - slept : MAX_SLEEP_SLICE_MS;
        _liveSession->sleep(slice);
        slept += slice;
    }
}

// ---------------------------------------------------------------------------------------
// One tick

void LiveSamplerSession::doThreadStatusSampling() {
    doThreadStatusSampling(Counter::getUsec());
}

void LiveSamplerSession::doThreadStatusSampling(jlong now) {
    initThreadStatusSampling(now);
    finishThreadStatusSampling(now);
}

void LiveSamplerSession::initThreadStatusSampling(jlong now) {
    _tickSampling = _samplingMode.load(std::memory_order_relaxed);
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    if (_tickSampling && jvmpi != nullptr) {
        jvmpi->DisableGC();
    }
    _liveSession->enterMonitor(MONITOR_THREAD);
    // A period shortened by a new interval wraps at once instead of counting past it.
    _statusTick++;
    if (_statusTick >= _statusPeriod.load(std::memory_order_relaxed)) {
        _statusTick = 0;
    }
    if (_lastTickTime == 0) {
        _lastTickTime = now;
    }
}

void LiveSamplerSession::finishThreadStatusSampling(jlong now) {
    _liveSession->exitMonitor(MONITOR_THREAD);
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    if (_tickSampling && jvmpi != nullptr) {
        jvmpi->EnableGC();
    }
    _lastTickTime = now;
}

// ---------------------------------------------------------------------------------------
// Telemetry

int LiveSamplerSession::doJavaSampling(jlong a, jlong b) {
    jlong now = Counter::getUsec();
    _session->enterMonitor(MONITOR_THREAD);
    int row[COLUMN_COUNT] = {};
    row[COLUMN_TIME] = static_cast<int>(now / TIME_UNIT_USEC);
    // The class and allocation parts' counts (columns 2 to 5, 10 and 11) stay 0 while
    // the session has no live form of those parts.
    row[COLUMN_MEMORY_1] = static_cast<int>(a / 1024);
    row[COLUMN_MEMORY_2] = static_cast<int>(b / 1024);
    row[COLUMN_WAITING_THREADS] = getNumWaitingThreads();
    row[COLUMN_RUNNABLE_THREADS] = getNumActiveThreads();
    addRow(row);
    _session->exitMonitor(MONITOR_THREAD);
    return TELEMETRY_PAUSE_MS;
}
