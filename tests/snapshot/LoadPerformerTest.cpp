// The snapshot loader as the GUI runs it: a Java program on the JDK calls the native
// loadSnapshot(path, port) of libvelkor.so through com.velkor.core.comm.LoadPerformer,
// and the test client is the GUI.

#include "containers/ArrayList.h"
#include "GuiClient.h"
#include "JavaProcess.h"
#include "SnapshotTestSupport.h"
#include "../views/AllocationFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

namespace {

// The Java program, its output kept in a file.
std::unique_ptr<JavaProcess> startLoader(const std::string& snapshot, int port, const std::string& outputPath) {
    // The arguments after the class name are the snapshot path and the port, in the order the
    // program takes them. The caller owns the process and must keep the pointer while it talks to
    // the port.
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

    // The port is picked here because both sides need it: Java gets it as an argument and the
    // client connects to it.
    int port = GuiClient::findFreePort();
    std::unique_ptr<JavaProcess> java = startLoader(path, port, dir.file("output.txt"));
    ASSERT_TRUE(java->started());
    GuiClient client;
    ASSERT_TRUE(client.connect(port));

    client.sendRequest(31, 0);
    // The reply to command 31 is eight bare bytes. It has no reply header, so `readHeader` must
    // not be called for it.
    EXPECT_EQ("CA FE D0 0D 00 02 31 39 ", hex([&] {
                  std::vector<uint8_t> version = client.readBytes(8);
                  return std::string(version.begin(), version.end());
              }()));

    client.sendRequest(33, 1);
    EXPECT_EQ(33, client.readHeader().code);
    // The load reply starts with the snapshot version and an error byte, where 0 means loaded.
    // Then come pairs of old and new identifier, each preceded by a 1, up to a different byte.
    EXPECT_EQ(8u, client.readU4());
    EXPECT_EQ(0u, client.readU1());
    std::set<uint32_t> oldIds;
    while (client.readU1() == 1 && !client.failed()) {
        oldIds.insert(client.readID());
        EXPECT_NE(0u, client.readID());
    }
    std::set<uint32_t> written;
    for (int i = 0; i < original.classes()->getClassList()->size(); i++) {
        // In the file a record is identified by the low 32 bits of its address in the writing
        // session. `original` is still alive, so its pointers give the expected old identifiers.
        written.insert(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(original.classes()->getClassList()->get(i))));
    }
    for (uint32_t id : written) {
        EXPECT_EQ(1u, oldIds.count(id)) << "class " << id;
    }
    // Five classes, five methods, one thread and four call tree nodes make 15.
    EXPECT_EQ(15u, oldIds.size()) << "classes, methods, the thread and its nodes";
    // After the map the reply carries on with the bytes that follow the session in the file,
    // unchanged.
    std::vector<uint8_t> rest = client.readBytes(trailer().size());
    EXPECT_EQ(hex(trailer()), hex(std::string(rest.begin(), rest.end())));

    client.sendRequest(23, 2);
    client.readHeader();
    // The header of the disconnect reply is read first, so that the end of the stream is the next
    // thing the client can meet.
    EXPECT_EQ(GuiClient::End::CLOSED, client.waitForEnd());
    EXPECT_EQ(0, java->waitForExit());
    ASSERT_FALSE(client.failed());
}

