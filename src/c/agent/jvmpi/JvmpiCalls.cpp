/*
 * Implements the calls of the JVMPI interface table on top of JVMTI. Most calls fetch the layer,
 * turn the JNIEnv or object id they are given into a ThreadRecord or ClassRecord, make a JVMTI or
 * JNI call with it and translate the outcome into a JVMPI code. No state is kept here: it lives in
 * the layer, its registries and the thread records, and missing layers, threads or classes are
 * answered with a failure value. Dump requests go on to HeapDumper and MonitorDumper, and raw
 * monitors to RawMonitor.
 */
#include "JvmpiCalls.h"

#include "CallTraces.h"
#include "ClassRegistry.h"
#include "HeapDumper.h"
#include "JvmpiEventTable.h"
#include "JvmtiLayer.h"
#include "LocalFrame.h"
#include "MonitorDumper.h"
#include "ObjectIds.h"
#include "RawMonitor.h"
#include "ThreadRegistry.h"

#include <jvmti.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

const jint LOCAL_FRAME = 16;

// May be null, which is why the calls below test it before use.
JvmtiLayer* layer() {
    return JvmtiLayer::get();
}

jint result(jvmtiError error) {
    return error == JVMTI_ERROR_NONE ? JVMPI_SUCCESS : JVMPI_FAIL;
}

// The body of a system thread as JVMTI runs it.
struct SystemThreadStart {
    void (*body)(void*);
};

// Frees the start block before running the body, because the body may run as long as the VM does.
// The body's own argument is null.
void JNICALL runSystemThread(jvmtiEnv*, JNIEnv*, void* argument) {
    SystemThreadStart* start = static_cast<SystemThreadStart*>(argument);
    void (*body)(void*) = start->body;
    delete start;
    body(nullptr);
}

}  // namespace

void JvmpiCalls::fillInterface(JVMPI_Interface* table) {
    // Entries that the macro does not assign stay null.
    memset(table, 0, sizeof(*table));
    table->version = JVMPI_VERSION_1;
    VELKOR_JVMPI_OPERATIONS(VELKOR_JVMPI_ASSIGN)
}

// ---------------------------------------------------------------------------------------
// Events

jint JvmpiCalls::enableEvent(jint type, void*) {
    return layer() != nullptr ? layer()->setEnabled(type, true) : JVMPI_FAIL;
}

jint JvmpiCalls::disableEvent(jint type, void*) {
    return layer() != nullptr ? layer()->setEnabled(type, false) : JVMPI_FAIL;
}

jint JvmpiCalls::requestEvent(jint type, void* arg) {
    if (layer() == nullptr || layer()->isDead()) {
        return JVMPI_FAIL;
    }
    JNIEnv* jni = layer()->getCurrentJni();
    if (jni == nullptr) {
        return JVMPI_NOT_AVAILABLE;  // requests need a Java thread
    }
    switch (type) {
    case JVMPI_EVENT_CLASS_LOAD:
        return requestClassLoad(arg);
    case JVMPI_EVENT_HEAP_DUMP:
        // A heap dump takes no argument; a request with one is turned down instead of having it
        // ignored.
        return arg == nullptr ? layer()->getHeapDumper().dumpHeap(jni) : JVMPI_NOT_AVAILABLE;
    case JVMPI_EVENT_OBJECT_DUMP: {
        // The id has to be that of a registered class: dumpClass answers JVMPI_NOT_AVAILABLE for
        // others, as is done here for id 0.
        uint32_t id = ObjectIds::fromObjectID(static_cast<jobjectID>(arg));
        return id != 0 ? layer()->getHeapDumper().dumpClass(jni, id) : JVMPI_NOT_AVAILABLE;
    }
    case JVMPI_EVENT_MONITOR_DUMP:
        return layer()->getMonitorDumper().dump(jni);
    default:
        return JVMPI_NOT_AVAILABLE;
    }
}

