#ifndef VELKOR_E2E_OFFLINESNAPSHOT_H
#define VELKOR_E2E_OFFLINESNAPSHOT_H

// Offline snapshots of e2e.CallStructure and the GUI side's loader serving them: the
// session configuration the program is profiled with, the loader started on a file, and
// the answer to command 33 that the loader gives first.

#include "E2eRun.h"
#include "KnownProfile.h"

#include <fstream>
#include <iterator>

namespace e2e {

// Session 7 profiles the package e2e with dynamic instrumentation, CPU recording from the start.
const char* const OFFLINE_CONFIGURATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config>\n"
    "  <session id=\"3\" instrumentationType=\"2\"/>\n"
    "  <session id=\"7\" filterMode=\"2\" inclusiveFilters=\"e2e.\" instrumentationType=\"1\" timeType=\"1\"\n"
    "           recordCPUOnStartup=\"true\" samplingFrequency=\"5\"/>\n"
    "</config>\n";

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// e2e.CallStructure under the agent E2E_AGENT_LIBRARY in offline mode with session 7 of the
// configuration file: it saves a snapshot after its work and one more from its shut-down
// hook, waits for no GUI and ends with code 0.
inline void expectOfflineRun(const fs::path& configuration, const fs::path& afterWork, const fs::path& atExit) {
    AgentRun offline("offline", "offline,id=7,config=" + configuration.string(),
                     {"e2e.CallStructure", "save", afterWork.string(), atExit.string()});
    EXPECT_TRUE(offline.printsInOrder({"Velkor> Protocol version 19\n", "Velkor> Offline profiling mode.\n",
                                        "Velkor> Native library initialized\n", "Velkor> Using dynamic instrumentation\n",
                                        "Velkor> Saving snapshot " + afterWork.string() + " ...\n", "Velkor> Done.\n",
                                        "saved true", "Velkor> Saving snapshot " + atExit.string() + " ...\n",
                                        "Velkor> Done.\n", "saved at exit true"}));
    EXPECT_EQ(0, offline.process().waitForExit()) << offline.process().output();
    EXPECT_EQ(std::string::npos, offline.process().output().find("Waiting for a connection"));
}

// The loader of the GUI side on a snapshot file: it loads the library "velkor" from
// E2E_LIBRARY_DIR alone, and binds its loadSnapshot there.
inline std::unique_ptr<JavaProcess> startLoader(const fs::path& snapshot, int port, const fs::path& output) {
    return std::unique_ptr<JavaProcess>(
        new JavaProcess({E2E_JAVA, std::string("-Djava.library.path=") + E2E_LIBRARY_DIR, "-cp", E2E_AGENT_JAR,
                         "com.velkor.core.comm.LoadPerformer", snapshot.string(), std::to_string(port)},
                        output.string()));
}

// Command 33, as the GUI begins: the version, the identifier map, then the trailer the
// offline agent wrote: byte 1, the configuration record (the session id and the file as
// it was), the seconds of recording.
inline void expectLoadData(GuiClient& client, int32_t& requestId, const std::string& configuration) {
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

// The loader on the snapshot answers command 33 and the views of the known profile as
// the live agent does, and ends with the GUI's connection.
inline void expectLoaderServesKnownProfile(const fs::path& snapshot, const fs::path& configuration) {
    SCOPED_TRACE(snapshot.string());
    int port = GuiClient::findFreePort();
    std::unique_ptr<JavaProcess> loader = startLoader(snapshot, port, snapshot.string() + ".loader.txt");
    GuiClient client;
    ASSERT_TRUE(client.connect(port)) << loader->output();
    int32_t requestId = 0;
    expectLoadData(client, requestId, readFile(configuration));
    expectKnownProfile(client, requestId, {"CallStructure.<clinit>"});
    client.sendRequest(COMMAND_DISCONNECT, ++requestId);
    client.readHeader();
    EXPECT_EQ(0, loader->waitForExit()) << loader->output();
    EXPECT_FALSE(client.failed());
}

}  // namespace e2e

#endif
