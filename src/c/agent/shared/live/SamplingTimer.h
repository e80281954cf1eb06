#ifndef VELKOR_SAMPLINGTIMER_H
#define VELKOR_SAMPLINGTIMER_H

#ifdef _WIN32

// The sampler's tick on Windows: a periodic multimedia timer sets an event every interval,
// so ticks start one interval apart whatever a sample costs. A sample longer than the
// interval is followed at once by the next, and the ticks it missed collapse into one,
// because the event resets itself when a wait takes it.
class SamplingTimer {
public:
    explicit SamplingTimer(int intervalMs);
    ~SamplingTimer();

    // A new interval restarts the timer; the same one leaves it running.
    void setInterval(int intervalMs);
    int getInterval() const { return _interval; }
    // True when a tick came (or had come) within the time, false when none did.
    bool waitForTick(int timeoutMs);

private:
    void start();
    void end();

    void* _event;      // auto-reset; unnamed, so that two agents on one machine never share it
    unsigned _timer;   // 0: none
    int _interval;     // ms
};

#endif

#endif
