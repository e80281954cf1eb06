// The VM's end with the agent in it: kept alive while a GUI whose settings ask for it is
// connected, not kept by a GUI that sent none on its connection, ended cleanly while
// commands are being answered, and offline snapshots under way finished before the
// process goes.

#include "E2eRun.h"
#include "KnownProfile.h"
#include "session/SnapshotProfilingSession.h"

#include <zlib.h>

#include <thread>

namespace e2e {
namespace {

Settings keepingSettings() {
    Settings settings = profileSettings();
    settings.vmCannotExit = true;
    return settings;
}

TEST(ShutdownTest, AConnectedGuiThatAskedForItKeepsTheVmUntilItDisconnects) {
    int port = GuiClient::findFreePort();
    AgentRun run("shutdown-keep", liveOptions(port), {"e2e.CallStructure", "wait"});
    GuiClient client;
    int32_t requestId = 0;
    ASSERT_TRUE(profileUntilWorkIsDone(run, port, client, requestId, keepingSettings()));
    run.process().sendLine("go");
    ASSERT_TRUE(run.printsInOrder({"released", "Velkor> Keeping VM alive until frontend disconnects.\n"}));
    // The program has ended, and its profile is still there to be looked at.
    GuiModel model;
    ViewNode all = requestWholeTree(client, model, {}, requestId);
    EXPECT_EQ(MAIN_SUBTREE, firstLevelBlocks(describeTree(all, model, "e2e."))["CallStructure.main"]);
    EXPECT_FALSE(run.process().hasExited());

    client.sendRequest(COMMAND_DISCONNECT, ++requestId);
    EXPECT_EQ(COMMAND_DISCONNECT, client.readHeader().code);
    EXPECT_EQ(GuiClient::End::CLOSED, client.waitForEnd());
    EXPECT_EQ(0, run.process().waitForExit()) << run.process().output();
    EXPECT_EQ(std::string::npos, run.process().output().find("Waiting for reconnection"))
        << "no GUI is awaited once the VM is ending";
    EXPECT_FALSE(client.failed());
}

TEST(ShutdownTest, AGuiThatSentNoSettingsOnItsConnectionDoesNotKeepTheVm) {
    int port = GuiClient::findFreePort();
    AgentRun run("shutdown-no-keep", liveOptions(port), {"e2e.CallStructure", "wait"});
    int32_t requestId = 0;
    {
        GuiClient first;
        ASSERT_TRUE(profileUntilWorkIsDone(run, port, first, requestId, keepingSettings()));
        first.sendRequest(COMMAND_DISCONNECT, ++requestId);
        first.readHeader();
        EXPECT_EQ(GuiClient::End::CLOSED, first.waitForEnd());
    }
    ASSERT_TRUE(run.printsInOrder({"Velkor> Disconnected. Waiting for reconnection.\n"}));
    GuiClient second;
    ASSERT_TRUE(second.connect(port));
    second.sendRequest(COMMAND_GET_STATE, ++requestId);
    second.readHeader();
    EXPECT_EQ(2u, second.readU4());

    run.process().sendLine("go");
    EXPECT_EQ(0, run.process().waitForExit()) << run.process().output();
    EXPECT_EQ(std::string::npos, run.process().output().find("Keeping VM alive"));
    EXPECT_EQ(GuiClient::End::CLOSED, second.waitForEnd()) << "the VM's end closes the connection";
    EXPECT_FALSE(second.failed());
}

TEST(ShutdownTest, TheVmEndsCleanlyWhileCommandsAreAnswered) {
    int port = GuiClient::findFreePort();
    AgentRun run("shutdown-busy", liveOptions(port), {"e2e.CallStructure", "wait"});
    GuiClient client;
    int32_t requestId = 0;
    ASSERT_TRUE(profileUntilWorkIsDone(run, port, client, requestId));
    // A queue of requests that make the agent merge every thread's tree again and again;
    // the program ends while the agent works through them. The replies are read and
    // dropped until the connection ends with the VM.
    std::thread reader([&client] {
        while (client.waitForEnd() == GuiClient::End::DATA) {
        }
    });
    GuiRequest tree = GuiRequest().u1(1).u2(0).u1(0).u4(0).u4(1).u1(0);
    for (int i = 0; i < 200; i++) {
        client.sendRequest(COMMAND_INVOCATION_TREE_UPDATE, ++requestId, tree);
    }
    run.process().sendLine("go");
    int exitCode = run.process().waitForExit();
    reader.join();
    EXPECT_EQ(0, exitCode) << run.process().output();
}

// Whether the file is a whole gzip stream: read to its end, its checksum checked.
bool isWholeGzip(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    char block[65536];
    int count;
    while ((count = gzread(file, block, sizeof(block))) > 0) {
    }
    int error = 0;
    gzerror(file, &error);
    bool whole = count == 0 && error == Z_OK && gzeof(file);
    gzclose(file);
    return whole;
}

// HotSpot itself waits a little (300 ms, longer while its compilers work) for threads in
// native code before the process exits; a save that takes longer than that is whole only
// because the agent waits for it too. Here every file a save left must be whole.
TEST(ShutdownTest, OfflineSnapshotsUnderWayWhenTheVmEndsAreFinished) {
    Scratch scratch("shutdown-saves");
    const fs::path& folder = scratch.path();
    fs::path configuration = folder / "config.xml";
    {
        std::ofstream(configuration) << "<session id=\"1\" filterMode=\"2\" inclusiveFilters=\"e2e.\""
                                        " instrumentationType=\"1\" timeType=\"1\" recordCPUOnStartup=\"true\"/>\n";
    }
    fs::path snapshots = folder / "snapshots";
    fs::create_directories(snapshots);
    AgentRun run("shutdown-saving", "offline,id=1,config=" + configuration.string(),
                 {"e2ehelp.SavingDaemon", snapshots.string()});
    EXPECT_TRUE(run.printsInOrder({"first saved"}));
    EXPECT_EQ(0, run.process().waitForExit()) << run.process().output();
    int saved = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(snapshots)) {
        std::string name = entry.path().filename().string();
        EXPECT_EQ(0u, name.find("snapshot-")) << name << ": no file but the finished snapshots is left";
        EXPECT_TRUE(isWholeGzip(entry.path().string())) << name;
        SnapshotProfilingSession loaded;
        EXPECT_EQ(8, loaded.openSnapshot(entry.path().c_str())) << name;
        saved++;
    }
    EXPECT_GE(saved, 1);
}

}  // namespace
}  // namespace e2e