jint JvmpiCalls::requestClassLoad(void* arg) {
    std::shared_ptr<ClassRecord> record = layer()->getClasses().find(ObjectIds::fromObjectID(static_cast<jobjectID>(arg)));
    JNIEnv* jni = layer()->getCurrentJni();
    if (!record || jni == nullptr) {
        return JVMPI_NOT_AVAILABLE;
    }
    LocalFrame frame(jni, LOCAL_FRAME);
    // A strong reference, so that the class cannot be unloaded while it is reported.
    jclass klass = static_cast<jclass>(jni->NewLocalRef(record->klass));
    if (klass == nullptr) {
        return JVMPI_NOT_AVAILABLE;  // unloaded
    }
    return layer()->reportClass(jni, klass, jni, true) ? JVMPI_SUCCESS : JVMPI_FAIL;
}

// ---------------------------------------------------------------------------------------
// Threads

void JvmpiCalls::getCallTrace(JVMPI_CallTrace* trace, jint depth) {
    if (trace == nullptr) {
        return;
    }
    // Set first, so that each early return leaves an empty trace and not the caller's old count.
    trace->num_frames = 0;
    if (layer() == nullptr || trace->env_id == nullptr) {
        return;
    }
    ThreadRecord* current = ThreadRegistry::getCurrent();
    // The calling thread is recognised by its record or, when that does not match, by its JNIEnv.
    // It is passed on as null, JVMTI's way of naming the current thread, and needs no lookup.
    if ((current != nullptr && current->env == trace->env_id) || layer()->getCurrentJni() == trace->env_id) {
        layer()->getTraces().fill(nullptr, trace, depth);
        return;
    }
    std::shared_ptr<ThreadRecord> record = layer()->findThread(trace->env_id);
    if (record) {
        layer()->getTraces().fill(record->thread, trace, depth);
    }
}

jint JvmpiCalls::suspendThread(JNIEnv* env) {
    if (layer() == nullptr || env == nullptr || env == layer()->getCurrentJni()) {
        return JVMPI_FAIL;  // suspending oneself would never return
    }
    // The shared pointer keeps the record, and with it the thread reference, alive during the
    // JVMTI call even if the thread ends meanwhile.
    std::shared_ptr<ThreadRecord> record = layer()->findThread(env);
    return record ? result(layer()->getJvmti()->SuspendThread(record->thread)) : JVMPI_FAIL;
}

jint JvmpiCalls::resumeThread(JNIEnv* env) {
    if (layer() == nullptr) {
        return JVMPI_FAIL;
    }
    std::shared_ptr<ThreadRecord> record = layer()->findThread(env);
    return record ? result(layer()->getJvmti()->ResumeThread(record->thread)) : JVMPI_FAIL;
}

jint JvmpiCalls::getThreadStatus(JNIEnv* env) {
    if (layer() == nullptr) {
        return 0;
    }
    std::shared_ptr<ThreadRecord> record = layer()->findThread(env);
    jint state = 0;
    // Unknown threads, failed queries and threads not yet started or already ended all give 0.
    if (!record || layer()->getJvmti()->GetThreadState(record->thread, &state) != JVMTI_ERROR_NONE ||
        (state & JVMTI_THREAD_STATE_ALIVE) == 0) {
        return 0;
    }
    jint status;
    // One base state is chosen, with a blocked monitor enter tested first. JVMTI's waiting state
    // covers sleeping and parked threads as well as Object.wait, so these all become
    // JVMPI_THREAD_CONDVAR_WAIT.
    if ((state & JVMTI_THREAD_STATE_BLOCKED_ON_MONITOR_ENTER) != 0) {
        status = JVMPI_THREAD_MONITOR_WAIT;
    } else if ((state & JVMTI_THREAD_STATE_WAITING) != 0) {
        status = JVMPI_THREAD_CONDVAR_WAIT;
    } else {
        status = JVMPI_THREAD_RUNNABLE;  // running Java or native code
    }
    // Suspended and interrupted are flags on top of the base state: a thread suspended while it
    // waits for a monitor reports both.
    if ((state & JVMTI_THREAD_STATE_SUSPENDED) != 0) {
        status |= JVMPI_THREAD_SUSPENDED;
    }
    if ((state & JVMTI_THREAD_STATE_INTERRUPTED) != 0) {
        status |= JVMPI_THREAD_INTERRUPTED;
    }
    return status;
}

