#ifndef VELKOR_LIVETHREADMANAGER_H
#define VELKOR_LIVETHREADMANAGER_H

#include "containers/PointerHashMap.h"
#include "threads/ThreadDesc.h"
#include "threads/ThreadManager.h"

#include "VelkorJvmpi.h"

#include <jni.h>

#include <atomic>

class CallStackTree;
class LiveMonitorManager;
class LiveProfilingSession;
class MethodDesc;

// The recorder of one application thread: its method stack and place in its call tree,
// the time between two hooks turned into time on the tree's nodes (less the hook
// overhead and the time spent blocked, waiting, collecting garbage or in net I/O),
// elapsed time turned into estimated CPU time, its status and status history, and its
// wait or contention in progress.
//
// Threads: the owning thread runs the hooks, the interval accounting and the net-I/O
// operations without a lock. The sampler changes the status (and, in sampling mode,
// replays entries and exits) while it holds the thread monitor; a garbage collection's
// end may be reported from another thread. So the deductions and start stamps are
// atomics: a deduction is added with one atomic step and taken whole by the next
// interval, so no part of it is lost or counted twice. Every change of a wait or
// contention, of a net-I/O section's open state and the clearing of the tree happen
// under the thread monitor, so the monitor's holder (the sampler, the monitor events)
// sees them whole. The current node is published with release order after a new node
// is linked, for the readers of other threads (monitor entries, dumps).
class LiveThreadManager : public ThreadManager {
public:
    // The line of an entry that asks for its call site's line (the last line hint).
    static constexpr unsigned short LINE_FROM_HINT = 0xFFFF;
    // The environment id of a thread that has ended.
    static JNIEnv* const ENDED_ENV_ID;

    // env is 0 for the pre-made manager that has no thread yet. The record flag starts
    // clear; the creator sets it.
    LiveThreadManager(LiveProfilingSession* session, JNIEnv* env);
    ~LiveThreadManager() override;

    // --- method hooks (the owning thread; the sampler for it in sampling mode)
    // calibration is the measured hook overhead in microseconds.
    void methodEntry(MethodDesc* methodDesc, unsigned short line, int calibration, bool filtered);
    // A null method pops the top entry, whatever it is; filtered plays no part.
    void methodExit(MethodDesc* methodDesc, int calibration, bool filtered);
    void setLineNumberHint(unsigned short line);
    // Nested sections count; the outermost one is timed.
    void setNetIO(bool start);
    bool isNetIO() const { return _netIOStart.load(std::memory_order_relaxed) != 0; }

    // --- waits and contentions; a completion's time of 0 stands for now
    void setMonitorContendedEnter(jlong time, LiveMonitorManager* manager);
    void setMonitorContendedEntered(jlong time, int calibration);
    void setMonitorWait(jlong time, LiveMonitorManager* manager);
    void setMonitorWaited(jlong time, int calibration);

    // --- garbage collection caused by this thread
    void setGCStart();
    void setGCFinish();

    // --- the sampler (under the thread monitor)
    void sampleTime(jlong interval, bool hasRun);
    void ensureThreadStatusCapacity();
    void setThreadStatus(unsigned char status, jlong time, bool record);

    // --- the wait and contention in progress, for monitor dumps; 0 when none
    jlong getCurrentMonitorContentionStartTime() const;
    int getCurrentMonitorContentionDuration(jlong now, int calibration) const;
    jlong getCurrentMonitorWaitingStartTime() const;
    int getCurrentMonitorWaitingDuration(jlong now, int calibration) const;

    // --- accessors
    void setEnvId(JNIEnv* env) { _envId.store(env, std::memory_order_release); }
    JNIEnv* getEnvId() const { return _envId.load(std::memory_order_acquire); }
    void setThreadObjectId(jobjectID id) { _threadObjectId = id; }
    jobjectID getThreadObjectId() const { return _threadObjectId; }
    // Frees the method stack and marks the thread dead; callers hold the thread monitor.
    void setIsDead();
    bool getIsDead() const { return getThreadStatus() == THREAD_STATUS_DEAD; }
    unsigned char getThreadStatus() const { return _status.load(std::memory_order_relaxed); }
    void setInstrumentationRecord(bool record) { _record.store(record ? 1 : 0, std::memory_order_relaxed); }
    bool isRecording() const { return _record.load(std::memory_order_relaxed) != 0; }
    // The node of the method running now (the allocation recorder's own in its subclass).
    virtual CallStackTree* getCurrentCallStackTree();
    // The node of the method running now as the hooks keep it; any thread may read it.
    CallStackTree* getCurrentNode() const { return _currentNode.load(std::memory_order_acquire); }
    // Zeroes the tree in place and forgets every interval, wait and stamp in progress;
    // recording goes on at the same place. The owning thread, after a clear().
    void clearCallStackTree();

