// A small agent built on the VM layer alone, loaded into real JVMs by the jvm tests.
// It logs what the layer delivers to a file, one line per fact, fields separated by '|',
// and performs actions when the Java test programs call jvmpitest.Agent.checkpoint.
//
// Options (comma separated): log=<file>, alloc (allocation events), monitors (monitor
// events), hook (class-load hook), methods (method entry and exit events), watch=<class>
// (count allocations and frees of that class), quiet (only count events, for benchmarks).

#include "HangBound.h"
#include "KernelThread.h"
#include "VelkorJvmpi.h"

#include <jni.h>
#include <jvmti.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Kept for systemThreadBody, which is given no JNIEnv and has to ask the VM for its own.
JavaVM* s_vm = nullptr;
JVMPI_Interface* s_jvmpi = nullptr;
// Null when JVMTI or the monitor capability could not be had; listedAt then answers false.
jvmtiEnv* s_jvmti = nullptr;  // the agent's own, to check what the programs wait for
FILE* s_log = nullptr;
// Not recursive, and the event handlers take it. Code that calls into the JVMPI layer therefore
// releases it first, or an event delivered on the same thread would block on it.
std::mutex s_lock;  // the log and the maps below
std::string s_watchName;
// Atomic because every event that reaches notifyEvent reads it without taking s_lock.
std::atomic<bool> s_shutDown{false};
// Set while the options are parsed, before any event is enabled, so the handlers can read it
// without a lock.
bool s_quiet = false;
// Indexed by event type without the requested flag, and filled only in quiet mode.
std::atomic<long> s_eventCounts[64];
// Events that reach notifyEvent once the shutdown event has been handled; Agent_OnUnload writes
// the total.
std::atomic<long> s_afterShutDown{0};

// What the agent learnt from events.
std::map<std::string, uintptr_t> s_classIds;           // dotted name -> class id
std::map<uintptr_t, std::string> s_classNames;         // class id -> name
std::map<jmethodID, std::string> s_methodNames;        // method id -> "Class.method"
std::map<std::string, JNIEnv*> s_threadEnvs;           // thread name -> env_id
// Zero until a class named s_watchName is loaded.
uintptr_t s_watchedClass = 0;
// Ids of watched objects allocated and not yet freed; the size is what the pendingFrees checkpoint
// returns.
std::set<uintptr_t> s_watchedLive;
std::set<uintptr_t> s_watchedFreed;  // ids of freed watched objects, to see them given out again
long s_reused = 0;
long s_watchedAllocs = 0;
long s_watchedFrees = 0;
long s_allocs = 0;
long s_arrayAllocs = 0;
long s_gcStarts = 0;
long s_gcFinishes = 0;
// How many GC start and finish events named a thread in env_id.
long s_gcWithEnv = 0;
long s_hooks = 0;
long s_patched = 0;
long s_methodEntries = 0;
long s_methodExits = 0;
std::atomic<int> s_systemThreadDone{0};

