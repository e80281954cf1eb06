/*
 * Plays the VM's side of JVMPI for an agent under test. A test scripts answers, the agent obtains
 * the function table through getEnv() and calls it, and the static table functions find the live
 * object through s_current, record the call and answer from the script. Events travel the other
 * way, through the NotifyEvent pointer in the same table, either pushed by the test or sent from
 * inside requestEvent(). The script and the call log share one mutex, which is released before
 * agent code runs, because the agent may call straight back into the table.
 */
#include "ScriptedJvmpi.h"

#include "ClassHookTransfer.h"
#include "DumpBuffer.h"
#include "JvmpiEventTable.h"
#include "RawMonitor.h"

#include <cstdlib>
#include <cstring>

// The table holds plain function pointers that carry no object, so this pointer is their way to
// the script. The object constructed last wins; while it is null, the table functions answer with
// a failure, zero or null and record nothing.
ScriptedJvmpi* ScriptedJvmpi::s_current = nullptr;

// ---------------------------------------------------------------------------------------
// ScriptedClassLoad

ScriptedClassLoad::ScriptedClassLoad(const char* className, jobjectID classId)
    : _className(className), _classId(classId) {}

// Returns the object itself so that a test can chain the members of a class in one expression.
// Members keep the order in which they were added, and event() lists them in that order.
ScriptedClassLoad& ScriptedClassLoad::method(const char* name, const char* signature, jint startLine,
                                             jint endLine, jmethodID methodId) {
    _methodMembers.push_back(Member{name, signature, startLine, endLine, methodId});
    return *this;
}

ScriptedClassLoad& ScriptedClassLoad::staticField(const char* name, const char* signature) {
    _staticMembers.push_back(Member{name, signature, 0, 0, nullptr});
    return *this;
}

ScriptedClassLoad& ScriptedClassLoad::instanceField(const char* name, const char* signature) {
    _instanceMembers.push_back(Member{name, signature, 0, 0, nullptr});
    return *this;
}

ScriptedClassLoad& ScriptedClassLoad::interfaces(jint count) {
    _interfaces = count;
    return *this;
}

// Builds the C tables afresh from the members. The event owns nothing: its pointers lead into this
// object's strings and vectors, so it is valid until the next call of event(), a change of the
// members or the end of this object.
JVMPI_Event ScriptedClassLoad::event(JNIEnv* env, bool requested) {
    _methods.clear();
    for (Member& member : _methodMembers) {
        _methods.push_back(JVMPI_Method{&member.name[0], &member.signature[0], member.startLine, member.endLine,
                                        member.methodId});
    }
    _statics.clear();
    for (Member& member : _staticMembers) {
        _statics.push_back(JVMPI_Field{&member.name[0], &member.signature[0]});
    }
    _instances.clear();
    for (Member& member : _instanceMembers) {
        _instances.push_back(JVMPI_Field{&member.name[0], &member.signature[0]});
    }
    jint type = JVMPI_EVENT_CLASS_LOAD | (requested ? JVMPI_REQUESTED_EVENT : 0);
    JVMPI_Event event = JvmpiEventTable::newEvent(type, env);
    event.u.class_load.class_name = _className.c_str();
    event.u.class_load.num_interfaces = _interfaces;
    event.u.class_load.num_methods = static_cast<jint>(_methods.size());
    // A class without methods is reported as count 0 with a null table; the two field lists below
    // follow the same rule.
    event.u.class_load.methods = _methods.empty() ? nullptr : _methods.data();
    event.u.class_load.num_static_fields = static_cast<jint>(_statics.size());
    event.u.class_load.statics = _statics.empty() ? nullptr : _statics.data();
    event.u.class_load.num_instance_fields = static_cast<jint>(_instances.size());
    event.u.class_load.instances = _instances.empty() ? nullptr : _instances.data();
    event.u.class_load.class_id = _classId;
    return event;
}

// ---------------------------------------------------------------------------------------
// ScriptedJvmpi: set-up and script

