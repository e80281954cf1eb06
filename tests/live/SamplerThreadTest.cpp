// The sampler thread's life: made once by the live session, one thread however often the
// settings are applied, the newest interval in use, every interval at least 1 ms; and the
// pacing of its loop on the scripted VM layer.
#include "LiveSamplerFixture.h"

#include "HangBound.h"
#include "live/SessionConfig.h"

#include <climits>

namespace {

using SamplerThread = LiveSamplerFixture;

// The constructor and applySettings must give the same pair of values. The interval is the
// frequency raised to at least 1, and the status period follows it as 200 divided by the interval
// in whole numbers, itself never below 1.
TEST_F(SamplerThread, IntervalsBelowOneMillisecondAreRaisedAndThePeriodFollows) {
    struct Case {
        int frequency;
        int interval;
        int statusPeriod;
    };
    // Worked values: 3 gives 200 / 3 = 66, 100 gives 2, and 201 would give 0, so the period is
    // raised to 1. Zero, -7 and INT_MIN become an interval of 1 and so a period of 200, which also
    // keeps the division away from zero.
    const Case cases[] = {
        {5, 5, 40},   {1, 1, 200},          {3, 3, 66},      {0, 1, 200},     {-7, 1, 200},
        {INT_MIN, 1, 200}, {200, 200, 1},   {201, 201, 1},   {100, 100, 2},   {INT_MAX, INT_MAX, 1},
    };
    for (const Case& c : cases) {
        LiveSamplerSession sampler(&_session, c.frequency);
        EXPECT_EQ(sampler.getInterval(), c.interval) << c.frequency;
        EXPECT_EQ(sampler.getStatusPeriod(), c.statusPeriod) << c.frequency;
        sampler.applySettings(c.frequency);
        EXPECT_EQ(sampler.getInterval(), c.interval) << c.frequency;
        EXPECT_EQ(sampler.getStatusPeriod(), c.statusPeriod) << c.frequency;
    }
}

TEST_F(SamplerThread, TheFirstApplicationMakesThePartAndOneMaximumPriorityThread) {
    LiveSamplerSession* sampler = startSampler(SessionConfig::INSTRUMENTATION_SAMPLING, 5);
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(_session.getSamplerSession(), sampler);
    EXPECT_TRUE(sampler->isSamplingMode());
    EXPECT_FALSE(sampler->getRecordTimes());
    EXPECT_EQ(sampler->getNumActiveThreads(), 0);
    EXPECT_EQ(sampler->getInterval(), 5);
    std::vector<ScriptedJvmpi::SystemThread> threads = _jvmpi.getSystemThreads();
    // Exactly one thread is expected, and it must run samplerThreadCallback, the same body that
    // the pacing test below runs by hand.
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0].name, "_velkor_native_sampler");
    EXPECT_EQ(threads[0].priority, 10);
    EXPECT_EQ(threads[0].body, &samplerThreadCallback);
}

TEST_F(SamplerThread, ALaterApplicationChangesTheRunningSamplerInsteadOfStartingAnother) {
    LiveSamplerSession* first = startSampler(SessionConfig::INSTRUMENTATION_SAMPLING, 5);
    first->setRecordTimes(true);
    // Changing the settings and applying them are two steps; the second initSampler has to find
    // the existing sampler and update it in place, so the pointer taken above stays valid.
    setSettings(SessionConfig::INSTRUMENTATION_DYNAMIC, 50);
    _session.initSampler();
    EXPECT_EQ(_session.getLiveSamplerSession(), first);
    EXPECT_EQ(_session.getSamplerSession(), first);
    EXPECT_EQ(_jvmpi.countCalls("CreateSystemThread"), 1);
    EXPECT_EQ(first->getInterval(), 50);
    // 200 / 50 = 4, so the status period is worked out again together with the interval.
    EXPECT_EQ(first->getStatusPeriod(), 4);
    EXPECT_FALSE(first->isSamplingMode());
    // CPU recording goes on as the CPU part last switched it.
    EXPECT_TRUE(first->getRecordTimes());

    // A frequency of 0 goes through the same lower limit on a running sampler as in the
    // constructor and ends as 1 ms.
    setSettings(SessionConfig::INSTRUMENTATION_SAMPLING, 0);
    _session.initSampler();
    EXPECT_EQ(_jvmpi.countCalls("CreateSystemThread"), 1);
    EXPECT_EQ(first->getInterval(), 1);
    EXPECT_TRUE(first->isSamplingMode());
}

TEST_F(SamplerThread, AThreadTheVmDoesNotCreateEndsTheProcess) {
    _jvmpi.setCreateSystemThreadFails(true);
    // EXPECT_DEATH runs the call in a child process, so the exit does not take the test program
    // down. The text is a regular expression matched against the child's stderr, hence the escaped
    // full stop.
    EXPECT_DEATH(startSampler(SessionConfig::INSTRUMENTATION_SAMPLING, 5), "ERROR: Could not create sampler thread\\.");
}

TEST_F(SamplerThread, TheBodyTicksAndSleepsTheNewestIntervalUntilStopped) {
    LiveSamplerSession* sampler = startSampler(SessionConfig::INSTRUMENTATION_SAMPLING, 7);
    const void* sleepMonitor = monitorNamed("_velkor_sleep");
    // Looks for a wait of exactly this length on the sleep monitor, from the given call index on.
    // The call list is fetched again at each poll because the sampler's body keeps adding to it.
    auto sleptFor = [this, sleepMonitor](jlong ms, size_t from) {
        std::vector<ScriptedJvmpi::Call> calls = _jvmpi.getCalls();
        for (size_t index = from; index < calls.size(); index++) {
            if (calls[index].name == "RawMonitorWait" && calls[index].pointer == sleepMonitor &&
                calls[index].value == ms) {
                return true;
            }
        }
        return false;
    };
    {
        RunningBody body(_jvmpi.getSystemThreads().at(0), sampler);
        ASSERT_TRUE(HangBound::waitUntil([&] { return sleptFor(7, 0); })) << "no sleep of 7 ms";
        // A second DisableGC can only come from another round of the loop, so the body went on
        // after its first sleep.
        ASSERT_TRUE(HangBound::waitUntil([&] { return _jvmpi.countCalls("DisableGC") >= 2; })) << "no second tick";

        // An interval far beyond any test is slept in slices, so the next one applies soon.
        size_t mark = callCount();
        // 100000000 ms is more than 27 hours. The mark is taken before the change, so the slice
        // found below belongs to the new interval and not to an earlier sleep.
        setSettings(SessionConfig::INSTRUMENTATION_SAMPLING, 100000000);
        _session.initSampler();
        ASSERT_TRUE(HangBound::waitUntil([&] { return sleptFor(LiveSamplerSession::MAX_SLEEP_SLICE_MS, mark); }))
            << "no slice of the long interval";
        mark = callCount();
        setSettings(SessionConfig::INSTRUMENTATION_SAMPLING, 3);
        _session.initSampler();
        ASSERT_TRUE(HangBound::waitUntil([&] { return sleptFor(3, mark); })) << "the new interval is not slept";
    }
    EXPECT_EQ(_jvmpi.countCalls("CreateSystemThread"), 1);
    // Read after the block has ended the running body; in the middle of a tick the depth may
    // rightly be above zero.
    EXPECT_EQ(_jvmpi.getGcDisableDepth(), 0);
}

}  // namespace