// The attribute lets the compiler check the arguments against the format string.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Takes no lock itself, because callers such as onClassLoad already hold s_lock. Before the log is
// open, lines are dropped.
void logLine(const char* format, ...) {
    if (s_log == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    vfprintf(s_log, format, args);
    va_end(args);
    fputc('\n', s_log);
    // Flushed line by line, so that a line can be read from the file while the VM still runs and
    // is kept if the process ends abruptly.
    fflush(s_log);
}

uintptr_t idOf(jobjectID id) {
    return reinterpret_cast<uintptr_t>(id);
}

// ---------------------------------------------------------------------------------------
// Events

// Replaces every occurrence of from by to (same length) in a copy of the class bytes.
bool patch(const unsigned char* data, jint length, const char* from, const char* to, std::vector<unsigned char>& out) {
    // Both strings must have this length. A class file stores the length in front of each string
    // constant, so an equal length keeps the rest of the file valid.
    size_t size = strlen(from);
    out.assign(data, data + length);
    bool found = false;
    // Written as a sum because the sizes are unsigned: with 10 bytes and a pattern of 17,
    // out.size() - size would wrap to a huge number, while 0 + 17 <= 10 simply ends the loop.
    for (size_t i = 0; i + size <= out.size(); i++) {
        if (memcmp(&out[i], from, size) == 0) {
            memcpy(&out[i], to, size);
            found = true;
        }
    }
    return found;
}

// Looks for three marker strings in turn, each standing for one way a hook can treat class bytes:
// replace them in memory from malloc_f, replace them in the agent's own memory, or allocate and
// change nothing. A class without a marker is left alone.
void onClassLoadHook(JVMPI_Event* event) {
    const unsigned char* data = event->u.class_load_hook.class_data;
    jint length = event->u.class_load_hook.class_data_len;
    // On entry the new data should already point to the original bytes, so that a hook that does
    // nothing leaves the class unchanged.
    bool untouched = event->u.class_load_hook.new_class_data == data &&
                     event->u.class_load_hook.new_class_data_len == length;
    std::vector<unsigned char> changed;
    // Static, so the bytes are still there after this function returns and the layer reads them.
    static std::vector<unsigned char> s_foreign;  // bytes in the agent's own memory
    {
        // Held only in this block, because the branches below lock s_lock again themselves.
        std::lock_guard<std::mutex> guard(s_lock);
        s_hooks++;
        if (!untouched) {
            logLine("HOOK_NOT_PREPARED");
        }
    }
    if (patch(data, length, "ORIGINAL-CONSTANT", "PATCHED!-CONSTANT", changed)) {
        // This block comes from the allocator passed in the event, and is handed over through
        // new_class_data rather than freed here.
        unsigned char* block = static_cast<unsigned char*>(event->u.class_load_hook.malloc_f(changed.size()));
        memcpy(block, changed.data(), changed.size());
        event->u.class_load_hook.new_class_data = block;
        event->u.class_load_hook.new_class_data_len = static_cast<jint>(changed.size());
        std::lock_guard<std::mutex> guard(s_lock);
        s_patched++;
        logLine("HOOK_PATCHED|malloc_f");
    } else if (patch(data, length, "FOREIGN-CONSTANT", "FOREIGN!CONSTANT", changed)) {
        std::lock_guard<std::mutex> guard(s_lock);
        s_foreign = changed;
        event->u.class_load_hook.new_class_data = s_foreign.data();
        event->u.class_load_hook.new_class_data_len = static_cast<jint>(s_foreign.size());
        s_patched++;
        logLine("HOOK_PATCHED|foreign");
    } else if (patch(data, length, "WASTED-CONSTANT", "WASTED-CONSTANT", changed)) {
        // Takes memory and hands nothing back: the class stays as it is.
        event->u.class_load_hook.malloc_f(1000);
        // The marker was replaced by itself, so patch served as a plain search, and this log line
        // is the only sign that the path ran.
        std::lock_guard<std::mutex> guard(s_lock);
        logLine("HOOK_WASTED");
    }
}

// Records the class in both maps, then logs one CLASS_LOAD line followed by its METHOD, STATIC and
// FIELD lines, tied together by the class id. The lock is held throughout, so another class load
// cannot mix its lines in.
void onClassLoad(JVMPI_Event* event) {
    std::lock_guard<std::mutex> guard(s_lock);
    uintptr_t id = idOf(event->u.class_load.class_id);
    std::string name = event->u.class_load.class_name;
    // If a second class of the same name is loaded, for example by another loader, the name now
    // leads to the newer id, while s_classNames keeps both ids.
    s_classIds[name] = id;
    s_classNames[id] = name;
    // A later load of a class with that name moves the watch to the newer id.
    if (name == s_watchName) {
        s_watchedClass = id;
    }
    bool requested = (event->event_type & JVMPI_REQUESTED_EVENT) != 0;
    logLine("CLASS_LOAD|%lu|%s|%d|%p|%d", static_cast<unsigned long>(id), name.c_str(), event->u.class_load.num_interfaces,
            static_cast<void*>(event->env_id), requested ? 1 : 0);
    for (jint i = 0; i < event->u.class_load.num_methods; i++) {
        const JVMPI_Method& method = event->u.class_load.methods[i];
        // The signature is not part of the name, so overloads share one name under different
        // method ids.
        s_methodNames[method.method_id] = name + "." + method.method_name;
        logLine("METHOD|%lu|%s|%s|%d|%d|%p", static_cast<unsigned long>(id), method.method_name, method.method_signature,
                method.start_lineno, method.end_lineno, static_cast<void*>(method.method_id));
    }
    for (jint i = 0; i < event->u.class_load.num_static_fields; i++) {
        logLine("STATIC|%lu|%s|%s", static_cast<unsigned long>(id), event->u.class_load.statics[i].field_name,
                event->u.class_load.statics[i].field_signature);
    }
    for (jint i = 0; i < event->u.class_load.num_instance_fields; i++) {
        logLine("FIELD|%lu|%s|%s", static_cast<unsigned long>(id), event->u.class_load.instances[i].field_name,
                event->u.class_load.instances[i].field_signature);
    }
}

// Handles every event except the dumps, which notifyWithDumps takes first. The lock is taken
// inside each case rather than once at the top, because the two class load handlers lock s_lock
// themselves.
void notifyEvent(JVMPI_Event* event) {
    // Checked before the quiet filter, so the count is kept in quiet mode as well. The shutdown
    // event itself is not counted, since the flag is set only while it is handled.
    if (s_shutDown.load()) {
        s_afterShutDown++;
    }
    jint type = event->event_type & ~JVMPI_REQUESTED_EVENT;
    // Shutdown passes the filter, because otherwise s_shutDown would never be set in quiet mode.
    if (s_quiet && type != JVMPI_EVENT_JVM_SHUT_DOWN) {
        if (type >= 0 && type < 64) {
            // Relaxed order is enough, as only the total matters, and it spares the measured path
            // the lock.
            s_eventCounts[type].fetch_add(1, std::memory_order_relaxed);
        }
        return;
    }
    switch (type) {
    case JVMPI_EVENT_CLASS_LOAD:
        onClassLoad(event);
        break;
    case JVMPI_EVENT_CLASS_UNLOAD: {
        std::lock_guard<std::mutex> guard(s_lock);
        uintptr_t id = idOf(event->u.class_unload.class_id);
        auto known = s_classIds.find(s_classNames[id]);
        // The name is dropped only if it still belongs to this id. If A was loaded as 5 and then
        // as 9, unloading 5 keeps A -> 9, and only unloading 9 removes it.
        if (known != s_classIds.end() && known->second == id) {
            s_classIds.erase(known);
        }
        logLine("CLASS_UNLOAD|%lu|%s|%p", static_cast<unsigned long>(id), s_classNames[id].c_str(),
                static_cast<void*>(event->env_id));
        break;
    }
    case JVMPI_EVENT_CLASS_LOAD_HOOK:
        onClassLoadHook(event);
        break;
    case JVMPI_EVENT_THREAD_START: {
        std::lock_guard<std::mutex> guard(s_lock);
        // The parent name can be null, which must not be passed to %s.
        const char* parent = event->u.thread_start.parent_name;
        // A later thread of the same name replaces this entry; THREAD_END leaves it in place.
        s_threadEnvs[event->u.thread_start.thread_name] = event->u.thread_start.thread_env_id;
        logLine("THREAD_START|%s|%s|%s|%p|%p|%lu", event->u.thread_start.thread_name, event->u.thread_start.group_name,
                parent != nullptr ? parent : "(null)", static_cast<void*>(event->env_id),
                static_cast<void*>(event->u.thread_start.thread_env_id),
                static_cast<unsigned long>(idOf(event->u.thread_start.thread_id)));
        break;
    }
    case JVMPI_EVENT_THREAD_END: {
        std::lock_guard<std::mutex> guard(s_lock);
        logLine("THREAD_END|%p", static_cast<void*>(event->env_id));
        break;
    }
    case JVMPI_EVENT_OBJECT_ALLOC: {
        std::lock_guard<std::mutex> guard(s_lock);
        s_allocs++;
        if (event->u.obj_alloc.is_array != JVMPI_NORMAL_OBJECT) {
            s_arrayAllocs++;
        }
        uintptr_t object = idOf(event->u.obj_alloc.obj_id);
        // An id has to be at least 2 and fit in 32 bits: 1 and 0x100000000 are logged, 2 and
        // 0xFFFFFFFF pass.
        if (object < 2 || object > 0xFFFFFFFFu) {
            logLine("BAD_OBJECT_ID|%lu", static_cast<unsigned long>(object));
        }
        // Must come before the insert below, or every watched allocation would find its own id and
        // report it as in use.
        if (s_watchedLive.count(object) != 0) {
            logLine("ID_IN_USE|%lu", static_cast<unsigned long>(object));  // given out while its object lives
        }
        // Any new object counts here, watched or not. The erase makes each freed id count once,
        // until a watched object with that id is freed again.
        if (s_watchedFreed.erase(object) != 0) {
            s_reused++;
        }
        // The test for zero keeps allocations from being matched before the watched class is
        // known.
        if (s_watchedClass != 0 && idOf(event->u.obj_alloc.class_id) == s_watchedClass) {
            s_watchedAllocs++;
            s_watchedLive.insert(object);
            // Only the first watched allocation is written out, as a sample of its kind, size and
            // thread; the others are just counted.
            if (s_watchedAllocs == 1) {
                logLine("WATCHED_ALLOC|%d|%d|%p", event->u.obj_alloc.is_array, event->u.obj_alloc.size,
                        static_cast<void*>(event->env_id));
            }
        }
        break;
    }
    case JVMPI_EVENT_OBJECT_FREE: {
        std::lock_guard<std::mutex> guard(s_lock);
        // The erase succeeds only for ids in the live set, so frees of other objects are ignored.
        if (s_watchedLive.erase(idOf(event->u.obj_free.obj_id)) != 0) {
            s_watchedFrees++;
            s_watchedFreed.insert(idOf(event->u.obj_free.obj_id));
        }
        break;
    }
    case JVMPI_EVENT_GC_START:
    case JVMPI_EVENT_GC_FINISH: {
        std::lock_guard<std::mutex> guard(s_lock);
        (type == JVMPI_EVENT_GC_START ? s_gcStarts : s_gcFinishes)++;
        if (event->env_id != nullptr) {
            s_gcWithEnv++;
        }
        break;
    }
    case JVMPI_EVENT_MONITOR_CONTENDED_ENTER:
    case JVMPI_EVENT_MONITOR_CONTENDED_ENTERED:
    case JVMPI_EVENT_MONITOR_WAITED: {
        std::lock_guard<std::mutex> guard(s_lock);
        logLine("%s|%p|%lu", type == JVMPI_EVENT_MONITOR_CONTENDED_ENTER     ? "MONITOR_CONTENDED_ENTER"
                             : type == JVMPI_EVENT_MONITOR_CONTENDED_ENTERED ? "MONITOR_CONTENDED_ENTERED"
                                                                             : "MONITOR_WAITED",
                static_cast<void*>(event->env_id), static_cast<unsigned long>(idOf(event->u.monitor.object)));
        break;
    }
    // Kept apart from the three monitor events above because its data is in another union member,
    // which also holds the timeout.
    case JVMPI_EVENT_MONITOR_WAIT: {
        std::lock_guard<std::mutex> guard(s_lock);
        logLine("MONITOR_WAIT|%p|%lu|%lld", static_cast<void*>(event->env_id),
                static_cast<unsigned long>(idOf(event->u.monitor_wait.object)),
                static_cast<long long>(event->u.monitor_wait.timeout));
        break;
    }
    case JVMPI_EVENT_METHOD_ENTRY:
    case JVMPI_EVENT_METHOD_EXIT: {
        std::lock_guard<std::mutex> guard(s_lock);
        (type == JVMPI_EVENT_METHOD_ENTRY ? s_methodEntries : s_methodExits)++;
        break;
    }
    case JVMPI_EVENT_JVM_INIT_DONE: {
        std::lock_guard<std::mutex> guard(s_lock);
        logLine("JVM_INIT_DONE|%p", static_cast<void*>(event->env_id));
        break;
    }
    case JVMPI_EVENT_JVM_SHUT_DOWN: {
        std::lock_guard<std::mutex> guard(s_lock);
        logLine("JVM_SHUT_DOWN|%p", static_cast<void*>(event->env_id));
        // Set after the line is written; events that reach notifyEvent from now on add to
        // s_afterShutDown.
        s_shutDown.store(true);
        break;
    }
    // Types that are enabled but have no case above, such as OBJECT_MOVE and the raw monitor
    // events, end up here if they ever arrive. The raw type is logged, with the requested flag if
    // it is set.
    default: {
        std::lock_guard<std::mutex> guard(s_lock);
        logLine("UNEXPECTED|%d", event->event_type);
        break;
    }
    }
}

// ---------------------------------------------------------------------------------------
// Checkpoint actions

JNIEnv* threadEnv(const std::string& name) {
    // The lock ends with this function, so callers use the result in JVMPI calls without holding
    // it. A name that was never seen gives null.
    std::lock_guard<std::mutex> guard(s_lock);
    auto found = s_threadEnvs.find(name);
    return found == s_threadEnvs.end() ? nullptr : found->second;
}

// Writes one line per frame and then a closing line with the frame count, such as
// TRACE|0|p.A.run|12 followed by TRACE_END|1.
void logTrace(const char* label, JNIEnv* env) {
    JVMPI_CallFrame frames[32];
    JVMPI_CallTrace trace{env, 0, frames};
    // Called before s_lock is taken, so the layer is not entered with the lock held. At most 32
    // frames are returned.
    s_jvmpi->GetCallTrace(&trace, 32);
    std::lock_guard<std::mutex> guard(s_lock);
    for (jint i = 0; i < trace.num_frames; i++) {
        // A method whose class load event was not recorded shows as "?".
        auto name = s_methodNames.find(frames[i].method_id);
        logLine("%s|%d|%s|%d", label, i, name == s_methodNames.end() ? "?" : name->second.c_str(), frames[i].lineno);
    }
    // A count of zero or less skips the loop but is still written here.
    logLine("%s_END|%d", label, trace.num_frames);
}

bool writeFile(const std::string& path, const char* begin, const char* end) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    size_t length = static_cast<size_t>(end - begin);
    bool ok = fwrite(begin, 1, length, file) == length;
    // fclose stands first so that the file is closed even after a short write; its own result
    // counts too, because buffered bytes may fail only then.
    return fclose(file) == 0 && ok;
}

