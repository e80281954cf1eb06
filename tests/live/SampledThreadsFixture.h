#ifndef VELKOR_TEST_SAMPLEDTHREADSFIXTURE_H
#define VELKOR_TEST_SAMPLEDTHREADSFIXTURE_H

#include "LiveSamplerFixture.h"

#include "JvmpiEventTable.h"
#include "calltree/CallStackTree.h"
#include "live/LiveClassProfilingSession.h"
#include "live/LiveCpuProfilingSession.h"
#include "live/LiveThreadManager.h"
#include "live/SessionConfig.h"
#include "records/MethodDesc.h"
#include "threads/ThreadDesc.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A class part that knows the methods a test names, by the VM's method ids, without
// asking the VM.
class KnownMethods : public LiveClassProfilingSession {
public:
    explicit KnownMethods(LiveProfilingSession* session) : LiveClassProfilingSession(session) {}

    MethodDesc* getMethodDesc(jmethodID method) override {
        auto found = _methods.find(method);
        return found != _methods.end() ? found->second : nullptr;
    }
    void add(jmethodID id, MethodDesc* method) { _methods[id] = method; }

private:
    std::map<jmethodID, MethodDesc*> _methods;
};

// Application threads on the scripted VM layer, their managers in a live CPU part, and
// the sampler ticking at times the test chooses. Frames name methods by a letter: the
// method "B" has the VM id 'B' and is declared by the class "t.Sampled", which the VM
// hands the class part when asked for the method's class; "?" is a method the VM knows
// no class of.
class SampledThreadsFixture : public LiveSamplerFixture {
public:
    // A frame of a scripted stack: a method letter and the line the frame is at.
    struct Frame {
        char method;
        int line;
    };
    // A node of a manager's path from the root: the method letter and the call-site line.
    using Path = std::vector<std::pair<char, int>>;

protected:
    static constexpr jlong TICK_USEC = 5000;
    static constexpr jlong START_USEC = 1000000000;

    // Settings of sampling mode before the CPU part reads them; then the sampler as the
    // first application of the settings makes it.
    void startSampling(int instrumentationType, int interval, int timeType = SessionConfig::TIME_ELAPSED) {
        _session.getSettings().timeType.store(timeType);
        _session.getSettings().lineNumbers.store(1);
        setSettings(instrumentationType, interval);
        _classPart = new LiveClassProfilingSession(&_session);
        _session.setLiveClassProfilingSession(_classPart);
        s_classPart = _classPart;
        _jvmpi.getInterface()->NotifyEvent = deliverClassLoad;
        _cpuPart = new LiveCpuProfilingSession(&_session);
        _session.setLiveCpuProfilingSession(_cpuPart);
        _sampler = startSampler(instrumentationType, interval);
        _now = START_USEC;
    }

