// The per-thread recorder: intervals between hooks on the call tree, line hints, the
// method stack's limits and repairs, waits and contentions subtracted, estimated CPU time,
// finalize methods, net I/O, garbage collection, clearing, and the sampler's operations.

#include "LiveCpuFixture.h"

#include "base/Platform.h"
#include "containers/ArrayList.h"
#include "threads/ThreadDesc.h"

#include <string>
#include <vector>

namespace {

class LiveThreadManagerTest : public LiveCpuFixture {
protected:
    void SetUp() override {
        LiveCpuFixture::SetUp();
        _main = startThread("main");
    }

    void TearDown() override {
        Platform::setPlatformIdForTests(0);
        LiveCpuFixture::TearDown();
    }

    // The manager's calibration: an entry and an exit hook of the calibration method that
    // many microseconds apart.
    void calibrate(jlong usec) {
        TestClock::set(50);
        _cpu->agentMethodEntry(_main, LiveCpuProfilingSession::CALIBRATION_METHOD_ID, 0, false);
        TestClock::set(50 + usec);
        _cpu->agentMethodExit(_main, LiveCpuProfilingSession::CALIBRATION_METHOD_ID, false);
        ASSERT_EQ(usec, _cpu->getCalibration());
    }

    // The parts again after the option "stack=3", and a main thread of theirs.
    JNIEnv* mainWithStackOf3() {
        char options[] = "stack=3";
        testing::internal::CaptureStderr();
        _session.setOptions(options);
        testing::internal::GetCapturedStderr();
        configure(SessionConfig::INSTRUMENTATION_DYNAMIC, SessionConfig::TIME_ELAPSED, true);
        return startThread("main");
    }

