/*
 * Tracks one thread's position in its call tree and decides which node each stretch of its time
 * belongs to. The method hooks charge the time since the previous hook to the node that was
 * current, after taking off garbage collection, blocking, waiting and net I/O gathered meanwhile.
 * For estimated CPU time the intervals are pooled per node first and scaled by a ratio at a later
 * method entry. The sampler reports waits and contentions through the same begin and end code as
 * the hooks, so that code works under the thread monitor, and the stamps and sums it shares are
 * atomics.
 */
#include "live/LiveThreadManager.h"

#include "records/MonitorLock.h"

#include "base/Counter.h"
#include "base/MessageUtil.h"
#include "base/Platform.h"
#include "base/VelkorAssert.h"
#include "calltree/CallStackTree.h"
#include "containers/ArrayList.h"
#include "live/LiveClassHelper.h"
#include "live/LiveMonitorManager.h"
#include "live/LiveProfilingSession.h"
#include "live/LiveSamplerSession.h"
#include "live/LiveThreadManagerHelper.h"
#include "live/SessionConfig.h"
#include "records/MethodDesc.h"
#include "records/MonitorTimeValues.h"

#include <cstdint>

// Address 1 can be no real JNIEnv, so the value differs from null and from every live env. It is
// for comparing and must not be dereferenced.
JNIEnv* const LiveThreadManager::ENDED_ENV_ID = reinterpret_cast<JNIEnv*>(1);

// Describes one kind of off-CPU time through member pointers, so that beginOffCpu and endOffCpu
// serve contentions and waits with the same code.
struct LiveThreadManager::OffCpuKind {
    // The stamp of the stretch in progress; 0 means there is none.
    std::atomic<jlong> LiveThreadManager::*start;
    // The sum that recordTime takes off the next interval, so that off-CPU time is not charged as
    // method time too.
    std::atomic<jlong> LiveThreadManager::*deduction;
    unsigned char status;
    void (CallStackTree::*addToNode)(jlong);
    void (MonitorTimeValues::*addToTotals)(jlong);
    void (LiveMonitorManager::*begin)(LiveThreadManager*, jlong);
    void (LiveMonitorManager::*end)(LiveThreadManager*, jlong);
};

// The initialisers are positional and must follow the member order of OffCpuKind.
const LiveThreadManager::OffCpuKind LiveThreadManager::CONTENTION = {
    &LiveThreadManager::_contentionStart,          &LiveThreadManager::_blockedTime,
    THREAD_STATUS_BLOCKED,                         &CallStackTree::addBlockingTime,
    &MonitorTimeValues::addBlockingEvent,          &LiveMonitorManager::handleMonitorContendedEnter,
    &LiveMonitorManager::handleMonitorContendedEntered,
};

// Time in this kind reaches the tree node as sleeping time and the thread's totals as a waiting
// event.
const LiveThreadManager::OffCpuKind LiveThreadManager::WAIT = {
    &LiveThreadManager::_waitStart,       &LiveThreadManager::_waitingTime,
    THREAD_STATUS_WAITING,                &CallStackTree::addSleepingTime,
    &MonitorTimeValues::addWaitingEvent,  &LiveMonitorManager::handleMonitorWait,
    &LiveMonitorManager::handleMonitorWaited,
};

// A last hook time of -1 means no interval is open, and a stamp of 0 that nothing is in progress.
// The previous sampled status of 0 matches no recorded status, so a thread's first sample sets the
// basis for the next one and, outside net I/O, charges nothing.
LiveThreadManager::LiveThreadManager(LiveProfilingSession* session, JNIEnv* env)
    : _session(session),
      _envId(env),
      _threadObjectId(nullptr),
      _currentNode(_root),
      _methodStack(nullptr),
      _stackDepth(0),
      _lastHookTime(-1),
      _lastConversionTime(0),
      _blockedTime(0),
      _waitingTime(0),
      _gcTime(0),
      _netIOTime(0),
      _contentionStart(0),
      _waitStart(0),
      _gcStart(0),
      _netIOStart(0),
      _netIODepth(0),
      _conversionRatio(0.0),
      _stackSize(session->getStackSize()),
      _pendingMap(0, 0.75f),
      _pendingTotal(0),
      _record(0),
      _status(THREAD_STATUS_WAITING),
      _previousSampledStatus(0),
      _currentMonitorManager(nullptr),
      _finalize(0),
      _lineNumberHint(0) {
    // The array starts zero-filled. It stays allocated until setIsDead or the destructor frees it.
    _methodStack.store(new MethodDesc*[_stackSize](), std::memory_order_release);
}