// The file the next requested dump goes to, and what arrived.
std::string s_dumpPath;
// Checkpoints compare this before and after a request to log how many dump events arrived by the
// time the call returned.
long s_dumpEvents = 0;

// The function installed as NotifyEvent. It writes dump events to s_dumpPath and passes everything
// else to notifyEvent, so dumps bypass both the quiet filter and the count of events after
// shutdown.
void notifyWithDumps(JVMPI_Event* event) {
    jint type = event->event_type & ~JVMPI_REQUESTED_EVENT;
    bool requested = (event->event_type & JVMPI_REQUESTED_EVENT) != 0;
    if (type == JVMPI_EVENT_HEAP_DUMP) {
        s_dumpEvents++;
        writeFile(s_dumpPath, event->u.heap_dump.begin, event->u.heap_dump.end);
        logLine("HEAP_DUMP|%ld|%d|%d", static_cast<long>(event->u.heap_dump.end - event->u.heap_dump.begin),
                event->u.heap_dump.dump_level, requested ? 1 : 0);
    } else if (type == JVMPI_EVENT_OBJECT_DUMP) {
        s_dumpEvents++;
        writeFile(s_dumpPath, event->u.object_dump.data, event->u.object_dump.data + event->u.object_dump.data_len);
        logLine("OBJECT_DUMP|%d|%d", event->u.object_dump.data_len, requested ? 1 : 0);
    } else if (type == JVMPI_EVENT_MONITOR_DUMP) {
        s_dumpEvents++;
        writeFile(s_dumpPath, event->u.monitor_dump.begin, event->u.monitor_dump.end);
        logLine("MONITOR_DUMP|%ld|%d", static_cast<long>(event->u.monitor_dump.end - event->u.monitor_dump.begin),
                requested ? 1 : 0);
    } else {
        notifyEvent(event);
    }
}