ScriptedJvmpi::ScriptedJvmpi() {
    // Zeroing first leaves entries that are not assigned below null, and deliver() and
    // deliverRequested() test NotifyEvent for null before they call it.
    memset(&_interface, 0, sizeof(_interface));
    _interface.version = JVMPI_VERSION_1;
    JVMPI_Interface* table = &_interface;
    VELKOR_JVMPI_OPERATIONS(VELKOR_JVMPI_ASSIGN)
    s_current = this;
}

ScriptedJvmpi::~ScriptedJvmpi() {
    // A newer object may have taken over as the current one; destroying the older one must not
    // unhook it.
    if (s_current == this) {
        s_current = nullptr;
    }
    // The monitors made by rawMonitorCreate() belong to this object, so the agent's handles to
    // them end here.
    for (JVMPI_RawMonitor monitor : _monitors) {
        delete monitor;
    }
}

ScriptedJvmpi* ScriptedJvmpi::current() {
    return s_current;
}

// The attempt is recorded before the scripted failure and the version check, so refused attempts
// show up in the call log too. On a refusal *penv is left untouched.
jint ScriptedJvmpi::getEnv(JavaVM*, void** penv, jint version) {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr || penv == nullptr) {
        return JNI_ERR;
    }
    self->record("GetEnv", version, nullptr);
    if (self->_getEnvFails) {
        return JNI_ERR;
    }
    if (version != JVMPI_VERSION_1) {
        return JNI_EVERSION;
    }
    *penv = &self->_interface;
    return JNI_OK;
}

// Replaces the earlier trace of this thread. As in the other setters, the lock lets a test change
// the script while agent threads are calling the table.
void ScriptedJvmpi::setCallTrace(JNIEnv* env, const std::vector<JVMPI_CallFrame>& frames) {
    std::lock_guard<std::mutex> guard(_lock);
    _traces[env] = frames;
}

void ScriptedJvmpi::setThreadStatus(JNIEnv* env, jint status) {
    std::lock_guard<std::mutex> guard(_lock);
    _statuses[env] = status;
}

void ScriptedJvmpi::setThreadHasRun(JNIEnv* env, bool hasRun) {
    std::lock_guard<std::mutex> guard(_lock);
    _hasRun[env] = hasRun;
}

// Each value answers one call, and the last one then repeats: after queueing 5 and 9, three calls
// return 5, 9 and 9.
void ScriptedJvmpi::queueCpuTime(jlong nanoseconds) {
    std::lock_guard<std::mutex> guard(_lock);
    _cpuTimes.push_back(nanoseconds);
}

// One queued answer serves one heap dump request, first in, first out. Empty records still count
// as data here, unlike in queueHeapDumpWithoutData().
void ScriptedJvmpi::queueHeapDump(const std::vector<char>& records) {
    std::lock_guard<std::mutex> guard(_lock);
    _heapDumps.push_back(HeapDumpAnswer{true, records});
}

void ScriptedJvmpi::queueHeapDumpWithoutData() {
    std::lock_guard<std::mutex> guard(_lock);
    _heapDumps.push_back(HeapDumpAnswer{false, {}});
}

void ScriptedJvmpi::setObjectDump(jobjectID classId, const std::vector<char>& record) {
    std::lock_guard<std::mutex> guard(_lock);
    _objectDumps[classId] = record;
}

void ScriptedJvmpi::setMonitorDump(const std::vector<char>& records) {
    std::lock_guard<std::mutex> guard(_lock);
    _monitorDump = records;
}

// emplace() keeps an existing entry, so the old script has to be erased for the new one to take
// effect.
void ScriptedJvmpi::setRequestedClassLoad(jobjectID classId, const ScriptedClassLoad& classLoad) {
    std::lock_guard<std::mutex> guard(_lock);
    _classLoads.erase(classId);
    _classLoads.emplace(classId, classLoad);
}

void ScriptedJvmpi::setMethodClass(jmethodID method, jobjectID classId) {
    std::lock_guard<std::mutex> guard(_lock);
    _methodClasses[method] = classId;
}

