/*
 * Polls the VM for the status of the CPU part's threads at an adjustable interval and, in sampling
 * mode, turns their stack traces into call tree time. A tick runs init, record, optional sampling
 * and finish in that order; init enters the thread monitor that finish leaves, so the steps
 * between rely on both. Settings and the stop flag are atomics because they can change while the
 * loop runs, whereas the tick counter, last tick time and sampler map belong to the loop alone.
 * Telemetry rows are built under the same monitor from the counts the last tick left.
 */
#include "live/LiveSamplerSession.h"
#include "live/SamplingTimer.h"

#include "base/Counter.h"
#include "containers/PointerHashMap.h"
#include "live/CallTreeSampler.h"
#include "live/LiveClassProfilingSession.h"
#include "live/LiveHeapProfilingSession.h"
#include "live/LiveProfilingSession.h"
#include "live/LiveThreadManager.h"
#include "records/MonitorLock.h"
#include "session/CpuProfilingSession.h"
#include "threads/ThreadDesc.h"

namespace {

// The sampler map's sizing.
constexpr int SAMPLERS_CAPACITY = 11;
constexpr float SAMPLERS_LOAD_FACTOR = 0.75f;
// The bits of a VM thread status that are not the state.
constexpr jint STATUS_FLAG_BITS = JVMPI_THREAD_SUSPENDED | JVMPI_THREAD_INTERRUPTED;

}  // namespace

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
      _samplers(nullptr),
      _stopped(false) {
    // Replaces the default interval and period of the initialiser list with validated values, so 0
    // or a negative argument becomes 1 ms.
    setInterval(intervalMs);
}

LiveSamplerSession::~LiveSamplerSession() {
    deleteSamplers(_samplers);
}

void LiveSamplerSession::deleteSamplers(PointerHashMap<CallTreeSampler>* samplers) {
    if (samplers != nullptr) {
        // The samplers are reached through the map, so they have to be deleted before it.
        samplers->deleteValues();
        delete samplers;
    }
}

