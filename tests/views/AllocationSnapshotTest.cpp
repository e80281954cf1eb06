// The allocation section of the snapshot file: a recording with CPU and allocation data
// written to a snapshot and served by the snapshot loader answers the allocation commands
// as the session it was written from. Identifiers differ between the two and so do the
// orders of child lists and of map walks, so replies are compared as canonical text:
// identifiers named by the record they stand for, children and list entries sorted.

#include "AllocationFixture.h"

#include "protocol/SnapshotCommunicator.h"
#include "session/SnapshotProfilingSession.h"
#include "streams/ByteArrayDataReader.h"
#include "streams/GzFileDataWriter.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

namespace {

using fixture::Bytes;

using Names = std::map<uint32_t, std::string>;

struct TempFile {
    std::string path;
    TempFile() {
        char name[] = "/tmp/vlkallocXXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        path = name;
    }
    ~TempFile() { unlink(path.c_str()); }
};

// Reads replies as the GUI does and turns them into canonical text.
class Canon {
public:
    Canon(GuiClient& client, const Names& names) : _c(client), _n(names) {}

    std::string name(uint32_t id) const {
        if (id == 0) {
            return "null";
        }
        auto it = _n.find(id);
        return it != _n.end() ? it->second : "?" + std::to_string(id);
    }
    std::string id() { return name(_c.readID()); }

    std::string view(const ParsedView& v) const {
        std::vector<std::string> children;
        for (const ParsedView& child : v.children) {
            children.push_back(view(child));
        }
        std::sort(children.begin(), children.end());
        std::string s = name(v.method) + "@" + std::to_string(v.line) + " " + std::to_string(v.value) + "/" +
                        std::to_string(v.count) + (v.marker ? " +" : "") + " {";
        for (const std::string& child : children) {
            s += child + ";";
        }
        return s + "}";
    }
    std::string view() { return view(readView(_c)); }

    // A flagged list, sorted.
    std::string list(const std::function<std::string()>& element) {
        std::vector<std::string> items;
        while (_c.readU1() == 1 && !_c.failed()) {
            items.push_back(element());
        }
        std::sort(items.begin(), items.end());
        std::string s = "[";
        for (const std::string& item : items) {
            s += item + ";";
        }
        return s + "]";
    }

    std::string heapSet() {
        return list([&] {
            std::string type = std::to_string(_c.readU2());
            std::string cls = id();
            std::string count = std::to_string(_c.readU4());
            return type + " " + cls + " " + count + "/" + std::to_string(static_cast<int64_t>(_c.readJLong()));
        });
    }
    std::string classDescriptions() {
        return list([&] {
            std::string c = id();
            std::string text = _c.readString();
            return c + " " + text + " " + std::to_string(_c.readU1());
        });
    }
    std::string descriptions() {
        std::string methods = list([&] {
            std::string m = id();
            std::string c = id();
            std::string text = _c.readString();
            return m + " of " + c + " " + text + _c.readString();
        });
        return methods + classDescriptions();
    }
    std::string packageStats() {
        return list([&] {
            std::string package = _c.readString();
            return package + "=" + std::to_string(_c.readU4());
        });
    }