// An independent copy, in the form that the dump setters take.
std::vector<char> ScriptedJvmpi::bytesOf(const DumpBuffer& buffer) {
    return std::vector<char>(buffer.begin(), buffer.end());
}

// ---------------------------------------------------------------------------------------
// Events and what was done

bool ScriptedJvmpi::isEnabled(jint eventType) const {
    std::lock_guard<std::mutex> guard(_lock);
    // Types are stored without the requested flag, so the flag is masked off and both forms of an
    // event give the same answer.
    return _enabled.count(eventType & ~JVMPI_REQUESTED_EVENT) != 0;
}

// isEnabled() has released the lock by the time the agent is notified. Holding it here would
// deadlock as soon as the agent called a table function, since std::mutex is not recursive.
bool ScriptedJvmpi::deliver(JVMPI_Event& event) {
    if (!isEnabled(event.event_type) || _interface.NotifyEvent == nullptr) {
        return false;
    }
    _interface.NotifyEvent(&event);
    return true;
}

std::vector<unsigned char> ScriptedJvmpi::deliverClassLoadHook(const std::vector<unsigned char>& bytes, JNIEnv* env) {
    // The VM's own copy of the class, which the agent reads and must not keep.
    std::vector<unsigned char> original(bytes);
    ClassHookTransfer transfer([](size_t size) { return static_cast<unsigned char*>(std::malloc(size)); },
                               [](unsigned char* block) { std::free(block); });
    JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_CLASS_LOAD_HOOK, env);
    transfer.begin(event, original.data(), static_cast<jint>(original.size()));
    deliver(event);
    // Starts out as the VM's own copy; finish() may point it at another block and change the
    // length.
    unsigned char* defined = original.data();
    jint length = static_cast<jint>(original.size());
    transfer.finish(event, &defined, &length);
    // The bytes are copied out before a replacement block is freed. The comparison below tells
    // such a block, which came from malloc, from the vector's storage, which must not go to
    // free().
    std::vector<unsigned char> result(defined, defined + length);
    if (defined != original.data()) {
        std::free(defined);
    }
    return result;
}

// Skips the isEnabled() test that deliver() makes: an answer to a request arrives even when its
// type was never enabled. The flag is set in the caller's event, and the result is success even
// when no NotifyEvent is set.
jint ScriptedJvmpi::deliverRequested(JVMPI_Event& event) {
    event.event_type |= JVMPI_REQUESTED_EVENT;
    if (_interface.NotifyEvent != nullptr) {
        _interface.NotifyEvent(&event);
    }
    return JVMPI_SUCCESS;
}

// Takes the lock itself, so a table function must call this before it locks; the other order would
// deadlock.
void ScriptedJvmpi::record(const char* name, jlong value, const void* pointer, const char* text) {
    std::lock_guard<std::mutex> guard(_lock);
    _calls.push_back(Call{name, value, pointer, text});
}

// A snapshot: calls made later do not appear in it, and the test can walk through it without the
// lock.
std::vector<ScriptedJvmpi::Call> ScriptedJvmpi::getCalls() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _calls;
}

int ScriptedJvmpi::countCalls(const char* name) const {
    std::lock_guard<std::mutex> guard(_lock);
    int count = 0;
    for (const Call& call : _calls) {
        if (call.name == name) {
            count++;
        }
    }
    return count;
}

// Built from the call log, so it also lists enable calls that were refused, and a type enabled
// twice appears twice.
std::vector<jint> ScriptedJvmpi::getEnableOrder() const {
    std::lock_guard<std::mutex> guard(_lock);
    std::vector<jint> order;
    for (const Call& call : _calls) {
        if (call.name == "EnableEvent") {
            order.push_back(static_cast<jint>(call.value));
        }
    }
    return order;
}

std::vector<ScriptedJvmpi::SystemThread> ScriptedJvmpi::getSystemThreads() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _systemThreads;
}

int ScriptedJvmpi::getGcDisableDepth() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _gcDisableDepth;
}

// ---------------------------------------------------------------------------------------
// The table's functions

