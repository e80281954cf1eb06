#ifndef VELKOR_TEST_LIVESAMPLERFIXTURE_H
#define VELKOR_TEST_LIVESAMPLERFIXTURE_H

#include "live/LiveProfilingSession.h"
#include "live/LiveSamplerSession.h"

#include "ScriptedJvmpi.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

// Runs the recorded body of the sampler thread as the VM would; stops the sampler and
// waits for the body's end when it goes.
class RunningBody {
public:
    RunningBody(const ScriptedJvmpi::SystemThread& thread, LiveSamplerSession* sampler)
        : _sampler(sampler), _thread([thread] { thread.body(nullptr); }) {}
    ~RunningBody() {
        _sampler->stop();
        _thread.join();
    }

    RunningBody(const RunningBody&) = delete;
    RunningBody& operator=(const RunningBody&) = delete;

private:
    LiveSamplerSession* _sampler;
    std::thread _thread;
};

// A live session on the scripted VM layer: its raw monitors made, the interface and the
// session published as the agent's globals, the sampler settings as a test sets them.
class LiveSamplerFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_session.createMonitors(_jvmpi.getInterface()));
        g_jvmpiInterface.store(_jvmpi.getInterface());
        g_liveProfilingSession.store(&_session);
    }

    void TearDown() override {
        g_liveProfilingSession.store(nullptr);
        g_jvmpiInterface.store(nullptr);
    }

    void setSettings(int instrumentationType, int samplingFrequency) {
        _session.getSettings().instrumentationType.store(instrumentationType);
        _session.getSettings().samplingFrequency.store(samplingFrequency);
    }

    // The sampler as the first application of the settings makes it.
    LiveSamplerSession* startSampler(int instrumentationType, int samplingFrequency) {
        setSettings(instrumentationType, samplingFrequency);
        _session.initSampler();
        return _session.getLiveSamplerSession();
    }

    // The monitor the session created under the name.
    const void* monitorNamed(const char* name) const {
        for (const ScriptedJvmpi::Call& call : _jvmpi.getCalls()) {
            if (call.name == "RawMonitorCreate" && call.text == name) {
                return call.pointer;
            }
        }
        return nullptr;
    }

    // The calls of the kinds named, from the first call made after `from` on, as
    // "Name" or "Name(monitor name)" for the session's monitors.
    std::vector<std::string> callsSince(size_t from, const std::vector<std::string>& kinds) const {
        std::vector<ScriptedJvmpi::Call> calls = _jvmpi.getCalls();
        std::vector<std::string> seen;
        for (size_t index = from; index < calls.size(); index++) {
            const ScriptedJvmpi::Call& call = calls[index];
            for (const std::string& kind : kinds) {
                if (call.name == kind) {
                    seen.push_back(call.name + monitorSuffix(call.pointer));
                }
            }
        }
        return seen;
    }

    size_t callCount() const { return _jvmpi.getCalls().size(); }

    ScriptedJvmpi _jvmpi;
    LiveProfilingSession _session;

private:
    std::string monitorSuffix(const void* pointer) const {
        static const char* const NAMES[] = {"_velkor_heap", "_velkor_class", "_velkor_thread", "_velkor_sleep"};
        for (const char* name : NAMES) {
            if (pointer != nullptr && pointer == monitorNamed(name)) {
                return std::string("(") + name + ")";
            }
        }
        return "";
    }
};

#endif