// Runs on the thread made by CreateSystemThread and logs the priority and daemon state that Java
// sees. It counts on the thread being attached to the VM already, since GetEnv gives no JNIEnv
// otherwise.
void systemThreadBody(void*) {
    JNIEnv* jni = nullptr;
    s_vm->GetEnv(reinterpret_cast<void**>(&jni), JNI_VERSION_1_6);
    jclass threadClass = jni->FindClass("java/lang/Thread");
    jobject self = jni->CallStaticObjectMethod(threadClass, jni->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;"));
    // JNI calls like these must not be made with an exception pending, so each is checked first;
    // after a failure the log shows priority -1 or daemon 0.
    jint priority = jni->ExceptionCheck() ? -1 : jni->CallIntMethod(self, jni->GetMethodID(threadClass, "getPriority", "()I"));
    jboolean daemon = jni->ExceptionCheck() ? JNI_FALSE : jni->CallBooleanMethod(self, jni->GetMethodID(threadClass, "isDaemon", "()Z"));
    jni->ExceptionClear();
    {
        std::lock_guard<std::mutex> guard(s_lock);
        logLine("SYSTEM_THREAD_RUNS|%p|%d|%d", static_cast<void*>(jni), priority, daemon ? 1 : 0);
    }
    // Set after the line is written and flushed, so a program that sees 1 from systhreadDone can
    // count on finding that line in the log.
    s_systemThreadDone.store(1);
}

// Calls the interface with arguments that fit no thread, class, method or event, and logs each raw
// result as an ERR line. Nothing is judged here; the log only shows what came back.
void checkErrors(JNIEnv* jni) {
    JNIEnv* bogus = reinterpret_cast<JNIEnv*>(0x10);
    JVMPI_CallFrame frames[4];
    // The count starts at 99 so that the log shows whether GetCallTrace wrote to it: 99 means it
    // was left untouched.
    JVMPI_CallTrace trace{bogus, 99, frames};
    s_jvmpi->GetCallTrace(&trace, 4);
    // Created but never entered, so the exit and the wait below are both made by a thread that
    // does not own it.
    JVMPI_RawMonitor monitor = s_jvmpi->RawMonitorCreate(const_cast<char*>("_test_unowned"));
    // The entries of a braced list are evaluated in order, so the calls run from top to bottom,
    // and DisableGC is followed by its matching EnableGC. All of them finish before s_lock is
    // taken for logging.
    struct {
        const char* name;
        long value;
    } results[] = {
        {"GetThreadStatus", s_jvmpi->GetThreadStatus(bogus)},
        {"SuspendThread", s_jvmpi->SuspendThread(bogus)},
        {"SuspendSelf", s_jvmpi->SuspendThread(jni)},
        {"ResumeThread", s_jvmpi->ResumeThread(bogus)},
        {"ThreadHasRun", s_jvmpi->ThreadHasRun(bogus)},
        {"SetThreadLocalStorage", s_jvmpi->SetThreadLocalStorage(bogus, &trace)},
        {"GetThreadLocalStorage", s_jvmpi->GetThreadLocalStorage(bogus) != nullptr},
        {"GetCallTrace", trace.num_frames},
        {"RawMonitorExit", s_jvmpi->RawMonitorExit(monitor)},
        {"RawMonitorWait", s_jvmpi->RawMonitorWait(monitor, 10)},
        {"RequestClassLoad", s_jvmpi->RequestEvent(JVMPI_EVENT_CLASS_LOAD, reinterpret_cast<void*>(0x7ffffff0))},
        {"RequestUnknown", s_jvmpi->RequestEvent(99, nullptr)},
        {"EnableEntry2", s_jvmpi->EnableEvent(JVMPI_EVENT_METHOD_ENTRY2, nullptr)},
        {"EnableUnknown", s_jvmpi->EnableEvent(99, nullptr)},
        {"EnableHeapDump", s_jvmpi->EnableEvent(JVMPI_EVENT_HEAP_DUMP, nullptr)},
        {"GetMethodClass", s_jvmpi->GetMethodClass(nullptr) != nullptr},
        {"CreateSystemThread", s_jvmpi->CreateSystemThread(nullptr, 5, systemThreadBody)},
        {"DisableGC", s_jvmpi->DisableGC()},
        {"EnableGC", s_jvmpi->EnableGC()},
    };
    std::lock_guard<std::mutex> guard(s_lock);
    for (const auto& result : results) {
        logLine("ERR|%s|%ld", result.name, result.value);
    }
}

// Checks re-entry, exclusion and waiting on one raw monitor, and logs all results in a single RAW
// line once both other threads are done.
void checkRawMonitors() {
    JVMPI_RawMonitor monitor = s_jvmpi->RawMonitorCreate(const_cast<char*>("_test_monitor"));
    jint first = s_jvmpi->RawMonitorEnter(monitor);
    jint again = s_jvmpi->RawMonitorEnter(monitor);
    // Other threads must not get in while this one holds it twice, nor while it holds it
    // once. Each contender is shown kept out once it sleeps in the kernel without having
    // got in; the wait for that ends at once when it does get in.
    std::atomic<int> othersGotIn{0};
    std::atomic<pid_t> tids[2] = {{0}, {0}};
    std::thread others[2];
    auto contend = [&](int which) {
        // The index is captured by value, because the parameter is gone when contend returns while
        // the thread may still be running.
        others[which] = std::thread([&, which] {
            tids[which] = KernelThread::current().getTid();
            s_jvmpi->RawMonitorEnter(monitor);
            othersGotIn++;
            s_jvmpi->RawMonitorExit(monitor);
        });
        pid_t tid;
        bool settled = HangBound::waitUntil(
            [&] { return othersGotIn > 0 || ((tid = tids[which]) != 0 && KernelThread(tid).isAsleep()); });
        // 1 means the thread was seen asleep and nobody had got in; 0 means that someone got in or
        // the bound ran out.
        return settled && othersGotIn == 0 ? 1 : 0;
    };
    int blockedWhileHeld = contend(0);
    jint exit1 = s_jvmpi->RawMonitorExit(monitor);
    int blockedWhileHeldOnce = contend(1);
    auto start = std::chrono::steady_clock::now();
    jint wait = s_jvmpi->RawMonitorWait(monitor, 100);  // lets the other threads in
    long waited = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // The first exit gives up the hold that the wait restored; the second is made without owning
    // the monitor.
    jint exit2 = s_jvmpi->RawMonitorExit(monitor);
    jint exit3 = s_jvmpi->RawMonitorExit(monitor);
    for (std::thread& other : others) {
        // Joined before the line is logged, so othersGotIn is final; 2 means that both got in.
        other.join();
    }
    std::lock_guard<std::mutex> guard(s_lock);
    // The last field holds the upper half of the 64-bit handle, which is 0 when the handle fits in
    // 32 bits.
    logLine("RAW|%d|%d|%d|%d|%d|%d|%ld|%d|%d|%d|%lu", first, again, blockedWhileHeld, exit1, blockedWhileHeldOnce, wait,
            waited, othersGotIn.load(), exit2, exit3,
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(monitor) >> 32));
}