LiveThreadManager::~LiveThreadManager() {
    delete[] _methodStack.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------------------
// Method hooks

void LiveThreadManager::methodEntry(MethodDesc* methodDesc, unsigned short line, int calibration, bool filtered) {
    if (!_session->isLineNumbers()) {
        line = 0;
    }
    // Has to come before the current node is loaded, so that a missing node is replaced by the
    // root first.
    restoreCurrentNode();
    CallStackTree* current = _currentNode.load(std::memory_order_relaxed);
    if (line == LINE_FROM_HINT) {
        MethodDesc* caller = current->getMethodDesc();
        // The hint replaces the marker only when the current node has a method and that method is
        // not filtered.
        if (caller != nullptr && !caller->getIsFiltered()) {
            line = _lineNumberHint.load(std::memory_order_relaxed);
        }
    }
    MethodDesc** stack = _methodStack.load(std::memory_order_acquire);
    // While a finalize method runs, the calls inside it are left out of the tree. A null stack
    // means setIsDead has already run.
    if (_finalize || stack == nullptr) {
        return;
    }
    VELKOR_ASSERT(methodDesc);
    if (methodDesc->getIsFinalize()) {
        warnFinalizeOnce(_session->isSampling());
        // The finalize method itself gets no node, which is why methodExit returns for it before
        // touching the stack.
        _finalize = 1;
        return;
    }
    // A wait in progress must end before the interval is charged: this adds its duration to the
    // sums that recordTime subtracts.
    endWaitAndContention(calibration);
    if (getCleared()) {
        clearCallStackTree();
    }
    // May change the local node and the stack depth through the pointers. On false the last hook
    // time stays as it was, so the time runs on to the next recorded hook.
    if (!LiveThreadManagerHelper::checkMethodEntry(&current, stack, &_stackDepth, _stackSize, _session, methodDesc,
                                                   filtered)) {
        return;
    }
    bool record = isRecording();
    jlong now = 0;
    if (record) {
        now = Counter::getUsec();
        if (_session->getTimeType() == SessionConfig::TIME_ESTIMATED_CPU) {
            // Converts what earlier hooks pooled. The interval ending now is added afterwards and
            // stays pending until a later entry.
            manageCpuTime(now);
        }
        if (_lastHookTime >= 0) {
            // The time goes to the caller, because _currentNode still points to it until the store
            // below.
            recordTime(now, calibration);
        }
    }
    LiveThreadManagerHelper::enterMethod(&current, methodDesc, line, &_nodePool);
    _currentNode.store(current, std::memory_order_release);
    if (record && now > 0) {
        // One more call counted on the node just entered.
        current->addSecondValue(1, false);
        _lastHookTime = now;
    }
    if (LiveClassHelper::isWaitMethod(methodDesc)) {
        // The wait counts from the entry of the wait method, and the thread's next hook ends it at
        // the latest. With recording off now is 0, so no stamp is set and only the status changes
        // to waiting.
        setMonitorWait(now, nullptr);
    }
}

void LiveThreadManager::methodExit(MethodDesc* methodDesc, int calibration, bool filtered) {
    // The calibration method's id (1) can reach here as an ordinary exit; it is no record.
    if (CallStackTree::isRealMethod(methodDesc) && methodDesc->getIsFinalize()) {
        _finalize = 0;
        return;
    }
    MethodDesc** stack = _methodStack.load(std::memory_order_acquire);
    if (_finalize || stack == nullptr) {
        return;
    }
    restoreCurrentNode();
    endWaitAndContention(calibration);
    // A method that the check answers is exited first, through a full recursive exit that charges
    // its time and moves the current node up.
    MethodDesc* unmatched = LiveThreadManagerHelper::checkPrevMethodExit(stack, _stackDepth, methodDesc);
    if (unmatched != nullptr) {
        methodExit(unmatched, calibration, filtered);
    }
    // Loaded only now, because the recursion above may have moved the node.
    CallStackTree* current = _currentNode.load(std::memory_order_relaxed);
    if (current == nullptr || !LiveThreadManagerHelper::checkMethodExit(current, stack, &_stackDepth, methodDesc)) {
        return;
    }
    if (isRecording()) {
        jlong now = Counter::getUsec();
        if (_lastHookTime >= 0) {
            // Charged before exitMethod moves to the parent, so the time goes to the method being
            // left.
            recordTime(now, calibration);
        }
        _lastHookTime = now;
    }
    LiveThreadManagerHelper::exitMethod(&current);
    _currentNode.store(current, std::memory_order_release);
}

void LiveThreadManager::setLineNumberHint(unsigned short line) {
    // Kept for a later methodEntry whose line is LINE_FROM_HINT.
    _lineNumberHint.store(line, std::memory_order_relaxed);
}

void LiveThreadManager::warnFinalizeOnce(bool sampling) {
    static std::atomic<bool> s_warned{false};
    // The exchange lets exactly one thread through, so the message appears once per process, not
    // once per manager.
    if (s_warned.exchange(true)) {
        return;
    }
    MessageUtil::message("You are using finalize-methods. We strongly discourage using finalize");
    MessageUtil::message("at all. Performance may suffer considerably when using finalize.");
    MessageUtil::message("Please see Help topics->Background->Removing finalizers for more");
    MessageUtil::message("information.");
    if (!sampling) {
        MessageUtil::message("Additionally, there may be inconsistencies in the call tree.");
        MessageUtil::message("If that is the case please change call tree collection method to");
        MessageUtil::message("sampling in the profiling settings dialog.");
    }
}

CallStackTree* LiveThreadManager::currentOrRoot() const {
    CallStackTree* current = _currentNode.load(std::memory_order_acquire);
    // The root stands in for a missing node, so callers can charge time without a null test.
    return current != nullptr ? current : _root;
}

void LiveThreadManager::restoreCurrentNode() {
    if (_currentNode.load(std::memory_order_relaxed) == nullptr) {
        _currentNode.store(_root, std::memory_order_release);
        // Node and depth are reset together; the root with an old depth would no longer match the
        // method stack.
        _stackDepth = 0;
    }
}

CallStackTree* LiveThreadManager::getCurrentCallStackTree() {
    return getCurrentNode();
}

// ---------------------------------------------------------------------------------------
// Intervals and CPU time

jlong LiveThreadManager::takeAll(std::atomic<jlong>& sum) {
    // Read first: the common case, nothing to take, costs no locked instruction.
    return sum.load(std::memory_order_relaxed) != 0 ? sum.exchange(0, std::memory_order_relaxed) : 0;
}

void LiveThreadManager::moveForwardIfSet(std::atomic<jlong>& stamp, jlong by) {
    // Moving a start forward takes a stretch out of an interval that is still open: with start
    // 1000 and a stretch of 300 it becomes 1300, so an end at 2000 yields 700. A failed exchange
    // reloads the stamp, and one cleared to 0 meanwhile stays 0.
    jlong start = stamp.load(std::memory_order_relaxed);
    while (start != 0 && !stamp.compare_exchange_weak(start, start + by, std::memory_order_relaxed)) {
    }
}

void LiveThreadManager::recordTime(jlong now, int calibration) {
    // Closes a collection still in progress first, so that its time is in _gcTime before that sum
    // is taken.
    setGCFinish();
    CallStackTree* current = currentOrRoot();
    // The sums are emptied on every path, so nothing gathered in this interval is taken off the
    // next one.
    jlong gc = takeAll(_gcTime);
    jlong blocked = takeAll(_blockedTime);
    jlong waiting = takeAll(_waitingTime);
    jlong netIO = takeAll(_netIOTime);
    jlong elapsed = now - _lastHookTime - calibration - gc;
    if (isNetIO()) {
        current->addNetIOTime(elapsed > 0 ? elapsed : 0);
        // The net I/O up to now has been charged, so its start moves to now and setNetIO later
        // adds only the remainder.
        _netIOStart.store(now, std::memory_order_relaxed);
        return;
    }
    // Last hook at 4000, now 10000, calibration 100, GC 900 and 2000 blocked: 6000 - 100 - 900
    // leaves 5000, and 3000 is charged to the node.
    elapsed -= blocked + waiting + netIO;
    // The calibration alone can exceed a very short interval.
    if (elapsed < 0) {
        elapsed = 0;
    }
    if (_session->getTimeType() == SessionConfig::TIME_ESTIMATED_CPU) {
        addPending(current, elapsed);
    } else {
        current->addValue(elapsed, true);
    }
}

void LiveThreadManager::addPending(CallStackTree* node, jlong elapsed) {
    _pendingTotal += elapsed;
    // The map's value pointer holds the number itself, not an address, so pooling needs no object
    // per node. A null value reads as 0: the first 300 gives 300, another 200 gives 500. The
    // entries must never be deleted as pointers.
    uint32_t pending = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(_pendingMap.get(node)));
    pending += static_cast<uint32_t>(elapsed);
    _pendingMap.put(node, reinterpret_cast<void*>(static_cast<uintptr_t>(pending)));
}

