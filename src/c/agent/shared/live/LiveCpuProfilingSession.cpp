/*
 * Turns the VM's thread, method and monitor events and the calls of instrumented code into
 * per-thread CPU and monitor records. Method hooks and monitor events first map the caller's
 * JNIEnv to its thread manager and are dropped when there is none or the thread is ignored; the
 * manager then does the actual booking. One default manager stands in until the thread "main"
 * starts, which then takes it over. In sampling mode method entries and exits are dropped here,
 * and the record switch goes to the sampler instead. Where both monitors are needed, the thread
 * monitor is taken before the heap monitor.
 */
#include "live/LiveCpuProfilingSession.h"

#include "base/Counter.h"
#include "live/LiveAllocThreadManager.h"
#include "live/LiveClassProfilingSession.h"
#include "live/LiveMonitorManager.h"
#include "live/LiveProfilingSession.h"
#include "live/LiveSamplerSession.h"
#include "live/LiveThreadManager.h"
#include "records/MethodDesc.h"
#include "records/MonitorLock.h"
#include "streams/ByteArrayDataReader.h"
#include "threads/MonitorEntry.h"
#include "threads/ThreadDesc.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Compared without regard to case and without the closing null: sizeof is 8, so 7 characters count
// and "_Velkor-2" matches.
const char AGENT_THREAD_PREFIX[] = "_velkor";

// An identifier inside a dump record: the layer's pointer width, host order.
void* readDumpId(DataReader* reader) {
    // Zeroed first, so that a read narrower than uintptr_t leaves no stray bytes in the pointer.
    uintptr_t id = 0;
    reader->readFully(&id, JVMPI_DUMP_ID_SIZE);
    // A failed read gives null just as a stored null does; a caller that must tell them apart asks
    // the reader for its error.
    return reader->getError() ? nullptr : reinterpret_cast<void*>(id);
}

}  // namespace

// A null environment marks the default manager as not yet taken by a thread; several methods below
// test for exactly that. The record flag starts off in sampling mode and on otherwise, and the
// default manager gets the same value as managers made later.
LiveCpuProfilingSession::LiveCpuProfilingSession(ProfilingSession* session)
    : CpuProfilingSession(session),
      _threadsAlive(0),
      _calibration(0),
      _calibrationStart(0),
      _calibrationThread(nullptr),
      _defaultManager(nullptr),
      _recordNewManagers(false),
      _launcherManagers(11, 0.75f) {
    setFrozen(false);
    _defaultManager = createThreadManager(nullptr);
    _recordNewManagers.store(!liveSession()->isSampling(), std::memory_order_relaxed);
    _defaultManager->setInstrumentationRecord(_recordNewManagers.load(std::memory_order_relaxed));
}

// The environment id decides who owns the default manager: null means it is held only here,
// anything else means handleThreadStart put it in the list. ENDED_ENV_ID must therefore not be
// null, or a default manager whose thread has ended would be deleted twice.
LiveCpuProfilingSession::~LiveCpuProfilingSession() {
    // A default manager that no thread took is not in the list the base deletes.
    if (_defaultManager->getEnvId() == nullptr) {
        delete _defaultManager;
    }
}

LiveProfilingSession* LiveCpuProfilingSession::liveSession() const {
    // The live agent makes this part only for its live session.
    return static_cast<LiveProfilingSession*>(_session);
}

// ---------------------------------------------------------------------------------------
// Thread managers

LiveThreadManager* LiveCpuProfilingSession::createThreadManager(JNIEnv* env) {
    // The kind of manager is fixed when it is made: a later change of the sampling or allocation
    // setting affects new threads only. The caller owns the result until it adds it to the list.
    LiveProfilingSession* session = liveSession();
    if (session->isSampling() && session->isExactAllocations()) {
        return new LiveAllocThreadManager(session, env);
    }
    return new LiveThreadManager(session, env);
}

