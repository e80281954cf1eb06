/*
 * Supplies microsecond time stamps from a replaceable source or from the platform's clock. A
 * reading asks the installed source first; without one it initialises the platform clock on first
 * use and then reads it. The state is shared through atomics instead of a lock, so initialisation
 * stores its results before it raises the flag that readers check.
 */
#include "base/Counter.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/time.h>
#endif

std::atomic<int> Counter::s_initialized{0};
std::atomic<int32_t> Counter::s_startTime{0};
std::atomic<Counter::TimeSource> Counter::s_timeSource{nullptr};

void Counter::setTimeSource(TimeSource source) {
    s_timeSource.store(source, std::memory_order_release);
}

#ifdef _WIN32
std::atomic<bool> Counter::s_hasPerformanceCounter{false};
double Counter::s_ticksPerUsec = 0.0;

void Counter::init() {
    LARGE_INTEGER frequency;
    bool known = QueryPerformanceFrequency(&frequency) != 0;
    initFromFrequency(known, known ? frequency.QuadPart : 0);
}

void Counter::initFromFrequency(bool hasCounter, long long ticksPerSecond) {
    // A frequency of 0 would make readClock divide by zero, so it selects the tick count instead.
    bool usable = hasCounter && ticksPerSecond > 0;
    if (usable) {
        // At 10000000 ticks per second this is 10, and a count of 25 reads as 2 microseconds.
        s_ticksPerUsec = static_cast<double>(ticksPerSecond) / 1000000.0;
    }
    s_hasPerformanceCounter.store(usable, std::memory_order_relaxed);
    s_initialized.store(1, std::memory_order_release);
}

long long Counter::readClock() {
    if (s_hasPerformanceCounter.load(std::memory_order_relaxed)) {
        LARGE_INTEGER count;
        QueryPerformanceCounter(&count);
        return static_cast<long long>(static_cast<double>(count.QuadPart) / s_ticksPerUsec);
    }
    return tickCountToUsec(GetTickCount());
}
#else

void Counter::init() {
    struct timeval now;
    if (gettimeofday(&now, nullptr) == 0) {
        s_startTime.store(static_cast<int32_t>(now.tv_sec), std::memory_order_relaxed);
    }
    // The release store pairs with the acquire load in getUsec: a thread that sees 1 also sees the
    // start second.
    s_initialized.store(1, std::memory_order_release);
}

long long Counter::readClock() {
    struct timeval now;
    if (gettimeofday(&now, nullptr) != 0) {
        return -1;
    }
    // The seconds difference wraps as an unsigned 32-bit number (a clock set back far
    // gives large values, never negative ones).
    uint32_t seconds = static_cast<uint32_t>(static_cast<int32_t>(now.tv_sec)) -
                       static_cast<uint32_t>(s_startTime.load(std::memory_order_relaxed));
    // With a start second of 100, a time of 102 s and 500000 us gives 2500000.
    uint64_t usec = static_cast<uint64_t>(seconds) * 1000000u + static_cast<uint64_t>(static_cast<int64_t>(now.tv_usec));
    return static_cast<long long>(usec);
}
#endif

long long Counter::getUsec() {
    TimeSource source = s_timeSource.load(std::memory_order_acquire);
    if (source != nullptr) {
        return source();
    }
    if (s_initialized.load(std::memory_order_acquire) == 0) {
        init();
    }
    return readClock();
}
