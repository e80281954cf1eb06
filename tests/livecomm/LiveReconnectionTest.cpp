// The connection status that other threads read while the communication thread replaces
// its communicator between connections, and the shut-down's wait for the end of a
// connection (sleep(0)) against wake-ups that come before it. Run under ThreadSanitizer
// and AddressSanitizer too: a status read from a communicator being deleted shows there.
#include "LiveConnectionFixture.h"

#include <atomic>
#include <thread>
#include <vector>

namespace livecomm {
namespace {

class LiveReconnectionTest : public LiveConnectionFixture {};

// Threads that read the connection status without pause, as the VM's start-up wait and
// the agent's Java class do, while the GUI leaves and comes back again and again (every
// other time after sending its settings, so that every status value goes by).
TEST_F(LiveReconnectionTest, StatusReadersNeverReadACommunicatorThatIsReplaced) {
    constexpr int READERS = 3;
    constexpr int CONNECTIONS = 24;
    std::atomic<bool> reading{true};
    std::atomic<int> started{0};
    std::atomic<int> wrongStatus{0};
    std::vector<std::thread> readers;
    startCommunication();
    for (int i = 0; i < READERS; i++) {
        readers.emplace_back([&] {
            started.fetch_add(1);
            while (reading.load()) {
                int status = _session.getConnectionStatus();
                if (status != Communicator::STATUS_CONNECTED && status != Communicator::STATUS_WAITING &&
                    status != Communicator::STATUS_CLOSED) {
                    wrongStatus.fetch_add(1);
                }
            }
        });
    }
    ASSERT_TRUE(HangBound::waitUntil([&] { return started.load() == READERS; }));
    GuiClient client;
    ASSERT_TRUE(client.connect(_port));
    for (int connection = 0; connection < CONNECTIONS && !client.failed(); connection++) {
        if (connection % 2 == 1) {
            EXPECT_EQ(sendSettings(client, {}, false, GuiSettings()), 1);
            EXPECT_EQ(_session.getConnectionStatus(), Communicator::STATUS_CONNECTED);
        }
        roundTrip(client, COMMAND_DISCONNECT);
        reconnect(client);
    }
    client.close();
    EXPECT_TRUE(waitCommunicationEnded());
    reading.store(false);
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(wrongStatus.load(), 0);
    EXPECT_EQ(_session.getConnectionStatus(), Communicator::STATUS_CLOSED);
}

// A wakeup from before the wait (an earlier connection's end) does not end it; the end of
// the connection in place does, and with the VM kept alive no other connection follows.
TEST_F(LiveReconnectionTest, AWakeupBeforeTheShutdownWaitIsNotTakenForTheEndOfTheConnection) {
    startCommunication();
    GuiClient client;
    ASSERT_TRUE(client.connect(_port));
    ASSERT_EQ(sendSettings(client, {}, false, GuiSettings()), 1);
    _session.wakeup();
    const void* sleepMonitor = monitorNamed("_velkor_sleep");
    ASSERT_NE(sleepMonitor, nullptr);
    int waitsBefore = countCalls("RawMonitorWait", sleepMonitor);
    g_keepVmAlive.store(true);
    ShutdownWait wait(_session, [this] { _session.sleep(0); });
    ASSERT_TRUE(HangBound::waitUntil([&] { return countCalls("RawMonitorWait", sleepMonitor) > waitsBefore; }));
    EXPECT_FALSE(wait.hasReturned());
    roundTrip(client, COMMAND_DISCONNECT);
    EXPECT_TRUE(wait.waitReturned());
    EXPECT_EQ(client.waitForEnd(), GuiClient::End::CLOSED);
    EXPECT_TRUE(waitCommunicationEnded());
    GuiClient late;
    EXPECT_FALSE(late.tryConnect(_port));
}

// The connection ended (and its wakeup came) between the handler's look at the status and
// its wait: there is nothing left to wait for, and the wait ends at once instead of
// holding the VM's exit for ever.
TEST_F(LiveReconnectionTest, AConnectionThatEndedBeforeTheShutdownWaitEndsItAtOnce) {
    struct Case {
        const char* what;
        bool keepVmAlive;  // set before the connection ended: no reconnection, status 3
        int status;
    };
    const Case cases[] = {
        {"kept alive: the communication thread has ended", true, Communicator::STATUS_CLOSED},
        {"not yet kept alive: the next connection waits for a GUI", false, Communicator::STATUS_WAITING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_keepVmAlive.store(c.keepVmAlive);
        startCommunication();
        GuiClient client;
        ASSERT_TRUE(client.connect(_port));
        ASSERT_EQ(sendSettings(client, {}, false, GuiSettings()), 1);
        roundTrip(client, COMMAND_DISCONNECT);
        ASSERT_EQ(client.waitForEnd(), GuiClient::End::CLOSED);
        if (c.keepVmAlive) {
            ASSERT_TRUE(waitCommunicationEnded());
        }
        ASSERT_TRUE(HangBound::waitUntil([&] { return _session.getConnectionStatus() == c.status; }));
        g_keepVmAlive.store(true);
        ShutdownWait wait(_session, [this] { _session.sleep(0); });
        EXPECT_TRUE(wait.waitReturned());
    }
}

}  // namespace
}  // namespace livecomm