    LiveThreadManager(const LiveThreadManager&) = delete;
    LiveThreadManager& operator=(const LiveThreadManager&) = delete;

protected:
    LiveProfilingSession* getSession() const { return _session; }

private:
    // A wait or a contention: the fields and records that the two kinds keep apart.
    struct OffCpuKind;
    static const OffCpuKind CONTENTION;
    static const OffCpuKind WAIT;

    // What a hook does first: the wait and the contention in progress end now.
    void endWaitAndContention(int calibration);
    void beginOffCpu(const OffCpuKind& kind, jlong time, LiveMonitorManager* manager);
    void endOffCpu(const OffCpuKind& kind, jlong time, int calibration);
    int offCpuDuration(const OffCpuKind& kind, jlong now, int calibration) const;
    void setRunningUnlessDead();
    void setStatusUnlessDead(unsigned char status);

    // The interval since the last hook on the current node; the deductions are consumed.
    void recordTime(jlong now, int calibration);
    void manageCpuTime(jlong now);
    // The estimate of CPU time per elapsed time: 1 / the runnable threads of the sampler's
    // last tick, 1 without any.
    double runnableShare() const;
    // Every pending interval times the ratio onto its node and its ancestors; none pending after.
    void distributePending(double ratio);
    void addPending(CallStackTree* node, jlong elapsed);
    // The current node, or the root when an exit has left the tree.
    CallStackTree* currentOrRoot() const;
    void restoreCurrentNode();
    static jlong takeAll(std::atomic<jlong>& sum);
    static void moveForwardIfSet(std::atomic<jlong>& stamp, jlong by);
    static void warnFinalizeOnce(bool sampling);

    LiveProfilingSession* _session;        // not owned
    std::atomic<JNIEnv*> _envId;           // 0: no thread yet; ENDED_ENV_ID: ended
    jobjectID _threadObjectId;             // the java.lang.Thread, from the start event
    std::atomic<CallStackTree*> _currentNode; // null after an exit past the root
    std::atomic<MethodDesc**> _methodStack;   // owned, _stackSize slots, slot 0 null; null once dead
    int _stackDepth;                       // slot of the top entry
    jlong _lastHookTime;                   // -1 until the first recorded hook
    jlong _lastConversionTime;             // of the last CPU-time conversion
    // What the next interval must not count, summed until it is taken.
    std::atomic<jlong> _blockedTime;
    std::atomic<jlong> _waitingTime;
    std::atomic<jlong> _gcTime;
    std::atomic<jlong> _netIOTime;
    // Starts of what is in progress; 0 = none.
    std::atomic<jlong> _contentionStart;
    std::atomic<jlong> _waitStart;
    std::atomic<jlong> _gcStart;
    std::atomic<jlong> _netIOStart;
    int _netIODepth;                       // open net-I/O sections; below 0 after stray ends
    double _conversionRatio;               // CPU time per elapsed time of the last conversion
    int _stackSize;
    // Node -> elapsed microseconds not yet converted into CPU time (unsigned 32-bit in
    // the value slot); a single chain that never grows.
    PointerHashMap<void> _pendingMap;
    jlong _pendingTotal;
    std::atomic<int> _record;              // hooks record times and invocation counts
    std::atomic<unsigned char> _status;
    unsigned char _previousSampledStatus;  // the status at the last sampleTime
    LiveMonitorManager* _currentMonitorManager; // of the wait or contention in progress
    int _finalize;                         // inside a finalize method: nothing is recorded
    std::atomic<unsigned short> _lineNumberHint;
};

#endif