// A linear scan for the thread that now runs with this environment. Ended threads carry
// ENDED_ENV_ID instead of their old value, so a JNIEnv the VM reuses does not lead back to the
// dead thread's manager.
LiveThreadManager* LiveCpuProfilingSession::findManagerByEnv(JNIEnv* env) const {
    int count = _threadManagers->size();
    for (int index = 0; index < count; index++) {
        // Every manager of the live part is a live one.
        LiveThreadManager* manager = static_cast<LiveThreadManager*>(_threadManagers->get(index));
        if (manager->getEnvId() == env) {
            return manager;
        }
    }
    return nullptr;
}

// Tries the cheapest source first: the VM's thread-local slot, then the list, then the default
// manager. The last is given only if the caller allows it and "main" has not started. Callers must
// expect null, for instance for a thread that was running before the agent saw any start event for
// it, once "main" is there.
LiveThreadManager* LiveCpuProfilingSession::getThreadManager(JNIEnv* env, bool useDefault) {
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    if (jvmpi == nullptr) {
        return getLauncherThreadManager(env);
    }
    // Before "main" has started no thread has stored a manager yet.
    bool mainStarted = _defaultManager->getEnvId() != nullptr;
    // Read once, so that the slot test and the fallback at the end work from the same answer even
    // if "main" starts in between.
    if (mainStarted) {
        void* stored = jvmpi->GetThreadLocalStorage(env);
        if (stored != nullptr) {
            return static_cast<LiveThreadManager*>(stored);
        }
    }
    // Reached when the slot is empty or not yet consulted. A hit is written to the slot, so that
    // after "main" has started the thread's later calls skip the scan.
    LiveThreadManager* found = findManagerByEnv(env);
    if (found != nullptr) {
        jvmpi->SetThreadLocalStorage(env, found);
        return found;
    }
    // Once "main" has it, the default manager is that thread's: another thread's hooks
    // would interleave with main's on one stack and tree, so they are dropped.
    return useDefault && !mainStarted ? _defaultManager : nullptr;
}

// Without a VM interface there are no thread-start events, so a manager is made at the first call
// from an environment and has no thread description set here. The lock covers lookup and insertion
// together; otherwise two first calls could both insert. The map is for finding, the list for
// iterating and for deletion by the base.
LiveThreadManager* LiveCpuProfilingSession::getLauncherThreadManager(JNIEnv* env) {
    std::lock_guard<std::mutex> guard(_launcherLock);
    LiveThreadManager* manager = static_cast<LiveThreadManager*>(_launcherManagers.get(env));
    if (manager == nullptr) {
        manager = createThreadManager(env);
        manager->setInstrumentationRecord(_recordNewManagers.load(std::memory_order_relaxed));
        _launcherManagers.put(env, manager);
        _threadManagers->add(manager);
    }
    return manager;
}

// The default manager is allowed here, so calls made before "main" starts are kept and become part
// of that thread's record.
LiveThreadManager* LiveCpuProfilingSession::recordedManager(JNIEnv* env) {
    LiveThreadManager* manager = getThreadManager(env, true);
    return manager != nullptr && !manager->getIgnored() ? manager : nullptr;
}

// Used for method entries and exits only. Line hints, net-I/O marks and monitor events go through
// recordedManager and so still arrive in sampling mode.
LiveThreadManager* LiveCpuProfilingSession::hookedManager(JNIEnv* env) {
    // In sampling mode the sampler replays every thread's stack on its manager; hooks of
    // classes instrumented before the mode changed would push onto the same stack.
    return liveSession()->isSampling() ? nullptr : recordedManager(env);
}

// The two AWT names and the group must match exactly, the agent's prefix need not match in case. A
// thread without a name can still be ignored through its group: any thread in "system" is, one in
// "system2" is not.
bool LiveCpuProfilingSession::isIgnoredThread(const char* name, const char* group) {
    if (name != nullptr && (strncasecmp(name, AGENT_THREAD_PREFIX, sizeof(AGENT_THREAD_PREFIX) - 1) == 0 ||
                            strcmp(name, "AWT-Motif") == 0 || strcmp(name, "AWT-Windows") == 0)) {
        return true;
    }
    return group != nullptr && strcmp(group, "system") == 0;
}

