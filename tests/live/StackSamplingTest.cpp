// Stack sampling in sampling mode: the traces of runnable threads replayed as entries and
// exits on their managers. A frame enters the call tree only once two consecutive samples
// have seen it, leaves it once a sample no longer has it, and the interval between ticks
// is charged to the top of the stable stack from the third sample on.
#include "SampledThreadsFixture.h"

namespace {

class StackSampling : public SampledThreadsFixture {
protected:
    void SetUp() override {
        SampledThreadsFixture::SetUp();
        startSampling(SessionConfig::INSTRUMENTATION_SAMPLING, 5);
        _sampler->setRecordTimes(true);
    }

    jlong valueAt(LiveThreadManager* manager, const Path& path) {
        CallStackTree* node = nodeAt(manager, path);
        return node != nullptr ? node->getValue() : -1;
    }
};

// main at line 10 calls A, which at line 20 calls B, which runs at line 30.
const std::vector<SampledThreadsFixture::Frame> IN_B = {{'B', 30}, {'A', 20}, {'M', 10}};
const SampledThreadsFixture::Path PATH_B = {{'M', 0}, {'A', 10}, {'B', 20}};

TEST_F(StackSampling, AFrameEntersAtTheSecondSampleAndIsChargedFromTheThird) {
    JNIEnv* env = startThread("worker");
    LiveThreadManager* manager = managerOf(env);
    script(env, JVMPI_THREAD_RUNNABLE, true, IN_B);

    tick();
    EXPECT_EQ(pathOf(manager), Path{}) << "one sample is not a stable stack";
    tick();
    EXPECT_EQ(pathOf(manager), PATH_B);
    EXPECT_EQ(valueAt(manager, PATH_B), 0) << "the first charge needs a previous sampled status";
    tick();
    EXPECT_EQ(valueAt(manager, PATH_B), TICK_USEC);
    tick();
    EXPECT_EQ(pathOf(manager), PATH_B);
    EXPECT_EQ(valueAt(manager, PATH_B), 2 * TICK_USEC);
    // A node's value is its subtree's time; the replay counts no invocations.
    EXPECT_EQ(valueAt(manager, {{'M', 0}}), 2 * TICK_USEC);
    EXPECT_EQ(nodeAt(manager, PATH_B)->getSecondValue(), 0u);
    EXPECT_EQ(nodeAt(manager, {{'M', 0}})->getSecondValue(), 0u);
    // Each trace is asked for with the sampling stack's depth.
    EXPECT_EQ(_jvmpi.countCalls("GetCallTrace"), 4);
    for (const ScriptedJvmpi::Call& call : _jvmpi.getCalls()) {
        if (call.name == "GetCallTrace") {
            EXPECT_EQ(call.value, LiveProfilingSession::DEFAULT_SAMPLING_STACK_SIZE);
        }
    }
}

// The sampling stack is a fixture-wide option, so a deeper stack than it holds is shown on
// a sampler of its own.
class ShallowSampling : public SampledThreadsFixture {};

TEST_F(ShallowSampling, AStackDeeperThanTheSamplingStackKeepsItsInnermostFrames) {
    char options[] = "samplingstack=2";
    testing::internal::CaptureStderr();
    _session.setOptions(options);
    testing::internal::GetCapturedStderr();
    startSampling(SessionConfig::INSTRUMENTATION_SAMPLING, 5);
    JNIEnv* env = startThread("worker");
    LiveThreadManager* manager = managerOf(env);
    script(env, JVMPI_THREAD_RUNNABLE, true, IN_B);
    tick();
    tick();
    EXPECT_EQ(pathOf(manager), (Path{{'A', 0}, {'B', 20}}));
    for (const ScriptedJvmpi::Call& call : _jvmpi.getCalls()) {
        if (call.name == "GetCallTrace") {
            EXPECT_EQ(call.value, 2);
        }
    }
}

TEST_F(StackSampling, AThreadThatHasNotRunKeepsItsStackAndGetsRunningTimeOnlyAsElapsedTime) {
    struct Case {
        int timeType;
        jlong charged;
    };
    const Case cases[] = {
        {SessionConfig::TIME_ELAPSED, TICK_USEC},
        {SessionConfig::TIME_ESTIMATED_CPU, 0},
    };
    for (const Case& c : cases) {
        _session.getSettings().timeType.store(c.timeType);
        JNIEnv* env = startThread("idle");
        LiveThreadManager* manager = managerOf(env);
        script(env, JVMPI_THREAD_RUNNABLE, true, IN_B);
        tick();
        tick();
        tick();
        jlong before = valueAt(manager, PATH_B);
        int traces = _jvmpi.countCalls("GetCallTrace");
        // The VM would now answer another stack, but the thread has not run: none is taken.
        script(env, JVMPI_THREAD_RUNNABLE, false, {{'C', 5}});
        tick();
        EXPECT_EQ(pathOf(manager), PATH_B) << c.timeType;
        EXPECT_EQ(valueAt(manager, PATH_B) - before, c.charged) << c.timeType;
        EXPECT_EQ(_jvmpi.countCalls("GetCallTrace"), traces) << c.timeType;
        tick();
        EXPECT_EQ(pathOf(manager), PATH_B) << c.timeType;
        endThread(env);
    }
}

TEST_F(StackSampling, AThreadThatBlocksForATickReturnsToTheRootAndReentersAfterTwoRunnableTicks) {
    JNIEnv* env = startThread("worker");
    LiveThreadManager* manager = managerOf(env);
    script(env, JVMPI_THREAD_RUNNABLE, true, IN_B);
    tick();
    tick();
    tick();
    CallStackTree* nodeB = nodeAt(manager, PATH_B);
    ASSERT_NE(nodeB, nullptr);

    script(env, JVMPI_THREAD_MONITOR_WAIT, true, IN_B);
    tick();
    EXPECT_EQ(pathOf(manager), Path{});
    EXPECT_EQ(nodeB->getValue(), TICK_USEC) << "a blocked thread is not charged running time";

    script(env, JVMPI_THREAD_RUNNABLE, true, IN_B);
    tick();
    EXPECT_EQ(pathOf(manager), Path{}) << "one runnable sample is not a stable stack";
    tick();
    EXPECT_EQ(pathOf(manager), PATH_B);
    EXPECT_EQ(nodeAt(manager, PATH_B), nodeB) << "the same nodes are entered again";
    // Runnable at its last charge and now: the interval goes to the re-entered top.
    EXPECT_EQ(nodeB->getValue(), 2 * TICK_USEC);
    tick();
    EXPECT_EQ(nodeB->getValue(), 3 * TICK_USEC);
}

TEST_F(StackSampling, OnlyTheChangedPartOfTheStackIsReplayed) {
    JNIEnv* env = startThread("worker");
    LiveThreadManager* manager = managerOf(env);
    script(env, JVMPI_THREAD_RUNNABLE, true, IN_B);
    tick();
    tick();
    CallStackTree* nodeM = nodeAt(manager, {{'M', 0}});

    // A now calls C from line 21: the frame of A differs in its line, so A leaves too.
    script(env, JVMPI_THREAD_RUNNABLE, true, {{'C', 40}, {'A', 21}, {'M', 10}});
    tick();
    EXPECT_EQ(pathOf(manager), (Path{{'M', 0}}));
    EXPECT_EQ(manager->getCurrentNode(), nodeM);
    tick();
    EXPECT_EQ(pathOf(manager), (Path{{'M', 0}, {'A', 10}, {'C', 21}}));
    EXPECT_NE(nodeAt(manager, PATH_B), nullptr) << "the tree keeps what was recorded";

    // One frame more on top enters after two samples as well, under the unchanged stack.
    script(env, JVMPI_THREAD_RUNNABLE, true, {{'D', 50}, {'C', 41}, {'A', 21}, {'M', 10}});
    tick();
    EXPECT_EQ(pathOf(manager), (Path{{'M', 0}, {'A', 10}})) << "C's line changed from 40 to 41";
    tick();
    EXPECT_EQ(pathOf(manager), (Path{{'M', 0}, {'A', 10}, {'C', 21}, {'D', 41}}));
}

TEST_F(StackSampling, UnknownMethodsAreSkippedOnEntryAndPopTheTopOnExit) {
    JNIEnv* env = startThread("worker");
    LiveThreadManager* manager = managerOf(env);
    script(env, JVMPI_THREAD_RUNNABLE, true, {{'B', 30}, {'?', 25}, {'M', 10}});
    tick();
    tick();
    EXPECT_EQ(pathOf(manager), (Path{{'M', 0}, {'B', 25}}));

    script(env, JVMPI_THREAD_CONDVAR_WAIT, true, {});
    tick();
    EXPECT_EQ(pathOf(manager), Path{}) << "every entry is undone once";
    script(env, JVMPI_THREAD_RUNNABLE, true, {{'B', 30}, {'?', 25}, {'M', 10}});
    tick();
    tick();
    EXPECT_EQ(pathOf(manager), (Path{{'M', 0}, {'B', 25}}));
}

TEST_F(StackSampling, WithoutRecordedTimesNothingIsChargedButTheTickTimeAdvances) {
    _sampler->setRecordTimes(false);
    JNIEnv* env = startThread("worker");
    LiveThreadManager* manager = managerOf(env);
    script(env, JVMPI_THREAD_RUNNABLE, true, IN_B);
    for (int tickCount = 0; tickCount < 5; tickCount++) {
        tick();
    }
    EXPECT_EQ(pathOf(manager), PATH_B) << "the tree's shape is kept while times are not";
    EXPECT_EQ(valueAt(manager, PATH_B), 0);

    // CPU recording switched on: the next charge is one interval, not all since the start.
    _cpuPart->setCpuRecord(true, false);
    EXPECT_TRUE(_sampler->getRecordTimes());
    tick();
    EXPECT_EQ(valueAt(manager, PATH_B), TICK_USEC);
}

TEST_F(StackSampling, AClockSetBackBetweenTwoTicksChargesNothing) {
    JNIEnv* env = startThread("worker");
    LiveThreadManager* manager = managerOf(env);
    script(env, JVMPI_THREAD_RUNNABLE, true, IN_B);
    tick();
    tick();
    tick();
    ASSERT_EQ(valueAt(manager, PATH_B), TICK_USEC);
    _now -= 3 * TICK_USEC;
    tick();
    EXPECT_EQ(valueAt(manager, PATH_B), TICK_USEC);
    tick();
    EXPECT_EQ(valueAt(manager, PATH_B), 2 * TICK_USEC) << "ticks go on from the clock's new time";
}

TEST_F(StackSampling, TheSamplerOfAnEndedThreadGoesWithItsThread) {
    JNIEnv* env = startThread("first");
    LiveThreadManager* ended = managerOf(env);
    script(env, JVMPI_THREAD_RUNNABLE, true, IN_B);
    tick();
    tick();
    ASSERT_EQ(pathOf(ended), PATH_B);
    endThread(env);
    size_t mark = callCount();
    tick();
    EXPECT_EQ(pathOf(ended), PATH_B) << "an ended thread's tree is left as it was";
    EXPECT_EQ(_jvmpi.countCalls("SuspendThread"), 2);

    // The VM hands the same environment to a new thread, which starts from an empty trace.
    JNIEnv* again = startThread("second", "main", env);
    LiveThreadManager* second = managerOf(again);
    ASSERT_NE(second, ended);
    tick();
    EXPECT_EQ(pathOf(second), Path{}) << "no trace carried over from the ended thread";
    tick();
    EXPECT_EQ(pathOf(second), PATH_B);
    EXPECT_EQ(pathOf(ended), PATH_B);
    EXPECT_EQ(threadCallsSince(mark, {"SuspendThread"}),
              (std::vector<std::string>{"SuspendThread(second)", "SuspendThread(second)"}));
}

TEST_F(StackSampling, SamplingSwitchedOffLeavesTheSampledStacksAndStartsOverWhenBack) {
    JNIEnv* env = startThread("worker");
    LiveThreadManager* manager = managerOf(env);
    script(env, JVMPI_THREAD_RUNNABLE, true, IN_B);
    tick();
    tick();
    ASSERT_EQ(pathOf(manager), PATH_B);
    CallStackTree* nodeB = nodeAt(manager, PATH_B);

    setSettings(SessionConfig::INSTRUMENTATION_DYNAMIC, 5);
    _session.initSampler();
    size_t mark = callCount();
    tick();
    EXPECT_EQ(threadCallsSince(mark, {"DisableGC", "SuspendThread", "GetCallTrace", "EnableGC"}),
              std::vector<std::string>{});
    EXPECT_EQ(pathOf(manager), Path{}) << "the sampled stack is left";

    setSettings(SessionConfig::INSTRUMENTATION_SAMPLING, 5);
    _session.initSampler();
    tick();
    EXPECT_EQ(pathOf(manager), Path{}) << "the sample before the switch is forgotten";
    tick();
    EXPECT_EQ(pathOf(manager), PATH_B) << "entered once, not on top of the old entries";
    EXPECT_EQ(nodeAt(manager, PATH_B), nodeB);
}

}  // namespace
