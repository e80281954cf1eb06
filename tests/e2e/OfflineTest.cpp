// Offline mode: the settings from an XML session configuration, snapshots written when the
// program asks (after its work, and once more from a shut-down hook as the VM ends), and the
// snapshot loader serving each file with the same answers as the live agent.

#include "E2eRun.h"
#include "KnownProfile.h"

#include <fstream>

namespace e2e {
namespace {

const char* const CONFIGURATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config>\n"
    "  <session id=\"3\" instrumentationType=\"2\"/>\n"
    "  <session id=\"7\" filterMode=\"2\" inclusiveFilters=\"e2e.\" instrumentationType=\"1\" timeType=\"1\"\n"
    "           recordCPUOnStartup=\"true\" samplingFrequency=\"5\"/>\n"
    "</config>\n";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The loader of the GUI side on a snapshot file.
std::unique_ptr<JavaProcess> startLoader(const fs::path& snapshot, int port, const fs::path& output) {
    return std::unique_ptr<JavaProcess>(
        new JavaProcess({E2E_JAVA, std::string("-Djava.library.path=") + E2E_LIBRARY_DIR, "-cp", E2E_AGENT_JAR,
                         "com.velkor.core.comm.LoadPerformer", snapshot.string(), std::to_string(port)},
                        output.string()));
}

// Command 33, as the GUI begins: the version, the identifier map, then the trailer the
// offline agent wrote: byte 1, the configuration record (the session id and the file as
// it was), the seconds of recording.
void expectLoadData(GuiClient& client, int32_t& requestId, const std::string& configuration) {
    client.sendRequest(COMMAND_LOAD_DATA, ++requestId);
    client.readHeader();
    EXPECT_EQ(8u, client.readU4()) << "snapshot version";
    EXPECT_EQ(0u, client.readU1()) << "read without error";
    size_t identifiers = 0;
    while (client.readU1() == 1 && !client.failed()) {
        client.readID();
        client.readID();
        identifiers++;
    }
    EXPECT_GT(identifiers, 0u);
    EXPECT_EQ(1u, client.readU1()) << "the offline trailer";
    EXPECT_EQ(7u, client.readU4()) << "the session id";
    ASSERT_EQ(configuration.size(), client.readU4());
    std::vector<uint8_t> file = client.readBytes(configuration.size());
    EXPECT_EQ(configuration, std::string(file.begin(), file.end()));
    EXPECT_LT(client.readU4(), 3600u) << "seconds since the settings were applied";
}

TEST(OfflineTest, SnapshotsAfterTheWorkAndAtTheEndServeTheSameAnswers) {
    Scratch scratch("offline-files");
    const fs::path& directory = scratch.path();
    fs::path configuration = directory / "velkor config.xml";
    { std::ofstream(configuration, std::ios::binary) << CONFIGURATION; }
    fs::path afterWork = directory / "after-work.vlk";
    fs::path atExit = directory / "at-exit.vlk";
    AgentRun offline("offline", "offline,id=7,config=" + configuration.string(),
                     {"e2e.CallStructure", "save", afterWork.string(), atExit.string()});
    EXPECT_TRUE(offline.printsInOrder({"Velkor> Protocol version 19\n", "Velkor> Offline profiling mode.\n",
                                        "Velkor> Native library initialized\n", "Velkor> Using dynamic instrumentation\n",
                                        "Velkor> Saving snapshot " + afterWork.string() + " ...\n", "Velkor> Done.\n",
                                        "saved true", "Velkor> Saving snapshot " + atExit.string() + " ...\n",
                                        "Velkor> Done.\n", "saved at exit true"}));
    EXPECT_EQ(0, offline.process().waitForExit()) << offline.process().output();
    EXPECT_EQ(std::string::npos, offline.process().output().find("Waiting for a connection"));

    for (const fs::path& snapshot : {afterWork, atExit}) {
        SCOPED_TRACE(snapshot.string());
        int port = GuiClient::findFreePort();
        std::unique_ptr<JavaProcess> loader = startLoader(snapshot, port, snapshot.string() + ".loader.txt");
        GuiClient client;
        ASSERT_TRUE(client.connect(port));
        int32_t requestId = 0;
        expectLoadData(client, requestId, readFile(configuration));
        expectKnownProfile(client, requestId, {"CallStructure.<clinit>"});
        client.sendRequest(COMMAND_DISCONNECT, ++requestId);
        client.readHeader();
        EXPECT_EQ(0, loader->waitForExit()) << loader->output();
        EXPECT_FALSE(client.failed());
    }
}

}  // namespace
}  // namespace e2e
