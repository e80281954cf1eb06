#ifndef VELKOR_COUNTER_H
#define VELKOR_COUNTER_H

#include <atomic>
#include <cstdint>

// The agent's microsecond clock. Every time stamp of one run shares one origin: the
// start of the whole second in which the clock was first read. On Windows the origin is
// the performance counter's own zero (in practice the start of the system), and without
// a performance counter the clock counts the system's milliseconds.
class Counter {
public:
    static void init();
    // Microseconds since the origin, or -1 when the time of day cannot be read (never on
    // Windows).
    static long long getUsec();

#ifdef _WIN32
    // What init found, given by hand: without a counter the millisecond tick count is the
    // clock. Tests choose the clock with it.
    static void initFromFrequency(bool hasCounter, long long ticksPerSecond);
    // The millisecond tick count in microseconds, as a 64-bit product (no wrap at 2^32 us).
    static long long tickCountToUsec(uint32_t milliseconds) {
        return static_cast<long long>(milliseconds) * 1000;
    }
#endif

    // Tests drive the clock: while a source is set, getUsec answers what it returns.
    // Null gives the time of day back.
    typedef long long (*TimeSource)();
    static void setTimeSource(TimeSource source);

private:
    // The platform's clock, once initialised.
    static long long readClock();

    // Read by every hook without a lock; a racing first init stores the same or the
    // neighbouring second, which is harmless.
    static std::atomic<int> s_initialized;
    static std::atomic<int32_t> s_startTime;
    static std::atomic<TimeSource> s_timeSource;
#ifdef _WIN32
    static std::atomic<bool> s_hasPerformanceCounter;
    static double s_ticksPerUsec;  // written before s_initialized is published
#endif
};

#endif