    JNIEnv* _main = nullptr;
};

TEST_F(LiveThreadManagerTest, EachIntervalGoesToTheRunningNodeAndItsAncestors) {
    MethodDesc* a = method("app.Main.a");
    MethodDesc* b = method("app.Main.b");
    enter(1000, _main, a, 0);  // the first recorded hook charges nothing
    enter(1100, _main, b, 5);
    exit(1250, _main, b);
    exit(1300, _main, a);
    EXPECT_EQ("root@0 300/0{a@0 300/1{b@5 150/1}}", treeOf(_main));
    EXPECT_EQ("root", currentOf(_main));
}

TEST_F(LiveThreadManagerTest, TheCalibrationComesOffEveryInterval) {
    calibrate(4);
    MethodDesc* a = method("app.Main.a");
    MethodDesc* b = method("app.Main.b");
    enter(1000, _main, a, 0);
    enter(1100, _main, b, 0);
    exit(1102, _main, b);  // shorter than the calibration: nothing, not less
    exit(1300, _main, a);
    EXPECT_EQ("root@0 290/0{a@0 290/1{b@0 0/1}}", treeOf(_main));
}

TEST_F(LiveThreadManagerTest, AWaitEndedByTheNextHookIsSleepingTimeLessHalfTheCalibration) {
    calibrate(5);
    MethodDesc* a = method("app.Main.a");
    MethodDesc* b = method("app.Main.b");
    void* monitor = reinterpret_cast<void*>(0x5100);
    enter(1000, _main, a, 0);
    monitorEvent(1100, JVMPI_EVENT_MONITOR_WAIT, _main, monitor);
    EXPECT_EQ(THREAD_STATUS_WAITING, manager(_main)->getThreadStatus());
    enter(1600, _main, b, 0);
    // 600 less the calibration less the 500 waited; 500 less 5 / 2.
    EXPECT_EQ("root@0 95/0{a@0 95/1 [w498/1 b0/0 n0/0]{b@0 0/1}}", treeOf(_main));
    EXPECT_EQ("w498/1 b0/0 n0/0", totals(manager(_main)->getMonitorTimeValues()));
    EXPECT_EQ(THREAD_STATUS_RUNNING, manager(_main)->getThreadStatus());
}

TEST_F(LiveThreadManagerTest, AContentionComesOffTheIntervalAndIsBlockingTime) {
    calibrate(4);
    MethodDesc* a = method("app.Main.a");
    void* monitor = reinterpret_cast<void*>(0x5200);
    enter(1000, _main, a, 0);
    monitorEvent(1100, JVMPI_EVENT_MONITOR_CONTENDED_ENTER, _main, monitor);
    EXPECT_EQ(THREAD_STATUS_BLOCKED, manager(_main)->getThreadStatus());
    monitorEvent(1400, JVMPI_EVENT_MONITOR_CONTENDED_ENTERED, _main, monitor);
    exit(1500, _main, a);
    EXPECT_EQ("root@0 196/0{a@0 196/1 [w0/0 b298/1 n0/0]}", treeOf(_main));
    EXPECT_EQ("w0/0 b298/1 n0/0", totals(manager(_main)->getMonitorTimeValues()));
}

TEST_F(LiveThreadManagerTest, ACallOfThreadSleepIsAWaitUntilItsExit) {
    MethodDesc* a = method("app.Main.a");
    MethodDesc* sleep = method("java.lang.Thread.sleep", "(J)V");
    ASSERT_EQ(sleep, LiveClassHelper::sleepMethodDesc.load());
    enter(1000, _main, a, 0);
    enter(1100, _main, sleep, 7, true);
    EXPECT_EQ(1100, manager(_main)->getCurrentMonitorWaitingStartTime());
    exit(2100, _main, sleep, true);
    exit(2200, _main, a);
    EXPECT_EQ("root@0 200/0{a@0 200/1{sleep@7 0/1 [w1000/1 b0/0 n0/0]}}", treeOf(_main));
}

TEST_F(LiveThreadManagerTest, ACallOfThreadSleepWithoutRecordingTimesNoWait) {
    MethodDesc* sleep = method("java.lang.Thread.sleep", "(J)V");
    _cpu->setCpuRecord(false, false);
    manager(_main)->setThreadStatus(THREAD_STATUS_RUNNING, 900, false);
    enter(1000, _main, sleep, 0, true);
    EXPECT_EQ(0, manager(_main)->getCurrentMonitorWaitingStartTime());
    EXPECT_EQ(THREAD_STATUS_WAITING, manager(_main)->getThreadStatus());
}

TEST_F(LiveThreadManagerTest, LinesComeFromTheEntryOrTheCallSiteHint) {
    struct Case {
        bool lineNumbers;
        const char* caller;  // null: at the root
        unsigned short line;
        unsigned short expected;
    };
    const Case cases[] = {
        {true, nullptr, 12, 12},
        {false, nullptr, 12, 0},
        {false, "app.Main.a", 0xFFFF, 0},
        {true, nullptr, 0xFFFF, 0xFFFF},           // no caller to ask
        {true, "app.Main.a", 0xFFFF, 42},          // the hint of an unfiltered caller
        {true, "lib.Util.call", 0xFFFF, 0xFFFF},   // a filtered caller gives no hint
    };
    for (const Case& c : cases) {
        configure(SessionConfig::INSTRUMENTATION_DYNAMIC, SessionConfig::TIME_ELAPSED, c.lineNumbers);
        JNIEnv* env = startThread("main");
        if (c.caller != nullptr) {
            MethodDesc* caller = method(c.caller);
            enter(1000, env, caller, 3, caller->getIsFiltered());
        }
        _cpu->agentLineNumberHint(env, 42);
        enter(1100, env, method("app.Main.callee"), c.line);
        EXPECT_EQ(c.expected, manager(env)->getCurrentNode()->getLine())
            << (c.caller != nullptr ? c.caller : "root") << " line " << c.line << " lineNumbers " << c.lineNumbers;
    }
}

TEST_F(LiveThreadManagerTest, AFilteredMethodCalledFromAFilteredMethodIsNotRecorded) {
    MethodDesc* a = method("app.Main.a");
    MethodDesc* call = method("lib.Util.call");
    MethodDesc* inner = method("lib.Util.inner");
    MethodDesc* back = method("app.Main.callback");
    enter(1000, _main, a, 0);
    enter(1010, _main, call, 1, true);
    enter(1020, _main, inner, 2, true);   // refused: stays on the stack, not in the tree
    enter(1030, _main, back, 3);          // unfiltered again: under call
    exit(1040, _main, back);
    exit(1050, _main, inner, true);       // popped without a move
    exit(1060, _main, call, true);
    exit(1070, _main, a);
    EXPECT_EQ("root@0 70/0{a@0 70/1{call@1 50/1{callback@3 10/1}}}", treeOf(_main));
}

TEST_F(LiveThreadManagerTest, DynamicHooksWhoseFilterDisagreesWithTheMethodAreRefused) {
    MethodDesc* a = method("app.Main.a");
    MethodDesc* b = method("app.Main.b");
    enter(1000, _main, a, 0);
    enter(1010, _main, b, 1, true);  // a filter hook for an unfiltered method
    exit(1020, _main, b, true);
    exit(1030, _main, a);
    EXPECT_EQ("root@0 30/0{a@0 30/1}", treeOf(_main));
}

TEST_F(LiveThreadManagerTest, AnExitOfAMethodDeeperInTheStackClosesTheTopWithTimeAndDropsTheRest) {
    MethodDesc* a = method("app.Main.a");
    MethodDesc* b = method("app.Main.b");
    MethodDesc* c = method("app.Main.c");
    enter(1000, _main, a, 0);
    enter(1100, _main, b, 0);
    enter(1200, _main, c, 0);
    exit(1300, _main, a);
    EXPECT_EQ("root@0 300/0{a@0 300/1{b@0 200/1{c@0 100/1}}}", treeOf(_main));
    EXPECT_EQ("b", currentOf(_main));
    // The stack is empty now: further exits match nothing and change nothing.
    exit(1400, _main, b);
    exit(1500, _main, a);
    EXPECT_EQ("b", currentOf(_main));
    EXPECT_EQ("root@0 300/0{a@0 300/1{b@0 200/1{c@0 100/1}}}", treeOf(_main));
}

TEST_F(LiveThreadManagerTest, ExitsOnAnEmptyStackLeaveTheStackUsable) {
    // stack=3 holds two entries: had the stray exits driven the depth below 0, the
    // entries would land below slot 1 (and the third would not abort, or write before the
    // stack under the address sanitizer).
    JNIEnv* env = mainWithStackOf3();
    MethodDesc* a = method("app.Main.a");
    MethodDesc* b = method("app.Main.b");
    for (int i = 0; i < 3; i++) {
        manager(env)->methodExit(nullptr, 0, false);
        exit(900, env, a);
    }
    enter(1000, env, a, 0);
    enter(1100, env, b, 0);
    exit(1200, env, b);
    exit(1300, env, a);
    EXPECT_EQ("root@0 300/0{a@0 300/1{b@0 100/1}}", treeOf(env));
    EXPECT_EQ("root", currentOf(env));
}

TEST_F(LiveThreadManagerTest, AFullMethodStackEndsTheProcessWithThreeMessages) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the sanitizers' own threads make fork unsafe
    JNIEnv* env = mainWithStackOf3();
    MethodDesc* a = method("app.Main.a");
    enter(1000, env, a, 0);
    enter(1100, env, a, 1);  // the second nested entry still fits
    EXPECT_DEATH(enter(1200, env, a, 2),
                 "Velkor> FATAL ERROR: Stack overflow. Aborting.\n"
                 "Velkor> Increase the stack size with -Xrunvelkor:stack=value\n"
                 "Velkor> Current stack size is 3.\n");
}