// The clock is read before the monitor is taken, so waiting for the lock does not move the
// thread's start time.
void LiveCpuProfilingSession::handleThreadStart(JVMPI_Event* event) {
    jlong now = Counter::getUsec();
    JNIEnv* env = event->u.thread_start.thread_env_id;
    const char* name = event->u.thread_start.thread_name;
    const char* group = event->u.thread_start.group_name;
    MonitorLock lock(_session, MONITOR_THREAD);
    _threadsAlive.fetch_add(1, std::memory_order_relaxed);
    // Adoption happens once: a second thread named "main" finds the environment id set and gets a
    // manager of its own.
    bool adopt = _defaultManager->getEnvId() == nullptr && name != nullptr && strcmp(name, "main") == 0;
    LiveThreadManager* manager = adopt ? _defaultManager : createThreadManager(env);
    // Whole before it is published: the list is read without a lock.
    manager->setThreadDesc(new ThreadDesc(manager, name, group, event->u.thread_start.parent_name, now));
    manager->setThreadObjectId(event->u.thread_start.thread_id);
    manager->setInstrumentationRecord(_recordNewManagers.load(std::memory_order_relaxed));
    manager->setIgnored(isIgnoredThread(name, group));
    _threadManagers->add(manager);
    // Set after the manager is in the list, so a default manager with an environment id is already
    // one the list holds. Setting it earlier would let getThreadManager stop handing out the
    // default while a scan could not find it yet.
    if (adopt) {
        manager->setEnvId(env);
    }
    storeThreadLocal(env, manager);
}

void LiveCpuProfilingSession::handleThreadEnd(JVMPI_Event* event) {
    // Counted down before the lookup, so a thread without a manager still balances its start
    // event.
    _threadsAlive.fetch_sub(1, std::memory_order_relaxed);
    // Not the default manager for a thread without one: that would end main's recording.
    LiveThreadManager* manager = getThreadManager(event->env_id, false);
    if (manager == nullptr) {
        return;
    }
    {
        // The sampler replays into the method stack and the views write the description
        // under this monitor.
        MonitorLock lock(_session, MONITOR_THREAD);
        if (manager->getThreadDesc() != nullptr) {
            manager->getThreadDesc()->setThreadEndTime(Counter::getUsec());
        }
        // The manager stays in the list, so the ended thread's data remains available. Only its
        // environment id is replaced, which takes it out of reach of findManagerByEnv.
        manager->setIsDead();
        manager->setEnvId(LiveThreadManager::ENDED_ENV_ID);
    }
    // The VM may hand this JNIEnv to a later thread.
    storeThreadLocal(event->env_id, nullptr);
}

// A null manager empties the slot. Without a VM interface nothing is stored.
void LiveCpuProfilingSession::storeThreadLocal(JNIEnv* env, LiveThreadManager* manager) {
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    if (jvmpi != nullptr) {
        jvmpi->SetThreadLocalStorage(env, manager);
    }
}

// ---------------------------------------------------------------------------------------
// Hooks

MethodDesc* LiveCpuProfilingSession::methodOf(int methodId) {
    // The id in a hook call is the record's address in 32 bits. Going through uint32_t prevents
    // sign extension on a 64-bit build: 0x80001000 arrives as a negative int and must not become
    // 0xFFFFFFFF80001000. Records named by hooks must therefore lie in the lowest 4 GB.
    return reinterpret_cast<MethodDesc*>(static_cast<uintptr_t>(static_cast<uint32_t>(methodId)));
}

MethodDesc* LiveCpuProfilingSession::methodOf(jmethodID method) const {
    // The VM's own method id is no address of ours, so it goes through the class part's map. Null
    // comes back when the session has no class part or the method cannot be found.
    LiveClassProfilingSession* classPart = liveSession()->getLiveClassProfilingSession();
    return classPart != nullptr ? classPart->getMethodDesc(method) : nullptr;
}

// The hook overhead in microseconds handed to the managers with each timed call; 0 until a
// calibration has run.
int LiveCpuProfilingSession::calibration() const {
    return static_cast<int>(static_cast<uint32_t>(_calibration.load(std::memory_order_relaxed)));
}