// Whether the thread of that name is listed by JVMTI among the threads entering the monitor
// (waiting false) or in its wait set (waiting true). The VM changes a thread's state before
// it puts the thread in either list, so a program that must know a thread is there asks this.
bool listedAt(JNIEnv* jni, jobject monitor, const std::string& threadName, bool waiting) {
    jvmtiMonitorUsage usage;
    memset(&usage, 0, sizeof(usage));
    // A missing JVMTI environment or a failed query looks the same to the caller as a thread that
    // is not listed.
    if (s_jvmti == nullptr || s_jvmti->GetObjectMonitorUsage(monitor, &usage) != JVMTI_ERROR_NONE) {
        return false;
    }
    auto named = [&](jthread thread) {
        jvmtiThreadInfo info;
        memset(&info, 0, sizeof(info));
        bool same = s_jvmti->GetThreadInfo(thread, &info) == JVMTI_ERROR_NONE && info.name != nullptr &&
                    threadName == info.name;
        // JVMTI allocates the name and returns local references. Both are released on each call,
        // so that a program asking again and again does not pile them up.
        s_jvmti->Deallocate(reinterpret_cast<unsigned char*>(info.name));
        jni->DeleteLocalRef(info.thread_group);
        jni->DeleteLocalRef(info.context_class_loader);
        return same;
    };
    bool inWaitSet = false;
    for (jint i = 0; i < usage.notify_waiter_count; i++) {
        inWaitSet = named(usage.notify_waiters[i]) || inWaitSet;
    }
    // The VM counts the threads in the wait set among the waiters as well.
    bool inWaiters = false;
    for (jint i = 0; i < usage.waiter_count; i++) {
        inWaiters = named(usage.waiters[i]) || inWaiters;
        jni->DeleteLocalRef(usage.waiters[i]);
    }
    for (jint i = 0; i < usage.notify_waiter_count; i++) {
        jni->DeleteLocalRef(usage.notify_waiters[i]);
    }
    jni->DeleteLocalRef(usage.owner);
    s_jvmti->Deallocate(reinterpret_cast<unsigned char*>(usage.waiters));
    s_jvmti->Deallocate(reinterpret_cast<unsigned char*>(usage.notify_waiters));
    // With waiters {A, B} and wait set {B}, A is entering and B is waiting; the second test keeps
    // B from being reported as entering.
    return waiting ? inWaitSet : inWaiters && !inWaitSet;
}