TEST_F(LiveThreadManagerTest, EstimatedCpuTimeIsSharedOutOverThePendingIntervalsOnceTheClockMoves) {
    configure(SessionConfig::INSTRUMENTATION_DYNAMIC, SessionConfig::TIME_ESTIMATED_CPU, true);
    JNIEnv* env = startThread("main");
    const char* names[] = {"app.M.a", "app.M.b", "app.M.c", "app.M.d", "app.M.e", "app.M.f"};
    // The thread's CPU clock in ns at each conversion attempt.
    _jvmpi.queueCpuTime(5000000);  // the reference
    _jvmpi.queueCpuTime(5000000);  // not moved: a, b and c stay pending
    _jvmpi.queueCpuTime(5130000);  // 130 us over 400 pending: 0.325 each
    _jvmpi.queueCpuTime(5100000);  // backwards: 1 / runnable threads, 1 without a sampler
    jlong times[] = {1000, 1100, 1300, 1400, 1500, 1600};
    for (int i = 0; i < 6; i++) {
        enter(times[i], env, method(names[i]), 0);
    }
    // Pending a 100, b 200, c 100 gave 32, 65, 32 (each truncated); d 100 gave 100; e 100
    // is still pending.
    EXPECT_EQ("root@0 229/0{a@0 229/1{b@0 197/1{c@0 132/1{d@0 100/1{e@0 0/1{f@0 0/1}}}}}}", treeOf(env));
    EXPECT_EQ(5100, manager(env)->getLastCpuTime());
}

