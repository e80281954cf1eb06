#ifndef VELKOR_LIVEALLOCTHREADMANAGER_H
#define VELKOR_LIVEALLOCTHREADMANAGER_H

#include "live/LiveThreadManager.h"

#include "VelkorJvmpi.h"

class LiveClassProfilingSession;

// The recorder of a thread in sampling mode with exact allocation call stacks: the node
// of an allocation comes from a stack trace taken at the allocation, replayed on a method
// stack of its own into the thread's one tree (nodes from the same pool), so allocations
// land on the frames that really were on the stack. The replay shares the tree with the
// sampler's replay of the same thread and runs under the thread monitor, as that does.
class LiveAllocThreadManager : public LiveThreadManager {
public:
    LiveAllocThreadManager(LiveProfilingSession* session, JNIEnv* env);
    ~LiveAllocThreadManager() override;

    // The allocating thread's node from a fresh stack trace; the hooks' current node when
    // no trace is to be taken or a frame's method is not known.
    CallStackTree* getCurrentCallStackTree() override;

    LiveAllocThreadManager(const LiveAllocThreadManager&) = delete;
    LiveAllocThreadManager& operator=(const LiveAllocThreadManager&) = delete;

private:
    bool takesTraces(JNIEnv* env) const;
    // Outermost frames whose methods equal the previous trace's at the same distance from
    // the bottom (lines are not compared).
    int countCommonFrames() const;
    // The replay of the difference to the previous trace. Nothing is replayed, and false
    // returned, when a method of it is not known: a replay cut short would leave the
    // stack apart from the trace it is compared with next time.
    bool replayTrace(int common);
    bool knowsMethods(LiveClassProfilingSession* classPart, const JVMPI_CallFrame* frames, int from, int to) const;

    JVMPI_CallTrace _callTrace;
    JVMPI_CallFrame* _currentFrames;   // owned; samplingstack frames, 0 the innermost
    JVMPI_CallFrame* _previousFrames;  // owned
    int _previousCount;
    int _currentCount;
    int _samplingStackSize;
    CallStackTree* _allocCurrent;      // the node of the replayed stack's top
    MethodDesc** _allocStack;          // owned; samplingstack slots, slot 0 null
    int _allocDepth;
};

#endif
