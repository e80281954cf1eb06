/*
 * Exercises the scripted JVMPI interface that tests use in place of a VM's. Each test sets answers
 * on the scripted object, calls through the function table from getInterface, and then checks
 * return values, the recorded calls and the events that reached hook. The hook copies what it
 * needs into the global s_seen, which SetUp clears because it outlives the fixture. The tests read
 * s_seen right after a call with no waiting, so they rely on events being delivered before the
 * call returns.
 */
#include "ScriptedJvmpi.h"

#include "DumpBuffer.h"
#include "DumpRecordWriter.h"
#include "HangBound.h"
#include "KernelThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// These handles are made-up addresses that the tests only compare or pass on; nothing here may
// dereference them.
JNIEnv* const ENV_A = reinterpret_cast<JNIEnv*>(0x1000);
JNIEnv* const ENV_B = reinterpret_cast<JNIEnv*>(0x2000);
jobjectID const CLASS_ID = reinterpret_cast<jobjectID>(0x30);
jmethodID const METHOD_1 = reinterpret_cast<jmethodID>(0x41);

// What the agent's hook saw, copied out of each event.
struct Seen {
    // The raw type, with the JVMPI_REQUESTED_EVENT bit still in it, so a test can tell a requested
    // event from an ordinary one.
    jint type;
    JNIEnv* env;
    std::string name;
    // A copy of the dump bytes, so the checks do not depend on how long the event's own buffer
    // lives.
    std::vector<char> data;
};
std::vector<Seen> s_seen;

void hook(JVMPI_Event* event) {
    Seen seen{event->event_type, event->env_id, "", {}};
    // The flag is masked off only to choose the case, so requested and ordinary events of one type
    // are copied the same way.
    switch (event->event_type & ~JVMPI_REQUESTED_EVENT) {
    case JVMPI_EVENT_CLASS_LOAD:
        seen.name = event->u.class_load.class_name;
        // Appends each method name after a space: class p.Loaded with the method run becomes
        // "p.Loaded run", and a class without methods stays just its name.
        for (jint i = 0; i < event->u.class_load.num_methods; i++) {
            seen.name += std::string(" ") + event->u.class_load.methods[i].method_name;
        }
        break;
    case JVMPI_EVENT_HEAP_DUMP:
        // A null begin stands for a dump that came without data; the marker text keeps it apart
        // from a dump of zero bytes.
        if (event->u.heap_dump.begin != nullptr) {
            seen.data.assign(event->u.heap_dump.begin, event->u.heap_dump.end);
        } else {
            seen.name = "no data";
        }
        break;
    case JVMPI_EVENT_OBJECT_DUMP:
        seen.data.assign(event->u.object_dump.data, event->u.object_dump.data + event->u.object_dump.data_len);
        break;
    default:
        break;
    }
    s_seen.push_back(seen);
}

// Googletest builds a new fixture for each test, so the script and its call records start fresh
// every time.
class ScriptedJvmpiTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_seen.clear();
        jvmpi = scripted.getInterface();
        jvmpi->NotifyEvent = hook;
    }

    ScriptedJvmpi scripted;
    JVMPI_Interface* jvmpi = nullptr;
};

// getEnv is static, yet it must hand out this fixture's own table and record its calls on this
// fixture's object. Refused calls are counted too, which gives 3 at the end.
TEST_F(ScriptedJvmpiTest, GetEnvAnswersVersionOneUnlessToldToFail) {
    void* env = nullptr;
    EXPECT_EQ(ScriptedJvmpi::getEnv(nullptr, &env, JVMPI_VERSION_1), JNI_OK);
    EXPECT_EQ(env, jvmpi);
    EXPECT_EQ(ScriptedJvmpi::getEnv(nullptr, &env, 0x20010000), JNI_EVERSION);
    scripted.setGetEnvFails(true);
    EXPECT_EQ(ScriptedJvmpi::getEnv(nullptr, &env, JVMPI_VERSION_1), JNI_ERR);
    EXPECT_EQ(scripted.countCalls("GetEnv"), 3);
}