void LiveThreadManager::manageCpuTime(jlong now) {
    if (Platform::estimatesCpuTime()) {
        // Where the thread's CPU clock is not asked for, every conversion charges the share
        // of the processors the thread had at the sampler's last tick.
        distributePending(runnableShare());
        return;
    }
    // Also keeps the division below from having a zero divisor.
    if (_pendingTotal <= 0 || now <= _lastConversionTime) {
        return;
    }
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    if (jvmpi == nullptr) {
        return;
    }
    // The JVMPI clock counts nanoseconds and the intervals are in microseconds. It measures the
    // calling thread, so this must run on the manager's own thread.
    jlong cpu = jvmpi->GetCurrentThreadCpuTime() / 1000;
    jlong reference = getLastCpuTime();
    // The first call after the start or a clearing only sets the reference. The equality test
    // below then returns, and the intervals wait for a later entry.
    if (reference == -1) {
        setLastCpuTime(cpu);
        reference = cpu;
        _lastConversionTime = now;
    }
    if (cpu == reference) {
        return;  // the thread's CPU clock has not moved: the intervals stay pending
    }
    // If the CPU clock advanced 2000 while 8000 were pending, the ratio is 0.25 and a node with
    // 4000 pending gets 1000.
    double ratio = static_cast<double>(cpu - reference) / static_cast<double>(_pendingTotal);
    // The divisor is positive here, so a negative ratio means the CPU clock reads less than the
    // reference; the runnable share is used in its place.
    if (ratio < 0.0) {
        ratio = runnableShare();
    }
    distributePending(ratio);
    _lastConversionTime = now;
    setLastCpuTime(cpu);
}