// Runs the action named by what on the calling Java thread, whose environment is jni. The meaning
// of text depends on the action: a thread name, class name, file path or label. Branches without a
// return of their own give 0 to Java.
jlong checkpoint(JNIEnv* jni, const std::string& what, const std::string& text, jobject object) {
    if (what == "trace") {
        logTrace("TRACE", jni);
    } else if (what == "traceOf") {
        logTrace("TRACE_OF", threadEnv(text));
    } else if (what == "status") {
        jint status = s_jvmpi->GetThreadStatus(threadEnv(text));
        std::lock_guard<std::mutex> guard(s_lock);
        logLine("STATUS|%s|%d", text.c_str(), status);
        return status;
    } else if (what == "threadKnown") {
        return threadEnv(text) != nullptr ? 1 : 0;
    } else if (what == "monitorEntering" || what == "monitorWaiting") {
        return listedAt(jni, object, text, what == "monitorWaiting") ? 1 : 0;
    } else if (what == "suspend") {
        return s_jvmpi->SuspendThread(threadEnv(text));
    } else if (what == "resume") {
        return s_jvmpi->ResumeThread(threadEnv(text));
    } else if (what == "hasRun") {
        return s_jvmpi->ThreadHasRun(threadEnv(text));
    } else if (what == "env") {
        std::lock_guard<std::mutex> guard(s_lock);
        logLine("ENV|%s|%p", text.c_str(), static_cast<void*>(jni));
    } else if (what == "counts") {
        std::lock_guard<std::mutex> guard(s_lock);
        // The label in text tells several COUNTS lines apart. The number of watched frees is also
        // returned, so a program can poll for it without reading the log.
        logLine("COUNTS|%s|%ld|%ld|%ld|%ld|%ld|%ld|%ld|%ld|%ld|%ld", text.c_str(), s_watchedAllocs, s_watchedFrees, s_allocs,
                s_arrayAllocs, s_gcStarts, s_gcFinishes, s_gcWithEnv, s_methodEntries, s_methodExits, s_reused);
        return s_watchedFrees;
    } else if (what == "events") {
        int type = atoi(text.c_str());
        // Only quiet mode fills these counters; a type outside 0 to 63 gives -1.
        return type >= 0 && type < 64 ? s_eventCounts[type].load() : -1;
    } else if (what == "pendingFrees") {
        std::lock_guard<std::mutex> guard(s_lock);
        return static_cast<jlong>(s_watchedLive.size());
    } else if (what == "unloaded") {
        std::lock_guard<std::mutex> guard(s_lock);
        // A name that was never loaded also gives 1.
        return s_classIds.count(text) ? 0 : 1;  // CLASS_UNLOAD forgets the name
    } else if (what == "requestclass") {
        // The id is copied under the lock and the lock released before the request, because the
        // answer goes through onClassLoad, which locks s_lock. An unknown name gives id 0.
        uintptr_t id;
        {
            std::lock_guard<std::mutex> guard(s_lock);
            id = s_classIds[text];
        }
        return s_jvmpi->RequestEvent(JVMPI_EVENT_CLASS_LOAD, reinterpret_cast<void*>(id));
    } else if (what == "methodclass") {
        jmethodID method = nullptr;
        uintptr_t expected = 0;
        {
            std::lock_guard<std::mutex> guard(s_lock);
            expected = s_classIds[text];
            for (const auto& entry : s_methodNames) {
                // The dot is part of the prefix, so p.A matches p.A.run but not p.AB.run. Any
                // method of the class will do, since only its class is asked for.
                if (entry.second.rfind(text + ".", 0) == 0) {
                    method = entry.first;
                }
            }
        }
        uintptr_t id = idOf(s_jvmpi->GetMethodClass(method));
        std::lock_guard<std::mutex> guard(s_lock);
        logLine("METHOD_CLASS|%s|%lu|%lu", text.c_str(), static_cast<unsigned long>(id), static_cast<unsigned long>(expected));
    } else if (what == "systhread") {
        return s_jvmpi->CreateSystemThread(const_cast<char*>("_velkor_test_system"), 7, systemThreadBody);
    } else if (what == "systhreadDone") {
        return s_systemThreadDone.load();
    } else if (what == "tls") {
        // Static, so the stored pointer stays valid after this checkpoint returns.
        static int mine = 0;
        jint set = s_jvmpi->SetThreadLocalStorage(jni, &mine);
        void* got = s_jvmpi->GetThreadLocalStorage(jni);
        void* other = s_jvmpi->GetThreadLocalStorage(threadEnv(text));
        std::lock_guard<std::mutex> guard(s_lock);
        // Logs the result of the store, whether the same pointer came back, and whether the thread
        // named in text still has none.
        logLine("TLS|%d|%d|%d", set, got == &mine, other == nullptr);
    } else if (what == "cputime") {
        // Spins until the thread's CPU clock says 20 ms; the bound only stops a clock that
        // never moves.
        jlong before = s_jvmpi->GetCurrentThreadCpuTime();
        jlong after = before;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HangBound::ms());
        // Volatile keeps the compiler from removing the loop, which exists only to use CPU time.
        volatile unsigned long spin = 0;
        while (after - before < 20 * 1000 * 1000L && std::chrono::steady_clock::now() < deadline) {
            for (int i = 0; i < 100000; i++) {
                spin = spin + 1;
            }
            after = s_jvmpi->GetCurrentThreadCpuTime();
        }
        std::lock_guard<std::mutex> guard(s_lock);
        logLine("CPU|%lld|%lld", static_cast<long long>(before), static_cast<long long>(after));
    } else if (what == "rawmonitor") {
        checkRawMonitors();
    } else if (what == "rungc") {
        long starts;
        {
            std::lock_guard<std::mutex> guard(s_lock);
            // The count is taken first and the lock released, so that GC events arriving during
            // RunGC can be counted; the log line then shows the increase.
            starts = s_gcStarts;
        }
        jint result = s_jvmpi->RunGC();
        std::lock_guard<std::mutex> guard(s_lock);
        logLine("RUNGC|%d|%ld", result, s_gcStarts - starts);
    } else if (what == "errors") {
        checkErrors(jni);
    } else if (what == "global") {
        jni->NewGlobalRef(object);  // kept for the life of the VM: a JNI global root
    } else if (what == "heapdump" || what == "monitordump") {
        long before = s_dumpEvents;
        // Set before the request, because notifyWithDumps opens this path when the dump event
        // arrives.
        s_dumpPath = text;
        jint result = s_jvmpi->RequestEvent(what == "heapdump" ? JVMPI_EVENT_HEAP_DUMP : JVMPI_EVENT_MONITOR_DUMP, nullptr);
        std::lock_guard<std::mutex> guard(s_lock);
        logLine("REQUEST|%s|%d|%ld", what.c_str(), result, s_dumpEvents - before);
    } else if (what == "objectdump") {
        // The text holds a class name and a file path: in "p.Node|out.bin" the bar is at 6, so the
        // class is p.Node and the path is out.bin.
        size_t bar = text.find('|');
        uintptr_t id;
        {
            std::lock_guard<std::mutex> guard(s_lock);
            id = s_classIds[text.substr(0, bar)];
        }
        long before = s_dumpEvents;
        s_dumpPath = text.substr(bar + 1);
        jint result = s_jvmpi->RequestEvent(JVMPI_EVENT_OBJECT_DUMP, reinterpret_cast<void*>(id));
        // An id that was not taken from any class event. The event count logged below covers both
        // requests, so it also shows whether this one delivered a dump.
        jint notClass = s_jvmpi->RequestEvent(JVMPI_EVENT_OBJECT_DUMP, reinterpret_cast<void*>(0x7ffffff0));
        std::lock_guard<std::mutex> guard(s_lock);
        logLine("REQUEST|objectdump|%d|%ld|%d", result, s_dumpEvents - before, notClass);
    } else {
        std::lock_guard<std::mutex> guard(s_lock);
        logLine("UNKNOWN_CHECKPOINT|%s", what.c_str());
    }
    return 0;
}