TEST_F(ScriptedJvmpiTest, TheKthEnableEventFailsAndTheOrderIsRecorded) {
    // The position counts from 1 and applies to one call: the third call, for CLASS_UNLOAD, fails,
    // and the fourth succeeds again.
    scripted.setEnableEventFailsAt(3);
    EXPECT_EQ(jvmpi->EnableEvent(JVMPI_EVENT_CLASS_LOAD_HOOK, nullptr), JVMPI_SUCCESS);
    EXPECT_EQ(jvmpi->EnableEvent(JVMPI_EVENT_CLASS_LOAD, nullptr), JVMPI_SUCCESS);
    EXPECT_EQ(jvmpi->EnableEvent(JVMPI_EVENT_CLASS_UNLOAD, nullptr), JVMPI_FAIL);
    EXPECT_EQ(jvmpi->EnableEvent(JVMPI_EVENT_OBJECT_MOVE, nullptr), JVMPI_SUCCESS);
    EXPECT_EQ(jvmpi->EnableEvent(JVMPI_EVENT_METHOD_ENTRY2, nullptr), JVMPI_NOT_AVAILABLE);
    // The order holds every attempt, including the failed and the unavailable one, whereas
    // isEnabled reflects only the attempts that succeeded.
    EXPECT_EQ(scripted.getEnableOrder(),
              (std::vector<jint>{JVMPI_EVENT_CLASS_LOAD_HOOK, JVMPI_EVENT_CLASS_LOAD, JVMPI_EVENT_CLASS_UNLOAD,
                                 JVMPI_EVENT_OBJECT_MOVE, JVMPI_EVENT_METHOD_ENTRY2}));
    EXPECT_TRUE(scripted.isEnabled(JVMPI_EVENT_CLASS_LOAD));
    EXPECT_FALSE(scripted.isEnabled(JVMPI_EVENT_CLASS_UNLOAD));
    EXPECT_EQ(jvmpi->DisableEvent(JVMPI_EVENT_CLASS_LOAD, nullptr), JVMPI_SUCCESS);
    EXPECT_FALSE(scripted.isEnabled(JVMPI_EVENT_CLASS_LOAD));
}

TEST_F(ScriptedJvmpiTest, OnlyEnabledEventsAreDelivered) {
    ScriptedClassLoad classLoad("p.Loaded", CLASS_ID);
    classLoad.method("run", "()V", 3, 9, METHOD_1).instanceField("f", "I");
    JVMPI_Event event = classLoad.event(ENV_A);
    // Not enabled yet, so deliver returns false and must not run the hook; the size of 1 checked
    // below proves that.
    EXPECT_FALSE(scripted.deliver(event));
    jvmpi->EnableEvent(JVMPI_EVENT_CLASS_LOAD, nullptr);
    EXPECT_TRUE(scripted.deliver(event));
    ASSERT_EQ(s_seen.size(), 1u);
    EXPECT_EQ(s_seen[0].type, JVMPI_EVENT_CLASS_LOAD);
    EXPECT_EQ(s_seen[0].env, ENV_A);
    EXPECT_EQ(s_seen[0].name, "p.Loaded run");
}

// No event is enabled here: a request is answered even so, and the type that arrives carries
// JVMPI_REQUESTED_EVENT.
TEST_F(ScriptedJvmpiTest, RequestsAreAnsweredSynchronouslyWithTheRequestedFlag) {
    ScriptedClassLoad classLoad("p.Asked", CLASS_ID);
    classLoad.method("a", "()V", 1, 1, METHOD_1);
    scripted.setRequestedClassLoad(CLASS_ID, classLoad);
    DumpBuffer buffer;
    ClassDumpRecord record;
    // The same number as CLASS_ID, so the record describes the object it is scripted for.
    record.classId = 0x30;
    DumpRecordWriter(buffer).writeClassDump(record);
    scripted.setObjectDump(CLASS_ID, ScriptedJvmpi::bytesOf(buffer));

    EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_CLASS_LOAD, CLASS_ID), JVMPI_SUCCESS);
    EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_OBJECT_DUMP, CLASS_ID), JVMPI_SUCCESS);
    // An object without a scripted dump, a class without a scripted load and a type that has no
    // scripted answer are all refused, and none reaches the hook, so s_seen stays at two entries.
    EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_OBJECT_DUMP, reinterpret_cast<void*>(0x31)), JVMPI_NOT_AVAILABLE);
    EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_CLASS_LOAD, reinterpret_cast<void*>(0x31)), JVMPI_NOT_AVAILABLE);
    EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_THREAD_START, nullptr), JVMPI_NOT_AVAILABLE);
    ASSERT_EQ(s_seen.size(), 2u);
    EXPECT_EQ(s_seen[0].type, JVMPI_EVENT_CLASS_LOAD | JVMPI_REQUESTED_EVENT);
    EXPECT_EQ(s_seen[0].name, "p.Asked a");
    EXPECT_EQ(s_seen[1].type, JVMPI_EVENT_OBJECT_DUMP | JVMPI_REQUESTED_EVENT);
    EXPECT_EQ(s_seen[1].data, ScriptedJvmpi::bytesOf(buffer));
}