TEST_F(LiveThreadManagerTest, ThePlatformChoosesBetweenTheThreadsCpuClockAndOneShareOfTheRunnableThreads) {
    struct Case {
        int platformId;
        int runnable;      // threads the sampler's last tick found runnable; -1: no sampler yet
        jlong charged;     // of a's 1000 us, on a, x and the root
        jlong cpuTimeCalls;
        jlong reference;   // the manager's reference CPU time afterwards
    };
    const Case cases[] = {
        {1, -1, 1000, 0, -1},  // first: the session has no sampler yet, so the whole interval
        {1, 4, 250, 0, -1},
        {3, 4, 250, 0, -1},
        {4, 4, 250, 0, -1},
        {4, 3, 333, 0, -1},    // truncated
        {1, 0, 1000, 0, -1},   // no runnable thread: charged in full
        {2, 4, 600, 2, 5600},  // the CPU clock moved 600 us over the 1000 pending
        {5, 4, 600, 2, 5600},
    };
    for (const Case& c : cases) {
        Platform::setPlatformIdForTests(c.platformId);
        configure(SessionConfig::INSTRUMENTATION_DYNAMIC, SessionConfig::TIME_ESTIMATED_CPU, true);
        if (c.runnable >= 0) {
            _session.initSampler();
            for (int i = 0; i < c.runnable; i++) {
                _jvmpi.setThreadStatus(startThread("worker"), JVMPI_THREAD_RUNNABLE);
            }
            _session.getLiveSamplerSession()->doThreadStatusSampling(500);
            ASSERT_EQ(c.runnable, _session.getLiveSamplerSession()->getNumActiveThreads());
        } else {
            ASSERT_EQ(nullptr, _session.getLiveSamplerSession());
        }
        // The thread's CPU clock can be read, whichever rule the platform takes.
        _jvmpi.queueCpuTime(5000000);
        _jvmpi.queueCpuTime(5600000);
        int callsBefore = _jvmpi.countCalls("GetCurrentThreadCpuTime");
        JNIEnv* env = startThread("main");
        enter(1000, env, method("app.M.x"), 0);
        enter(1000, env, method("app.M.a"), 0);
        enter(2000, env, method("app.M.b"), 0);  // a's 1000 us are pending now
        enter(2000, env, method("app.M.c"), 0);  // estimated: charged at this entry
        enter(3000, env, method("app.M.d"), 0);  // measured: the first reading was the reference
        std::string charged = std::to_string(c.charged);
        EXPECT_EQ("root@0 " + charged + "/0{x@0 " + charged + "/1{a@0 " + charged +
                      "/1{b@0 0/1{c@0 0/1{d@0 0/1}}}}}",
                  treeOf(env))
            << "platform " << c.platformId << ", runnable " << c.runnable;
        EXPECT_EQ(c.cpuTimeCalls, _jvmpi.countCalls("GetCurrentThreadCpuTime") - callsBefore)
            << "platform " << c.platformId;
        EXPECT_EQ(c.reference, manager(env)->getLastCpuTime()) << "platform " << c.platformId;
    }
}

