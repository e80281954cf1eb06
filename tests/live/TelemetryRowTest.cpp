// The telemetry rows that the agent's Java sampler adds through doJavaSampling: one row per
// call under the thread monitor, its columns, and the pause it answers.
#include "LiveSamplerFixture.h"

#include "HangBound.h"
#include "KernelThread.h"
#include "JvmpiEventTable.h"
#include "base/Counter.h"
#include "live/LiveClassProfilingSession.h"
#include "live/SessionConfig.h"

#include <atomic>
#include <thread>

namespace {

using TelemetryRow = LiveSamplerFixture;
using Column = SamplerSession::Column;

TEST_F(TelemetryRow, EachCallAddsOneRowAndAnswersTheJavaSamplersPause) {
    LiveSamplerSession* sampler = startSampler(SessionConfig::INSTRUMENTATION_SAMPLING, 5);
    for (int call = 1; call <= 3; call++) {
        // The answer is the same 1000 at every call, whatever sampling interval the session was
        // started with, and the row count grows by one each time.
        EXPECT_EQ(sampler->doJavaSampling(0, 0), 1000);
        EXPECT_EQ(sampler->getRowCount(), call);
    }
}

// Rounding toward zero matters for negative figures: -1 / 1024 is 0 and -2047 / 1024 is -1, where
// an arithmetic shift right would give -1 and -2.
TEST_F(TelemetryRow, TheMemoryFiguresAreKilobytesRoundedTowardZero) {
    struct Case {
        jlong a;
        jlong b;
        int column6;
        int column7;
    };
    // 3 * 1024 + 1023 bytes lose their remainder and give 3. 1LL << 41 bytes are 2^31 kilobytes,
    // which as an int is the negative 0x80000000; (1LL << 42) + 1024 bytes are 2^32 + 1 kilobytes,
    // of which the low 32 bits are 1.
    const Case cases[] = {
        {0, 0, 0, 0},
        {1023, 1024, 0, 1},
        {3 * 1024 + 1023, 512LL * 1024 * 1024, 3, 512 * 1024},
        {-1, -2047, 0, -1},
        // Beyond 2 TB the figure keeps its low 32 bits, which the wire's U4 carries unchanged.
        {1LL << 41, (1LL << 42) + 1024, static_cast<int>(0x80000000u), 1},
    };
    // One sampler serves all the cases, so each case is read from its own row and earlier rows
    // stay in place.
    LiveSamplerSession* sampler = startSampler(SessionConfig::INSTRUMENTATION_SAMPLING, 5);
    int row = 0;
    for (const Case& c : cases) {
        sampler->doJavaSampling(c.a, c.b);
        EXPECT_EQ(sampler->getValue(row, SamplerSession::COLUMN_MEMORY_1), c.column6) << c.a;
        EXPECT_EQ(sampler->getValue(row, SamplerSession::COLUMN_MEMORY_2), c.column7) << c.b;
        row++;
    }
}

TEST_F(TelemetryRow, TheTimeIsTheClockInTenMillisecondUnitsAndTheCountsStartAtZero) {
    LiveSamplerSession* sampler = startSampler(SessionConfig::INSTRUMENTATION_SAMPLING, 5);
    for (int row = 0; row < 2; row++) {
        // The clock is read on both sides of the call, so the row's time is checked against a
        // range and not against one exact value. Both ends are divided by 10000, microseconds to
        // 10 ms units, as the column is.
        long long before = Counter::getUsec();
        sampler->doJavaSampling(4096, 8192);
        long long after = Counter::getUsec();
        int time = sampler->getValue(row, SamplerSession::COLUMN_TIME);
        EXPECT_GE(time, before / 10000);
        EXPECT_LE(time, after / 10000);
        // No class part, no allocation records, nothing freed or moved since the last row.
        for (Column column : {SamplerSession::COLUMN_CLASSES, SamplerSession::COLUMN_FILTERED_CLASSES,
                              SamplerSession::COLUMN_OBJECTS, SamplerSession::COLUMN_ARRAYS,
                              SamplerSession::COLUMN_WAITING_THREADS, SamplerSession::COLUMN_RUNNABLE_THREADS,
                              SamplerSession::COLUMN_FREED_OBJECTS, SamplerSession::COLUMN_MOVED_OBJECTS}) {
            EXPECT_EQ(sampler->getValue(row, column), 0) << "row " << row << " column " << column + 1;
        }
    }
}

TEST_F(TelemetryRow, TheClassCountsAreTheClassPartsProfiledAndFilteredClasses) {
    LiveSamplerSession* sampler = startSampler(SessionConfig::INSTRUMENTATION_DYNAMIC, 5);
    // The class part has to be set on the session before the row is added, since the row takes its
    // two class counts from there; without one they are 0, as the test above shows.
    LiveClassProfilingSession* classPart = new LiveClassProfilingSession(&_session);
    _session.setLiveClassProfilingSession(classPart);
    // With dynamic instrumentation the platform's classes count as filtered.
    const char* const loaded[] = {"java.util.List", "p.App", "p.Other"};
    // Each class gets an id of its own, 0x100 to 0x102, so that the three loads count as three
    // classes.
    uintptr_t id = 0x100;
    for (const char* name : loaded) {
        ScriptedClassLoad classLoad(name, reinterpret_cast<jobjectID>(id++));
        JVMPI_Event event = classLoad.event();
        classPart->handleClassLoad(&event, false);
    }
    sampler->doJavaSampling(0, 0);
    // p.App and p.Other are the two profiled classes; java.util.List is counted only as filtered.
    EXPECT_EQ(sampler->getValue(0, SamplerSession::COLUMN_CLASSES), 2);
    EXPECT_EQ(sampler->getValue(0, SamplerSession::COLUMN_FILTERED_CLASSES), 1);
}

TEST_F(TelemetryRow, ARowWaitsForTheThreadMonitor) {
    LiveSamplerSession* sampler = startSampler(SessionConfig::INSTRUMENTATION_SAMPLING, 5);
    // Zero stands for a thread that has not started yet, so the wait below tests it before it asks
    // for the state of that thread.
    std::atomic<pid_t> rowTid{0};
    std::atomic<bool> done{false};
    _session.enterMonitor(MONITOR_THREAD);
    std::thread java([&] {
        rowTid.store(KernelThread::current().getTid());
        sampler->doJavaSampling(1024, 2048);
        done.store(true);
    });
    // Waiting until the kernel reports the thread asleep shows that it is held up in the call;
    // checking the row count at once could pass merely because the thread had not got that far.
    ASSERT_TRUE(HangBound::waitUntil([&] { return rowTid.load() != 0 && KernelThread(rowTid.load()).isAsleep(); }))
        << "the row's thread never blocked";
    EXPECT_FALSE(done.load());
    EXPECT_EQ(sampler->getRowCount(), 0);
    // The monitor must be released before the join, or the two threads would wait for each other
    // for ever.
    _session.exitMonitor(MONITOR_THREAD);
    java.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(sampler->getRowCount(), 1);
}

}  // namespace