void LiveCpuProfilingSession::agentMethodEntry(JNIEnv* env, int methodId, unsigned short line, bool filtered) {
    if (methodId == CALIBRATION_METHOD_ID) {
        // The thread is stored before the start time, whose release store pairs with the acquire
        // load in agentMethodExit. An exit that sees the start time therefore also sees whose
        // calibration it is.
        _calibrationThread.store(env, std::memory_order_relaxed);
        _calibrationStart.store(Counter::getUsec(), std::memory_order_release);
        return;
    }
    LiveThreadManager* manager = hookedManager(env);
    if (manager != nullptr) {
        manager->methodEntry(methodOf(methodId), line, calibration(), filtered);
    }
}

// While a calibration is open, the next exit on its thread closes it whatever method id it
// carries, and books no method. Exits on other threads are handled as usual.
void LiveCpuProfilingSession::agentMethodExit(JNIEnv* env, int methodId, bool filtered) {
    jlong start = _calibrationStart.load(std::memory_order_acquire);
    if (start > 0 && _calibrationThread.load(std::memory_order_relaxed) == env) {
        // Two readings, as an exit hook reads the clock after the entry hook's reading.
        Counter::getUsec();
        jlong measured = Counter::getUsec() - start;
        jlong current = _calibration.load(std::memory_order_relaxed);
        // The smallest reading wins, since a larger one includes interruptions: readings of 3, 2
        // and 5 leave 3, 2 and 2. A stored 0 counts as not measured yet.
        if (current == 0 || current > measured) {
            _calibration.store(measured, std::memory_order_relaxed);
        }
        _calibrationStart.store(0, std::memory_order_relaxed);
        return;
    }
    LiveThreadManager* manager = hookedManager(env);
    if (manager != nullptr) {
        manager->methodExit(methodOf(methodId), calibration(), filtered);
    }
}

void LiveCpuProfilingSession::agentLineNumberHint(JNIEnv* env, unsigned short line) {
    LiveThreadManager* manager = recordedManager(env);
    if (manager != nullptr) {
        manager->setLineNumberHint(line);
    }
}

void LiveCpuProfilingSession::agentNetIOMethod(JNIEnv* env, int start) {
    LiveThreadManager* manager = recordedManager(env);
    if (manager != nullptr) {
        manager->setNetIO(start != 0);
    }
}

// ---------------------------------------------------------------------------------------
// VM method events

void LiveCpuProfilingSession::handleMethodEntry(JVMPI_Event* event) {
    // A VM event has no line number, so 0 is passed. A method the class part does not know is
    // dropped.
    LiveThreadManager* manager = hookedManager(event->env_id);
    MethodDesc* method = manager != nullptr ? methodOf(event->u.method.method_id) : nullptr;
    if (method != nullptr) {
        manager->methodEntry(method, 0, calibration(), true);
    }
}

void LiveCpuProfilingSession::handleMethodEntry2(JVMPI_Event* event) {
    LiveThreadManager* manager = hookedManager(event->env_id);
    MethodDesc* method = manager != nullptr ? methodOf(event->u.method_entry2.method_id) : nullptr;
    if (method == nullptr) {
        return;
    }
    // With the receiver's class known, the call is booked on a record for that class, so a method
    // inherited by two subclasses shows up separately for them. Otherwise the declaring class's
    // record is kept.
    ClassData* receiverClass = liveSession()->getAllocatedClass(event->u.method_entry2.obj_id);
    if (receiverClass != nullptr) {
        method = method->getMethodDescForSpecificClassData(receiverClass, _session);
    }
    manager->methodEntry(method, 0, calibration(), true);
}

void LiveCpuProfilingSession::handleMethodExit(JVMPI_Event* event) {
    LiveThreadManager* manager = hookedManager(event->env_id);
    if (manager == nullptr) {
        return;
    }
    // A subclass copy is not known by the event's method: the exit pops whatever is on top.
    if (liveSession()->isSubclassMethods()) {
        manager->methodExit(nullptr, calibration(), true);
        return;
    }
    // An unknown method's exit is dropped because its entry was dropped too; popping here would
    // remove the caller's entry.
    MethodDesc* method = methodOf(event->u.method.method_id);
    if (method != nullptr) {
        manager->methodExit(method, calibration(), true);
    }
}

// ---------------------------------------------------------------------------------------
// Monitors