double LiveThreadManager::runnableShare() const {
    LiveSamplerSession* sampler = _session->getLiveSamplerSession();
    int runnable = sampler != nullptr ? sampler->getNumActiveThreads() : 0;
    // Four runnable threads give 0.25. Without a sampler, or with none counted as runnable, the
    // time is charged in full.
    return runnable != 0 ? 1.0 / runnable : 1.0;
}

void LiveThreadManager::distributePending(double ratio) {
    _conversionRatio = ratio;
    PHMIterator<void> walk(&_pendingMap);
    while (PHMEntry<void>* entry = walk.nextPHMEntry()) {
        uint32_t pending = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry->getValue()));
        // The fraction is dropped per node: 0.25 of 4001 is charged as 1000.
        static_cast<CallStackTree*>(entry->getKey())->addValue(static_cast<jlong>(ratio * pending), true);
    }
    // Map and total are emptied together, so no interval is converted twice and the next ratio has
    // the right divisor.
    _pendingMap.clear();
    _pendingTotal = 0;
}

// ---------------------------------------------------------------------------------------
// Waits, contentions, garbage collection, net I/O

void LiveThreadManager::setMonitorContendedEnter(jlong time, LiveMonitorManager* manager) {
    beginOffCpu(CONTENTION, time, manager);
}