TEST_F(LiveThreadManagerTest, AFinalizeMethodAndWhatItCallsLeaveNoTrace) {
    MethodDesc* a = method("app.Main.a");
    MethodDesc* finalize = method("app.Res.finalize");
    MethodDesc* b = method("app.Res.close");
    testing::internal::CaptureStderr();
    enter(1000, _main, a, 0);
    enter(1100, _main, finalize, 0);
    enter(1200, _main, b, 0);
    exit(1300, _main, b);
    exit(1400, _main, finalize);
    exit(1500, _main, a);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ("root@0 500/0{a@0 500/1}", treeOf(_main));
}

TEST_F(LiveThreadManagerTest, TheFinalizeWarningIsPrintedOncePerProcess) {
    // A process of its own, whose first finalize method is the first of the run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto twoFinalizers = [this] {
        MethodDesc* finalize = method("app.Res.finalize");
        testing::internal::CaptureStderr();
        for (int i = 0; i < 2; i++) {
            JNIEnv* env = startThread("worker");
            enter(1000, env, finalize, 0);
            exit(1100, env, finalize);
        }
        std::string out = testing::internal::GetCapturedStderr();
        const std::string expected =
            "Velkor> You are using finalize-methods. We strongly discourage using finalize\n"
            "Velkor> at all. Performance may suffer considerably when using finalize.\n"
            "Velkor> Please see Help topics->Background->Removing finalizers for more\n"
            "Velkor> information.\n"
            "Velkor> Additionally, there may be inconsistencies in the call tree.\n"
            "Velkor> If that is the case please change call tree collection method to\n"
            "Velkor> sampling in the profiling settings dialog.\n";
        fprintf(stderr, "%s", out == expected ? "printed once" : ("printed: " + out).c_str());
        fflush(stderr);
        std::_Exit(0);  // the test's records stay where they are: no leak check at exit
    };
    EXPECT_EXIT(twoFinalizers(), testing::ExitedWithCode(0), "^printed once$");
}

TEST_F(LiveThreadManagerTest, NestedNetIOSectionsAreTimedFromTheLastOpeningToTheOutermostEnd) {
    MethodDesc* a = method("app.Main.a");
    enter(1000, _main, a, 0);
    struct Step {
        jlong at;
        int value;
        bool open;  // isNetIO afterwards
    };
    const Step steps[] = {
        {1100, 1, true},   // depth 1: started
        {1200, 1, true},   // depth 2
        {1300, 0, true},   // depth 1 again: started anew at 1300
        {1450, 0, false},  // depth 0: 150 us of net I/O
        {1460, 0, false},  // a stray end: depth -1
        {1470, 1, false},  // depth 0: still idle
        {1480, 0, false},  // depth -1
    };
    for (const Step& step : steps) {
        TestClock::set(step.at);
        _cpu->agentNetIOMethod(_main, step.value);
        EXPECT_EQ(step.open, manager(_main)->isNetIO()) << "at " << step.at;
    }
    exit(1500, _main, a);
    EXPECT_EQ("root@0 350/0{a@0 350/1 [w0/0 b0/0 n150/1]}", treeOf(_main));
}

