// The snapshot loader as the GUI runs it: a Java program on the JDK calls the native
// loadSnapshot(path, port) of libvelkor.so through com.velkor.core.comm.LoadPerformer,
// and the test client is the GUI.

#include "containers/ArrayList.h"
#include "GuiClient.h"
#include "JavaProcess.h"
#include "SnapshotTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

// The Java program, its output kept in a file.
std::unique_ptr<JavaProcess> startLoader(const std::string& snapshot, int port, const std::string& outputPath) {
    return std::unique_ptr<JavaProcess>(new JavaProcess(
        {JAVA_EXECUTABLE, "-Xshare:auto", std::string("-Djava.library.path=") + VELKOR_LIBRARY_DIR, "-cp", VELKOR_JAR,
         "com.velkor.core.comm.LoadPerformer", snapshot, std::to_string(port)},
        outputPath));
}

TEST(LoadPerformerTest, JavaServesASnapshotFile) {
    TempDir dir;
    TestSession original;
    fillSession(original);
    std::string path = dir.file("gui.vlk");
    saveSnapshot(original, path);

    int port = GuiClient::findFreePort();
    std::unique_ptr<JavaProcess> java = startLoader(path, port, dir.file("output.txt"));
    ASSERT_TRUE(java->started());
    GuiClient client;
    ASSERT_TRUE(client.connect(port));

    client.sendRequest(31, 0);
    EXPECT_EQ("CA FE D0 0D 00 02 31 39 ", hex([&] {
                  std::vector<uint8_t> version = client.readBytes(8);
                  return std::string(version.begin(), version.end());
              }()));

    client.sendRequest(33, 1);
    EXPECT_EQ(33, client.readHeader().code);
    EXPECT_EQ(8u, client.readU4());
    EXPECT_EQ(0u, client.readU1());
    std::set<uint32_t> oldIds;
    while (client.readU1() == 1 && !client.failed()) {
        oldIds.insert(client.readID());
        EXPECT_NE(0u, client.readID());
    }
    std::set<uint32_t> written;
    for (int i = 0; i < original.classes()->getClassList()->size(); i++) {
        written.insert(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(original.classes()->getClassList()->get(i))));
    }
    for (uint32_t id : written) {
        EXPECT_EQ(1u, oldIds.count(id)) << "class " << id;
    }
    EXPECT_EQ(15u, oldIds.size()) << "classes, methods, the thread and its nodes";
    std::vector<uint8_t> rest = client.readBytes(trailer().size());
    EXPECT_EQ(hex(trailer()), hex(std::string(rest.begin(), rest.end())));

    client.sendRequest(23, 2);
    client.readHeader();
    EXPECT_EQ(GuiClient::End::CLOSED, client.waitForEnd());
    EXPECT_EQ(0, java->waitForExit());
    ASSERT_FALSE(client.failed());
}

TEST(LoadPerformerTest, FileThatCannotBeOpened) {
    TempDir dir;
    int port = GuiClient::findFreePort();
    std::unique_ptr<JavaProcess> java = startLoader(dir.file("missing.vlk"), port, dir.file("output.txt"));
    ASSERT_TRUE(java->started());
    GuiClient client;
    ASSERT_TRUE(client.connect(port));

    client.sendRequest(33, 1);
    client.readHeader();
    EXPECT_EQ(0u, client.readU4());
    EXPECT_EQ(1u, client.readU1());
    // Nothing more: the next reply header follows at once.
    client.sendRequest(44, 2);
    EXPECT_EQ(44, client.readHeader().code);
    EXPECT_EQ(1u, client.readU4());

    client.sendRequest(23, 3);
    client.readHeader();
    EXPECT_EQ(0, java->waitForExit());
    ASSERT_FALSE(client.failed());
    std::string messages = java->output();
    EXPECT_NE(std::string::npos, messages.find("Velkor> Error opening snapshot.\n")) << messages;
    EXPECT_NE(std::string::npos, messages.find("Velkor> Wrong magic number: 0\n")) << messages;
}

} // namespace
