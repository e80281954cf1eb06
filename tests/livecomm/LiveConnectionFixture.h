#ifndef VELKOR_TEST_LIVECONNECTIONFIXTURE_H
#define VELKOR_TEST_LIVECONNECTIONFIXTURE_H

// The live session's GUI connection on the scripted VM layer: a session with its raw
// monitors, class and CPU parts, listening on a port the test chose free; its
// communication thread run as the VM runs it (comThreadCallback); a GUI client that
// speaks to it over loopback. Every wait is a hand-shake bounded by the hang bound.

#include "GuiClient.h"
#include "HangBound.h"
#include "ScriptedJvmpi.h"
#include "live/LiveClassProfilingSession.h"
#include "live/LiveCpuProfilingSession.h"
#include "live/LiveProfilingSession.h"
#include "live/LiveSamplerSession.h"
#include "protocol/CommandCodes.h"
#include "protocol/Communicator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace livecomm {

// The fourteen settings of command 1 in the order of the stream, with the values a
// session starts with.
struct GuiSettings {
    uint8_t disableCPUProfiling = 0;
    uint8_t recordAllocOnStartup = 0;
    uint8_t disableAllocationsMonitor = 0;
    uint8_t enableAllocClassResolution = 1;
    uint32_t monitorBlockedThreshold = 0;
    uint32_t monitorWaitingThreshold = 0;
    uint32_t timeType = 1;
    uint8_t recordCPUOnStartup = 0;
    uint32_t instrumentationType = 3;
    uint8_t lineNumbers = 0;
    uint8_t exactAllocations = 1;
    uint8_t showSubclassMethods = 0;
    uint8_t vmCannotExit = 0;
    uint32_t samplingFrequency = 5;
};

// Command 1's parameters: the filter parameters (U4 count, strings, inverted byte), then
// the settings stream.
inline GuiRequest setParametersRequest(const std::vector<std::string>& filters, bool inverted,
                                       const GuiSettings& settings) {
    GuiRequest request;
    request.u4(static_cast<uint32_t>(filters.size()));
    for (const std::string& filter : filters) {
        request.string(filter);
    }
    request.u1(inverted ? 1 : 0);
    request.u1(settings.disableCPUProfiling)
        .u1(settings.recordAllocOnStartup)
        .u1(settings.disableAllocationsMonitor)
        .u1(settings.enableAllocClassResolution)
        .u4(settings.monitorBlockedThreshold)
        .u4(settings.monitorWaitingThreshold)
        .u4(settings.timeType)
        .u1(settings.recordCPUOnStartup)
        .u4(settings.instrumentationType)
        .u1(settings.lineNumbers)
        .u1(settings.exactAllocations)
        .u1(settings.showSubclassMethods)
        .u1(settings.vmCannotExit)
        .u4(settings.samplingFrequency);
    return request;
}

// A shut-down wait (the handler, or its sleep(0)) on a thread of its own; let go by a
// wakeup() when the test ends early.
class ShutdownWait {
public:
    ShutdownWait(LiveProfilingSession& session, std::function<void()> wait)
        : _session(session), _thread([this, wait] {
              wait();
              _returned.store(true);
          }) {}
    ~ShutdownWait() {
        while (!_returned.load()) {
            _session.wakeup();
            std::this_thread::yield();
        }
        _thread.join();
    }
    bool hasReturned() const { return _returned.load(); }
    bool waitReturned() {
        return HangBound::waitUntil([this] { return _returned.load(); });
    }

private:
    LiveProfilingSession& _session;
    std::atomic<bool> _returned{false};
    std::thread _thread;
};

class LiveConnectionFixture : public testing::Test {
protected:
    void SetUp() override {
        _port = GuiClient::findFreePort();
        ASSERT_GT(_port, 0);
        std::string options = "port=" + std::to_string(_port);
        std::vector<char> buffer(options.begin(), options.end());
        buffer.push_back('\0');
        _session.setOptions(buffer.data());
        ASSERT_TRUE(_session.createMonitors(_jvmpi.getInterface()));
        g_jvmpiInterface.store(_jvmpi.getInterface());
        g_liveProfilingSession.store(&_session);
        g_keepVmAlive.store(false);
        _classPart = new LiveClassProfilingSession(&_session);
        _session.setLiveClassProfilingSession(_classPart);
        _cpu = new LiveCpuProfilingSession(&_session);
        _session.setLiveCpuProfilingSession(_cpu);
    }