TEST_F(ScriptedJvmpiTest, HeapDumpsAreAnsweredInOrderThenNotAvailable) {
    // Each request uses up one queued answer, oldest first; two are queued, so the third request
    // finds none.
    scripted.queueHeapDumpWithoutData();
    scripted.queueHeapDump({0x05, 0x00});
    EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, nullptr), JVMPI_SUCCESS);
    EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, nullptr), JVMPI_SUCCESS);
    EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, nullptr), JVMPI_NOT_AVAILABLE);
    ASSERT_EQ(s_seen.size(), 2u);
    EXPECT_EQ(s_seen[0].name, "no data");
    EXPECT_EQ(s_seen[1].data, (std::vector<char>{0x05, 0x00}));
}

TEST_F(ScriptedJvmpiTest, ThreadAnswersComeFromTheScript) {
    scripted.setCallTrace(ENV_A, {{10, METHOD_1}, {20, METHOD_1}, {30, METHOD_1}});
    scripted.setThreadStatus(ENV_A, JVMPI_THREAD_MONITOR_WAIT | JVMPI_THREAD_SUSPENDED);
    scripted.setThreadHasRun(ENV_A, true);
    JVMPI_CallFrame frames[4];
    JVMPI_CallTrace trace{ENV_A, 0, frames};
    jvmpi->GetCallTrace(&trace, 2);
    ASSERT_EQ(trace.num_frames, 2);
    EXPECT_EQ(frames[1].lineno, 20);
    // The trace still holds num_frames 2 from the call above, so the 0 below shows that an
    // unscripted thread overwrites it.
    trace.env_id = ENV_B;
    jvmpi->GetCallTrace(&trace, 4);
    EXPECT_EQ(trace.num_frames, 0);
    EXPECT_EQ(jvmpi->GetThreadStatus(ENV_A), JVMPI_THREAD_MONITOR_WAIT | JVMPI_THREAD_SUSPENDED);
    EXPECT_EQ(jvmpi->GetThreadStatus(ENV_B), 0);
    EXPECT_EQ(jvmpi->ThreadHasRun(ENV_A), JNI_TRUE);
    EXPECT_EQ(jvmpi->ThreadHasRun(ENV_B), JNI_FALSE);

    // With nothing queued the answer is -1. Queued times are then handed out in order, and the
    // last one, 3000, repeats once the queue is used up.
    EXPECT_EQ(jvmpi->GetCurrentThreadCpuTime(), -1);
    scripted.queueCpuTime(1000);
    scripted.queueCpuTime(3000);
    EXPECT_EQ(jvmpi->GetCurrentThreadCpuTime(), 1000);
    EXPECT_EQ(jvmpi->GetCurrentThreadCpuTime(), 3000);
    EXPECT_EQ(jvmpi->GetCurrentThreadCpuTime(), 3000);

    int value = 0;
    EXPECT_EQ(jvmpi->GetThreadLocalStorage(ENV_A), nullptr);
    jvmpi->SetThreadLocalStorage(ENV_A, &value);
    EXPECT_EQ(jvmpi->GetThreadLocalStorage(ENV_A), &value);
    EXPECT_EQ(jvmpi->GetThreadLocalStorage(ENV_B), nullptr);

    jvmpi->SuspendThread(ENV_A);
    jvmpi->ResumeThread(ENV_A);
    std::vector<ScriptedJvmpi::Call> calls = scripted.getCalls();
    ASSERT_GE(calls.size(), 2u);
    // The two calls just made are the last two records, whatever was recorded before them.
    EXPECT_EQ(calls[calls.size() - 2].name, "SuspendThread");
    EXPECT_EQ(calls.back().pointer, ENV_A);
}

// Does nothing; the test only compares its address with the recorded one.
void body(void*) {}

