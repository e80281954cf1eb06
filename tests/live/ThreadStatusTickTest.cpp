// The status part of a sampler tick: what it asks the VM and in which bracket, the status
// codes it records, the runnable and waiting counts, and the status-history entries of
// every history tick.
#include "SampledThreadsFixture.h"

namespace {

class ThreadStatusTick : public SampledThreadsFixture {
protected:
    // What a tick asks of the VM, with the thread monitor's outermost entry and exit; the
    // managers' own re-entries of the held monitor are left out.
    std::vector<std::string> tickCallsSince(size_t mark) {
        std::vector<std::string> calls =
            threadCallsSince(mark, {"DisableGC", "EnableGC", "RawMonitorEnter", "RawMonitorExit", "GetThreadStatus",
                                    "SuspendThread", "ThreadHasRun", "GetCallTrace", "ResumeThread"});
        // Keeps an entry when the depth goes from 0 to 1 and an exit when it comes back to 0. For
        // enter, enter, exit, exit only the first and the last are kept.
        std::vector<std::string> outermost;
        int depth = 0;
        for (const std::string& call : calls) {
            bool enter = call == "RawMonitorEnter(_velkor_thread)";
            bool exit = call == "RawMonitorExit(_velkor_thread)";
            // The depth changes inside the condition, and short-circuiting lets only the matching
            // call change it. Entries of any other monitor count as ordinary calls and are kept,
            // so an unexpected one in a tick would show in the list.
            if ((enter && depth++ == 0) || (exit && --depth == 0) || (!enter && !exit)) {
                outermost.push_back(call);
            }
        }
        return outermost;
    }
};

TEST_F(ThreadStatusTick, SamplingHoldsGcOffAroundTheThreadMonitorAndSuspendsOnlyRunnableThreads) {
    startSampling(SessionConfig::INSTRUMENTATION_SAMPLING, 5);
    JNIEnv* runnable = startThread("runnable");
    JNIEnv* blocked = startThread("blocked");
    JNIEnv* waiting = startThread("waiting");
    // This thread and the one started with "system" are scripted as runnable but must not appear
    // in the tick's calls. The name is in upper case here, while the history test below uses a
    // lower-case one.
    JNIEnv* ignored = startThread("_VELKOR_helper");
    JNIEnv* system = startThread("reference", "system");
    JNIEnv* ended = startThread("ended");
    script(runnable, JVMPI_THREAD_RUNNABLE, true, {{'A', 1}});
    script(blocked, JVMPI_THREAD_MONITOR_WAIT, true, {{'A', 1}});
    // The interrupted bit is set on top of the status and must not hide the waiting state.
    script(waiting, JVMPI_THREAD_CONDVAR_WAIT | JVMPI_THREAD_INTERRUPTED, true, {{'A', 1}});
    script(ignored, JVMPI_THREAD_RUNNABLE, true, {{'A', 1}});
    script(system, JVMPI_THREAD_RUNNABLE, true, {{'A', 1}});
    script(ended, JVMPI_THREAD_RUNNABLE, true, {{'A', 1}});
    // Ended before the tick, so its runnable script must lead to no call and no count.
    endThread(ended);

    size_t mark = callCount();
    tick();
    // The order matters as much as the calls. GC is switched off before the monitor is entered and
    // on again after it is left. All statuses are asked for before any thread is suspended, and
    // the suspended thread is resumed inside the monitor, after its trace has been taken.
    EXPECT_EQ(tickCallsSince(mark),
              (std::vector<std::string>{"DisableGC", "RawMonitorEnter(_velkor_thread)", "GetThreadStatus(runnable)",
                                        "GetThreadStatus(blocked)", "GetThreadStatus(waiting)",
                                        "SuspendThread(runnable)", "ThreadHasRun(runnable)",
                                        "GetCallTrace(runnable)", "ResumeThread(runnable)",
                                        "RawMonitorExit(_velkor_thread)", "EnableGC"}));
    EXPECT_EQ(_jvmpi.getGcDisableDepth(), 0);
    EXPECT_EQ(_sampler->getNumActiveThreads(), 1);
    // Blocked and waiting threads share one count, so the two of them give 2.
    EXPECT_EQ(_sampler->getNumWaitingThreads(), 2);
    EXPECT_EQ(managerOf(runnable)->getThreadStatus(), THREAD_STATUS_RUNNING);
    EXPECT_EQ(managerOf(blocked)->getThreadStatus(), THREAD_STATUS_BLOCKED);
    EXPECT_EQ(managerOf(waiting)->getThreadStatus(), THREAD_STATUS_WAITING);

    // The last tick's counts reach the telemetry row.
    _sampler->doJavaSampling(0, 0);
    EXPECT_EQ(_sampler->getValue(0, SamplerSession::COLUMN_WAITING_THREADS), 2);
    EXPECT_EQ(_sampler->getValue(0, SamplerSession::COLUMN_RUNNABLE_THREADS), 1);

    // Outside sampling mode the tick asks for the statuses alone.
    setSettings(SessionConfig::INSTRUMENTATION_FULL, 5);
    _session.initSampler();
    // The mark is taken again after initSampler, so that only the calls of the tick itself are
    // compared.
    mark = callCount();
    tick();
    EXPECT_EQ(tickCallsSince(mark),
              (std::vector<std::string>{"RawMonitorEnter(_velkor_thread)", "GetThreadStatus(runnable)",
                                        "GetThreadStatus(blocked)", "GetThreadStatus(waiting)",
                                        "RawMonitorExit(_velkor_thread)"}));
}

TEST_F(ThreadStatusTick, TheVmStatusWithoutItsBitsGivesTheManagersStatus) {
    struct Case {
        jint vmStatus;
        unsigned char status;  // after a first tick that found the thread waiting
        int runnable;
        int waiting;
    };
    // The suspended and interrupted bits are removed before the status is compared, so
    // JVMPI_THREAD_SUSPENDED alone comes down to 0. With -1 every bit is set, and what remains
    // after the removal is still no known status.
    const Case cases[] = {
        {JVMPI_THREAD_RUNNABLE, THREAD_STATUS_RUNNING, 1, 0},
        {JVMPI_THREAD_MONITOR_WAIT, THREAD_STATUS_BLOCKED, 0, 1},
        {JVMPI_THREAD_CONDVAR_WAIT, THREAD_STATUS_WAITING, 0, 1},
        {JVMPI_THREAD_RUNNABLE | JVMPI_THREAD_SUSPENDED, THREAD_STATUS_RUNNING, 1, 0},
        {JVMPI_THREAD_MONITOR_WAIT | JVMPI_THREAD_SUSPENDED | JVMPI_THREAD_INTERRUPTED, THREAD_STATUS_BLOCKED, 0, 1},
        // A status the sampler does not know (0: the layer cannot tell) changes nothing.
        {0, THREAD_STATUS_WAITING, 0, 0},
        {4, THREAD_STATUS_WAITING, 0, 0},
        {JVMPI_THREAD_SUSPENDED, THREAD_STATUS_WAITING, 0, 0},
        {-1, THREAD_STATUS_WAITING, 0, 0},
    };
    startSampling(SessionConfig::INSTRUMENTATION_DYNAMIC, 5);
    for (const Case& c : cases) {
        JNIEnv* env = startThread("worker");
        // The first tick puts the manager in the waiting state, so that a status which changes
        // nothing can be told from one that sets something.
        script(env, JVMPI_THREAD_CONDVAR_WAIT, true, {});
        tick();
        script(env, c.vmStatus, true, {});
        tick();
        EXPECT_EQ(managerOf(env)->getThreadStatus(), c.status) << c.vmStatus;
        // The counts are made anew at each tick from what the VM answers. For an unknown status
        // both are 0, even though the manager still says waiting.
        EXPECT_EQ(_sampler->getNumActiveThreads(), c.runnable) << c.vmStatus;
        EXPECT_EQ(_sampler->getNumWaitingThreads(), c.waiting) << c.vmStatus;
        // Without this the worker would still be counted in the next case, whose numbers assume a
        // single live thread.
        endThread(env);
    }
}

struct HistoryCase {
    int interval;
    int ticks;
    std::vector<int> historyTicks;  // counted from 1
};

class HistoryTicks : public SampledThreadsFixture, public testing::WithParamInterface<HistoryCase> {};

TEST_P(HistoryTicks, ComeEveryTwoHundredMillisecondsOrEveryTick) {
    const HistoryCase& c = GetParam();
    // The status period sets the spacing: an interval of 66 gives 200 / 66 = 3, so ticks 3 and 6
    // of 7 are history ticks. An interval of 201 gives 0, raised to 1, so every tick is one.
    startSampling(SessionConfig::INSTRUMENTATION_DYNAMIC, c.interval);
    JNIEnv* env = startThread("worker");
    script(env, JVMPI_THREAD_RUNNABLE, true, {});
    std::vector<std::pair<int, int>> expected;
    for (int count = 1; count <= c.ticks; count++) {
        tick();
        for (int historyTick : c.historyTicks) {
            if (historyTick == count) {
                // The entry's time is the fixture's clock right after the tick, in 10 ms units.
                expected.emplace_back(THREAD_STATUS_RUNNING, static_cast<int>(_now / 10000));
            }
        }
    }
    EXPECT_EQ(historyOf(managerOf(env)), expected);
}

// The interval 0 is raised to 1 ms, hence the 200 ticks between entries. 199 and 201 lie on either
// side of the 200 ms limit and both end with a period of 1.
INSTANTIATE_TEST_SUITE_P(Intervals, HistoryTicks,
                         testing::Values(HistoryCase{5, 80, {40, 80}}, HistoryCase{100, 5, {2, 4}},
                                         HistoryCase{66, 7, {3, 6}}, HistoryCase{199, 3, {1, 2, 3}}, HistoryCase{201, 3, {1, 2, 3}},
                                         HistoryCase{0, 400, {200, 400}}),
                         [](const testing::TestParamInfo<HistoryCase>& info) {
                             // Test names must be unique within the suite, so two cases with the
                             // same interval would need another name.
                             return "Interval" + std::to_string(info.param.interval);
                         });

TEST_F(ThreadStatusTick, TheHistoryShowsNetIoSectionsAndEndedThreads) {
    // Above 200 ms each tick is a history tick, so the three ticks below give three entries per
    // thread.
    startSampling(SessionConfig::INSTRUMENTATION_DYNAMIC, 201);
    JNIEnv* net = startThread("net");
    JNIEnv* ended = startThread("ended");
    JNIEnv* ignored = startThread("_velkor_native_comm");
    script(net, JVMPI_THREAD_RUNNABLE, true, {});
    script(ended, JVMPI_THREAD_CONDVAR_WAIT, true, {});
    script(ignored, JVMPI_THREAD_RUNNABLE, true, {});
    tick();
    jlong first = _now / 10000;
    managerOf(net)->setNetIO(true);
    // The manager is fetched while its thread is still alive and is read again at the end, since
    // its history goes on after the thread has ended.
    LiveThreadManager* endedManager = managerOf(ended);
    endThread(ended);
    tick();
    jlong second = _now / 10000;
    managerOf(net)->setNetIO(false);
    tick();
    jlong third = _now / 10000;

    using History = std::vector<std::pair<int, int>>;
    // The VM reports this thread as runnable in all three ticks; only the net I/O mark changes the
    // second entry, and clearing it brings the running status back.
    EXPECT_EQ(historyOf(managerOf(net)), (History{{THREAD_STATUS_RUNNING, static_cast<int>(first)},
                                                  {THREAD_STATUS_NET_IO, static_cast<int>(second)},
                                                  {THREAD_STATUS_RUNNING, static_cast<int>(third)}}));
    // An ended thread gets a dead entry at every later history tick, not just at the first one.
    EXPECT_EQ(historyOf(endedManager), (History{{THREAD_STATUS_WAITING, static_cast<int>(first)},
                                                {THREAD_STATUS_DEAD, static_cast<int>(second)},
                                                {THREAD_STATUS_DEAD, static_cast<int>(third)}}));
    EXPECT_EQ(historyOf(managerOf(ignored)), History{});
    // The counts belong to the last tick: the net thread is runnable, and the ended one no longer
    // counts as waiting.
    EXPECT_EQ(_sampler->getNumActiveThreads(), 1);
    EXPECT_EQ(_sampler->getNumWaitingThreads(), 0);
}

}  // namespace