LiveMonitorManager* LiveCpuProfilingSession::getMonitorManager(bool raw, void* id) {
    // Finds the manager of a monitor or makes it at first sight. Callers may already hold the
    // thread monitor, so code running under the heap monitor must not take the thread monitor.
    if (id == nullptr) {
        return nullptr;
    }
    // Looked up under the heap monitor too: the monitor dump of the communication thread
    // looks up while monitor events add.
    MonitorLock lock(_session, MONITOR_HEAP);
    // Raw and object monitors have separate maps, because an id is only unique within its own
    // kind.
    PointerHashMap<MonitorManager>* monitors = raw ? &_rawMonitors : &_objectMonitors;
    LiveMonitorManager* manager = static_cast<LiveMonitorManager*>(monitors->get(id));
    if (manager == nullptr) {
        manager = new LiveMonitorManager(raw, id, liveSession());
        monitors->put(id, manager);
    }
    return manager;
}

LiveMonitorManager* LiveCpuProfilingSession::getMonitorManager(bool raw, JVMPI_Event* event) {
    // The event is a union: which member holds the id depends on the kind of monitor.
    return getMonitorManager(raw, raw ? static_cast<void*>(event->u.raw_monitor.id)
                                      : static_cast<void*>(event->u.monitor.object));
}

void LiveCpuProfilingSession::handleMonitorContendedEnter(bool raw, JVMPI_Event* event) {
    // Taken before the lock, so time spent waiting for the agent's own monitor is not left out of
    // the contention.
    jlong now = Counter::getUsec();
    MonitorLock lock(_session, MONITOR_THREAD);
    LiveThreadManager* manager = recordedManager(event->env_id);
    if (manager != nullptr) {
        manager->setMonitorContendedEnter(now, getMonitorManager(raw, event));
    }
}

void LiveCpuProfilingSession::handleMonitorContendedEntered(bool, JVMPI_Event* event) {
    // Read before the lock for the opposite reason: the agent's own locking must not lengthen the
    // contention being closed.
    jlong now = Counter::getUsec();
    MonitorLock lock(_session, MONITOR_THREAD);
    LiveThreadManager* manager = recordedManager(event->env_id);
    if (manager != nullptr) {
        manager->setMonitorContendedEntered(now, calibration());
    }
}

void LiveCpuProfilingSession::handleMonitorWait(JVMPI_Event* event) {
    jlong now = Counter::getUsec();
    MonitorLock lock(_session, MONITOR_THREAD);
    LiveThreadManager* manager = recordedManager(event->env_id);
    if (manager != nullptr) {
        // A wait event keeps its object in another union member than the other monitor events, so
        // the event overload of getMonitorManager cannot be used.
        manager->setMonitorWait(now, getMonitorManager(false, static_cast<void*>(event->u.monitor_wait.object)));
    }
}

void LiveCpuProfilingSession::handleMonitorWaited(JVMPI_Event* event) {
    jlong now = Counter::getUsec();
    MonitorLock lock(_session, MONITOR_THREAD);
    LiveThreadManager* manager = recordedManager(event->env_id);
    if (manager != nullptr) {
        getMonitorManager(false, static_cast<void*>(event->u.monitor.object));
        manager->setMonitorWaited(now, calibration());
    }
}

// Object monitors are keyed by object id, which changes when the collector moves the object. The
// map key and the id inside the manager must change together; objects without a manager are
// skipped. Raw monitors are not heap objects and need no such step.
void LiveCpuProfilingSession::handleObjectMove(JVMPI_Event* event) {
    MonitorLock lock(_session, MONITOR_HEAP);
    MonitorManager* manager = _objectMonitors.changeKey(event->u.obj_move.obj_id, event->u.obj_move.new_obj_id);
    if (manager != nullptr) {
        static_cast<LiveMonitorManager*>(manager)->setMonitorId(event->u.obj_move.new_obj_id);
    }
}

// Takes ownership of the entry: it is either deleted at once as too short or kept in the history.
void LiveCpuProfilingSession::addMonitorEntry(MonitorEntry* entry) {
    if (entry == nullptr) {
        return;
    }
    LiveProfilingSession* session = liveSession();
    if (!entry->isAboveThreshold(session->getMonitorBlockedThreshold(), session->getMonitorWaitingThreshold())) {
        delete entry;
        return;
    }
    MonitorLock lock(_session, MONITOR_THREAD);
    _monitorHistory.add(entry);
}