TEST_F(LiveThreadManagerTest, HooksInsideANetIOSectionChargeNetIOTime) {
    MethodDesc* a = method("app.Main.a");
    MethodDesc* read = method("app.Main.read");
    enter(1000, _main, a, 0);
    TestClock::set(1100);
    _cpu->agentNetIOMethod(_main, 1);
    enter(1300, _main, read, 0);  // 300 since a's entry, all of it net I/O
    exit(1400, _main, read);
    TestClock::set(1500);
    _cpu->agentNetIOMethod(_main, 0);  // 100 since the last hook
    exit(1600, _main, a);
    EXPECT_EQ("root@0 100/0{a@0 100/1 [w0/0 b0/0 n400/2]{read@0 0/1 [w0/0 b0/0 n100/1]}}", treeOf(_main));
}

TEST_F(LiveThreadManagerTest, GarbageCollectionCausedByTheThreadComesOffTheInterval) {
    struct Case {
        jlong finishedAt;  // 0: still running at the next hook
        jlong expected;
    };
    const Case cases[] = {{1300, 300}, {0, 100}};
    for (const Case& c : cases) {
        JNIEnv* env = startThread("worker");
        MethodDesc* a = method("app.Main.a");
        enter(1000, env, a, 0);
        TestClock::set(1100);
        manager(env)->setGCStart();
        if (c.finishedAt != 0) {
            TestClock::set(c.finishedAt);
            manager(env)->setGCFinish();
        }
        exit(1500, env, a);
        EXPECT_EQ(c.expected, manager(env)->getCallStackTree()->getValue()) << "finished at " << c.finishedAt;
    }
}

TEST_F(LiveThreadManagerTest, AClearedTreeIsEmptiedByItsThreadAndRecordingGoesOnInPlace) {
    MethodDesc* a = method("app.Main.a");
    MethodDesc* b = method("app.Main.b");
    MethodDesc* c = method("app.Main.c");
    enter(1000, _main, a, 0);
    enter(1100, _main, b, 0);
    _cpu->setCpuRecord(true, true);
    EXPECT_EQ(ThreadManager::s_emptyCallStackTree, manager(_main)->getCallStackTree());
    enter(1200, _main, c, 0);  // clears first: the interval before it is gone with the tree
    exit(1300, _main, c);
    EXPECT_FALSE(manager(_main)->getCleared());
    EXPECT_EQ("root@0 100/0{a@0 100/0{b@0 100/0{c@0 100/1}}}", treeOf(_main));
}

TEST_F(LiveThreadManagerTest, WithoutRecordingHooksOnlyMoveInTheTree) {
    MethodDesc* a = method("app.Main.a");
    _cpu->setCpuRecord(false, false);
    enter(1000, _main, a, 0);
    exit(1100, _main, a);
    _cpu->setCpuRecord(true, false);
    enter(1200, _main, a, 0);
    exit(1300, _main, a);
    EXPECT_EQ("root@0 100/0{a@0 100/1}", treeOf(_main));
}

TEST_F(LiveThreadManagerTest, SampledTimeGoesByStatusAndTheStatusBefore) {
    MethodDesc* a = method("app.Main.a");
    LiveThreadManager* thread = manager(_main);
    enter(1000, _main, a, 0);
    EXPECT_EQ(0, thread->getCallStackTree()->getValue());
    struct Sample {
        int status;  // 0: unchanged; 66: net I/O opened
        bool hasRun;
        const char* node;  // the node's text after the sample
    };
    const Sample samples[] = {
        {THREAD_STATUS_RUNNING, true, "a@0 0/1"},          // no status sampled before
        {0, true, "a@0 10/1"},
        {0, false, "a@0 20/1"},                            // elapsed time counts without a run
        {THREAD_STATUS_WAITING, true, "a@0 25/1 [w5/1 b0/0 n0/0]"},  // half and half
        {0, true, "a@0 25/1 [w15/2 b0/0 n0/0]"},
        {THREAD_STATUS_BLOCKED, true, "a@0 25/1 [w15/2 b0/0 n0/0]"}, // any other change: nothing
        {0, true, "a@0 25/1 [w15/2 b10/1 n0/0]"},
        {THREAD_STATUS_NET_IO, true, "a@0 25/1 [w15/2 b10/1 n10/1]"},
    };
    jlong now = 2000;
    for (const Sample& sample : samples) {
        now += 10;
        TestClock::set(now);
        if (sample.status == THREAD_STATUS_NET_IO) {
            thread->setNetIO(true);
        } else if (sample.status != 0) {
            thread->setThreadStatus(static_cast<unsigned char>(sample.status), now, false);
        }
        thread->sampleTime(10, sample.hasRun);
        EXPECT_EQ(sample.node, render(thread->getCurrentNode())) << "status " << sample.status;
    }
}

