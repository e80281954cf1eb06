// The loader serves a loaded snapshot on a port with the agent's protocol and command 33,
// on the thread that called it, until the GUI disconnects.

#include "containers/ArrayList.h"
#include "GuiClient.h"
#include "protocol/SnapshotCommunicator.h"
#include "session/SnapshotProfilingSession.h"
#include "SnapshotTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The replies share one byte stream, so each must be read to its end, even where its content is
// not checked, before the next header can be found.
TEST(SnapshotServeTest, LoadDataThenTheSessionsCommands) {
    TempDir dir;
    TestSession original;
    fillSession(original);
    std::string path = dir.file("served.vlk");
    saveSnapshot(original, path);

    SnapshotProfilingSession loader;
    int port = GuiClient::findFreePort();
    std::thread serving([&] { loader.loadSnapshot(path.c_str(), new SnapshotCommunicator(&loader, port)); });
    GuiClient client;
    ASSERT_TRUE(client.connect(port));

    client.sendRequest(33, 1);
    EXPECT_EQ(33, client.readHeader().code);
    EXPECT_EQ(8u, client.readU4());
    EXPECT_EQ(0u, client.readU1());
    std::map<uint32_t, uint32_t> oldToNew;
    // Each map entry is a 1, the old identifier and the new one; a 0 ends the list. A failed read
    // also yields 0, so a broken connection cannot keep the loop going.
    while (client.readU1() == 1 && !client.failed()) {
        uint32_t oldId = client.readID();
        oldToNew[oldId] = client.readID();
    }
    // 5 classes, 5 methods with the subclass copy, 1 thread and 4 nodes with the root make 15.
    EXPECT_EQ(15u, oldToNew.size()) << "classes, methods, the thread and its nodes";
    ClassData* firstClass = loader.getClassProfilingSession()->getClassList()->get(0);
    ClassData* firstOriginal = original.classes()->getClassList()->get(0);
    // An identifier is the low 32 bits of a record's address, so both sides are cut to that width.
    EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(firstClass)),
              oldToNew[static_cast<uint32_t>(reinterpret_cast<uintptr_t>(firstOriginal))]);
    std::vector<uint8_t> rest = client.readBytes(trailer().size());
    EXPECT_EQ(hex(trailer()), hex(std::string(rest.begin(), rest.end())));

    client.sendRequest(22, 2);
    EXPECT_EQ(22, client.readHeader().code);
    EXPECT_EQ(3u, client.readU2()) << "the telemetry rows of the file";
    client.readBytes(3 * 48);

    client.sendRequest(44, 3);
    client.readHeader();
    EXPECT_EQ(1u, client.readU4()) << "the loader's session never counts a reconnection";

    client.sendRequest(23, 4);
    // This header must be consumed first, or waitForEnd would see its bytes and return DATA.
    client.readHeader();
    EXPECT_EQ(GuiClient::End::CLOSED, client.waitForEnd());
    // After the join loadSnapshot has returned, so the loader is no longer in use on the other
    // thread.
    serving.join();
    ASSERT_FALSE(client.failed());
    EXPECT_EQ(0, loader.getVMType());
}

} // namespace