// Tells whether the thread has used CPU time since the previous call for it. Each successful call
// moves the mark, so two callers asking about one thread share the same interval.
jboolean JvmpiCalls::threadHasRun(JNIEnv* env) {
    if (layer() == nullptr) {
        return JNI_FALSE;
    }
    std::shared_ptr<ThreadRecord> record = layer()->findThread(env);
    jlong now = 0;
    if (!record || layer()->getJvmti()->GetThreadCpuTime(record->thread, &now) != JVMTI_ERROR_NONE) {
        return JNI_FALSE;
    }
    // The exchange reads the old mark and sets the new one in a single step. With 5000 before, a
    // reading of 5000 gives false and 7000 gives true; a negative mark means no earlier reading
    // and gives true.
    jlong before = record->lastCpuTime.exchange(now);
    return before < 0 || now != before ? JNI_TRUE : JNI_FALSE;
}

jlong JvmpiCalls::getCurrentThreadCpuTime() {
    jlong nanoseconds = 0;
    // -1 marks a failure, since 0 could be a real reading.
    if (layer() == nullptr || layer()->getJvmti()->GetCurrentThreadCpuTime(&nanoseconds) != JVMTI_ERROR_NONE) {
        return -1;
    }
    return nanoseconds;
}

jint JvmpiCalls::createSystemThread(char* name, jint priority, void (*body)(void*)) {
    if (layer() == nullptr || layer()->isDead() || name == nullptr || body == nullptr) {
        return JNI_ERR;
    }
    JNIEnv* jni = layer()->getCurrentJni();
    if (jni == nullptr) {
        return JNI_ERR;
    }
    LocalFrame frame(jni, LOCAL_FRAME);
    // Each step runs only if the one before gave a result, so no JNI call is made with an
    // exception pending. The test below clears whatever the failed step left.
    jclass threadClass = jni->FindClass("java/lang/Thread");
    jmethodID constructor = threadClass != nullptr ? jni->GetMethodID(threadClass, "<init>", "(Ljava/lang/String;)V") : nullptr;
    jstring threadName = constructor != nullptr ? jni->NewStringUTF(name) : nullptr;
    jobject thread = threadName != nullptr ? jni->NewObject(threadClass, constructor, threadName) : nullptr;
    if (thread == nullptr || jni->ExceptionCheck()) {
        jni->ExceptionClear();
        return JNI_ERR;
    }
    // Brought into JVMTI's range of 1 to 10, so that 0 becomes 1 and 15 becomes 10; RunAgentThread
    // refuses priorities outside it.
    jint clamped = priority < JVMTI_THREAD_MIN_PRIORITY ? JVMTI_THREAD_MIN_PRIORITY
                   : priority > JVMTI_THREAD_MAX_PRIORITY ? JVMTI_THREAD_MAX_PRIORITY
                                                          : priority;
    // On the heap because this call can return before the new thread reads it. runSystemThread
    // deletes it once the thread runs; if the thread cannot be started, it is deleted here.
    SystemThreadStart* start = new SystemThreadStart{body};
    if (layer()->getJvmti()->RunAgentThread(thread, runSystemThread, start, clamped) != JVMTI_ERROR_NONE) {
        delete start;
        return JNI_ERR;
    }
    return JNI_OK;
}

