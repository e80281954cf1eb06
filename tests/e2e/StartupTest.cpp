// The agent's start inside the JDK: its messages, the VM held until the GUI's settings
// arrive (and only until the first connection ends without them), a GUI that leaves and
// comes back, and a port that cannot be had.

#include "E2eRun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace e2e {
namespace {

uint32_t sessionState(GuiClient& client, int32_t& requestId) {
    client.sendRequest(COMMAND_GET_STATE, ++requestId);
    client.readHeader();
    return client.readU4();
}

// A listening socket on a port of its own, as another program would hold it.
class PortHolder {
public:
    PortHolder() : _socket(socket(AF_INET, SOCK_STREAM, 0)), _port(0) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof(address);
        if (_socket >= 0 && bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            listen(_socket, 1) == 0 && getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            _port = ntohs(address.sin_port);
        }
    }
    ~PortHolder() {
        if (_socket >= 0) {
            close(_socket);
        }
    }
    int port() const { return _port; }

private:
    int _socket;
    int _port;
};

TEST(StartupTest, TheVmWaitsForTheGuisSettingsAndRunsWithThem) {
    int port = GuiClient::findFreePort();
    AgentRun run("startup", liveOptions(port), {"e2e.CallStructure", "wait"});
    ASSERT_TRUE(run.printsInOrder(startUpMessages(port)));
    // Nothing of the program runs while no GUI has come: the VM is held.
    EXPECT_FALSE(run.process().hasExited());
    EXPECT_EQ(std::string::npos, run.process().output().find("workload done"));

    GuiClient client;
    ASSERT_TRUE(client.connect(port));
    int32_t requestId = 0;
    client.sendRequest(COMMAND_LIBRARY_VERSION, ++requestId);
    EXPECT_EQ(0xCAFED00Du, client.readU4());
    EXPECT_EQ("19", client.readString());
    EXPECT_EQ(1u, sessionState(client, requestId)) << "the first connection";
    // A GUI that is connected but has sent no settings holds the VM all the same.
    EXPECT_EQ(std::string::npos, run.process().output().find("workload done"));

    sendSettings(client, requestId);
    EXPECT_TRUE(run.printsInOrder({"Velkor> Using dynamic instrumentation\n", "Velkor> Time measurement: elapsed time\n",
                                   "Velkor> CPU profiling enabled\n", "workload done"}));
    client.sendRequest(COMMAND_GET_PARAMETERS, ++requestId);
    client.readHeader();
    EXPECT_EQ(1u, client.readU4()) << "one filter";
    EXPECT_EQ("e2e.", client.readString());
    EXPECT_EQ(1u, client.readU1()) << "the filters name the packages profiled";
    // The thirteen settings that command 45 returns, as they were sent.
    std::vector<uint8_t> settings = client.readBytes(4 + 4 * 4 + 4 + 4);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 5}),
              settings);

    run.process().sendLine("go");
    EXPECT_TRUE(run.printsInOrder({"released"}));
    EXPECT_EQ(0, run.process().waitForExit()) << run.process().output();
    EXPECT_FALSE(client.failed());
}

TEST(StartupTest, AGuiThatLeavesWithoutSettingsLetsTheVmGoOnWithout) {
    int port = GuiClient::findFreePort();
    AgentRun run("startup-leave", liveOptions(port), {"e2e.CallStructure", "wait"});
    ASSERT_TRUE(run.printsInOrder(startUpMessages(port)));
    {
        GuiClient client;
        ASSERT_TRUE(client.connect(port));
        int32_t requestId = 0;
        EXPECT_EQ(1u, sessionState(client, requestId));
    }  // closed without the disconnect command: the connection fails, and none follows
    ASSERT_TRUE(run.printsInOrder({"workload done"}));
    run.process().sendLine("go");
    EXPECT_EQ(0, run.process().waitForExit()) << run.process().output();
    std::string output = run.process().output();
    EXPECT_EQ(std::string::npos, output.find("Using dynamic instrumentation")) << "no settings were applied";
    EXPECT_EQ(std::string::npos, output.find("Waiting for reconnection")) << output;
}

TEST(StartupTest, AGuiThatDisconnectsBeforeTheSettingsKeepsTheVmWaitingForTheNext) {
    int port = GuiClient::findFreePort();
    AgentRun run("startup-reconnect", liveOptions(port), {"e2e.CallStructure", "wait"});
    ASSERT_TRUE(run.printsInOrder(startUpMessages(port)));
    int32_t requestId = 0;
    {
        GuiClient first;
        ASSERT_TRUE(first.connect(port));
        first.sendRequest(COMMAND_DISCONNECT, ++requestId);
        EXPECT_EQ(COMMAND_DISCONNECT, first.readHeader().code);
        EXPECT_EQ(GuiClient::End::CLOSED, first.waitForEnd());
    }
    size_t listening = run.process().waitForOutput("Velkor> Disconnected. Waiting for reconnection.\n");
    ASSERT_NE(std::string::npos, listening);
    ASSERT_NE(std::string::npos,
              run.process().waitForOutput("Velkor> Listening on port: " + std::to_string(port) + ".\n", listening));
    GuiClient second;
    ASSERT_TRUE(second.connect(port));
    EXPECT_EQ(2u, sessionState(second, requestId)) << "a reconnection";
    EXPECT_TRUE(run.printsInOrder({"Velkor> Reconnection. Using last settings.\n"}));
    EXPECT_EQ(std::string::npos, run.process().output().find("workload done")) << "the VM still waits";

    sendSettings(second, requestId);
    ASSERT_TRUE(run.printsInOrder({"workload done"}));
    run.process().sendLine("go");
    EXPECT_EQ(0, run.process().waitForExit()) << run.process().output();
    EXPECT_FALSE(second.failed());
}

TEST(StartupTest, APortThatIsTakenEndsTheVmWithExitCode1) {
    PortHolder holder;
    ASSERT_GT(holder.port(), 0);
    AgentRun run("startup-port", liveOptions(holder.port()), {"e2e.CallStructure", "wait"});
    // The communication thread may end the process before or after the start-up thread
    // says that it waits.
    EXPECT_EQ(1, run.process().waitForExit());
    std::string output = run.process().output();
    EXPECT_NE(std::string::npos, output.find("Velkor> ERROR: Could not bind socket.\n")) << output;
    EXPECT_EQ(std::string::npos, output.find("workload done")) << output;
}

// The agent's classes come from the jar beside the library; without it the rewritten
// classes could not run, so the VM does not start.
TEST(StartupTest, ALibraryWithoutItsJarBesideItEndsTheVmWithExitCode1) {
    Scratch scratch("startup-alone");
    const fs::path& alone = scratch.path();
    fs::copy_file(E2E_AGENT_LIBRARY, alone / "libvelkor.so");
    rewrittenrun::Outcome run = rewrittenrun::runCommand(
        std::string(E2E_JAVA) + " -agentpath:" + (alone / "libvelkor.so").string() + " -cp " + E2E_CLASSES_DIR +
            " e2e.CallStructure save a b",
        alone);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ("Velkor> The agent's classes " + (alone / "velkor.jar").string() +
                  " cannot be put on the class path of the VM. Exiting.\n",
              run.err);
    EXPECT_EQ("", run.out);
}

}  // namespace
}  // namespace e2e