    // A thread started through the VM's event; its environment id is made up.
    // A given environment id stands for one the VM hands on from an ended thread.
    JNIEnv* startThread(const char* name, const char* group = "main", JNIEnv* reused = nullptr) {
        JNIEnv* env = reused != nullptr ? reused : reinterpret_cast<JNIEnv*>(static_cast<uintptr_t>(0x10000 + 0x100 * ++_threads));
        _threadNames[env] = name;
        JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_THREAD_START, env);
        std::string nameCopy = name;
        std::string groupCopy = group;
        event.u.thread_start.thread_name = &nameCopy[0];
        event.u.thread_start.group_name = &groupCopy[0];
        event.u.thread_start.thread_env_id = env;
        _cpuPart->handleThreadStart(&event);
        return env;
    }

    void endThread(JNIEnv* env) {
        JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_THREAD_END, env);
        _cpuPart->handleThreadEnd(&event);
    }

    LiveThreadManager* managerOf(JNIEnv* env) { return _cpuPart->getThreadManager(env, false); }

    // The thread as the VM will report it at the next ticks.
    void script(JNIEnv* env, jint status, bool hasRun, const std::vector<Frame>& innermostFirst) {
        _jvmpi.setThreadStatus(env, status);
        _jvmpi.setThreadHasRun(env, hasRun);
        std::vector<JVMPI_CallFrame> frames;
        for (const Frame& frame : innermostFirst) {
            method(frame.method);
            frames.push_back(JVMPI_CallFrame{frame.line, methodId(frame.method)});
        }
        _jvmpi.setCallTrace(env, frames);
    }

    // One tick, TICK_USEC after the previous one.
    void tick() {
        _now += TICK_USEC;
        _sampler->doThreadStatusSampling(_now);
    }

    // Method letter and call-site line of each node from the root's child to the manager's
    // current node.
    Path pathOf(LiveThreadManager* manager) {
        Path path;
        for (CallStackTree* node = manager->getCurrentNode(); node != nullptr && node->getParent() != nullptr;
             node = node->getParent()) {
            path.insert(path.begin(), std::make_pair(letterOf(node->getMethodDesc()), node->getLine()));
        }
        return path;
    }

    // The node reached from the root through the path; null when it is not in the tree.
    CallStackTree* nodeAt(LiveThreadManager* manager, const Path& path) {
        CallStackTree* node = manager->getCallStackTree();
        for (const auto& step : path) {
            node = node != nullptr ? node->getChild(method(step.first), static_cast<unsigned short>(step.second)) : nullptr;
        }
        return node;
    }

    // The record the class part has for the method, learnt from the VM on first use.
    MethodDesc* method(char letter) {
        if (letter == '?') {
            return nullptr;
        }
        jmethodID id = methodId(letter);
        if (_declared.find(letter) == std::string::npos) {
            _declared += letter;
            _declaringClass.method(std::string(1, letter).c_str(), "()V", 0, 0, id);
            _jvmpi.setRequestedClassLoad(SAMPLED_CLASS, _declaringClass);
            _jvmpi.setMethodClass(id, SAMPLED_CLASS);
        }
        return _classPart->getMethodDesc(id);
    }

    static jmethodID methodId(char letter) {
        return reinterpret_cast<jmethodID>(static_cast<uintptr_t>(static_cast<unsigned char>(letter)));
    }

    char letterOf(MethodDesc* record) {
        for (char letter : _declared) {
            if (_classPart->getMethodDesc(methodId(letter)) == record) {
                return letter;
            }
        }
        return '?';
    }

    // The calls of the kinds named since the mark, as "Name" or "Name(thread name)" for the
    // calls that name a thread, "Name(_velkor_thread)" for the thread monitor's.
    std::vector<std::string> threadCallsSince(size_t from, const std::vector<std::string>& kinds) const {
        std::vector<ScriptedJvmpi::Call> calls = _jvmpi.getCalls();
        const void* threadMonitor = monitorNamed("_velkor_thread");
        std::vector<std::string> seen;
        for (size_t index = from; index < calls.size(); index++) {
            const ScriptedJvmpi::Call& call = calls[index];
            bool wanted = false;
            for (const std::string& kind : kinds) {
                wanted = wanted || call.name == kind;
            }
            if (!wanted) {
                continue;
            }
            auto thread = _threadNames.find(static_cast<JNIEnv*>(const_cast<void*>(call.pointer)));
            if (thread != _threadNames.end() && call.name.find("Monitor") == std::string::npos) {
                seen.push_back(call.name + "(" + thread->second + ")");
            } else if (call.name.find("RawMonitor") == 0) {
                if (call.pointer == threadMonitor) {
                    seen.push_back(call.name + "(_velkor_thread)");
                }
            } else {
                seen.push_back(call.name);
            }
        }
        return seen;
    }

    // The status history of a thread as (status, time in 10 ms) pairs.
    std::vector<std::pair<int, int>> historyOf(LiveThreadManager* manager) {
        std::vector<std::pair<int, int>> history;
        ThreadDesc* desc = manager->getThreadDesc();
        for (int index = 0; desc != nullptr && index < desc->getThreadStatusList()->size(); index++) {
            history.emplace_back(desc->getThreadStatusList()->get(index), desc->getThreadStatusTimeList()->get(index));
        }
        return history;
    }

    void TearDown() override {
        s_classPart = nullptr;
        LiveSamplerFixture::TearDown();
    }

    // The requested class loads, handed to the class part as the session's event hook does.
    static void deliverClassLoad(JVMPI_Event* event) {
        if (event->event_type == (JVMPI_EVENT_CLASS_LOAD | JVMPI_REQUESTED_EVENT) && s_classPart != nullptr) {
            event->event_type = JVMPI_EVENT_CLASS_LOAD;
            s_classPart->handleClassLoad(event, true);
        }
    }

    static LiveClassProfilingSession* s_classPart;
    static inline const jobjectID SAMPLED_CLASS = reinterpret_cast<jobjectID>(static_cast<uintptr_t>(0x5000));

    LiveClassProfilingSession* _classPart = nullptr;  // the session's
    LiveCpuProfilingSession* _cpuPart = nullptr;  // the session's
    LiveSamplerSession* _sampler = nullptr;     // the session's
    jlong _now = 0;
    int _threads = 0;
    std::map<JNIEnv*, std::string> _threadNames;
    ScriptedClassLoad _declaringClass{"t.Sampled", SAMPLED_CLASS};
    std::string _declared;  // the letters of the methods the VM declares
};

inline LiveClassProfilingSession* SampledThreadsFixture::s_classPart = nullptr;

#endif