int LiveSamplerSession::statusPeriodOf(int intervalMs) {
    // Integer division: 5 ms gives 200 / 5 = 40 ticks per history entry, 7 ms gives 28, and 300 ms
    // gives 0, which the next line raises to 1. Validating first rules out a division by zero.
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
    // Only the shared flag changes here. A tick in progress keeps the mode it copied into
    // _tickSampling.
    _samplingMode.store(_liveSession->isSampling(), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// The sampler thread

#ifdef _WIN32
// Windows ticks at a fixed rate (see SamplingTimer); a stop is seen within one slice.
void LiveSamplerSession::runThreadStatusSampler() {
    SamplingTimer timer(_interval.load(std::memory_order_relaxed));
    while (!_stopped.load(std::memory_order_acquire)) {
        doThreadStatusSampling();
        // Read again after each tick, so the timer waits with the newest interval.
        timer.setInterval(_interval.load(std::memory_order_relaxed));
        while (!timer.waitForTick(MAX_SLEEP_SLICE_MS) && !_stopped.load(std::memory_order_acquire)) {
        }
    }
}
#else
void LiveSamplerSession::runThreadStatusSampler() {
    while (!_stopped.load(std::memory_order_acquire)) {
        doThreadStatusSampling();
        sleepInterval();
    }
}
#endif

void LiveSamplerSession::stop() {
    // The release store pairs with the acquire loads in the loop conditions.
    _stopped.store(true, std::memory_order_release);
}

void LiveSamplerSession::sleepInterval() {
    // The interval runs from the end of one tick to the start of the next. Long intervals
    // are slept in slices so that an interval applied meanwhile (or a stop) takes effect
    // without waiting out the old one.
    int slept = 0;
    while (!_stopped.load(std::memory_order_acquire)) {
        int interval = _interval.load(std::memory_order_relaxed);
        // The interval is compared afresh on each pass. At 500 ms the slices are 200, 200 and 100;
        // if it drops to 100 after the first slice, 200 >= 100 ends the sleep at once.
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
    // The clock is read once, so all statuses and samples of the tick carry the same time.
    doThreadStatusSampling(Counter::getUsec());
}

void LiveSamplerSession::doThreadStatusSampling(jlong now) {
    // This test must stay ahead of the init step: returning after it would leave the monitor
    // entered and, in sampling mode, GC disabled.
    if (g_jvmpiInterface.load(std::memory_order_acquire) == nullptr) {
        return;  // no VM to ask (launcher mode never starts a sampler)
    }
    initThreadStatusSampling(now);
    recordThreadStatus(now);
    if (_tickSampling) {
        sampleCallTrees(now);
    } else if (_samplers != nullptr) {
        // Runs on the first tick after sampling was switched off; it sets _samplers to null, so
        // later ticks skip it.
        stopSamplingCallTrees();
    }
    finishThreadStatusSampling(now);
}

void LiveSamplerSession::initThreadStatusSampling(jlong now) {
    // The mode is fixed for the whole tick. If applySettings changed it halfway, a second read in
    // the finish step could leave DisableGC without its EnableGC, or the reverse.
    _tickSampling = _samplingMode.load(std::memory_order_relaxed);
    if (_tickSampling) {
        g_jvmpiInterface.load(std::memory_order_acquire)->DisableGC();
    }
    _liveSession->enterMonitor(MONITOR_THREAD);
    // A period shortened by a new interval wraps at once instead of counting past it.
    _statusTick++;
    // With a period of 40 the counter runs 1 to 39 and then back to 0, so the first history tick
    // is the 40th. With a period of 1 it returns to 0 on every tick.
    if (_statusTick >= _statusPeriod.load(std::memory_order_relaxed)) {
        _statusTick = 0;
    }
    if (isHistoryTick()) {
        for (int index = 0; index < getThreadManagerCount(); index++) {
            LiveThreadManager* manager = getThreadManager(index);
            if (isSampled(manager)) {
                // Makes room for the one entry that setThreadStatus appends to each list later in
                // this tick.
                manager->ensureThreadStatusCapacity();
            }
        }
    }
    if (_lastTickTime == 0) {
        // On the first tick the last time equals now, so sampling charges an interval of 0 instead
        // of the whole clock value.
        _lastTickTime = now;
    }
}

void LiveSamplerSession::recordThreadStatus(jlong now) {
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    bool history = isHistoryTick();
    int runnable = 0;
    int waiting = 0;
    for (int index = 0; index < getThreadManagerCount(); index++) {
        LiveThreadManager* manager = getThreadManager(index);
        // Tested before the VM is asked, so the env id of a dead thread is not passed to
        // GetThreadStatus. It also comes before the ignored test, so a dead thread is marked dead
        // even when it is ignored.
        if (manager->getIsDead()) {
            manager->setThreadStatus(THREAD_STATUS_DEAD, now, history);
            continue;
        }
        if (manager->getIgnored()) {
            continue;
        }
        unsigned char status = statusOf(jvmpi->GetThreadStatus(manager->getEnvId()));
        // A state that statusOf does not map leaves the manager's status as it was, adds no
        // history entry and counts in neither total.
        if (status == 0) {
            continue;
        }
        manager->setThreadStatus(status, now, history);
        if (status == THREAD_STATUS_RUNNING) {
            runnable++;
        } else {
            waiting++;
        }
    }
    // Stored after the loop, so readers such as LiveThreadManager::runnableShare never see a
    // half-finished count.
    _runnableThreadCount.store(runnable, std::memory_order_relaxed);
    _waitingThreadCount.store(waiting, std::memory_order_relaxed);
}

unsigned char LiveSamplerSession::statusOf(jint vmStatus) {
    // The flags are masked out first, so a runnable thread that is also suspended or interrupted
    // still counts as running.
    switch (vmStatus & ~STATUS_FLAG_BITS) {
    case JVMPI_THREAD_RUNNABLE:
        return THREAD_STATUS_RUNNING;
    case JVMPI_THREAD_MONITOR_WAIT:
        return THREAD_STATUS_BLOCKED;
    case JVMPI_THREAD_CONDVAR_WAIT:
        return THREAD_STATUS_WAITING;
    default:
        return 0;
    }
}

void LiveSamplerSession::sampleCallTrees(jlong now) {
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    // Everything allocated for the tick is allocated here, before any thread is
    // suspended: a suspended thread may hold the allocator's lock.
    PointerHashMap<CallTreeSampler>* samplers = takeSamplers();
    PHMIterator<CallTreeSampler> walk(samplers);
    // All threads are suspended before the first trace is taken and resumed only after the last,
    // each in a pass of its own.
    while (CallTreeSampler* sampler = walk.next()) {
        sampler->suspendThread(jvmpi);
    }
    walk.reset();
    while (CallTreeSampler* sampler = walk.next()) {
        sampler->retrieveData(jvmpi);
    }
    walk.reset();
    while (CallTreeSampler* sampler = walk.next()) {
        sampler->resumeThread(jvmpi);
    }
    // A clock set back between two ticks charges nothing, as a negative interval between
    // two hooks does.
    jlong interval = getRecordTimes() && now > _lastTickTime ? now - _lastTickTime : 0;
    LiveClassProfilingSession* classPart = _liveSession->getLiveClassProfilingSession();
    walk.reset();
    while (CallTreeSampler* sampler = walk.next()) {
        // Saving waits until every thread has been resumed, so it may allocate or take locks. With
        // times recorded, a last tick at 1000000 and now at 1005000 charge 5000 microseconds;
        // without, the interval is 0.
        sampler->saveData(interval, classPart);
    }
    // Those left in the previous map are of threads that ended or became ignored.
    deleteSamplers(_samplers);
    _samplers = samplers;
}

void LiveSamplerSession::stopSamplingCallTrees() {
    // The managers leave the stacks the samples entered: sampling that comes back starts
    // from fresh traces, which would otherwise enter the same frames again on top.
    LiveClassProfilingSession* classPart = _liveSession->getLiveClassProfilingSession();
    // The caller has checked that the map exists. Each sampler must unwind before it is deleted.
    PHMIterator<CallTreeSampler> walk(_samplers);
    while (CallTreeSampler* sampler = walk.next()) {
        sampler->unwind(classPart);
    }
    deleteSamplers(_samplers);
    _samplers = nullptr;
}

// Moves the samplers of threads still sampled into a new map, so they keep their state between
// ticks. Those left behind in _samplers are the caller's to delete. The depth limit is passed only
// to samplers created here.
PointerHashMap<CallTreeSampler>* LiveSamplerSession::takeSamplers() {
    PointerHashMap<CallTreeSampler>* samplers = new PointerHashMap<CallTreeSampler>(SAMPLERS_CAPACITY, SAMPLERS_LOAD_FACTOR);
    int maxDepth = _liveSession->getSamplingStackSize();
    for (int index = 0; index < getThreadManagerCount(); index++) {
        LiveThreadManager* manager = getThreadManager(index);
        if (!isSampled(manager)) {
            continue;
        }
        // Removing instead of reading hands over ownership; a sampler present in both maps would
        // be deleted with the old one while the new one still used it.
        CallTreeSampler* sampler = _samplers != nullptr ? _samplers->remove(manager) : nullptr;
        if (sampler == nullptr) {
            sampler = new CallTreeSampler(manager, maxDepth);
        }
        samplers->put(manager, sampler);
    }
    return samplers;
}

int LiveSamplerSession::getThreadManagerCount() const {
    CpuProfilingSession* cpuPart = _session->getCpuProfilingSession();
    // Without a CPU part the count is 0, which keeps the loops from calling getThreadManager,
    // where the part is used without a test.
    return cpuPart != nullptr ? cpuPart->getThreadManagers()->size() : 0;
}

LiveThreadManager* LiveSamplerSession::getThreadManager(int index) const {
    // Every manager of the live CPU part is a live one.
    return static_cast<LiveThreadManager*>(_session->getCpuProfilingSession()->getThreadManagers()->get(index));
}

bool LiveSamplerSession::isSampled(LiveThreadManager* manager) {
    return !manager->getIsDead() && !manager->getIgnored();
}

void LiveSamplerSession::finishThreadStatusSampling(jlong now) {
    _liveSession->exitMonitor(MONITOR_THREAD);
    // Goes by the tick's own copy of the mode, matching the DisableGC of the init step.
    if (_tickSampling) {
        g_jvmpiInterface.load(std::memory_order_acquire)->EnableGC();
    }
    _lastTickTime = now;
}

// ---------------------------------------------------------------------------------------
// Telemetry

int LiveSamplerSession::doJavaSampling(jlong a, jlong b) {
    jlong now = Counter::getUsec();
    MonitorLock lock(_session, MONITOR_THREAD);
    // Zeroed, so the columns of an absent class or heap part read 0.
    int row[COLUMN_COUNT] = {};
    row[COLUMN_TIME] = static_cast<int>(now / TIME_UNIT_USEC);
    LiveClassProfilingSession* classPart = _liveSession->getLiveClassProfilingSession();
    if (classPart != nullptr) {
        classPart->getTelemetryData(&row[COLUMN_FILTERED_CLASSES], &row[COLUMN_CLASSES]);
    }
    LiveHeapProfilingSession* heapPart = _liveSession->getLiveHeapProfilingSession();
    if (heapPart != nullptr) {
        heapPart->getTelemetryData(&row[COLUMN_ARRAYS], &row[COLUMN_OBJECTS], &row[COLUMN_FREED_OBJECTS],
                                   &row[COLUMN_MOVED_OBJECTS]);
    }
    // Bytes to kilobytes: 3145728 becomes 3072.
    row[COLUMN_MEMORY_1] = static_cast<int>(a / 1024);
    row[COLUMN_MEMORY_2] = static_cast<int>(b / 1024);
    // Both thread counts date from the sampler's last tick; no thread is queried here.
    row[COLUMN_WAITING_THREADS] = getNumWaitingThreads();
    row[COLUMN_RUNNABLE_THREADS] = getNumActiveThreads();
    addRow(row);
    return TELEMETRY_PAUSE_MS;
}