// Applies changed thresholds to the history already recorded. It can only shrink: entries dropped
// under a high threshold do not return when it is lowered again.
void LiveCpuProfilingSession::updateMonitorThresholds() {
    LiveProfilingSession* session = liveSession();
    MonitorLock lock(_session, MONITOR_THREAD);
    std::vector<MonitorEntry*> kept;
    for (int index = 0; index < _monitorHistory.size(); index++) {
        MonitorEntry* entry = _monitorHistory.get(index);
        if (entry->isAboveThreshold(session->getMonitorBlockedThreshold(), session->getMonitorWaitingThreshold())) {
            kept.push_back(entry);
        } else {
            delete entry;
        }
    }
    // Emptying the list does not delete its entries, so the kept ones can go back in their old
    // order.
    _monitorHistory.clear();
    for (MonitorEntry* entry : kept) {
        _monitorHistory.add(entry);
    }
}

// Replaces the snapshot of current contention. The old entries are deleted first, then the VM is
// asked for a monitor dump, which handleMonitorDump turns into new ones. Without a VM interface
// the snapshot stays empty.
void LiveCpuProfilingSession::generateCurrentMonitorEntryData() {
    for (int index = 0; index < _currentMonitorEntries.size(); index++) {
        delete _currentMonitorEntries.get(index);
    }
    _currentMonitorEntries.clear();
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    if (jvmpi != nullptr) {
        jvmpi->RequestEvent(JVMPI_EVENT_MONITOR_DUMP, nullptr);
    }
}

void LiveCpuProfilingSession::handleMonitorDump(JVMPI_Event* event) {
    // One time for the whole dump, so the durations of its entries can be compared.
    jlong now = Counter::getUsec();
    const char* begin = event->u.monitor_dump.begin;
    const char* end = event->u.monitor_dump.end;
    if (begin == nullptr || end < begin) {
        return;
    }
    ByteArrayDataReader reader(begin, static_cast<int>(end - begin));
    // Ends at the last byte or at the first record cut short, after which the position of further
    // records would be unknown. Entries read until then are kept.
    while (reader.available() > 0 && readMonitorDumpRecord(&reader, now)) {
    }
}

bool LiveCpuProfilingSession::readMonitorDumpRecord(DataReader* reader, jlong now) {
    // The fields have no tags, so they must be read in exactly this order, including those whose
    // value is not used: skipping one would shift all that follow.
    bool raw = reader->readByte(0) == JVMPI_MONITOR_RAW;
    if (raw) {
        readDumpId(reader);  // the raw monitor's name
    }
    void* id = readDumpId(reader);
    // After a failed read the id means nothing, so no manager is made for it.
    LiveMonitorManager* monitor = reader->getError() ? nullptr : getMonitorManager(raw, id);
    // Threads of a dump are data: one that is not a known thread is passed over.
    void* ownerEnv = readDumpId(reader);
    LiveThreadManager* owner = ownerEnv != nullptr ? findManagerByEnv(static_cast<JNIEnv*>(ownerEnv)) : nullptr;
    reader->readU4(0);  // entry count
    addCurrentEntries(reader, now, MonitorEntry::TYPE_BLOCKING, raw, monitor, owner);
    // A waiting thread waits for a notification, not for an owner, hence no owner is passed.
    addCurrentEntries(reader, now, MonitorEntry::TYPE_WAITING, raw, monitor, nullptr);
    return !reader->getError();
}