void LiveThreadManager::setMonitorContendedEntered(jlong time, int calibration) {
    endOffCpu(CONTENTION, time, calibration);
}

void LiveThreadManager::setMonitorWait(jlong time, LiveMonitorManager* manager) {
    beginOffCpu(WAIT, time, manager);
}

void LiveThreadManager::setMonitorWaited(jlong time, int calibration) {
    endOffCpu(WAIT, time, calibration);
}

void LiveThreadManager::endWaitAndContention(int calibration) {
    // Every hook passes here; the common case, nothing in progress, is two loads.
    if (_waitStart.load(std::memory_order_relaxed) == 0 && _contentionStart.load(std::memory_order_relaxed) == 0) {
        setRunningUnlessDead();
        return;
    }
    // Time 0 tells endOffCpu to read the clock itself, and only if that kind is in progress.
    setMonitorWaited(0, calibration);
    setMonitorContendedEntered(0, calibration);
}

void LiveThreadManager::beginOffCpu(const OffCpuKind& kind, jlong time, LiveMonitorManager* manager) {
    MonitorLock threads(_session, MONITOR_THREAD);
    std::atomic<jlong>& start = this->*kind.start;
    // The first report wins. When hook and sampler both notice the same wait, the later one
    // changes neither the start nor the monitor manager.
    if (start.load(std::memory_order_relaxed) == 0) {
        start.store(time, std::memory_order_relaxed);
        _currentMonitorManager = manager;
        // The sampler and the wait-method entry pass null, and then no monitor manager is
        // notified.
        if (manager != nullptr) {
            (manager->*kind.begin)(this, time);
        }
        setStatusUnlessDead(kind.status);
    }
}

void LiveThreadManager::endOffCpu(const OffCpuKind& kind, jlong time, int calibration) {
    std::atomic<jlong>& start = this->*kind.start;
    // Every hook passes here: without a wait in progress it takes no monitor.
    if (start.load(std::memory_order_relaxed) != 0) {
        MonitorLock threads(_session, MONITOR_THREAD);
        // Read again inside the monitor, because another thread may have ended the stretch since
        // the first test.
        jlong began = start.load(std::memory_order_relaxed);
        if (began != 0) {
            if (time == 0) {
                time = Counter::getUsec();
            }
            LiveMonitorManager* manager = _currentMonitorManager;
            if (manager != nullptr) {
                (manager->*kind.end)(this, time);
            }
            _currentMonitorManager = nullptr;
            jlong duration = time - began;
            // A collection open during the wait starts later by the wait's length, so the same
            // time is not taken off as both GC and off-CPU time.
            moveForwardIfSet(_gcStart, duration);
            bool netIO = isNetIO();
            // During net I/O the stretch is neither deducted nor charged to the node; only the
            // thread's monitor totals get it.
            if (!netIO) {
                (this->*kind.deduction).fetch_add(duration, std::memory_order_relaxed);
            }
            // The deduction takes the full duration, the record half the calibration less: 500
            // with a calibration of 40 deducts 500 and records 480.
            jlong recorded = duration - calibration / 2;
            if (recorded < 0) {
                recorded = 0;
            }
            if (isRecording() && !netIO) {
                (currentOrRoot()->*kind.addToNode)(recorded);
            }
            (_monitorTimeValues.*kind.addToTotals)(recorded);
            // Cleared while the monitor is still held, so beginOffCpu cannot start a new stretch
            // before this one is fully booked.
            start.store(0, std::memory_order_relaxed);
        }
    }
    setRunningUnlessDead();
}

void LiveThreadManager::setStatusUnlessDead(unsigned char status) {
    unsigned char old = _status.load(std::memory_order_relaxed);
    // Dead is final: the loop gives up if the status became dead between the load and the
    // exchange.
    while (old != THREAD_STATUS_DEAD && old != status &&
           !_status.compare_exchange_weak(old, status, std::memory_order_relaxed)) {
    }
}