jint ScriptedJvmpi::enableEvent(jint type, void* arg) {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return JVMPI_FAIL;
    }
    self->record("EnableEvent", type, arg);
    std::lock_guard<std::mutex> guard(self->_lock);
    self->_enableCalls++;
    // The count went up just before, so with _enableFailsAt at 3 the call that brings the count to
    // 3 fails and the next one is judged normally. A failed call leaves the set of enabled types
    // unchanged.
    if (self->_enableCalls == self->_enableFailsAt) {
        return JVMPI_FAIL;
    }
    if (!JvmpiEventTable::canEnable(type)) {
        return JVMPI_NOT_AVAILABLE;
    }
    self->_enabled.insert(type);
    return JVMPI_SUCCESS;
}

jint ScriptedJvmpi::disableEvent(jint type, void* arg) {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return JVMPI_FAIL;
    }
    self->record("DisableEvent", type, arg);
    if (!JvmpiEventTable::canEnable(type)) {
        return JVMPI_NOT_AVAILABLE;
    }
    std::lock_guard<std::mutex> guard(self->_lock);
    // Disabling a type that is not enabled changes nothing and still succeeds.
    self->_enabled.erase(type);
    return JVMPI_SUCCESS;
}

// The answer is delivered on the calling thread before this returns, so the agent's NotifyEvent
// runs inside its own request. Each case takes what it needs under the lock and leaves that block
// before notifying. A type or class without a script gives JVMPI_NOT_AVAILABLE and no event,
// though the request is still recorded.
jint ScriptedJvmpi::requestEvent(jint type, void* arg) {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return JVMPI_FAIL;
    }
    self->record("RequestEvent", type, arg);
    JVMPI_Event event = JvmpiEventTable::newEvent(type, nullptr);
    // Copies of the scripted bytes: the agent may request again while it reads an answer.
    std::vector<char> records;
    switch (type) {
    case JVMPI_EVENT_HEAP_DUMP: {
        HeapDumpAnswer answer;
        {
            std::lock_guard<std::mutex> guard(self->_lock);
            // A heap dump request with an argument is refused before the queue is touched, so it
            // uses up no answer.
            if (self->_heapDumps.empty() || arg != nullptr) {
                return JVMPI_NOT_AVAILABLE;
            }
            answer = self->_heapDumps.front();
            self->_heapDumps.pop_front();
        }
        records = answer.records;
        event.u.heap_dump.dump_level = JVMPI_DUMP_LEVEL_2;
        if (answer.withData) {
            // A dump of length 0 still has data: begin equals end, not null.
            static char none;
            // An empty vector may return null from data(), which would look like a dump without
            // data; the static byte gives an address that is not null.
            event.u.heap_dump.begin = records.empty() ? &none : records.data();
            event.u.heap_dump.end = event.u.heap_dump.begin + records.size();
        }
        return self->deliverRequested(event);
    }
    case JVMPI_EVENT_OBJECT_DUMP: {
        {
            std::lock_guard<std::mutex> guard(self->_lock);
            auto found = self->_objectDumps.find(static_cast<jobjectID>(arg));
            if (found == self->_objectDumps.end()) {
                return JVMPI_NOT_AVAILABLE;
            }
            records = found->second;
        }
        event.u.object_dump.data_len = static_cast<jint>(records.size());
        event.u.object_dump.data = records.data();
        return self->deliverRequested(event);
    }
    // Succeeds even when nothing was scripted: the agent then gets an empty range, with begin
    // equal to end.
    case JVMPI_EVENT_MONITOR_DUMP: {
        {
            std::lock_guard<std::mutex> guard(self->_lock);
            records = self->_monitorDump;
        }
        event.u.monitor_dump.begin = records.data();
        event.u.monitor_dump.end = records.data() + records.size();
        return self->deliverRequested(event);
    }
    case JVMPI_EVENT_CLASS_LOAD: {
        ScriptedClassLoad* classLoad = nullptr;
        {
            std::lock_guard<std::mutex> guard(self->_lock);
            auto found = self->_classLoads.find(static_cast<jobjectID>(arg));
            if (found == self->_classLoads.end()) {
                return JVMPI_NOT_AVAILABLE;
            }
            classLoad = &found->second;
        }
        // The event points into tables held by the stored script, so that script has to stay in
        // place until the agent has finished with the event.
        JVMPI_Event loaded = classLoad->event(nullptr, true);
        return self->deliverRequested(loaded);
    }
    default:
        return JVMPI_NOT_AVAILABLE;
    }
}