TEST_F(ScriptedJvmpiTest, SystemThreadsGcAndExitAreRecorded) {
    EXPECT_EQ(jvmpi->CreateSystemThread(const_cast<char*>("_velkor_native_comm"), JVMPI_NORMAL_PRIORITY, body), JNI_OK);
    scripted.setCreateSystemThreadFails(true);
    EXPECT_EQ(jvmpi->CreateSystemThread(const_cast<char*>("_velkor_native_sampler"), JVMPI_MAXIMUM_PRIORITY, body),
              JNI_ERR);
    std::vector<ScriptedJvmpi::SystemThread> threads = scripted.getSystemThreads();
    // The refused creation leaves no record, so only the first thread is listed.
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0].name, "_velkor_native_comm");
    EXPECT_EQ(threads[0].priority, JVMPI_NORMAL_PRIORITY);
    EXPECT_EQ(threads[0].body, body);

    jvmpi->DisableGC();
    EXPECT_EQ(scripted.getGcDisableDepth(), 1);
    jvmpi->EnableGC();
    EXPECT_EQ(scripted.getGcDisableDepth(), 0);
    jvmpi->RunGC();
    EXPECT_EQ(scripted.countCalls("RunGC"), 1);

    scripted.setMethodClass(METHOD_1, CLASS_ID);
    EXPECT_EQ(jvmpi->GetMethodClass(METHOD_1), CLASS_ID);
    EXPECT_EQ(jvmpi->GetMethodClass(reinterpret_cast<jmethodID>(0x42)), nullptr);

    // This returns to the caller and only records the exit, which is what lets the checks below
    // run.
    jvmpi->ProfilerExit(0);
    EXPECT_TRUE(scripted.hasExited());
    EXPECT_EQ(scripted.getExitCode(), 0);
}

TEST_F(ScriptedJvmpiTest, RawMonitorsAreReentrantExclusiveAndWaitTheirTimeout) {
    JVMPI_RawMonitor monitor = jvmpi->RawMonitorCreate(const_cast<char*>("_velkor_heap"));
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(jvmpi->RawMonitorExit(monitor), JVMPI_FAIL);  // not owned
    EXPECT_EQ(jvmpi->RawMonitorEnter(monitor), JVMPI_SUCCESS);
    // Entered twice on purpose: one exit must leave the monitor held, and only then is the second
    // contender started.
    EXPECT_EQ(jvmpi->RawMonitorEnter(monitor), JVMPI_SUCCESS);

    // Each contender tries to enter; it is shown kept out once it sleeps in the kernel
    // without having got in (or the wait ends at once when it does get in).
    std::atomic<int> entered{0};
    // Zero means that the contender has not yet published its thread id.
    std::atomic<pid_t> tids[2] = {{0}, {0}};
    std::thread contenders[2];
    auto contend = [&](int which) {
        contenders[which] = std::thread([&, which] {
            tids[which] = KernelThread::current().getTid();
            jvmpi->RawMonitorEnter(monitor);
            entered++;
            jvmpi->RawMonitorExit(monitor);
        });
        pid_t tid;
        // The test for zero comes first, so KernelThread is never asked about an id that is not
        // set yet.
        EXPECT_TRUE(HangBound::waitUntil(
            [&] { return entered > 0 || ((tid = tids[which]) != 0 && KernelThread(tid).isAsleep()); }));
    };
    contend(0);
    EXPECT_EQ(entered, 0);
    jvmpi->RawMonitorExit(monitor);
    contend(1);
    EXPECT_EQ(entered, 0);  // still held once

    auto start = std::chrono::steady_clock::now();
    // Nobody notifies the monitor, so the wait runs its full 100 ms; meanwhile the hold is given
    // up and both contenders can pass.
    EXPECT_EQ(jvmpi->RawMonitorWait(monitor, 100), JVMPI_SUCCESS);  // lets the contenders in
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    for (std::thread& contender : contenders) {
        // This thread owns the monitor again here, so a contender that had not passed during the
        // wait would block this join.
        contender.join();
    }
    EXPECT_EQ(entered, 2);
    // The wait gave back the single hold it had released, so one exit succeeds and the next one
    // fails.
    EXPECT_EQ(jvmpi->RawMonitorExit(monitor), JVMPI_SUCCESS);
    EXPECT_EQ(jvmpi->RawMonitorExit(monitor), JVMPI_FAIL);
}

}  // namespace