    void TearDown() override {
        stopCommunication();
        // A sampler made by the settings has no thread here (the stand-in runs none).
        g_keepVmAlive.store(false);
        g_liveProfilingSession.store(nullptr);
        g_jvmpiInterface.store(nullptr);
    }

    // The start-up's communicator, and the communication thread the VM would start. Again
    // after the thread has ended: a new communicator and thread, as for a new VM.
    void startCommunication() {
        stopCommunication();
        _ended.store(false);
        _session.createCommunicator();
        _thread = std::thread([this] {
            comThreadCallback(nullptr);
            _ended.store(true);
        });
    }

    // The communication thread has returned: no connection is served or accepted any more.
    bool waitCommunicationEnded() {
        return HangBound::waitUntil([this] { return _ended.load(); });
    }

    // Ends whatever the thread still waits for as a vanished GUI would, and joins it.
    void stopCommunication() {
        if (!_thread.joinable()) {
            return;
        }
        while (!_ended.load()) {
            GuiClient intruder;
            intruder.tryConnect(_port);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        _thread.join();
    }

    // After the disconnect command's reply: waits until the connection is closed and the
    // next communicator is in place (the start-up wait's view: status back at 2, so the
    // ended connection's listening socket is closed), then connects to it.
    void reconnect(GuiClient& client) {
        ASSERT_EQ(client.waitForEnd(), GuiClient::End::CLOSED);
        ASSERT_TRUE(HangBound::waitUntil(
            [this] { return _session.getConnectionStatus() == Communicator::STATUS_WAITING; }));
        ASSERT_TRUE(client.connect(_port));
    }

    // Command 1; the result byte after its reply header.
    uint8_t sendSettings(GuiClient& client, const std::vector<std::string>& filters, bool inverted,
                         const GuiSettings& settings, int32_t requestId = 11) {
        client.sendRequest(COMMAND_SET_PARAMETERS, requestId, setParametersRequest(filters, inverted, settings));
        GuiClient::ReplyHeader header = client.readHeader();
        EXPECT_EQ(header.code, COMMAND_SET_PARAMETERS);
        EXPECT_EQ(header.requestId, requestId);
        return client.readU1();
    }

    // A request whose reply the test does not look at, answered before the next one.
    void roundTrip(GuiClient& client, int32_t code, const GuiRequest& parameters = GuiRequest()) {
        client.sendRequest(code, 99, parameters);
        EXPECT_EQ(client.readHeader().code, code);
    }

    // The ID-format reply (command 2) read whole: a request answered in step after the
    // ones before it, with nothing left over from them.
    void expectInStep(GuiClient& client) {
        client.sendRequest(COMMAND_ID_FORMAT, 77);
        GuiClient::ReplyHeader header = client.readHeader();
        EXPECT_EQ(header.code, COMMAND_ID_FORMAT);
        EXPECT_EQ(header.requestId, 77);
        EXPECT_EQ(client.readU4(), 4u);
        EXPECT_EQ(client.readID(), 1u);
    }

    static std::string messages(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) {
            text += "Velkor> " + line + "\n";
        }
        return text;
    }

    std::string listening() const { return "Listening on port: " + std::to_string(_port) + "."; }

    // The raw monitor the session made under the name.
    const void* monitorNamed(const char* name) const {
        for (const ScriptedJvmpi::Call& call : _jvmpi.getCalls()) {
            if (call.name == "RawMonitorCreate" && call.text == name) {
                return call.pointer;
            }
        }
        return nullptr;
    }

    int countCalls(const char* name, const void* pointer) const {
        int count = 0;
        for (const ScriptedJvmpi::Call& call : _jvmpi.getCalls()) {
            if (call.name == name && call.pointer == pointer) {
                count++;
            }
        }
        return count;
    }

    ScriptedJvmpi _jvmpi;
    LiveProfilingSession _session;
    LiveClassProfilingSession* _classPart = nullptr;  // the session's
    LiveCpuProfilingSession* _cpu = nullptr;          // the session's
    int _port = 0;

private:
    std::thread _thread;
    std::atomic<bool> _ended{false};
};

}  // namespace livecomm

#endif
