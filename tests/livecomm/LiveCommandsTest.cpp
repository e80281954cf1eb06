// The commands only a live VM answers, over a real loopback connection: the settings in
// (1) and out (45), the session state (44) across a reconnection, garbage collection (30),
// CPU and allocation recording (38, 49), freezing (39); a command 1 cut short; what the
// end of a connection does; a GUI that leaves without the disconnect command.
#include "LiveConnectionFixture.h"

#include "live/LiveThreadManager.h"
#include "records/ClassData.h"
#include "records/MonitorLock.h"

#include <functional>

namespace livecomm {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class LiveCommandsTest : public LiveConnectionFixture {};

TEST_F(LiveCommandsTest, CommandOneAppliesTheSettingsAndThenReleasesTheStartUpWait) {
    startCommunication();
    EXPECT_EQ(_session.getConnectionStatus(), Communicator::STATUS_WAITING);
    GuiClient client;
    ASSERT_TRUE(client.connect(_port));
    GuiSettings settings;
    settings.disableAllocationsMonitor = 1;
    settings.monitorBlockedThreshold = 7;
    settings.monitorWaitingThreshold = 9;
    settings.timeType = 2;
    settings.instrumentationType = 2;
    settings.lineNumbers = 1;
    settings.exactAllocations = 0;
    settings.showSubclassMethods = 1;
    settings.vmCannotExit = 0x40;  // any non-zero byte is true
    settings.samplingFrequency = 20;

    CaptureStderr();
    uint8_t result = sendSettings(client, {"com.app.", "org.lib."}, true, settings);
    std::string printed = GetCapturedStderr();
    ASSERT_FALSE(client.failed());

    EXPECT_EQ(result, 1);
    EXPECT_EQ(_session.getConnectionStatus(), Communicator::STATUS_CONNECTED);
    EXPECT_EQ(printed, messages({"Using full instrumentation", "Recording concrete subclasses",
                                 "Time measurement: estimated cpu time", "CPU profiling enabled"}));
    SessionConfig& applied = _session.getSettings();
    EXPECT_EQ(applied.disableCPUProfiling.load(), 0);
    EXPECT_EQ(applied.disableAllocationsMonitor.load(), 1);
    EXPECT_EQ(applied.enableAllocClassResolution.load(), 1);
    EXPECT_EQ(applied.monitorBlockedThreshold.load(), 7);
    EXPECT_EQ(applied.monitorWaitingThreshold.load(), 9);
    EXPECT_EQ(applied.timeType.load(), SessionConfig::TIME_ESTIMATED_CPU);
    EXPECT_EQ(applied.instrumentationType.load(), SessionConfig::INSTRUMENTATION_FULL);
    EXPECT_EQ(applied.lineNumbers.load(), 1);
    EXPECT_EQ(applied.exactAllocations.load(), 0);
    EXPECT_EQ(applied.showSubclassMethods.load(), 1);
    EXPECT_EQ(applied.vmCannotExit.load(), 1);
    EXPECT_EQ(applied.samplingFrequency.load(), 20);
    ASSERT_EQ(_classPart->getFilterCount(), 2);
    EXPECT_STREQ(_classPart->getFilter(0), "com.app.");
    EXPECT_STREQ(_classPart->getFilter(1), "org.lib.");
    EXPECT_TRUE(_classPart->isInverted());
    EXPECT_TRUE(_classPart->isFilteredClassName("java.lang.String"));
    EXPECT_FALSE(_classPart->isFilteredClassName("com.app.Main"));
    // Full instrumentation of subclass methods: the entry event with the receiver's class
    // (which this VM layer cannot deliver), then the exit event.
    EXPECT_EQ(_jvmpi.getEnableOrder(), (std::vector<jint>{JVMPI_EVENT_METHOD_ENTRY2, JVMPI_EVENT_METHOD_EXIT}));
    EXPECT_TRUE(_jvmpi.isEnabled(JVMPI_EVENT_METHOD_EXIT));
    ASSERT_NE(_session.getLiveSamplerSession(), nullptr);
    EXPECT_EQ(_session.getLiveSamplerSession()->getInterval(), 20);
    expectInStep(client);
}

// Command 45 after command 1: the filter parameters, then thirteen settings, the recording
// of CPU from the start left out. Dynamic instrumentation has cleared the subclass methods.
TEST_F(LiveCommandsTest, CommandFortyFiveReturnsTheFiltersAndThirteenSettings) {
    startCommunication();
    GuiClient client;
    ASSERT_TRUE(client.connect(_port));
    GuiSettings settings;
    settings.disableCPUProfiling = 1;
    settings.recordAllocOnStartup = 1;
    settings.disableAllocationsMonitor = 0;
    settings.enableAllocClassResolution = 1;
    settings.monitorBlockedThreshold = 0x01020304;
    settings.monitorWaitingThreshold = 5;
    settings.timeType = 2;
    settings.recordCPUOnStartup = 1;
    settings.instrumentationType = 1;
    settings.lineNumbers = 1;
    settings.exactAllocations = 0;
    settings.showSubclassMethods = 1;
    settings.vmCannotExit = 1;
    settings.samplingFrequency = 0x0A0B;
    ASSERT_EQ(sendSettings(client, {"com.a"}, true, settings), 1);

    client.sendRequest(COMMAND_GET_PARAMETERS, 45);
    GuiClient::ReplyHeader header = client.readHeader();
    EXPECT_EQ(header.code, COMMAND_GET_PARAMETERS);
    EXPECT_EQ(header.requestId, 45);
    const std::vector<uint8_t> expected = {
        0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 'c', 'o', 'm', '.', 'a', 0x01,  // one filter, inverted
        0x01, 0x01, 0x00, 0x01,                                              // CPU off .. class resolution
        0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x05,                      // thresholds
        0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01,                      // time type, instrumentation
        0x01, 0x00, 0x00, 0x01,                                              // lines .. VM cannot exit
        0x00, 0x00, 0x0A, 0x0B,                                              // sampling interval
    };
    EXPECT_EQ(client.readBytes(expected.size()), expected);
    expectInStep(client);
}

TEST_F(LiveCommandsTest, SessionStateIsOneOnTheFirstConnectionAndTwoAfterADisconnect) {
    CaptureStderr();
    startCommunication();
    GuiClient client;
    ASSERT_TRUE(client.connect(_port));
    client.sendRequest(COMMAND_GET_STATE, 1);
    EXPECT_EQ(client.readHeader().code, COMMAND_GET_STATE);
    EXPECT_EQ(client.readU4(), 1u);
    roundTrip(client, COMMAND_DISCONNECT);
    reconnect(client);
    client.sendRequest(COMMAND_GET_STATE, 2);
    EXPECT_EQ(client.readHeader().requestId, 2);
    EXPECT_EQ(client.readU4(), 2u);
    std::string printed = GetCapturedStderr();
    ASSERT_FALSE(client.failed());
    EXPECT_EQ(printed, messages({listening(), "Disconnected. Waiting for reconnection.", listening(),
                                 "Reconnection. Using last settings."}));
    // And again: every connection that ends with the disconnect command is followed by one.
    roundTrip(client, COMMAND_DISCONNECT);
    reconnect(client);
    expectInStep(client);
}

// The session keeps its data and settings across connections; recording stops at every
// end, and the next GUI gets every description again and has to send its settings anew.
TEST_F(LiveCommandsTest, TheEndOfAConnectionStopsCpuRecordingAndStartsTheDescriptionsAfresh) {
    ClassData* described = new ClassData("com.app.Main", _classPart);
    _classPart->addClassData(described);
    described->setSent(true);
    ASSERT_NE(_cpu->getDefaultManager(), nullptr);
    startCommunication();
    GuiClient client;
    ASSERT_TRUE(client.connect(_port));
    GuiSettings settings;
    settings.instrumentationType = 1;
    settings.recordCPUOnStartup = 1;
    settings.monitorBlockedThreshold = 3;
    ASSERT_EQ(sendSettings(client, {"com.app."}, false, settings), 1);
    EXPECT_TRUE(_cpu->getDefaultManager()->isRecording());

    roundTrip(client, COMMAND_DISCONNECT);
    reconnect(client);
    EXPECT_EQ(_session.getConnectionStatus(), Communicator::STATUS_WAITING);
    client.sendRequest(COMMAND_GET_PARAMETERS, 3);
    client.readHeader();
    EXPECT_EQ(client.readU4(), 1u);
    EXPECT_EQ(client.readString(), "com.app.");
    EXPECT_EQ(client.readU1(), 0);
    client.readBytes(4);
    EXPECT_EQ(client.readU4(), 3u);  // the blocked threshold of the first GUI
    client.readBytes(20);
    expectInStep(client);
    ASSERT_FALSE(client.failed());
    EXPECT_FALSE(_cpu->getDefaultManager()->isRecording());
    MonitorLock classes(&_session, MONITOR_CLASS);  // the next end of a connection clears it again
    EXPECT_FALSE(described->getSent());
}

// Answered by the reply header alone; their parameters are read (the next request is
// answered in step) and acted on.
TEST_F(LiveCommandsTest, SwitchesAreAnsweredByTheReplyHeaderAlone) {
    // CPU recording switches the thread managers outside sampling mode.
    _session.getSettings().instrumentationType.store(SessionConfig::INSTRUMENTATION_DYNAMIC);
    LiveThreadManager* manager = _cpu->getDefaultManager();
    ASSERT_NE(manager, nullptr);
    struct Case {
        const char* what;
        int32_t code;
        GuiRequest parameters;
        std::function<bool()> holds;
    };
    const Case cases[] = {
        {"garbage collection", COMMAND_RUN_GC, GuiRequest(), [this] { return _jvmpi.countCalls("RunGC") == 1; }},
        {"CPU recording on", COMMAND_SET_RECORD_CPU, GuiRequest().u1(1), [&] { return manager->isRecording(); }},
        {"CPU recording off", COMMAND_SET_RECORD_CPU, GuiRequest().u1(0), [&] { return !manager->isRecording(); }},
        {"any non-zero byte starts", COMMAND_SET_RECORD_CPU, GuiRequest().u1(0x80), [&] { return manager->isRecording(); }},
        {"freeze, no threads", COMMAND_SET_FREEZE, GuiRequest().u1(1).u2(0), [this] { return _cpu->isFrozen(); }},
        {"unfreeze, no threads", COMMAND_SET_FREEZE, GuiRequest().u1(0).u2(0), [this] { return !_cpu->isFrozen(); }},
        {"freeze, threads the agent never sent", COMMAND_SET_FREEZE, GuiRequest().u1(2).u2(2).id(0xDEAD0).id(0),
         [this] { return _cpu->isFrozen(); }},
        {"allocation recording on, no allocation part", COMMAND_SET_RECORD_ALLOC, GuiRequest().u1(1), [] { return true; }},
        {"allocation recording off", COMMAND_SET_RECORD_ALLOC, GuiRequest().u1(0), [] { return true; }},
    };
    startCommunication();
    GuiClient client;
    ASSERT_TRUE(client.connect(_port));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client.sendRequest(c.code, 30, c.parameters);
        GuiClient::ReplyHeader header = client.readHeader();
        EXPECT_EQ(header.code, c.code);
        EXPECT_EQ(header.requestId, 30);
        expectInStep(client);
        ASSERT_FALSE(client.failed());
        EXPECT_TRUE(c.holds());
    }
}