void LiveCpuProfilingSession::addCurrentEntries(DataReader* reader, jlong now, int type, bool raw,
                                                LiveMonitorManager* monitor, LiveThreadManager* owner) {
    bool blocking = type == MonitorEntry::TYPE_BLOCKING;
    // A blocked thread is recorded only with its owner, who must not be ignored either.
    bool recorded = monitor != nullptr && !monitor->isMyMonitor() &&
                    (!blocking || (owner != nullptr && !owner->getIgnored()));
    // Read as unsigned, so a large count does not turn negative and skip the list. A count beyond
    // the data does no harm to the loop, which ends at the first failed read.
    uint32_t count = static_cast<uint32_t>(reader->readU4(0));
    for (uint32_t index = 0; index < count && !reader->getError(); index++) {
        // Read even when nothing is to be recorded, because the next list starts only after the
        // last thread of this one.
        void* env = readDumpId(reader);
        LiveThreadManager* thread = env != nullptr ? findManagerByEnv(static_cast<JNIEnv*>(env)) : nullptr;
        if (!recorded || thread == nullptr || thread->getIgnored()) {
            continue;
        }
        // The dump says who is blocked but not since when. The start comes from what the monitor
        // events stored on the thread's manager.
        jlong start = blocking ? thread->getCurrentMonitorContentionStartTime()
                               : thread->getCurrentMonitorWaitingStartTime();
        int duration = blocking ? thread->getCurrentMonitorContentionDuration(now, calibration())
                                : thread->getCurrentMonitorWaitingDuration(now, calibration());
        _currentMonitorEntries.add(new MonitorEntry(static_cast<char>(type), start, raw, monitor->getDisplayId(),
                                                    monitor->getClassData(), thread, thread->getCurrentNode(),
                                                    owner, owner != nullptr ? owner->getCurrentNode() : nullptr,
                                                    duration));
    }
}

// ---------------------------------------------------------------------------------------
// Switches

template <typename Action>
void LiveCpuProfilingSession::forEachManager(Action action) {
    // Visits the default manager separately only while no thread has taken it. Afterwards it is in
    // the list, and a second visit would apply the action twice.
    for (int index = 0; index < _threadManagers->size(); index++) {
        action(static_cast<LiveThreadManager*>(_threadManagers->get(index)));
    }
    if (_defaultManager->getEnvId() == nullptr) {
        action(_defaultManager);
    }
}

// Clearing applies only when recording is switched on and comes before the switch, so new data
// starts from empty trees. Switching off keeps what was recorded.
void LiveCpuProfilingSession::setCpuRecord(bool record, bool clear) {
    LiveProfilingSession* session = liveSession();
    MonitorLock lock(_session, MONITOR_THREAD);
    if (record) {
        setNoData(false);
        if (clear) {
            forEachManager([](LiveThreadManager* manager) { manager->clear(); });
        }
    }
    // In sampling mode the sampler alone decides whether times are recorded; the managers'
    // instrumentation flags stay as they are.
    if (session->isSampling()) {
        LiveSamplerSession* sampler = session->getLiveSamplerSession();
        if (sampler != nullptr) {
            sampler->setRecordTimes(record);
        }
        return;
    }
    forEachManager([record](LiveThreadManager* manager) { manager->setInstrumentationRecord(record); });
    // Changed under the same monitor that handleThreadStart holds while reading it, so a thread
    // starting meanwhile either gets the new value or is already in the list when the managers are
    // switched.
    _recordNewManagers.store(record, std::memory_order_relaxed);
}

void LiveCpuProfilingSession::handleCmdSetRecordCpu(DataReader* reader) {
    // Any byte other than 0 means on. Switching on from the GUI thus always starts afresh.
    bool on = reader->readByte(0) != 0;
    setCpuRecord(on, true);
}

// Takes ownership of the list passed in and deletes it on both paths. Unfreezing ignores the
// selection; freezing with a null list gives an empty one.
void LiveCpuProfilingSession::setFreeze(bool freeze, ArrayList<ThreadManager*>* threads) {
    setFrozen(freeze);
    if (!freeze) {
        delete threads;
        return;
    }
    // The selection names threads by the GUI's identifiers.
    ArrayList<ThreadManager*>* known = new ArrayList<ThreadManager*>;
    for (int index = 0; threads != nullptr && index < threads->size(); index++) {
        // Identifiers that match no thread are left out, so the selection may be shorter than the
        // request.
        ThreadManager* thread = CpuProfilingSession::findThreadManager(threads->get(index));
        if (thread != nullptr) {
            known->add(thread);
        }
    }
    delete threads;
    // The selection must be in place before the update data is generated, as that is the data the
    // frozen view will show.
    setSelectedThreads(known);
    generateCpuUpdateData();
}