void ScriptedJvmpi::getCallTrace(JVMPI_CallTrace* trace, jint depth) {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr || trace == nullptr) {
        return;
    }
    self->record("GetCallTrace", depth, trace->env_id);
    std::lock_guard<std::mutex> guard(self->_lock);
    // Set first, so that a thread without a script or a call with no room for frames reads as an
    // empty trace.
    trace->num_frames = 0;
    auto found = self->_traces.find(trace->env_id);
    // Ruling out a negative depth also matters for the cast below, where -1 would become a huge
    // size and lift the limit.
    if (found == self->_traces.end() || trace->frames == nullptr || depth <= 0) {
        return;
    }
    // With 5 scripted frames and a depth of 3, the first 3 are copied; with a depth of 10, all 5
    // are.
    size_t count = std::min(found->second.size(), static_cast<size_t>(depth));
    for (size_t i = 0; i < count; i++) {
        trace->frames[i] = found->second[i];
    }
    trace->num_frames = static_cast<jint>(count);
}

// Stores the code and returns, so the test process lives on and the agent's code after the call
// still runs.
void ScriptedJvmpi::profilerExit(jint code) {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return;
    }
    self->record("ProfilerExit", code, nullptr);
    std::lock_guard<std::mutex> guard(self->_lock);
    self->_exited = true;
    self->_exitCode = code;
}

JVMPI_RawMonitor ScriptedJvmpi::rawMonitorCreate(char* name) {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return nullptr;
    }
    JVMPI_RawMonitor monitor = RawMonitor::create(name);
    {
        std::lock_guard<std::mutex> guard(self->_lock);
        self->_monitors.push_back(monitor);
    }
    // Recorded after creation, unlike the other calls, because the entry carries the new handle. A
    // null name is logged as empty text.
    self->record("RawMonitorCreate", 0, monitor, name != nullptr ? name : "");
    return monitor;
}

jint ScriptedJvmpi::rawMonitorEnter(JVMPI_RawMonitor monitor) {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return JVMPI_FAIL;
    }
    // Recorded before entering, so a thread that blocks in the monitor already shows in the log.
    // The script lock is free again by then; otherwise the thread that has to leave the monitor
    // could not record its exit.
    self->record("RawMonitorEnter", 0, monitor);
    return RawMonitor::enter(monitor);
}

jint ScriptedJvmpi::rawMonitorExit(JVMPI_RawMonitor monitor) {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return JVMPI_FAIL;
    }
    self->record("RawMonitorExit", 0, monitor);
    return RawMonitor::exit(monitor);
}

jint ScriptedJvmpi::rawMonitorWait(JVMPI_RawMonitor monitor, jlong ms) {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return JVMPI_FAIL;
    }
    // The time-out goes into the log as the call's value, so a test can check how long the agent
    // meant to wait.
    self->record("RawMonitorWait", ms, monitor);
    return RawMonitor::wait(monitor, ms);
}

jlong ScriptedJvmpi::getCurrentThreadCpuTime() {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return -1;
    }
    self->record("GetCurrentThreadCpuTime", 0, nullptr);
    std::lock_guard<std::mutex> guard(self->_lock);
    // Once the queue is empty, the last value handed out is returned again, so the clock stands
    // still and does not fall back.
    if (!self->_cpuTimes.empty()) {
        self->_lastCpuTime = self->_cpuTimes.front();
        self->_cpuTimes.pop_front();
    }
    return self->_lastCpuTime;
}

// Leaves the thread running; the log entry is the whole effect, and the same holds for
// resumeThread().
jint ScriptedJvmpi::suspendThread(JNIEnv* env) {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return JVMPI_FAIL;
    }
    self->record("SuspendThread", 0, env);
    return JVMPI_SUCCESS;
}

