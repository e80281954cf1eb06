/*
 * Builds a monitor dump in two passes and hands it to the agent as one event. The first pass asks
 * each registered thread which monitor it is blocked on and gathers the distinct monitors. The
 * second asks the VM for the owner and waiters of each, turns the thread objects into env ids and
 * writes a record. Threads are not suspended here, so the two passes can see different states.
 */
#include "MonitorDumper.h"

#include "DumpBuffer.h"
#include "DumpRecordWriter.h"
#include "JvmpiEventTable.h"
#include "JvmtiFailure.h"
#include "JvmtiLayer.h"
#include "JvmtiMemory.h"
#include "LocalFrame.h"
#include "ObjectIds.h"
#include "ThreadRegistry.h"
#include "VelkorJvmpi.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const jint LOCAL_FRAME = 64;

// True means the caller must skip this thread or monitor; the dump goes on without it.
bool lookupFailed(jvmtiError error) {
    if (error == JVMTI_ERROR_NONE) {
        return false;
    }
    // A thread that has ended waits for nothing; a missing capability was told when the
    // layer took its capabilities.
    if (error != JVMTI_ERROR_THREAD_NOT_ALIVE && error != JVMTI_ERROR_MUST_POSSESS_CAPABILITY) {
        JvmtiFailure::report(JvmtiFailure::MONITOR_USAGE);
    }
    return true;
}

}  // namespace

// Goes through the object's tag because two JNI references to one thread need not be equal as
// pointers.
uint64_t MonitorDumper::envOf(jthread thread) {
    if (thread == nullptr) {
        return 0;
    }
    std::shared_ptr<ThreadRecord> record =
        _layer.getThreads().findById(ObjectIds::idOfTag(_layer.getIds().tagOf(thread)));
    return record ? reinterpret_cast<uintptr_t>(record->env) : 0;
}

jint MonitorDumper::dump(JNIEnv* jni) {
    jvmtiEnv* jvmti = _layer.getJvmti();
    std::vector<std::shared_ptr<ThreadRecord>> threads = _layer.getThreads().getAll();
    LocalFrame frame(jni, LOCAL_FRAME);
    // Up to one monitor reference per thread stays alive until the second pass, so 200 threads ask
    // for room for 264.
    jni->EnsureLocalCapacity(static_cast<jint>(threads.size()) + LOCAL_FRAME);

    // The monitors threads wait for, each once.
    std::vector<std::pair<uint32_t, jobject>> monitors;
    for (const std::shared_ptr<ThreadRecord>& thread : threads) {
        jobject monitor = nullptr;
        if (lookupFailed(jvmti->GetCurrentContendedMonitor(thread->thread, &monitor)) || monitor == nullptr) {
            continue;
        }
        uint32_t id = _layer.getIds().idOf(monitor);
        bool known = std::any_of(monitors.begin(), monitors.end(),
                                 [id](const std::pair<uint32_t, jobject>& entry) { return entry.first == id; });
        // Ten threads blocked on one monitor give ten references but one id, so nine are dropped
        // here.
        if (id == 0 || known) {
            jni->DeleteLocalRef(monitor);
        } else {
            monitors.emplace_back(id, monitor);
        }
    }

    DumpBuffer records;
    DumpRecordWriter writer(records);
    for (const auto& monitor : monitors) {
        jvmtiMonitorUsage usage;
        memset(&usage, 0, sizeof(usage));
        if (lookupFailed(jvmti->GetObjectMonitorUsage(monitor.second, &usage))) {
            continue;
        }
        JvmtiMemory<jthread> waiters(jvmti, usage.waiters);
        // The count must be set by hand, since iteration ends at data + count and would otherwise
        // find nothing.
        waiters.count = usage.waiter_count;
        JvmtiMemory<jthread> notifyWaiters(jvmti, usage.notify_waiters);
        notifyWaiters.count = usage.notify_waiter_count;
        std::vector<uint64_t> notifyWaiting;
        for (jthread waiter : notifyWaiters) {
            uint64_t env = envOf(waiter);
            if (env != 0) {
                notifyWaiting.push_back(env);
            }
            jni->DeleteLocalRef(waiter);
        }
        // The VM counts the threads in Object.wait among the waiters as well.
        std::vector<uint64_t> entering;
        // With waiters A, B, C and notify waiters C, only A and B are entering.
        for (jthread waiter : waiters) {
            uint64_t env = envOf(waiter);
            if (env != 0 && std::find(notifyWaiting.begin(), notifyWaiting.end(), env) == notifyWaiting.end()) {
                entering.push_back(env);
            }
            jni->DeleteLocalRef(waiter);
        }
        uint64_t owner = envOf(usage.owner);
        if (usage.owner != nullptr) {
            jni->DeleteLocalRef(usage.owner);
        }
        // The waiters may have left since the first pass, or be unknown to the layer.
        if (!entering.empty() || !notifyWaiting.empty()) {
            writer.writeJavaMonitor(monitor.first, owner, static_cast<uint32_t>(usage.entry_count), entering,
                                    notifyWaiting);
        }
    }
    if (records.hasError()) {
        return JVMPI_FAIL;
    }
    JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_MONITOR_DUMP | JVMPI_REQUESTED_EVENT, jni);
    // The event points into the local buffer, so its data is valid only until this method returns.
    event.u.monitor_dump.begin = records.begin();
    event.u.monitor_dump.end = records.end();
    _layer.deliver(event);
    return JVMPI_SUCCESS;
}
