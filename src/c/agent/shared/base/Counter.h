#ifndef VELKOR_COUNTER_H
#define VELKOR_COUNTER_H

#include <atomic>
#include <cstdint>

// The agent's microsecond clock. Every time stamp of one run shares one origin: the
// start of the whole second in which the clock was first read.
class Counter {
public:
    static void init();
    // Microseconds since the origin, or -1 when the time of day cannot be read.
    static long long getUsec();

    // Tests drive the clock: while a source is set, getUsec answers what it returns.
    // Null gives the time of day back.
    typedef long long (*TimeSource)();
    static void setTimeSource(TimeSource source);

private:
    // Read by every hook without a lock; a racing first init stores the same or the
    // neighbouring second, which is harmless.
    static std::atomic<int> s_initialized;
    static std::atomic<int32_t> s_startTime;
    static std::atomic<TimeSource> s_timeSource;
};

#endif