    GuiClient& client() { return _c; }

private:
    GuiClient& _c;
    const Names& _n;
};

struct Step {
    int32_t code;
    std::function<GuiRequest(const std::map<std::string, uint32_t>&)> request;
    std::function<std::string(Canon&)> reply;
};

GuiRequest allocParams(uint32_t selection) {
    AllocParams p;
    p.selection = selection;
    return p.encode();
}

// What the GUI asks of the allocation views, with identifiers by label.
std::vector<Step> script() {
    auto tree = [](Canon& c) {
        std::string s = c.view();
        return s + " | " + c.descriptions();
    };
    auto hotspots = [](Canon& c) {
        std::string s = c.view();
        s += " total " + std::to_string(static_cast<int64_t>(c.client().readJLong()));
        return s + " | " + c.descriptions();
    };
    auto stats = [](Canon& c) { return c.packageStats(); };
    std::vector<Step> steps = {
        {3, [](const std::map<std::string, uint32_t>&) { return GuiRequest().u1(0); },
         [](Canon& c) {
             std::string live = c.heapSet();
             std::string collected = c.heapSet();
             return live + " " + collected + " | " + c.classDescriptions();
         }},
    };
    for (uint32_t selection : {1u, 2u, 3u}) {
        steps.push_back({24, [selection](const std::map<std::string, uint32_t>&) { return allocParams(selection); }, tree});
    }
    // The expanded-nodes tree names methods: main() opened, work()@12 below it.
    steps.push_back({24,
                     [](const std::map<std::string, uint32_t>& ids) {
                         GuiRequest r;
                         r.u1(1).u4(3);
                         r.u1(1).u1(1).u1(1).u1(0).id(ids.at("work()")).u2(12);
                         r.u1(0).id(ids.at("main()")).u2(0).u1(0).id(0).u2(0);
                         return r.u1(0).u4(0).string("");
                     },
                     tree});
    for (uint32_t selection : {1u, 2u, 3u}) {
        steps.push_back({26, [selection](const std::map<std::string, uint32_t>&) { return GuiRequest().u1(0).u4(selection); }, stats});
        steps.push_back({26, [selection](const std::map<std::string, uint32_t>&) { return GuiRequest().u1(1).u4(selection); }, stats});
        steps.push_back({27, [selection](const std::map<std::string, uint32_t>&) { return GuiRequest().u1(0).u4(selection); }, stats});
        steps.push_back({51, [selection](const std::map<std::string, uint32_t>&) { return allocParams(selection).u1(1); }, hotspots});
        steps.push_back({51, [selection](const std::map<std::string, uint32_t>&) { return allocParams(selection).u1(0); }, hotspots});
    }
    return steps;
}

std::vector<std::string> runScript(GuiClient& client, const Names& names) {
    std::map<std::string, uint32_t> ids;
    for (const auto& n : names) {
        ids[n.second] = n.first;
    }
    Canon canon(client, names);
    std::vector<std::string> replies;
    int32_t requestId = 1;
    for (const Step& step : script()) {
        client.sendRequest(step.code, requestId, step.request(ids));
        GuiClient::ReplyHeader header = client.readHeader();
        EXPECT_EQ(step.code, header.code);
        EXPECT_EQ(requestId, header.requestId);
        replies.push_back(std::to_string(step.code) + ": " + step.reply(canon));
        requestId++;
        if (client.failed()) {
            break;
        }
    }
    client.sendRequest(23, requestId);
    client.readHeader();
    return replies;
}

Names namesOf(const CpuSessionFixture& f, const std::map<uint32_t, uint32_t>* oldToNew = nullptr) {
    Names names;
    for (const auto& label : f.labels()) {
        uint32_t id = idOf(label.first);
        if (oldToNew != nullptr) {
            auto it = oldToNew->find(id);
            EXPECT_NE(it, oldToNew->end()) << label.second;
            id = it != oldToNew->end() ? it->second : 0;
        }
        names[id] = label.second;
    }
    return names;
}

// Serves the snapshot file by the loader; command 33's map turns the written session's
// identifiers into the loaded ones.
class LoadedSnapshot {
public:
    explicit LoadedSnapshot(const std::string& path) {
        int port = GuiClient::findFreePort();
        _serving = std::thread([this, path, port] {
            loader.loadSnapshot(path.c_str(), new SnapshotCommunicator(&loader, port));
        });
        connected = client.connect(port);
        if (!connected) {
            return;
        }
        client.sendRequest(33, 1);
        EXPECT_EQ(33, client.readHeader().code);
        EXPECT_EQ(8u, client.readU4());
        EXPECT_EQ(0u, client.readU1());
        while (client.readU1() == 1 && !client.failed()) {
            uint32_t oldId = client.readID();
            oldToNew[oldId] = client.readID();
        }
    }
    ~LoadedSnapshot() {
        if (_serving.joinable()) {
            _serving.join();
        }
    }
    void join() { _serving.join(); }

