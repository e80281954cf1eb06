/*
 * Turns a stack trace taken at an allocation into a node of the thread's call tree by replaying
 * just what changed since the previous trace. getCurrentCallStackTree fetches the trace under the
 * thread monitor, countCommonFrames measures the shared outer part, and replayTrace pops the old
 * inner frames and pushes the new ones. The two frame buffers then swap roles, so the trace just
 * replayed is the one the next call compares with. A trace that cannot be replayed leaves the
 * previous trace and the replayed stack as they were.
 */
#include "live/LiveAllocThreadManager.h"

#include "records/MonitorLock.h"

#include "live/CallTraceFrames.h"
#include "live/LiveAllocThreadManagerHelper.h"
#include "live/LiveClassProfilingSession.h"
#include "live/LiveProfilingSession.h"

#include <utility>

LiveAllocThreadManager::LiveAllocThreadManager(LiveProfilingSession* session, JNIEnv* env)
    : LiveThreadManager(session, env),
      _currentFrames(new JVMPI_CallFrame[session->getSamplingStackSize()]),
      _previousFrames(new JVMPI_CallFrame[session->getSamplingStackSize()]),
      _previousCount(0),
      _currentCount(0),
      _samplingStackSize(session->getSamplingStackSize()),
      _allocCurrent(_root),
      _allocStack(new MethodDesc*[session->getSamplingStackSize()]()),
      _allocDepth(0) {
    _callTrace.env_id = env;
    _callTrace.num_frames = 0;
    _callTrace.frames = _currentFrames;
}

LiveAllocThreadManager::~LiveAllocThreadManager() {
    delete[] _currentFrames;
    delete[] _previousFrames;
    delete[] _allocStack;
}

bool LiveAllocThreadManager::takesTraces(JNIEnv* env) const {
    LiveProfilingSession* session = getSession();
    return session->isSampling() && session->isExactAllocations() && env != nullptr && env != ENDED_ENV_ID;
}

CallStackTree* LiveAllocThreadManager::getCurrentCallStackTree() {
    JNIEnv* env = getEnvId();
    _callTrace.env_id = env;
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    if (!takesTraces(env) || jvmpi == nullptr) {
        return getCurrentNode();
    }
    LiveProfilingSession* session = getSession();
    MonitorLock threads(session, MONITOR_THREAD);
    // The swap below exchanges the two buffers, so the trace is pointed at the current one again
    // before each request.
    _callTrace.frames = _currentFrames;
    _callTrace.num_frames = 0;
    jvmpi->GetCallTrace(&_callTrace, _samplingStackSize - 1);
    // A layer that answers more frames than asked for is not trusted beyond them.
    int count = _callTrace.num_frames;
    // With a stack size of 64, an answer of -1 becomes 0 and one of 70 becomes 63. An empty trace
    // is still replayed: it pops all frames of the previous one.
    _currentCount = count < 0 ? 0 : count > _samplingStackSize - 1 ? _samplingStackSize - 1 : count;
    CallStackTree* node = getCurrentNode();
    // The buffers swap after a full replay only, since the previous trace must describe what the
    // replayed stack holds.
    if (replayTrace(countCommonFrames())) {
        std::swap(_currentFrames, _previousFrames);
        std::swap(_currentCount, _previousCount);
        node = _allocCurrent;
    }
    return node;
}

int LiveAllocThreadManager::countCommonFrames() const {
    return countCommonOuterFrames(_currentFrames, _currentCount, _previousFrames, _previousCount, false);
}

bool LiveAllocThreadManager::knowsMethods(LiveClassProfilingSession* classPart, const JVMPI_CallFrame* frames,
                                          int from, int to) const {
    for (int index = from; index < to; index++) {
        if (classPart->getMethodDesc(frames[index].method_id) == nullptr) {
            return false;
        }
    }
    return true;
}

bool LiveAllocThreadManager::replayTrace(int common) {
    LiveClassProfilingSession* classPart = getSession()->getLiveClassProfilingSession();
    // Frame 0 is the innermost, so the differing frames come first in each buffer. With 5
    // previous, 6 current and 4 common frames, previous frame 0 and current frames 0 and 1 are
    // checked.
    if (classPart == nullptr || !knowsMethods(classPart, _previousFrames, 0, _previousCount - common) ||
        !knowsMethods(classPart, _currentFrames, 0, _currentCount - common)) {
        return false;
    }
    if (_allocCurrent == nullptr) {
        _allocCurrent = _root;
        _allocDepth = 0;
    }
    for (int index = 0; index < _previousCount - common; index++) {
        MethodDesc* method = classPart->getMethodDesc(_previousFrames[index].method_id);
        LiveAllocThreadManagerHelper::methodExit(&_allocCurrent, _allocStack, &_allocDepth, method);
    }
    for (int index = _currentCount - common - 1; index >= 0; index--) {
        MethodDesc* method = classPart->getMethodDesc(_currentFrames[index].method_id);
        // The line of a call stands in the caller's frame, one index further out; the outermost
        // frame has no caller and gets 0.
        unsigned short line =
            index + 1 < _currentCount ? static_cast<unsigned short>(_currentFrames[index + 1].lineno & 0xFFFF) : 0;
        LiveAllocThreadManagerHelper::methodEntry(&_allocCurrent, _allocStack, &_allocDepth, _samplingStackSize,
                                                  getSession(), method, line, &_nodePool);
    }
    return true;
}
