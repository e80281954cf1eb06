// The commands that end the process (46 through the VM, 48 by the interrupt signal), each
// acting only once its reply has gone out, and a port that is in use when the connection
// is to be made. What ends the process is shown in a child (death tests); the order of
// reply, signal and closed sockets in this process, with the signal held in a handler.
#include "LiveConnectionFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace livecomm {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class LiveProcessEndTest : public LiveConnectionFixture {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        LiveConnectionFixture::SetUp();
    }
};

// With the scripted VM layer, whose ProfilerExit returns: the exit is asked of the VM once,
// with code 0, after the reply, and no further connection is accepted.
TEST_F(LiveProcessEndTest, ExitCommandAsksTheVmToExitAfterItsReply) {
    CaptureStderr();
    startCommunication();
    GuiClient client;
    ASSERT_TRUE(client.connect(_port));
    client.sendRequest(COMMAND_EXIT, 46);
    GuiClient::ReplyHeader header = client.readHeader();
    EXPECT_EQ(header.code, COMMAND_EXIT);
    EXPECT_EQ(header.requestId, 46);
    EXPECT_EQ(client.waitForEnd(), GuiClient::End::CLOSED);
    ASSERT_TRUE(waitCommunicationEnded());
    std::string printed = GetCapturedStderr();
    EXPECT_EQ(printed, messages({listening(), "Killing process"}));
    EXPECT_EQ(_jvmpi.countCalls("ProfilerExit"), 1);
    EXPECT_TRUE(_jvmpi.hasExited());
    EXPECT_EQ(_jvmpi.getExitCode(), 0);
    EXPECT_EQ(_session.getConnectionStatus(), Communicator::STATUS_CLOSED);
    GuiClient late;
    EXPECT_FALSE(late.tryConnect(_port));
}

std::atomic<bool> g_replyRead{false};

// The VM layer's ProfilerExit ends the process. This one first waits until the GUI has
// read the reply: a reply that never came makes the exit code 2.
void exitWhenTheReplyIsRead(jint code) {
    bool replied = HangBound::waitUntil([] { return g_replyRead.load(); });
    std::fflush(nullptr);
    _exit(replied ? code : 2);
}

TEST_F(LiveProcessEndTest, ExitCommandEndsTheProcessWithCodeZero) {
    EXPECT_EXIT(
        {
            _jvmpi.getInterface()->ProfilerExit = exitWhenTheReplyIsRead;
            startCommunication();
            GuiClient client;
            client.connect(_port);
            client.sendRequest(COMMAND_EXIT, 1);
            g_replyRead.store(client.readHeader().code == COMMAND_EXIT);
            client.waitForEnd();
        },
        testing::ExitedWithCode(0), "Killing process");
}

TEST_F(LiveProcessEndTest, InterruptCommandRaisesTheInterruptSignal) {
    EXPECT_EXIT(
        {
            startCommunication();
            GuiClient client;
            client.connect(_port);
            client.sendRequest(COMMAND_INTERRUPT, 1);
            client.readHeader();
            client.waitForEnd();
        },
        testing::KilledBySignal(SIGINT), "");
}

GuiClient* g_gui = nullptr;
std::atomic<bool> g_replyWasOut{false};
std::atomic<int> g_interrupts{0};
std::atomic<bool> g_releaseInterrupt{false};

// Runs on the communication thread, inside the clean-up: notes whether the reply reached
// the GUI before the signal, then holds the clean-up until the test lets it go on.
void holdInterrupt(int) {
    g_replyWasOut.store(g_gui->waitForData());
    g_interrupts.fetch_add(1);
    const timespec pause = {0, 1000000};
    while (!g_releaseInterrupt.load()) {
        nanosleep(&pause, nullptr);
    }
}

TEST_F(LiveProcessEndTest, InterruptCommandSignalsAfterItsReplyAndBeforeTheSocketsClose) {
    struct sigaction hold = {};
    hold.sa_handler = holdInterrupt;
    sigemptyset(&hold.sa_mask);
    struct sigaction previous = {};
    ASSERT_EQ(sigaction(SIGINT, &hold, &previous), 0);
    startCommunication();
    GuiClient client;
    ASSERT_TRUE(client.connect(_port));
    g_gui = &client;
    client.sendRequest(COMMAND_INTERRUPT, 48);
    bool signalled = HangBound::waitUntil([] { return g_interrupts.load() == 1; });
    EXPECT_TRUE(signalled);
    EXPECT_TRUE(g_replyWasOut.load());
    GuiClient::ReplyHeader header = client.readHeader();
    EXPECT_EQ(header.code, COMMAND_INTERRUPT);
    EXPECT_EQ(header.requestId, 48);
    // Inside the handler: the connection is still open, and nothing more has been sent.
    EXPECT_EQ(client.waitForEnd(0), GuiClient::End::TIMEOUT);
    g_releaseInterrupt.store(true);
    EXPECT_EQ(client.waitForEnd(), GuiClient::End::CLOSED);
    EXPECT_TRUE(waitCommunicationEnded());
    EXPECT_EQ(g_interrupts.load(), 1);
    GuiClient late;
    EXPECT_FALSE(late.tryConnect(_port));
    sigaction(SIGINT, &previous, nullptr);
    g_gui = nullptr;
}

// Another program holds the port: inside a VM the connection's set-up prints why and ends
// the process with code 1 (the VM neither crashes nor waits for a GUI that cannot come).
// A bare session: records of the parts would live in memory the leak checker does not
// look through when exit() ends the process.
TEST(LivePortInUse, APortInUseEndsTheProcessWithTheBindMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int port = GuiClient::findFreePort();
    ASSERT_GT(port, 0);
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    EXPECT_EXIT(
        {
            ScriptedJvmpi jvmpi;
            LiveProfilingSession session;
            std::string options = "port=" + std::to_string(port);
            session.setOptions(&options[0]);
            session.createMonitors(jvmpi.getInterface());
            g_jvmpiInterface.store(jvmpi.getInterface());
            g_liveProfilingSession.store(&session);
            session.createCommunicator();
            std::thread communication(comThreadCallback, nullptr);
            communication.join();
        },
        testing::ExitedWithCode(1), "Listening on port: [0-9]+\\.\n.*ERROR: Could not bind socket\\.");
    close(holder);
}

}  // namespace
}  // namespace livecomm