void LiveThreadManager::setRunningUnlessDead() {
    setStatusUnlessDead(THREAD_STATUS_RUNNING);
}

int LiveThreadManager::offCpuDuration(const OffCpuKind& kind, jlong now, int calibration) const {
    jlong start = (this->*kind.start).load(std::memory_order_relaxed);
    if (start == 0) {
        return 0;
    }
    // The low 32 bits of the time since the start, less half the calibration; not clamped.
    uint32_t elapsed = static_cast<uint32_t>(static_cast<uint64_t>(now) - static_cast<uint64_t>(start));
    // Start 2000, now 5000 and calibration 100 give 2950; only 20 elapsed gives -30, so callers
    // must expect negative values.
    return static_cast<int>(elapsed - static_cast<uint32_t>(calibration / 2));
}

jlong LiveThreadManager::getCurrentMonitorContentionStartTime() const {
    return _contentionStart.load(std::memory_order_relaxed);
}

int LiveThreadManager::getCurrentMonitorContentionDuration(jlong now, int calibration) const {
    return offCpuDuration(CONTENTION, now, calibration);
}

jlong LiveThreadManager::getCurrentMonitorWaitingStartTime() const {
    return _waitStart.load(std::memory_order_relaxed);
}

int LiveThreadManager::getCurrentMonitorWaitingDuration(jlong now, int calibration) const {
    return offCpuDuration(WAIT, now, calibration);
}

void LiveThreadManager::setGCStart() {
    _gcStart.store(Counter::getUsec(), std::memory_order_relaxed);
}

void LiveThreadManager::setGCFinish() {
    // Every interval passes here: without a collection in progress it reads no clock.
    if (_gcStart.load(std::memory_order_relaxed) == 0) {
        return;
    }
    // Only the caller that gets the non-zero stamp books the collection, so it counts once.
    jlong start = _gcStart.exchange(0, std::memory_order_relaxed);
    if (start == 0) {
        return;
    }
    jlong duration = Counter::getUsec() - start;
    if (duration < 0) {
        duration = 0;
    }
    _gcTime.fetch_add(duration, std::memory_order_relaxed);
    // Net I/O in progress starts later by the same length, which keeps the collection out of its
    // time.
    moveForwardIfSet(_netIOStart, duration);
}

void LiveThreadManager::setNetIO(bool start) {
    MonitorLock threads(_session, MONITOR_THREAD);
    _netIODepth += start ? 1 : -1;
    if (_netIODepth == 1) {
        _netIOStart.store(Counter::getUsec(), std::memory_order_relaxed);
    } else if (_netIODepth == 0) {
        // The stretch closes only when the nesting depth is back at 0. A start of 0, as after a
        // clearing, charges nothing.
        jlong began = _netIOStart.load(std::memory_order_relaxed);
        if (began != 0) {
            jlong duration = Counter::getUsec() - began;
            // Recorded twice on purpose: the sum is taken off the method's next interval, and the
            // node gets the same time as net I/O.
            _netIOTime.fetch_add(duration, std::memory_order_relaxed);
            if (isRecording()) {
                currentOrRoot()->addNetIOTime(duration);
            }
            _netIOStart.store(0, std::memory_order_relaxed);
        }
    }
}

// ---------------------------------------------------------------------------------------
// The sampler

void LiveThreadManager::sampleTime(jlong interval, bool hasRun) {
    CallStackTree* current = currentOrRoot();
    // No sampled method is current, so there is nothing to charge, and the previous status stays
    // as it was.
    if (current == _root) {
        return;
    }
    // For elapsed time a running status is enough; for the other time types the thread must also
    // have run since the last sample.
    bool running = hasRun || _session->getTimeType() == SessionConfig::TIME_ELAPSED;
    unsigned char status = getThreadStatus();
    unsigned char previous = _previousSampledStatus;
    if (isNetIO()) {
        current->addNetIOTime(interval);
    } else if ((status == THREAD_STATUS_WAITING && previous == THREAD_STATUS_RUNNING) ||
               (status == THREAD_STATUS_RUNNING && previous == THREAD_STATUS_WAITING)) {
        // The moment of the change is unknown, so each status gets half: an interval of 5000 gives
        // 2500 sleeping and, if the thread counts as running, 2500 of method time.
        jlong half = interval / 2;
        if (running) {
            current->addValue(half, true);
        }
        current->addSleepingTime(half);
    } else if (status == previous) {
        if (status == THREAD_STATUS_RUNNING) {
            if (running) {
                current->addValue(interval, true);
            }
        } else if (status == THREAD_STATUS_WAITING) {
            current->addSleepingTime(interval);
        } else {
            // Reached only when the status is the same in both samples. An interval in which a
            // thread became blocked, or stopped being so, is not charged.
            current->addBlockingTime(interval);
        }
    }
    _previousSampledStatus = status;
}