TEST_F(LiveThreadManagerTest, SampledTimeOfARootOrWithoutARunUnderCpuTimeCountsNothing) {
    configure(SessionConfig::INSTRUMENTATION_DYNAMIC, SessionConfig::TIME_ESTIMATED_CPU, true);
    JNIEnv* env = startThread("main");
    LiveThreadManager* thread = manager(env);
    thread->setThreadStatus(THREAD_STATUS_RUNNING, 900, false);
    thread->sampleTime(10, true);
    thread->sampleTime(10, true);
    EXPECT_EQ("root@0 0/0", render(thread->getCallStackTree()));
    _cpu->setCpuRecord(false, false);
    enter(1000, env, method("app.Main.a"), 0);
    thread->sampleTime(10, true);   // the first status sampled below the root: nothing yet
    thread->sampleTime(10, false);  // not run: no CPU time
    thread->sampleTime(10, true);
    EXPECT_EQ("root@0 10/0{a@0 10/0}", render(thread->getCallStackTree()));
}

TEST_F(LiveThreadManagerTest, StatusChangesStartAndEndWaitsAndGoIntoTheHistory) {
    LiveThreadManager* thread = manager(_main);
    MethodDesc* a = method("app.Main.a");
    enter(1000, _main, a, 0);
    struct Change {
        int status;
        jlong at;
        bool record;
        bool netIO;
    };
    const Change changes[] = {
        {THREAD_STATUS_WAITING, 20000, true, false},
        {THREAD_STATUS_RUNNING, 50000, true, false},   // ends the wait: 30000 sleeping
        {THREAD_STATUS_BLOCKED, 60000, false, false},
        {THREAD_STATUS_RUNNING, 70000, true, true},    // recorded as net I/O
        {THREAD_STATUS_DEAD, 80000, true, false},      // no change of its own; net I/O still open
    };
    for (const Change& change : changes) {
        if (change.netIO) {
            TestClock::set(change.at);
            thread->setNetIO(true);
        }
        thread->setThreadStatus(static_cast<unsigned char>(change.status), change.at, change.record);
    }
    ThreadDesc* desc = thread->getThreadDesc();
    std::vector<std::string> history;
    for (int i = 0; i < desc->getThreadStatusList()->size(); i++) {
        history.push_back(std::to_string(desc->getThreadStatusList()->get(i)) + "@" +
                          std::to_string(desc->getThreadStatusTimeList()->get(i)));
    }
    EXPECT_EQ((std::vector<std::string>{"65@2", "63@5", "66@7", "66@8"}), history);
    EXPECT_EQ("w30000/1 b10000/1 n0/0", totals(thread->getMonitorTimeValues()));
    EXPECT_EQ(THREAD_STATUS_RUNNING, thread->getThreadStatus());
}

