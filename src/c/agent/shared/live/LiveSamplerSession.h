#ifndef VELKOR_LIVESAMPLERSESSION_H
#define VELKOR_LIVESAMPLERSESSION_H

#include "session/SamplerSession.h"

#include <jni.h>

#include <atomic>

class CallTreeSampler;
class LiveProfilingSession;
class LiveThreadManager;
template <typename T> class PointerHashMap;

// The live sampler part, run by the agent's sampler thread. At the sampling interval it
// records the status of every application thread (the managers' status transitions, a
// status-history entry about every 200 ms, the runnable and waiting counts) and, in
// sampling mode, builds the threads' call trees from stack samples. It also appends the
// telemetry rows that the agent's Java sampler asks for.
//
// One sampler runs for the life of the VM: settings applied again change its interval and
// mode (applySettings) instead of starting a second one.
class LiveSamplerSession : public SamplerSession {
public:
    static constexpr int DEFAULT_INTERVAL_MS = 5;
    // The status histories get one entry per this many milliseconds, or every tick when
    // the interval is longer.
    static constexpr int STATUS_HISTORY_PERIOD_MS = 200;
    // The longest single sleep of the loop: a new interval or a stop is seen this soon.
    static constexpr int MAX_SLEEP_SLICE_MS = 200;
    // The pause until the next telemetry row that doJavaSampling answers, in ms.
    static constexpr int TELEMETRY_PAUSE_MS = 1000;

    // Any interval below 1 ms (0, negative) is taken as 1 ms.
    LiveSamplerSession(LiveProfilingSession* session, int intervalMs);
    ~LiveSamplerSession() override;

    // --- the sampler thread
    // The thread's body: a tick, then a sleep of the interval, until stop().
    void runThreadStatusSampler();
    // Ends the loop after the tick or slice of sleep in progress (for an owner that ends
    // the sampler; the agent's own sampler runs as long as the VM).
    void stop();
    // A new application of the settings: the newest interval, and the sampling mode
    // from the session's settings; both take effect at the next tick.
    void applySettings(int intervalMs);

    // --- one tick, at the clock's time or at a given one; its steps in order
    void doThreadStatusSampling();
    void doThreadStatusSampling(jlong now);
    // Disables GC in sampling mode, enters the thread monitor (held until the finish),
    // advances the status tick and makes room in the histories on a history tick.
    void initThreadStatusSampling(jlong now);
    // Each manager's status from the VM (dead ones as dead, ignored ones skipped), with a
    // history entry on a history tick; counts the runnable and waiting threads.
    void recordThreadStatus(jlong now);
    // Sampling mode: suspends the runnable threads, takes their traces, resumes them and
    // replays the change of each thread's stable stack on its manager.
    void sampleCallTrees(jlong now);
    // Leaves the thread monitor, enables GC in sampling mode; the last tick time is now.
    void finishThreadStatusSampling(jlong now);

    // --- telemetry
    // One telemetry row from the two memory figures in bytes; answers TELEMETRY_PAUSE_MS.
    int doJavaSampling(jlong a, jlong b);

    // --- read by the other parts
    // Runnable threads found at the last tick.
    int getNumActiveThreads() const { return _runnableThreadCount.load(std::memory_order_relaxed); }
    // Waiting threads (to enter a monitor or on a condition) found at the last tick.
    int getNumWaitingThreads() const { return _waitingThreadCount.load(std::memory_order_relaxed); }
    void setRecordTimes(bool record) { _recordTimes.store(record, std::memory_order_relaxed); }
    bool getRecordTimes() const { return _recordTimes.load(std::memory_order_relaxed); }
    int getInterval() const { return _interval.load(std::memory_order_relaxed); }
    int getStatusPeriod() const { return _statusPeriod.load(std::memory_order_relaxed); }
    bool isSamplingMode() const { return _samplingMode.load(std::memory_order_relaxed); }

    // Raised to at least 1 ms.
    static int validInterval(int intervalMs) { return intervalMs < 1 ? 1 : intervalMs; }
    // Ticks per status-history entry: 200 ms / interval, at least 1.
    static int statusPeriodOf(int intervalMs);

    LiveSamplerSession(const LiveSamplerSession&) = delete;
    LiveSamplerSession& operator=(const LiveSamplerSession&) = delete;

private:
    void setInterval(int intervalMs);
    bool isHistoryTick() const { return _statusTick == 0; }
    // The CPU part's managers, in list order; the caller holds the thread monitor.
    int getThreadManagerCount() const;
    LiveThreadManager* getThreadManager(int index) const;
    static bool isSampled(LiveThreadManager* manager);
    // The VM's status of a thread as a manager's status code; 0 for a status not recorded.
    static unsigned char statusOf(jint vmStatus);
    // Sampling mode switched off: the samplers go, their stable stacks exited.
    void stopSamplingCallTrees();
    // The samplers of this tick's sampled threads, carried over from the previous map.
    PointerHashMap<CallTreeSampler>* takeSamplers();
    // The map with its samplers; null is nothing.
    static void deleteSamplers(PointerHashMap<CallTreeSampler>* samplers);

    // Sleeps the interval, in slices, re-reading it after each one.
    void sleepInterval();

    LiveProfilingSession* _liveSession;          // not owned; the session as its live form
    std::atomic<int> _waitingThreadCount;
    std::atomic<int> _runnableThreadCount;
    int _statusTick;                             // 0 ... status period - 1; the sampler thread's
    std::atomic<bool> _samplingMode;             // instrumentationType 3
    std::atomic<bool> _recordTimes;              // switched with CPU recording in sampling mode
    std::atomic<int> _interval;                  // ms, at least 1
    std::atomic<int> _statusPeriod;              // from the interval
    jlong _lastTickTime;                         // microseconds; 0 until the first tick
    bool _tickSampling;                          // the sampling mode of the tick in progress
    // Manager to its sampler; owned with the samplers, the sampler thread's; null before
    // the first sampling tick and while not sampling.
    PointerHashMap<CallTreeSampler>* _samplers;
    std::atomic<bool> _stopped;
};

#endif
