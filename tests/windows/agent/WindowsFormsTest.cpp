// The platform-bound functions in their Windows form: the clock, the platform id, the
// temporary files and the sampler's fixed-rate tick.

#include "base/Counter.h"
#include "base/Platform.h"
#include "base/TempFile.h"
#include "live/SamplingTimer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

namespace {

bool fileExists(const std::string& name) {
    return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class WindowsClockTest : public testing::Test {
protected:
    void TearDown() override { Counter::init(); }
};

TEST_F(WindowsClockTest, ThePerformanceCounterClockCountsMicrosecondsForward) {
    Counter::init();
    long long first = Counter::getUsec();
    Sleep(20);
    long long second = Counter::getUsec();
    EXPECT_GT(first, 0);
    // At least most of the 20 ms slept, and not the milliseconds of the fallback.
    EXPECT_GE(second - first, 15000);
    EXPECT_LT(second - first, 60LL * 1000 * 1000);
}

TEST_F(WindowsClockTest, WithoutAPerformanceCounterTheClockCountsWholeMilliseconds) {
    Counter::initFromFrequency(false, 0);
    long long previous = Counter::getUsec();
    for (int i = 0; i < 5; i++) {
        Sleep(3);
        long long now = Counter::getUsec();
        EXPECT_EQ(now % 1000, 0) << now;
        EXPECT_GE(now, previous);
        previous = now;
    }
    // A frequency of 0 cannot divide: it selects the tick count as well.
    Counter::initFromFrequency(true, 0);
    EXPECT_EQ(Counter::getUsec() % 1000, 0);
}

TEST_F(WindowsClockTest, TheTickCountIsWidenedBeforeItIsScaled) {
    struct Case {
        uint32_t milliseconds;
        long long microseconds;
    };
    const Case cases[] = {
        {0, 0},
        {4295000u, 4295000000LL},  // past 2^32 microseconds: no wrap
        {0xFFFFFFFFu, 4294967295000LL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Counter::tickCountToUsec(c.milliseconds), c.microseconds) << c.milliseconds;
    }
}

class WindowsPlatformTest : public testing::Test {
protected:
    void TearDown() override { Platform::setPlatformIdForTests(0); }
};

TEST_F(WindowsPlatformTest, TheNtFamilyIsFoundOnceAndAnnouncedOnce) {
    Platform::setPlatformIdForTests(0);
    testing::internal::CaptureStderr();
    int first = Platform::getPlatformId();
    int second = Platform::getPlatformId();
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(printed, "Velkor> Windows Platform: Windows NT/2000/XP\n");
}

TEST_F(WindowsPlatformTest, TheRulesFollowThePlatformId) {
    struct Case {
        int id;
        bool filtersSun;
        bool estimates;
    };
    const Case cases[] = {{1, false, true}, {2, false, false}, {3, false, true}, {4, false, true}, {5, true, false}};
    for (const Case& c : cases) {
        Platform::setPlatformIdForTests(c.id);
        EXPECT_EQ(Platform::filtersSunClasses(), c.filtersSun) << c.id;
        EXPECT_EQ(Platform::estimatesCpuTime(), c.estimates) << c.id;
    }
}

// The swap file goes when it is closed; the spill file stays until it is removed.
TEST(WindowsTempFileTest, FilesAreNewNamedVlkAndGoneWhenAsked) {
    struct Case {
        const char* what;
        bool removeOnClose;
    };
    const Case cases[] = {{"swap", true}, {"spill", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name;
        int fd = TempFile::create(nullptr, &name, c.removeOnClose);
        ASSERT_GE(fd, 0) << name;
        EXPECT_EQ(baseName(name).compare(0, 3, "vlk"), 0) << name;
        EXPECT_TRUE(fileExists(name)) << name;
        std::string other;
        int second = TempFile::create(nullptr, &other, c.removeOnClose);
        ASSERT_GE(second, 0);
        EXPECT_NE(name, other);
        TempFile::close(second);
        TempFile::close(fd);
        EXPECT_EQ(fileExists(name), !c.removeOnClose) << name;
        TempFile::remove(name);
        TempFile::remove(other);
        EXPECT_FALSE(fileExists(name));
    }
}

// Offsets past 4 GB reach the file as 64-bit positions (the file is sparse on the host).
TEST(WindowsTempFileTest, PositionalTransfersTakeOffsetsPastFourGigabytes) {
    std::string name;
    int fd = TempFile::create(nullptr, &name, true);
    ASSERT_GE(fd, 0);
    const uint64_t offsets[] = {0, (uint64_t(1) << 31) + 5, (uint64_t(1) << 32) + 11};
    for (uint64_t offset : offsets) {
        char text[16];
        std::snprintf(text, sizeof text, "at %llu", static_cast<unsigned long long>(offset % 1000));
        size_t length = std::strlen(text);
        ASSERT_EQ(TempFile::writeAt(fd, text, length, offset), static_cast<long long>(length)) << offset;
        char back[16] = {};
        ASSERT_EQ(TempFile::readAt(fd, back, length, offset), static_cast<long long>(length)) << offset;
        EXPECT_STREQ(back, text);
    }
    TempFile::close(fd);
}

// Ticks start one interval apart whatever a sample costs: after a sample three intervals
// long the next tick is already there, and the ticks missed meanwhile are one tick, not
// three. A long interval keeps the two looks well inside one interval on a busy machine.
TEST(SamplingTimerTest, ATickMissedDuringALongSampleIsOneTickWaitingAtOnce) {
    SamplingTimer timer(1000);
    Sleep(3500);
    EXPECT_TRUE(timer.waitForTick(0));
    EXPECT_FALSE(timer.waitForTick(0));
}

TEST(SamplingTimerTest, ATickComesEveryIntervalAndANewIntervalRestartsTheTimer) {
    SamplingTimer timer(5);
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(timer.waitForTick(60000));
    }
    timer.setInterval(0);  // at least 1 ms
    EXPECT_EQ(timer.getInterval(), 1);
    EXPECT_TRUE(timer.waitForTick(60000));
    timer.setInterval(20);
    EXPECT_EQ(timer.getInterval(), 20);
    EXPECT_TRUE(timer.waitForTick(60000));
}

}  // namespace