// A refused event is logged and loading goes on. It takes no lock, being called only from
// Agent_OnLoad.
void enable(jint type) {
    jint result = s_jvmpi->EnableEvent(type, nullptr);
    if (result != JVMPI_SUCCESS) {
        logLine("ENABLE_FAILED|%d|%d", type, result);
    }
}

}  // namespace

extern "C" JNIEXPORT jlong JNICALL Java_jvmpitest_Agent_checkpoint(JNIEnv* jni, jclass, jstring what, jstring text,
                                                                    jobject object) {
    const char* whatChars = jni->GetStringUTFChars(what, nullptr);
    const char* textChars = text != nullptr ? jni->GetStringUTFChars(text, nullptr) : nullptr;
    // Both strings are copied and released before the action runs, so the many return paths of
    // checkpoint have nothing to release. A null text becomes an empty string, whereas what must
    // not be null.
    std::string whatString = whatChars;
    std::string textString = textChars != nullptr ? textChars : "";
    jni->ReleaseStringUTFChars(what, whatChars);
    if (textChars != nullptr) {
        jni->ReleaseStringUTFChars(text, textChars);
    }
    return checkpoint(jni, whatString, textString, object);
}

// The VM calls this at startup, and any result other than JNI_OK stops the VM. The order matters:
// options, log, interface, NotifyEvent, and only then the events.
extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char* options, void*) {
    std::string all = options != nullptr ? options : "";
    std::set<std::string> flags;
    std::string logPath;
    size_t start = 0;
    // Splits at commas: in "log=/tmp/a,alloc" the first option is characters 0 to 9, start moves
    // to 11, and the missing second comma ends the loop. Empty options are skipped.
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        std::string option = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // A search that may start only at position 0, so this tests for a prefix.
        if (option.rfind("log=", 0) == 0) {
            logPath = option.substr(4);
        } else if (option == "quiet") {
            s_quiet = true;
        } else if (option.rfind("watch=", 0) == 0) {
            s_watchName = option.substr(6);
        } else if (!option.empty()) {
            flags.insert(option);
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    s_vm = vm;
    s_log = fopen(logPath.c_str(), "w");
    if (s_log == nullptr) {
        return JNI_ERR;
    }
    // The assignment makes the compiler check that the function really has the published type.
    JvmpiGetEnvFunction getEnv = velkorJvmpiGetEnv;
    jint created = getEnv(vm, reinterpret_cast<void**>(&s_jvmpi), JVMPI_VERSION_1);
    JVMPI_Interface* again = nullptr;
    // A second request should give the same table, and another version is tried as well. Both
    // results are only logged; the first call alone decides whether loading succeeds.
    jint second = getEnv(vm, reinterpret_cast<void**>(&again), JVMPI_VERSION_1);
    void* other = nullptr;
    jint otherVersion = getEnv(vm, &other, 0x20010000);
    logLine("ONLOAD|%d|%d|%d|%d", created, second, again == s_jvmpi, otherVersion);
    if (created != JNI_OK) {
        return JNI_ERR;
    }
    if (vm->GetEnv(reinterpret_cast<void**>(&s_jvmti), JVMTI_VERSION_1_2) == JNI_OK) {
        jvmtiCapabilities capabilities;
        memset(&capabilities, 0, sizeof(capabilities));
        // GetObjectMonitorUsage needs this capability. Without it the pointer is cleared, and the
        // agent still loads.
        capabilities.can_get_monitor_info = 1;
        if (s_jvmti->AddCapabilities(&capabilities) != JVMTI_ERROR_NONE) {
            s_jvmti = nullptr;
        }
    }
    // Installed before the first event is enabled, so that no event can arrive without a handler.
    s_jvmpi->NotifyEvent = notifyWithDumps;
    const jint always[] = {JVMPI_EVENT_CLASS_LOAD,    JVMPI_EVENT_CLASS_UNLOAD,     JVMPI_EVENT_THREAD_START,
                           JVMPI_EVENT_THREAD_END,    JVMPI_EVENT_JVM_INIT_DONE,    JVMPI_EVENT_JVM_SHUT_DOWN,
                           JVMPI_EVENT_GC_START,      JVMPI_EVENT_GC_FINISH,        JVMPI_EVENT_OBJECT_MOVE,
                           JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER, JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED};
    for (jint type : always) {
        enable(type);
    }
    // Enabled as a pair, because the live and freed sets are right only if both allocations and
    // frees are seen.
    if (flags.count("alloc")) {
        enable(JVMPI_EVENT_OBJECT_ALLOC);
        enable(JVMPI_EVENT_OBJECT_FREE);
    }
    if (flags.count("monitors")) {
        enable(JVMPI_EVENT_MONITOR_CONTENDED_ENTER);
        enable(JVMPI_EVENT_MONITOR_CONTENDED_ENTERED);
        enable(JVMPI_EVENT_MONITOR_WAIT);
        enable(JVMPI_EVENT_MONITOR_WAITED);
    }
    if (flags.count("hook")) {
        enable(JVMPI_EVENT_CLASS_LOAD_HOOK);
    }
    if (flags.count("methods")) {
        enable(JVMPI_EVENT_METHOD_ENTRY);
        enable(JVMPI_EVENT_METHOD_EXIT);
    }
    return JNI_OK;
}

extern "C" JNIEXPORT void JNICALL Agent_OnUnload(JavaVM*) {
    // The log is null if opening it failed. The number written shows how many events came after
    // shutdown.
    if (s_log != nullptr) {
        logLine("UNLOAD|%ld", s_afterShutDown.load());
    }
}