jint JvmpiCalls::setThreadLocalStorage(JNIEnv* env, void* pointer) {
    ThreadRecord* current = ThreadRegistry::getCurrent();
    // The calling thread reaches its own record directly; another thread's record has to be looked
    // up through the layer.
    if (current != nullptr && current->env == env) {
        current->local.store(pointer);
        return JVMPI_SUCCESS;
    }
    if (layer() == nullptr) {
        return JVMPI_FAIL;
    }
    std::shared_ptr<ThreadRecord> record = layer()->findThread(env);
    if (!record) {
        return JVMPI_FAIL;
    }
    record->local.store(pointer);
    return JVMPI_SUCCESS;
}

void* JvmpiCalls::getThreadLocalStorage(JNIEnv* env) {
    ThreadRecord* current = ThreadRegistry::getCurrent();
    if (current != nullptr && current->env == env) {
        return current->local.load();  // the hooks' path: no lock
    }
    if (layer() == nullptr || env == nullptr) {
        return nullptr;
    }
    std::shared_ptr<ThreadRecord> record = layer()->getThreads().find(env);
    // An unknown thread reads as null, just like a thread that has stored nothing.
    return record ? record->local.load() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Raw monitors

JVMPI_RawMonitor JvmpiCalls::rawMonitorCreate(char* name) {
    return RawMonitor::create(name);
}

jint JvmpiCalls::rawMonitorEnter(JVMPI_RawMonitor monitor) {
    return RawMonitor::enter(monitor);
}

jint JvmpiCalls::rawMonitorExit(JVMPI_RawMonitor monitor) {
    return RawMonitor::exit(monitor);
}

jint JvmpiCalls::rawMonitorWait(JVMPI_RawMonitor monitor, jlong ms) {
    return RawMonitor::wait(monitor, ms);
}

// ---------------------------------------------------------------------------------------
// The collector, classes, exit

jint JvmpiCalls::disableGC() {
    // Nothing is switched off: collections go on, and enableGC has nothing to undo. Calls to the
    // two need not be paired.
    return JVMPI_SUCCESS;
}

jint JvmpiCalls::enableGC() {
    return JVMPI_SUCCESS;
}

jint JvmpiCalls::runGC() {
    if (layer() == nullptr) {
        return JVMPI_FAIL;
    }
    return result(layer()->getJvmti()->ForceGarbageCollection());
}

jobjectID JvmpiCalls::getMethodClass(jmethodID method) {
    if (layer() == nullptr || method == nullptr) {
        return nullptr;
    }
    JNIEnv* jni = layer()->getCurrentJni();
    if (jni == nullptr) {
        return nullptr;
    }
    LocalFrame frame(jni, LOCAL_FRAME);
    jclass klass = nullptr;
    // The VM hands back a local reference to the class, which the frame releases on return.
    if (layer()->getJvmti()->GetMethodDeclaringClass(method, &klass) != JVMTI_ERROR_NONE || klass == nullptr) {
        return nullptr;
    }
    uint32_t id = layer()->getClasses().idOfClass(jni, klass);
    // Null stands for a class that could get no id.
    return id != 0 ? ObjectIds::toObjectID(id) : nullptr;
}

void JvmpiCalls::profilerExit(jint code) {
    JNIEnv* jni = layer() != nullptr ? layer()->getCurrentJni() : nullptr;
    // System.exit lets the VM shut down in order and run its shutdown hooks. It needs a Java
    // thread and a live VM; otherwise the process is ended directly below.
    if (jni != nullptr && (layer() == nullptr || !layer()->isDead())) {
        jclass system = jni->FindClass("java/lang/System");
        jmethodID exitMethod = system != nullptr ? jni->GetStaticMethodID(system, "exit", "(I)V") : nullptr;
        if (exitMethod != nullptr) {
            jni->CallStaticVoidMethod(system, exitMethod, code);  // returns only when refused
        }
        // Clears what a failed lookup or a refused exit has thrown before going on to the hard
        // exit.
        jni->ExceptionClear();
    }
    // _exit runs no exit handlers and writes out no stdio buffers, so buffered output would be
    // lost without this.
    fflush(nullptr);
    _exit(code);
}