// A GUI that stops sending in the middle of command 1: the connection ends, the filters
// and settings stay as they were, nothing is applied, and the start-up is not released.
TEST_F(LiveCommandsTest, ACommandOneCutShortAppliesNothingAndEndsTheCommunication) {
    GuiSettings settings;
    settings.instrumentationType = 1;
    settings.samplingFrequency = 50;
    const std::vector<uint8_t> whole = setParametersRequest({"com.cut.", "x"}, true, settings).data();
    struct Case {
        const char* what;
        std::vector<uint8_t> sent;
        bool leaves;  // the GUI stops sending; otherwise it stays and waits for the reply
    };
    const std::vector<uint8_t> hugeCount = {0x7F, 0xFF, 0xFF, 0xFF};
    const Case cases[] = {
        {"inside the filter count", std::vector<uint8_t>(whole.begin(), whole.begin() + 2), true},
        {"inside the first filter", std::vector<uint8_t>(whole.begin(), whole.begin() + 9), true},
        {"before the inverted byte", std::vector<uint8_t>(whole.begin(), whole.begin() + 17), true},
        {"inside the settings", std::vector<uint8_t>(whole.begin(), whole.begin() + 25), true},
        {"before the last settings byte", std::vector<uint8_t>(whole.begin(), whole.end() - 1), true},
        {"a filter count no configuration has", hugeCount, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char*> kept = {const_cast<char*>("org.keep.")};
        _classPart->setFilters(kept, false);
        startCommunication();
        GuiClient client;
        ASSERT_TRUE(client.connect(_port));
        CaptureStderr();
        client.sendRequest(COMMAND_SET_PARAMETERS, 12);
        client.sendRaw(c.sent);
        if (c.leaves) {
            client.shutdownSending();
        }
        EXPECT_EQ(client.readHeader().code, COMMAND_SET_PARAMETERS);
        EXPECT_EQ(client.readU1(), 0);
        EXPECT_EQ(client.waitForEnd(), GuiClient::End::CLOSED);
        ASSERT_TRUE(waitCommunicationEnded());
        std::string printed = GetCapturedStderr();

        EXPECT_EQ(printed, "");
        EXPECT_EQ(_session.getConnectionStatus(), Communicator::STATUS_CLOSED);
        ASSERT_EQ(_classPart->getFilterCount(), 1);
        EXPECT_STREQ(_classPart->getFilter(0), "org.keep.");
        EXPECT_FALSE(_classPart->isInverted());
        EXPECT_EQ(_session.getSettings().instrumentationType.load(), SessionConfig::INSTRUMENTATION_SAMPLING);
        EXPECT_EQ(_session.getSettings().samplingFrequency.load(), 5);
        EXPECT_EQ(_session.getLiveSamplerSession(), nullptr);
        GuiClient late;
        EXPECT_FALSE(late.tryConnect(_port));
    }
}

TEST_F(LiveCommandsTest, AGuiThatClosesTheSocketWithoutDisconnectingEndsTheCommunicationThread) {
    CaptureStderr();
    startCommunication();
    GuiClient client;
    ASSERT_TRUE(client.connect(_port));
    ASSERT_EQ(sendSettings(client, {}, false, GuiSettings()), 1);
    client.close();
    ASSERT_TRUE(waitCommunicationEnded());
    std::string printed = GetCapturedStderr();
    EXPECT_EQ(_session.getConnectionStatus(), Communicator::STATUS_CLOSED);
    EXPECT_EQ(printed.find("Disconnected."), std::string::npos) << printed;
    GuiClient late;
    EXPECT_FALSE(late.tryConnect(_port));
}

}  // namespace
}  // namespace livecomm