void LiveThreadManager::ensureThreadStatusCapacity() {
    if (_threadDesc != nullptr) {
        _threadDesc->getThreadStatusList()->ensureCapacity(_threadDesc->getThreadStatusList()->size() + 1);
        _threadDesc->getThreadStatusTimeList()->ensureCapacity(_threadDesc->getThreadStatusTimeList()->size() + 1);
    }
}

void LiveThreadManager::setThreadStatus(unsigned char status, jlong time, bool record) {
    // An unchanged status leaves a stretch in progress alone, so its start survives the ticks in
    // between.
    if (status != getThreadStatus()) {
        if (status == THREAD_STATUS_RUNNING) {
            // Both ends are called because the status alone does not tell which kind is open; one
            // with a stamp of 0 does no booking. The calibration is 0, as no hook overhead is
            // involved.
            setMonitorWaited(time, 0);
            setMonitorContendedEntered(time, 0);
        } else if (status == THREAD_STATUS_WAITING) {
            setMonitorWait(time, nullptr);
        } else if (status == THREAD_STATUS_BLOCKED) {
            setMonitorContendedEnter(time, nullptr);
        }
    }
    if (record && _threadDesc != nullptr) {
        // The two lists run in parallel, entry by entry, so both must be appended together. Net
        // I/O overrides the status in the history only.
        _threadDesc->getThreadStatusList()->add(isNetIO() ? static_cast<unsigned char>(THREAD_STATUS_NET_IO) : status);
        _threadDesc->getThreadStatusTimeList()->add(static_cast<int>(time / ThreadDesc::STATUS_TIME_UNIT));
    }
}

// ---------------------------------------------------------------------------------------
// Clearing and the end of the thread

void LiveThreadManager::clearCallStackTree() {
    // The sampler may be recording a wait on the current node meanwhile.
    MonitorLock threads(_session, MONITOR_THREAD);
    _root->clearAll();
    // Makes the next CPU time conversion take a new reference instead of counting CPU time from
    // before the clearing.
    setLastCpuTime(-1);
    _pendingTotal = 0;
    // The keys are nodes of the tree just cleared, so pending entries must not outlive it.
    _pendingMap.clear();
    _netIOStart.store(0, std::memory_order_relaxed);
    _lineNumberHint.store(0, std::memory_order_relaxed);
    _blockedTime.store(0, std::memory_order_relaxed);
    _waitingTime.store(0, std::memory_order_relaxed);
    _gcTime.store(0, std::memory_order_relaxed);
    _netIOTime.store(0, std::memory_order_relaxed);
    _contentionStart.store(0, std::memory_order_relaxed);
    // A wait or contention in progress is forgotten without being charged; its later end finds a
    // stamp of 0.
    _waitStart.store(0, std::memory_order_relaxed);
    _gcStart.store(0, std::memory_order_relaxed);
    // The next recorded hook opens a new interval and charges nothing.
    _lastHookTime = -1;
    // The request is marked as served last, once all the state is reset.
    _cleared.store(0, std::memory_order_release);
}

void LiveThreadManager::setIsDead() {
    // The exchange hands the array to one caller, so neither a second call nor the destructor
    // frees it again. Later hooks find null and return.
    delete[] _methodStack.exchange(nullptr, std::memory_order_acq_rel);
    _status.store(THREAD_STATUS_DEAD, std::memory_order_relaxed);
}