    SnapshotProfilingSession loader;
    GuiClient client;
    bool connected = false;
    std::map<uint32_t, uint32_t> oldToNew;

private:
    std::thread _serving;
};

void writeSnapshot(ProfilingSession* session, const std::string& path) {
    GzFileDataWriter writer(path.c_str());
    session->write(&writer);
    writer.flush();
    ASSERT_FALSE(writer.getError());
}

// What each side answers, the same in both:
// - The written session recomputes on every computing request (it is not frozen), but
//   nothing is recorded after the snapshot, so its recomputed sets and requested trees
//   equal those it wrote. The loaded part is frozen and serves what it read.
// - Heap usage sends the records changed since their previous values. The loaded sets
//   come with no previous values, so the first reply carries every non-empty record; the
//   written session carries them all only after resetDifferentialDataTransfer, which a new
//   connection brings, so it is called before serving (its live set's previous values are
//   otherwise those of the recomputation the snapshot writer made). Only the first heap
//   usage is compared: the writing session's next live recomputation equals its previous
//   values (nothing sent), while the loaded part never recomputes and resends its set.
// - The descriptions sent once per connection are those of a fresh class part on both.
TEST(AllocationSnapshotTest, TheLoadedSnapshotAnswersTheAllocationCommandsAsTheSessionItWasWrittenFrom) {
    TempFile file;
    AllocViewsSession written;
    CpuSessionFixture data(written.getClassProfilingSession(), written.getCpuProfilingSession());
    written.getCpuProfilingSession()->setNoData(false);
    addAllocations(written.heap(), data);
    writeSnapshot(&written, file.path);
    EXPECT_EQ(1, written.heap()->heapClassStatsRuns) << "the snapshot writer recomputes once";
    // The snapshot fuzz target's seeds with allocation data are this file (and its bytes unpacked).
    if (const char* seeds = std::getenv("VELKOR_WRITE_ALLOCATION_SEED")) {
        std::ifstream in(file.path, std::ios::binary);
        std::ofstream(seeds, std::ios::binary) << in.rdbuf();
    }

    written.resetDifferentialDataTransfer();
    std::vector<std::string> expected;
    {
        Server server(&written);
        GuiClient client;
        ASSERT_TRUE(client.connect(server.port()));
        expected = runScript(client, namesOf(data));
        ASSERT_FALSE(client.failed());
    }
    EXPECT_TRUE(written.monitorsReleased());
    // Spot checks that the script saw the recording and not empty replies on both sides.
    ASSERT_FALSE(expected.empty());
    EXPECT_NE(std::string::npos, expected[0].find("2 Worker 3/96")) << expected[0];
    EXPECT_NE(std::string::npos, expected[0].find("8 null 1/40")) << expected[0];
    EXPECT_NE(std::string::npos, expected[3].find("tiny()@5 40/1")) << expected[3];

    LoadedSnapshot loaded(file.path);
    ASSERT_TRUE(loaded.connected);
    std::vector<std::string> replies = runScript(loaded.client, namesOf(data, &loaded.oldToNew));
    loaded.join();
    ASSERT_FALSE(loaded.client.failed());
    ASSERT_EQ(expected.size(), replies.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(expected[i], replies[i]);
    }
    HeapProfilingSession* heap = loaded.loader.getHeapProfilingSession();
    ASSERT_NE(nullptr, heap);
    EXPECT_TRUE(heap->isFrozen());
}

// A session without an allocation part and one whose part holds nothing write the same
// section (two empty sets, two empty trees), and it reads back as empty: no record, empty
// trees, and the rest of the file after it still in place (the CPU views answer).
void expectEmptyAllocationsServed(ProfilingSession* written, const CpuSessionFixture& data, const std::string& path) {
    writeSnapshot(written, path);
    LoadedSnapshot loaded(path);
    ASSERT_TRUE(loaded.connected);
    Names names = namesOf(data, &loaded.oldToNew);
    Canon canon(loaded.client, names);
    loaded.client.sendRequest(3, 2, GuiRequest().u1(0));
    EXPECT_EQ(3, loaded.client.readHeader().code);
    EXPECT_EQ("[] []", canon.heapSet() + " " + canon.heapSet());
    canon.classDescriptions();
    for (uint32_t selection : {1u, 3u}) {
        loaded.client.sendRequest(24, 3, allocParams(selection));
        EXPECT_EQ(24, loaded.client.readHeader().code);
        EXPECT_EQ("null@0 0/0 {}", canon.view());
        canon.descriptions();
    }
    loaded.client.sendRequest(27, 4, GuiRequest().u1(0).u4(3));
    EXPECT_EQ(27, loaded.client.readHeader().code);
    EXPECT_EQ("[]", canon.packageStats());
    loaded.client.sendRequest(41, 5, CpuParams().encode());
    EXPECT_EQ(41, loaded.client.readHeader().code);
    EXPECT_NE("null@0 0/0 {}", canon.view()) << "the CPU section after it was read";
    canon.descriptions();
    loaded.client.sendRequest(23, 6);
    loaded.client.readHeader();
    loaded.join();
    EXPECT_FALSE(loaded.client.failed());
}

TEST(AllocationSnapshotTest, AnEmptyAllocationSectionReads) {
    TempFile withoutPart;
    ViewsSession plain;
    CpuSessionFixture plainData(plain.getClassProfilingSession(), plain.getCpuProfilingSession());
    plain.getCpuProfilingSession()->setNoData(false);
    ASSERT_EQ(nullptr, plain.getHeapProfilingSession());
    expectEmptyAllocationsServed(&plain, plainData, withoutPart.path);

    TempFile emptyPart;
    AllocViewsSession empty;
    CpuSessionFixture emptyData(empty.getClassProfilingSession(), empty.getCpuProfilingSession());
    empty.getCpuProfilingSession()->setNoData(false);
    expectEmptyAllocationsServed(&empty, emptyData, emptyPart.path);
}

// The allocation section alone, as both kinds of session write it.
TEST(AllocationSnapshotTest, AnEmptyPartWritesTheSectionOfASessionWithoutOne) {
    ProfilingSession owner;
    HeapProfilingSession empty(&owner);
    fixture::MemoryWriter written;
    empty.write(&written);
    fixture::MemoryWriter none;
    HeapProfilingSession::writeEmpty(&none);
    std::string expected = Bytes().u1(0).u1(0)
                               .u1(1).u1(0).id(nullptr).u2(0).jlong(0).u4(0)
                               .u1(1).u1(0).id(nullptr).u2(0).jlong(0).u4(0);
    EXPECT_EQ(fixture::hex(expected), fixture::hex(written.bytes()));
    EXPECT_EQ(fixture::hex(expected), fixture::hex(none.bytes()));
}

// Sets of a version 2 file carry no trees: each record reads with an empty tree, and the
// two requested trees that follow are read where they are.
TEST(AllocationSnapshotTest, AVersionTwoSectionReadsItsSetsWithEmptyTrees) {
    ProfilingSession owner;
    HeapProfilingSession heap(&owner);
    std::string bytes = Bytes()
                            .u1(1).u2(9).id(nullptr).u4(2).jlong(48)  // long[]
                            .u1(0)
                            .u1(1).u2(4).id(nullptr).u4(1).jlong(16)  // boolean[]
                            .u1(0)
                            .u1(1).u1(0).id(nullptr).jlong(0).u4(0)  // requested collected tree (no lines before 8)
                            .u1(0);                                          // no requested live tree
    ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
    heap.read(&reader, 2);
    EXPECT_FALSE(reader.getError());
    EXPECT_EQ(0, reader.available());
    HeapItemClass* live = heap.getArrayItemClass(9, false);
    HeapItemClass* collected = heap.getArrayItemClass(4, true);
    ASSERT_NE(nullptr, live);
    ASSERT_NE(nullptr, collected);
    EXPECT_EQ(2u, live->getInstanceCount());
    EXPECT_EQ(48u, live->getInstanceSize());
    EXPECT_EQ(1u, collected->getInstanceCount());
    for (HeapItemClass* record : {live, collected}) {
        ASSERT_NE(nullptr, record->getAllocationTree());
        EXPECT_EQ(nullptr, record->getAllocationTree()->getFirstChild());
    }
}

}  // namespace
