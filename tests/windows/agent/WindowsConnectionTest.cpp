// The GUI connection of the Windows build over loopback, on the scripted VM layer: Winsock
// is started and cleaned up once around each connection, and the VM's shut-down is held
// for a connected GUI whatever names the VM reports.

#include "LiveConnectionFixture.h"

#include <winsock2.h>

namespace livecomm {
namespace {

class WindowsConnectionTest : public LiveConnectionFixture {};

// The test program holds Winsock itself (for its GUI client). After two connections
// have come and gone, one clean-up of its own takes the count to zero and the next finds
// Winsock not started: each connection's start was matched by one clean-up. A connection
// that started nothing would have cleaned up the program's own start, and its client
// calls after that would fail.
TEST_F(WindowsConnectionTest, EachConnectionStartsAndCleansUpWinsockOnce) {
    startCommunication();
    GuiClient client;
    ASSERT_TRUE(client.connect(_port));
    expectInStep(client);
    roundTrip(client, COMMAND_DISCONNECT);
    reconnect(client);
    expectInStep(client);
    g_keepVmAlive.store(true);  // no third connection after this one
    roundTrip(client, COMMAND_DISCONNECT);
    ASSERT_EQ(client.waitForEnd(), GuiClient::End::CLOSED);
    ASSERT_TRUE(waitCommunicationEnded());

    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);  // the program's own again
}

// No class has told the VM's naming here (VM type 0), where the other builds return at
// once: Windows holds the shut-down until the GUI's connection has ended.
TEST_F(WindowsConnectionTest, TheShutDownWaitsForTheGuiToLeaveWhateverTheVmType) {
    ASSERT_NE(_session.getVMType(), 2);
    startCommunication();
    GuiClient client;
    ASSERT_TRUE(client.connect(_port));
    GuiSettings settings;
    settings.vmCannotExit = 1;
    ASSERT_EQ(sendSettings(client, {}, false, settings), 1);

    ShutdownWait handler(_session, [this] { _session.handleShutDown(); });
    // Kept alive is marked just before the wait, which only the connection's end ends.
    ASSERT_TRUE(HangBound::waitUntil([] { return g_keepVmAlive.load(); }));
    EXPECT_FALSE(handler.hasReturned());
    expectInStep(client);
    EXPECT_FALSE(handler.hasReturned());

    roundTrip(client, COMMAND_DISCONNECT);
    EXPECT_TRUE(handler.waitReturned());
    EXPECT_EQ(client.waitForEnd(), GuiClient::End::CLOSED);
    EXPECT_TRUE(waitCommunicationEnded());
}

}  // namespace
}  // namespace livecomm