// A recording with CPU and allocation data: the loaded allocation section answers heap
// usage and the allocation tree in the identifiers of command 33's map.
TEST(LoadPerformerTest, JavaServesTheAllocationsOfASnapshot) {
    TempDir dir;
    AllocViewsSession original;
    CpuSessionFixture data(original.getClassProfilingSession(), original.getCpuProfilingSession());
    original.getCpuProfilingSession()->setNoData(false);
    addAllocations(original.heap(), data);
    std::string path = dir.file("allocations.vlk");
    saveSnapshot(original, path);

    int port = GuiClient::findFreePort();
    std::unique_ptr<JavaProcess> java = startLoader(path, port, dir.file("output.txt"));
    ASSERT_TRUE(java->started());
    GuiClient client;
    ASSERT_TRUE(client.connect(port));
    client.sendRequest(33, 1);
    EXPECT_EQ(33, client.readHeader().code);
    EXPECT_EQ(8u, client.readU4());
    EXPECT_EQ(0u, client.readU1());
    std::map<uint32_t, uint32_t> oldToNew;
    while (client.readU1() == 1 && !client.failed()) {
        // The old identifier comes first on the wire. Reading it in a statement of its own fixes
        // the order, which a single assignment with two reads would leave to the evaluation rules
        // of the language.
        uint32_t oldId = client.readID();
        oldToNew[oldId] = client.readID();
    }
    // The trailing bytes have to be consumed, or the next `readHeader` would take them for a
    // header.
    client.readBytes(trailer().size());
    std::map<uint32_t, std::string> names = {{0, "null"}};
    for (const auto& label : data.labels()) {
        // Checked before the lookup below, since `operator[]` would insert 0 for an absent
        // identifier and the label would then replace the name "null".
        ASSERT_EQ(1u, oldToNew.count(idOf(label.first))) << label.second;
        std::string text = label.second;
        // Method labels lose their parentheses, so "work()" is compared as "work".
        if (text.size() > 2 && text.compare(text.size() - 2, 2, "()") == 0) {
            text.resize(text.size() - 2);
        }
        names[oldToNew[idOf(label.first)]] = text;
    }
    // An identifier outside the map is shown as "?" and its number, which makes a mismatch
    // readable. Testing `count` first keeps the lookup from adding entries.
    auto name = [&](uint32_t id) { return names.count(id) != 0 ? names[id] : "?" + std::to_string(id); };
    // Reads one list of heap records into text such as "2 Worker 3/96": type, class, object count
    // and bytes. The set makes the order of the records irrelevant.
    auto heapSet = [&] {
        std::set<std::string> records;
        while (client.readU1() == 1 && !client.failed()) {
            std::string type = std::to_string(client.readU2());
            std::string cls = name(client.readID());
            std::string count = std::to_string(client.readU4());
            records.insert(type + " " + cls + " " + count + "/" + std::to_string(client.readJLong()));
        }
        return records;
    };
    // Consumes a list whose entries hold the given numbers of identifiers, strings and single
    // bytes, in that order. Descriptions must be read off this way before the next reply can be
    // parsed.
    auto skipList = [&](int ids, int strings, int bytes) {
        while (client.readU1() == 1 && !client.failed()) {
            for (int i = 0; i < ids; i++) {
                client.readID();
            }
            for (int i = 0; i < strings; i++) {
                client.readString();
            }
            for (int i = 0; i < bytes; i++) {
                client.readU1();
            }
        }
    };
    // Turns a tree into text of the form method@line value/count {children}. It is a
    // `std::function` because the lambda calls itself by name.
    std::function<std::string(const ParsedView&)> canon = [&](const ParsedView& v) {
        std::vector<std::string> children;
        for (const ParsedView& child : v.children) {
            children.push_back(canon(child));
        }
        // Siblings are sorted by their text, so the order in which the tree lists them does not
        // matter.
        std::sort(children.begin(), children.end());
        std::string s = name(v.method) + "@" + std::to_string(v.line) + " " + std::to_string(v.value) + "/" +
                        std::to_string(v.count);
        for (size_t i = 0; i < children.size(); i++) {
            // The first child opens the brace and the last closes it; a single child does both, as
            // in " {call@20 100/1}".
            s += (i == 0 ? " {" : ", ") + children[i] + (i + 1 == children.size() ? "}" : "");
        }
        return s;
    };

    client.sendRequest(3, 2, GuiRequest().u1(0));
    EXPECT_EQ(3, client.readHeader().code);
    // The first list matches tree 1 below: 96 + 24 + 100 = 220 bytes in 5 objects. The second
    // matches tree 2: 16 + 96 + 40 = 152, which is 136 under main and 16 under null.
    EXPECT_EQ((std::set<std::string>{"2 Worker 3/96", "3 null 1/24", "5 null 1/100"}), heapSet());
    EXPECT_EQ((std::set<std::string>{"2 Plain 1/16", "2 Worker 3/96", "8 null 1/40"}), heapSet());
    // Class descriptions: an identifier, a name and a details byte.
    skipList(1, 1, 1);

    // A node includes its descendants: main has 24 + 164 + 32 = 220. The third tree is the sum of
    // the others, so main has 220 + 136 = 356 bytes and 5 + 4 = 9 objects. The root itself stays
    // at 0/0.
    const char* const trees[] = {
        "null@0 0/0 {main@0 220/5 {run@40 24/1, work@12 164/3 {call@20 100/1}, work@13 32/1}}",
        "null@0 0/0 {main@0 136/4 {tiny@5 40/1, work@12 96/3}, null@0 16/1}",
        "null@0 0/0 {main@0 356/9 {run@40 24/1, tiny@5 40/1, work@12 260/6 {call@20 100/1}, work@13 32/1}, null@0 16/1}",
    };
    for (uint32_t selection = 1; selection <= 3; selection++) {
        AllocParams params;
        params.selection = selection;
        client.sendRequest(24, 2 + static_cast<int32_t>(selection), params.encode());
        EXPECT_EQ(24, client.readHeader().code);
        EXPECT_EQ(trees[selection - 1], canon(readView(client))) << "selection " << selection;
        // Method descriptions with two identifiers and two strings come before the class
        // descriptions.
        skipList(2, 2, 0);
        skipList(1, 1, 1);
    }

    client.sendRequest(23, 9);
    client.readHeader();
    EXPECT_EQ(GuiClient::End::CLOSED, client.waitForEnd());
    EXPECT_EQ(0, java->waitForExit());
    ASSERT_FALSE(client.failed());
}

// A failed load does not stop the program from serving: it still accepts the connection, reports
// the error in the load reply and answers other commands.
TEST(LoadPerformerTest, FileThatCannotBeOpened) {
    TempDir dir;
    int port = GuiClient::findFreePort();
    std::unique_ptr<JavaProcess> java = startLoader(dir.file("missing.vlk"), port, dir.file("output.txt"));
    ASSERT_TRUE(java->started());
    GuiClient client;
    ASSERT_TRUE(client.connect(port));

    client.sendRequest(33, 1);
    client.readHeader();
    // Version 0 and error byte 1 are the whole reply, with no map and no trailing bytes.
    EXPECT_EQ(0u, client.readU4());
    EXPECT_EQ(1u, client.readU1());
    // Nothing more: the next reply header follows at once.
    client.sendRequest(44, 2);
    EXPECT_EQ(44, client.readHeader().code);
    EXPECT_EQ(1u, client.readU4());

    client.sendRequest(23, 3);
    client.readHeader();
    // The exit code is 0 even though the load failed. Waiting here also means the process has
    // finished writing before its output is read.
    EXPECT_EQ(0, java->waitForExit());
    ASSERT_FALSE(client.failed());
    std::string messages = java->output();
    // The messages are searched for rather than compared whole, so other lines in the output of
    // Java do no harm. The failed open is followed by a magic number that reads as 0.
    EXPECT_NE(std::string::npos, messages.find("Velkor> Error opening snapshot.\n")) << messages;
    EXPECT_NE(std::string::npos, messages.find("Velkor> Wrong magic number: 0\n")) << messages;
}

} // namespace
