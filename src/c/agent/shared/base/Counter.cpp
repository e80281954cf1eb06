#include "base/Counter.h"

#include <sys/time.h>

std::atomic<int> Counter::s_initialized{0};
std::atomic<int32_t> Counter::s_startTime{0};
std::atomic<Counter::TimeSource> Counter::s_timeSource{nullptr};

void Counter::init() {
    struct timeval now;
    if (gettimeofday(&now, nullptr) == 0) {
        s_startTime.store(static_cast<int32_t>(now.tv_sec), std::memory_order_relaxed);
    }
    s_initialized.store(1, std::memory_order_release);
}

void Counter::setTimeSource(TimeSource source) {
    s_timeSource.store(source, std::memory_order_release);
}

long long Counter::getUsec() {
    TimeSource source = s_timeSource.load(std::memory_order_acquire);
    if (source != nullptr) {
        return source();
    }
    if (s_initialized.load(std::memory_order_acquire) == 0) {
        init();
    }
    struct timeval now;
    if (gettimeofday(&now, nullptr) != 0) {
        return -1;
    }
    // The seconds difference wraps as an unsigned 32-bit number (a clock set back far
    // gives large values, never negative ones).
    uint32_t seconds = static_cast<uint32_t>(static_cast<int32_t>(now.tv_sec)) -
                       static_cast<uint32_t>(s_startTime.load(std::memory_order_relaxed));
    uint64_t usec = static_cast<uint64_t>(seconds) * 1000000u + static_cast<uint64_t>(static_cast<int64_t>(now.tv_usec));
    return static_cast<long long>(usec);
}