jint ScriptedJvmpi::resumeThread(JNIEnv* env) {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return JVMPI_FAIL;
    }
    self->record("ResumeThread", 0, env);
    return JVMPI_SUCCESS;
}

jint ScriptedJvmpi::getThreadStatus(JNIEnv* env) {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return 0;
    }
    self->record("GetThreadStatus", 0, env);
    std::lock_guard<std::mutex> guard(self->_lock);
    auto found = self->_statuses.find(env);
    // 0 stands for a thread whose status was not scripted.
    return found == self->_statuses.end() ? 0 : found->second;
}

jboolean ScriptedJvmpi::threadHasRun(JNIEnv* env) {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return JNI_FALSE;
    }
    self->record("ThreadHasRun", 0, env);
    std::lock_guard<std::mutex> guard(self->_lock);
    auto found = self->_hasRun.find(env);
    // A thread that was not scripted counts as not having run.
    return found != self->_hasRun.end() && found->second ? JNI_TRUE : JNI_FALSE;
}

// Starts no thread: the body is kept with its name and priority, and a test gets it from
// getSystemThreads(). A refused request is in the call log but not in that list.
jint ScriptedJvmpi::createSystemThread(char* name, jint priority, void (*body)(void*)) {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return JNI_ERR;
    }
    self->record("CreateSystemThread", priority, reinterpret_cast<const void*>(body), name != nullptr ? name : "");
    std::lock_guard<std::mutex> guard(self->_lock);
    if (self->_createThreadFails || name == nullptr || body == nullptr) {
        return JNI_ERR;
    }
    self->_systemThreads.push_back(SystemThread{name, priority, body});
    return JNI_OK;
}

jint ScriptedJvmpi::setThreadLocalStorage(JNIEnv* env, void* pointer) {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return JVMPI_FAIL;
    }
    // The log holds the thread, not the stored pointer; that can be read back through
    // getThreadLocalStorage().
    self->record("SetThreadLocalStorage", 0, env);
    std::lock_guard<std::mutex> guard(self->_lock);
    self->_threadLocals[env] = pointer;
    return JVMPI_SUCCESS;
}

void* ScriptedJvmpi::getThreadLocalStorage(JNIEnv* env) {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return nullptr;
    }
    self->record("GetThreadLocalStorage", 0, env);
    std::lock_guard<std::mutex> guard(self->_lock);
    auto found = self->_threadLocals.find(env);
    // Null means either that nothing was stored for this thread or that null was stored.
    return found == self->_threadLocals.end() ? nullptr : found->second;
}

jint ScriptedJvmpi::disableGC() {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return JVMPI_FAIL;
    }
    self->record("DisableGC", 0, nullptr);
    std::lock_guard<std::mutex> guard(self->_lock);
    // A depth and not a flag, because the calls nest: two disables and one enable leave it one
    // higher than before.
    self->_gcDisableDepth++;
    return JVMPI_SUCCESS;
}

jint ScriptedJvmpi::enableGC() {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return JVMPI_FAIL;
    }
    self->record("EnableGC", 0, nullptr);
    std::lock_guard<std::mutex> guard(self->_lock);
    self->_gcDisableDepth--;
    return JVMPI_SUCCESS;
}

// Sends the agent no event; a test that needs garbage collection events must deliver them itself.
jint ScriptedJvmpi::runGC() {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return JVMPI_FAIL;
    }
    self->record("RunGC", 0, nullptr);
    return JVMPI_SUCCESS;
}

jobjectID ScriptedJvmpi::getMethodClass(jmethodID method) {
    ScriptedJvmpi* self = s_current;
    if (self == nullptr) {
        return nullptr;
    }
    self->record("GetMethodClass", 0, method);
    std::lock_guard<std::mutex> guard(self->_lock);
    auto found = self->_methodClasses.find(method);
    // A method that setMethodClass() was not told about has no class here, and the agent gets
    // null.
    return found == self->_methodClasses.end() ? nullptr : found->second;
}
