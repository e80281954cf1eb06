#ifndef VELKOR_TEST_LIVESESSIONFIXTURE_H
#define VELKOR_TEST_LIVESESSIONFIXTURE_H

// A live session started as the agent starts it, on the scripted stand-in of the VM
// layer: the stand-in's creation function in place of the VM's GetEnv, the session
// published as the agent's global for the event hook, the clock a test sets.

#include "ScriptedJvmpi.h"
#include "base/Counter.h"
#include "live/LiveProfilingSession.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

class LiveSessionFixture : public testing::Test {
protected:
    // The configuration of the offline tests: session 7 profiles the package app.
    static constexpr const char* CONFIGURATION =
        "<config><session id=\"7\" filterMode=\"2\" inclusiveFilters=\"app.\" instrumentationType=\"1\""
        " timeType=\"1\" recordCPUOnStartup=\"true\"/></config>\n";

    void SetUp() override {
        Counter::setTimeSource(&LiveSessionFixture::now);
        s_now.store(5000000);
        LiveProfilingSession::setJvmpiGetEnv(&ScriptedJvmpi::getEnv);
        g_liveProfilingSession.store(&_session);
    }

    void TearDown() override {
        g_liveProfilingSession.store(nullptr);
        g_jvmpiInterface.store(nullptr);
        LiveProfilingSession::setJvmpiGetEnv(nullptr);
        Counter::setTimeSource(nullptr);
        for (const std::string& path : _written) {
            unlink(path.c_str());
        }
    }

    // init as the VM's start calls it, with the messages it printed.
    std::string start(const std::string& options) {
        std::vector<char> text(options.begin(), options.end());
        text.push_back('\0');
        testing::internal::CaptureStderr();
        _session.init(nullptr, text.data());
        return testing::internal::GetCapturedStderr();
    }

    // A configuration file of this test process in the temporary folder (the cases of a
    // suite may run as processes side by side).
    std::string writeConfiguration(const std::string& name) {
        std::string path = testing::TempDir() + std::to_string(getpid()) + "-" + name;
        std::ofstream(path, std::ios::binary) << CONFIGURATION;
        _written.push_back(path);
        return path;
    }

    // The event, as the VM delivers it.
    void deliver(JVMPI_Event event) { _jvmpi.getInterface()->NotifyEvent(&event); }

    static long long now() { return s_now.load(); }

    ScriptedJvmpi _jvmpi;
    LiveProfilingSession _session;
    std::vector<std::string> _written;  // files the test made, removed after it
    static inline std::atomic<long long> s_now{0};
};

#endif
