#include "base/Counter.h"
#include "base/MessageUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

// The clock's failure and wrap-around paths need a time of day that a test chooses.
// This definition takes the place of the C library's for the whole test program; it
// answers the real time unless a test has scripted it. The scripted tests run in a
// fresh child process (death-test style "threadsafe"), so the clock's origin is unset
// there whatever other tests did before.
namespace {
std::atomic<int> g_scriptedCalls{0};         // how many of the next calls are scripted
std::atomic<bool> g_scriptedFailure{false};  // scripted calls fail ...
std::atomic<long long> g_scriptedSeconds{0}; // ... or answer this time
std::atomic<long long> g_scriptedMicros{0};
}  // namespace

extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict) __THROW {
    if (g_scriptedCalls.load() > 0) {
        g_scriptedCalls.fetch_sub(1);
        if (g_scriptedFailure.load()) {
            return -1;
        }
        tv->tv_sec = static_cast<time_t>(g_scriptedSeconds.load());
        tv->tv_usec = static_cast<suseconds_t>(g_scriptedMicros.load());
        return 0;
    }
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return -1;
    }
    tv->tv_sec = now.tv_sec;
    tv->tv_usec = static_cast<suseconds_t>(now.tv_nsec / 1000);
    return 0;
}

namespace {

void script(int calls, bool failure, long long seconds = 0, long long micros = 0) {
    g_scriptedSeconds = seconds;
    g_scriptedMicros = micros;
    g_scriptedFailure = failure;
    g_scriptedCalls = calls;
}

// Exits 0 when the check holds, so EXPECT_EXIT reports a failed check as a wrong status.
#define CHILD_CHECK(condition)                                              \
    do {                                                                    \
        if (!(condition)) {                                                 \
            std::fprintf(stderr, "check failed: %s\n", #condition);        \
            std::_Exit(1);                                                  \
        }                                                                   \
    } while (0)

class FreshProcess : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs `body` with file descriptor 2 sent to a temporary file; returns what was written
// there without flushing anything itself, so text the code did not flush is missing.
template <typename Body>
std::string capturedStderr(Body body) {
    char path[] = "/tmp/vlk-stderr-XXXXXX";
    int file = mkstemp(path);
    if (file < 0) {
        return "<no temporary file>";
    }
    unlink(path);
    std::fflush(stderr);
    int saved = dup(2);
    dup2(file, 2);
    body();
    dup2(saved, 2);
    close(saved);
    std::string text;
    char buffer[512];
    ssize_t got;
    off_t offset = 0;
    while ((got = pread(file, buffer, sizeof buffer, offset)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
        offset += got;
    }
    close(file);
    return text;
}

// ---------------------------------------------------------------- messages

TEST(MessageUtil, WritesOnePrefixedFlushedLineToStandardError) {
    struct Case {
        const char* name;
        std::function<void()> print;
        std::string expected;
    };
    const Case cases[] = {
        {"number", [] { MessageUtil::message("Listening on port: %d.", 8849); }, "Velkor> Listening on port: 8849.\n"},
        {"text", [] { MessageUtil::message("Protocol version %s", "3.1"); }, "Velkor> Protocol version 3.1\n"},
        {"no conversion", [] { MessageUtil::message("Native library initialized"); },
         "Velkor> Native library initialized\n"},
        {"argument holding a percent", [] { MessageUtil::message("%s", "100% %d"); }, "Velkor> 100% %d\n"},
        {"several lines", [] { MessageUtil::message("first\nsecond"); }, "Velkor> first\nsecond\n"},
        {"two messages", [] {
             MessageUtil::message("Killing process");
             MessageUtil::message("%d-%d", 1, 2);
         },
         "Velkor> Killing process\nVelkor> 1-2\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(capturedStderr(c.print), c.expected) << c.name;
    }
}

TEST_F(FreshProcess, TheDebugFileIsOpenedOnFirstUseAnnouncedOnceAndWrittenWithoutPrefix) {
    EXPECT_EXIT(
        {
            std::string announced = capturedStderr([] {
                FILE* first = MessageUtil::getDebugFile();
                CHILD_CHECK(first != nullptr);
                CHILD_CHECK(MessageUtil::getDebugFile() == first);
                MessageUtil::debugOut("value %d", 5);
                MessageUtil::debugOut("|more");
                // Flushed at once: another reader of the path sees the text.
                FILE* back = std::fopen("/tmp/velkor.debug.out", "r");
                CHILD_CHECK(back != nullptr);
                char text[64] = {};
                CHILD_CHECK(std::fread(text, 1, sizeof text - 1, back) == 12);
                std::fclose(back);
                CHILD_CHECK(std::string(text) == "value 5|more");
            });
            CHILD_CHECK(announced == "Velkor> writing debug output to /tmp/velkor.debug.out.\n");
            unlink("/tmp/velkor.debug.out");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcess, MessagesAndTheClockNeverOpenTheDebugFile) {
    EXPECT_EXIT(
        {
            int before = open("/dev/null", O_RDONLY);
            close(before);
            capturedStderr([] { MessageUtil::message("Listening on port: %d.", 8849); });
            Counter::getUsec();
            // The next free descriptor is the same: nothing was left open.
            int after = open("/dev/null", O_RDONLY);
            CHILD_CHECK(after == before);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- clock

// The real time in microseconds since the epoch.
long long realUsec() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// A reading of the clock between two readings of the real time: the checks below bound the
// clock by the real time around it, never by how long a call may take.
struct Bracketed {
    long long before;
    long long reading;
    long long after;
};

Bracketed bracketedReading() {
    Bracketed bracketed;
    bracketed.before = realUsec();
    bracketed.reading = Counter::getUsec();
    bracketed.after = realUsec();
    return bracketed;
}

// The whole second at or below a time.
long long wholeSecond(long long usec) {
    return usec - usec % 1000000;
}

TEST_F(FreshProcess, TheFirstReadingLiesWithinTheFirstSecond) {
    EXPECT_EXIT(
        {
            // The origin is the whole second of a time within the bracket.
            Bracketed first = bracketedReading();
            CHILD_CHECK(first.reading >= 0);
            CHILD_CHECK(first.reading <= first.after - wholeSecond(first.before));
            CHILD_CHECK(first.reading >= first.before - wholeSecond(first.after));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Counter, CountsMicrosecondsFromAWholeSecond) {
    // The clock is the real time less a fixed whole number of seconds: for each reading, that
    // difference lies between the real times around it, and one whole second fits both.
    Bracketed early = bracketedReading();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    Bracketed late = bracketedReading();
    EXPECT_GE(late.reading - early.reading, 250000);
    long long lowest = std::max(early.before - early.reading, late.before - late.reading);
    long long highest = std::min(early.after - early.reading, late.after - late.reading);
    long long origin = wholeSecond(highest);
    EXPECT_GE(origin, lowest) << "no whole second of origin fits the readings " << early.reading << " and "
                              << late.reading;
}

TEST_F(FreshProcess, ScriptedTimesGiveTheOffsetFromTheFirstWholeSecond) {
    EXPECT_EXIT(
        {
            script(2, false, 1000, 999999);  // init, then the first reading
            CHILD_CHECK(Counter::getUsec() == 999999);
            script(1, false, 1003, 5);
            CHILD_CHECK(Counter::getUsec() == 3000005);
            // A clock set back before the origin wraps to large values, never negative.
            script(1, false, 999, 0);
            CHILD_CHECK(Counter::getUsec() == 4294967295LL * 1000000LL);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcess, AnUnreadableTimeGivesMinusOne) {
    EXPECT_EXIT(
        {
            script(2, true);  // init and the reading both fail
            CHILD_CHECK(Counter::getUsec() == -1);
            // init ran all the same and kept the origin at the epoch.
            script(1, false, 77, 123);
            CHILD_CHECK(Counter::getUsec() == 77000123);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcess, AFailedInitCountsFromTheEpoch) {
    EXPECT_EXIT(
        {
            script(1, true);  // only init fails
            Bracketed bracketed = bracketedReading();
            CHILD_CHECK(bracketed.reading > 0);
            CHILD_CHECK(bracketed.reading >= bracketed.before && bracketed.reading <= bracketed.after);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcess, AnExplicitInitFixesTheOriginOnce) {
    EXPECT_EXIT(
        {
            script(1, false, 500, 10);
            Counter::init();
            script(1, false, 502, 10);
            CHILD_CHECK(Counter::getUsec() == 2000010);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