TEST_F(LiveThreadManagerTest, TheWaitInProgressIsReportedLessHalfTheCalibration) {
    LiveThreadManager* thread = manager(_main);
    EXPECT_EQ(0, thread->getCurrentMonitorContentionDuration(1500, 5));
    EXPECT_EQ(0, thread->getCurrentMonitorWaitingDuration(1500, 5));
    thread->setMonitorContendedEnter(1000, nullptr);
    thread->setMonitorWait(1200, nullptr);  // both kinds can be open at once
    struct Case {
        jlong now;
        int calibration;
        int contention;
        int waiting;
    };
    const Case cases[] = {
        {1500, 5, 498, 298},
        {1000, 10, -5, -205},                         // not clamped at 0
        {1000 + 0x100000000LL + 7, 0, 7, -193},       // the low 32 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.contention, thread->getCurrentMonitorContentionDuration(c.now, c.calibration)) << c.now;
        EXPECT_EQ(c.waiting, thread->getCurrentMonitorWaitingDuration(c.now, c.calibration)) << c.now;
    }
    EXPECT_EQ(1000, thread->getCurrentMonitorContentionStartTime());
    EXPECT_EQ(1200, thread->getCurrentMonitorWaitingStartTime());
}

}  // namespace

namespace {

// Sampling mode with exact allocation call stacks: the allocating thread's node comes from
// a stack trace, replayed against the previous one.
class LiveAllocThreadManagerTest : public LiveCpuFixture {
protected:
    void SetUp() override {
        LiveCpuFixture::SetUp();
        _session.getSettings().exactAllocations.store(1);
        configure(SessionConfig::INSTRUMENTATION_SAMPLING, SessionConfig::TIME_ELAPSED, true);
        _env = startThread("main");
    }

    // The stack as the VM reports it, innermost first: "method@line" of known records, or
    // "?@line" for a method the class part does not know.
    std::string allocationNode(const std::vector<std::pair<const char*, int>>& innermostFirst) {
        std::vector<JVMPI_CallFrame> frames;
        for (const auto& frame : innermostFirst) {
            jmethodID id = frame.first[0] == '?' ? reinterpret_cast<jmethodID>(0x4444)
                                                 : vmIdOf(method(std::string("app.M.") + frame.first));
            frames.push_back(JVMPI_CallFrame{frame.second, id});
        }
        _jvmpi.setCallTrace(_env, frames);
        std::string path;
        for (CallStackTree* node = manager(_env)->getCurrentCallStackTree(); node != nullptr; node = node->getParent()) {
            path = nameOf(node->getMethodDesc()) + "@" + std::to_string(node->getLine()) + (path.empty() ? "" : "/") + path;
        }
        return path;
    }

    JNIEnv* _env = nullptr;
};

TEST_F(LiveAllocThreadManagerTest, AllocationsLandOnTheFramesOfTheirStackTrace) {
    EXPECT_EQ("root@0/a@0/b@10/c@20", allocationNode({{"c", 30}, {"b", 20}, {"a", 10}}));
    // The outer frames are kept, the inner one changes; lines are not compared.
    EXPECT_EQ("root@0/a@0/b@10/d@21", allocationNode({{"d", 40}, {"b", 21}, {"a", 10}}));
    // A frame of an unknown method: the hooks' node (the root here), and nothing replayed.
    EXPECT_EQ("root@0", allocationNode({{"?", 50}, {"b", 21}, {"a", 10}}));
    EXPECT_EQ("root@0/a@0/b@10/d@21", allocationNode({{"d", 40}, {"b", 21}, {"a", 10}}));
    EXPECT_EQ("root@0/a@0", allocationNode({{"a", 10}}));
    // Both replays build the thread's one tree: every node has been made once.
    EXPECT_EQ("root@0 0/0{a@0 0/0{b@10 0/0{c@20 0/0, d@21 0/0}}}", treeOf(_env));
}

TEST_F(LiveAllocThreadManagerTest, OutsideSamplingWithExactAllocationsNoTraceIsTaken) {
    _session.getSettings().exactAllocations.store(0);
    EXPECT_EQ("root@0", allocationNode({{"c", 30}, {"b", 20}, {"a", 10}}));
    EXPECT_EQ(0, _jvmpi.countCalls("GetCallTrace"));
}

}  // namespace
