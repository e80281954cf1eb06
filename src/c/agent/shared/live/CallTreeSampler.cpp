#include "live/CallTreeSampler.h"

#include "live/CallTraceFrames.h"
#include "live/LiveClassProfilingSession.h"
#include "live/LiveThreadManager.h"
#include "threads/ThreadDesc.h"

#include <algorithm>
#include <utility>

namespace {

// The agent's record of a frame's method; null when the class part does not know it.
MethodDesc* methodOf(const JVMPI_CallFrame& frame, LiveClassProfilingSession* classPart) {
    return classPart != nullptr ? classPart->getMethodDesc(frame.method_id) : nullptr;
}

}  // namespace

CallTreeSampler::CallTreeSampler(LiveThreadManager* manager, int maxDepth)
    : _currentFrames(new JVMPI_CallFrame[maxDepth]),
      _previousFrames(new JVMPI_CallFrame[maxDepth]),
      _previousCount(0),
      _currentCount(0),
      _previousCommon(0),
      _currentCommon(0),
      _hasRun(false),
      _maxDepth(maxDepth),
      _manager(manager),
      _runnable(false),
      _suspended(false) {
    _callTrace.env_id = manager->getEnvId();
    _callTrace.num_frames = 0;
    _callTrace.frames = _currentFrames;
}

CallTreeSampler::~CallTreeSampler() {
    delete[] _currentFrames;
    delete[] _previousFrames;
}

void CallTreeSampler::reset() {
    _previousCount = 0;
    _currentCount = 0;
    _previousCommon = 0;
    _currentCommon = 0;
}

void CallTreeSampler::suspendThread(JVMPI_Interface* jvmpi) {
    _runnable = _manager->getThreadStatus() == THREAD_STATUS_RUNNING;
    _suspended = _runnable && jvmpi->SuspendThread(_callTrace.env_id) == JVMPI_SUCCESS;
}

void CallTreeSampler::resumeThread(JVMPI_Interface* jvmpi) {
    if (_suspended) {
        jvmpi->ResumeThread(_callTrace.env_id);
        _suspended = false;
    }
}

void CallTreeSampler::retrieveData(JVMPI_Interface* jvmpi) {
    _callTrace.frames = _currentFrames;
    int common = 0;
    if (_runnable) {
        _hasRun = jvmpi->ThreadHasRun(_callTrace.env_id) == JNI_TRUE;
        if (_hasRun) {
            _callTrace.num_frames = 0;
            jvmpi->GetCallTrace(&_callTrace, _maxDepth);
            // A layer that answers more frames than asked for is not trusted beyond them.
            int count = _callTrace.num_frames;
            _currentCount = count < 0 ? 0 : count > _maxDepth ? _maxDepth : count;
            common = countCommonFrames();
        } else {
            std::copy(_previousFrames, _previousFrames + _previousCount, _currentFrames);
            _currentCount = _previousCount;
            common = _currentCount;
        }
    } else {
        _currentCount = 0;
    }
    _previousCommon = _currentCommon;
    _currentCommon = common;
}

int CallTreeSampler::countCommonFrames() const {
    return countCommonOuterFrames(_currentFrames, _currentCount, _previousFrames, _previousCount, true);
}

void CallTreeSampler::saveData(jlong interval, LiveClassProfilingSession* classPart) {
    exitFrames(classPart);
    enterFrames(classPart);
    if (_manager->getThreadStatus() == THREAD_STATUS_RUNNING || _manager->isNetIO()) {
        _manager->sampleTime(interval, _hasRun);
    }
    swapTraces();
}

void CallTreeSampler::unwind(LiveClassProfilingSession* classPart) {
    _currentCount = 0;
    _previousCommon = _currentCommon;
    _currentCommon = 0;
    exitFrames(classPart);
    swapTraces();
}

void CallTreeSampler::exitFrames(LiveClassProfilingSession* classPart) {
    // From the top of the old stable stack down to just above the new one. An unknown
    // method exits as null, which pops whatever entry is on top.
    for (int index = _previousCount - _previousCommon; index <= _previousCount - _currentCommon - 1; index++) {
        MethodDesc* method = methodOf(_previousFrames[index], classPart);
        _manager->methodExit(method, 0, true);
    }
}

void CallTreeSampler::enterFrames(LiveClassProfilingSession* classPart) {
    // From just above the old stable stack up to the top of the new one; each entry's line
    // is the call site in the next outer frame.
    for (int index = _currentCount - _previousCommon - 1; index >= _currentCount - _currentCommon; index--) {
        MethodDesc* method = methodOf(_currentFrames[index], classPart);
        if (method == nullptr) {
            continue;
        }
        unsigned short line =
            index + 1 < _currentCount ? static_cast<unsigned short>(_currentFrames[index + 1].lineno & 0xFFFF) : 0;
        _manager->methodEntry(method, line, 0, true);
    }
}

void CallTreeSampler::swapTraces() {
    std::swap(_currentFrames, _previousFrames);
    std::swap(_currentCount, _previousCount);
    _callTrace.frames = _currentFrames;
}
