#ifndef VELKOR_CALLTREESAMPLER_H
#define VELKOR_CALLTREESAMPLER_H

#include "VelkorJvmpi.h"

class LiveClassProfilingSession;
class LiveThreadManager;

// The stack sampling of one thread in sampling mode, carried from tick to tick while the
// thread is sampled. Each tick takes the thread's stack trace (while it is suspended) and
// replays on its manager the difference of the stable stack, the outermost frames that
// the last two traces share: only a frame seen in two consecutive samples enters the
// call tree, and one that left the stable stack is exited.
class CallTreeSampler {
public:
    CallTreeSampler(LiveThreadManager* manager, int maxDepth);
    ~CallTreeSampler();

    // All four counts 0: the next trace starts from nothing.
    void reset();

    // The tick's three passes, each only for a thread the tick found runnable; the
    // manager's status is read once, when the thread is suspended, and what it decided
    // holds for the whole tick. Only a thread this sampler suspended is resumed.
    void suspendThread(JVMPI_Interface* jvmpi);
    void retrieveData(JVMPI_Interface* jvmpi);
    void resumeThread(JVMPI_Interface* jvmpi);

    // After the resume pass: exits and entries on the manager for the change of the
    // stable stack, the interval charged to its top, and the current trace becomes the
    // previous one.
    void saveData(jlong interval, LiveClassProfilingSession* classPart);
    // Exits the whole stable stack, as a sample that found the thread not runnable but
    // without time: for a sampler that goes while its thread goes on.
    void unwind(LiveClassProfilingSession* classPart);

    CallTreeSampler(const CallTreeSampler&) = delete;
    CallTreeSampler& operator=(const CallTreeSampler&) = delete;

private:
    // Outermost frames of the current trace equal (method and line) to the previous one's.
    int countCommonFrames() const;
    void exitFrames(LiveClassProfilingSession* classPart);
    void enterFrames(LiveClassProfilingSession* classPart);
    void swapTraces();

    JVMPI_CallTrace _callTrace;        // the thread and the buffer of the trace being taken
    JVMPI_CallFrame* _currentFrames;   // owned; maxDepth frames, 0 the innermost
    JVMPI_CallFrame* _previousFrames;  // owned; maxDepth frames
    int _previousCount;
    int _currentCount;
    int _previousCommon;               // outermost frames the previous trace shared with the one before
    int _currentCommon;                // outermost frames the current trace shares with the previous one
    bool _hasRun;                      // the VM's answer at the last runnable sample
    int _maxDepth;
    LiveThreadManager* _manager;       // not owned
    bool _runnable;                    // the tick found the thread runnable
    bool _suspended;                   // this sampler suspended the thread in this tick
};

#endif
