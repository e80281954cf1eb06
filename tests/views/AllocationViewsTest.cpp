// The allocation views served over a real connection: heap usage with its differential
// transfer, the allocation tree of each set selection with its expansion, class
// resolution, hot spots with their expansion, and the two package statistics.

#include "AllocationFixture.h"

#include "records/TypeUtil.h"

#include <map>
#include <set>

namespace {

using fixture::Bytes;
using fixture::hex;

class AllocationViewsTest : public ::testing::Test {
protected:
    AllocationViewsTest() : f(session.getClassProfilingSession(), session.getCpuProfilingSession()) {
        addAllocations(session.heap(), f);
        for (const auto& label : f.labels()) {
            std::string text = label.second;
            if (text.size() > 2 && text.compare(text.size() - 2, 2, "()") == 0) {
                text.resize(text.size() - 2);
            }
            names[idOf(label.first)] = text;
        }
        names[0] = "null";
    }

    void SetUp() override { connect(); }

    void TearDown() override {
        disconnect();
        EXPECT_TRUE(session.monitorsReleased());
    }

    void connect() {
        server.reset(new Server(&session));
        client.reset(new GuiClient());
        ASSERT_TRUE(client->connect(server->port()));
    }

    void disconnect() {
        if (!client->failed()) {
            client->sendRequest(23, 0);
            client->readHeader();
        }
        client->close();
        server.reset();
    }

    void send(int32_t code, const GuiRequest& parameters = GuiRequest()) { client->request(code, ++requestId, parameters); }

    std::string read(size_t n) {
        std::vector<uint8_t> bytes = client->readBytes(n);
        return std::string(bytes.begin(), bytes.end());
    }
    void expectPayload(const std::string& expected) { EXPECT_EQ(hex(expected), hex(read(expected.size()))); }

    std::string name(uint32_t id) {
        auto it = names.find(id);
        return it != names.end() ? it->second : "?" + std::to_string(id);
    }

    // A view record as text with names for methods and the children sorted.
    std::string canon(const ParsedView& v) {
        std::vector<std::string> children;
        for (const ParsedView& child : v.children) {
            children.push_back(canon(child));
        }
        std::sort(children.begin(), children.end());
        std::string s = name(v.method) + "@" + std::to_string(v.line) + " " + std::to_string(v.value) + "/" +
                        std::to_string(v.count) + (v.marker ? " +" : "");
        if (!children.empty()) {
            s += " {";
            for (size_t i = 0; i < children.size(); i++) {
                s += (i > 0 ? ", " : "") + children[i];
            }
            s += "}";
        }
        return s;
    }

    // The reply of 24: the tree, then the unsent method and class descriptions (skipped).
    std::string allocationTree(const AllocParams& params) {
        send(24, params.encode());
        std::string tree = canon(readView(*client));
        skipDescriptions();
        return tree;
    }

    void skipDescriptions() {
        while (client->readU1() == 1 && !client->failed()) { // methods
            client->readID();
            client->readID();
            client->readString();
            client->readString();
        }
        skipClassDescriptions();
    }
    void skipClassDescriptions() {
        while (client->readU1() == 1 && !client->failed()) {
            client->readID();
            client->readString();
            client->readU1();
        }
    }

    // One set of the heap-usage reply as "type name count/size" lines, sorted.
    std::set<std::string> readSet() {
        std::set<std::string> records;
        while (client->readU1() == 1 && !client->failed()) {
            uint16_t type = client->readU2();
            std::string cls = name(client->readID());
            uint32_t count = client->readU4();
            uint64_t size = client->readJLong();
            records.insert(std::to_string(type) + " " + cls + " " + std::to_string(count) + "/" + std::to_string(size));
        }
        return records;
    }

    // A package-statistics reply as "package=sum" entries, sorted.
    std::set<std::string> readPackageStats() {
        std::set<std::string> rows;
        while (client->readU1() == 1 && !client->failed()) {
            std::string package = client->readString();
            rows.insert(package + "=" + std::to_string(client->readU4()));
        }
        return rows;
    }

    AllocViewsSession session;
    CpuSessionFixture f;
    std::map<uint32_t, std::string> names;
    std::unique_ptr<Server> server;
    std::unique_ptr<GuiClient> client;
    int32_t requestId = 100;
};

// The folded first-level calls' node (no method) is sent when it holds something.
const char* const LIVE_TREE = "null@0 0/0 {main@0 220/5 {run@40 24/1, work@12 164/3 {call@20 100/1}, work@13 32/1}}";
const char* const COLLECTED_TREE = "null@0 0/0 {main@0 136/4 {tiny@5 40/1, work@12 96/3}, null@0 16/1}";
const char* const BOTH_TREE =
    "null@0 0/0 {main@0 356/9 {run@40 24/1, tiny@5 40/1, work@12 260/6 {call@20 100/1}, work@13 32/1}, null@0 16/1}";

TEST_F(AllocationViewsTest, HeapUsageSendsWhatChangedSinceTheLastReplyAndEverythingAfterAReconnection) {
    const std::set<std::string> live = {"2 Worker 3/96", "3 null 1/24", "5 null 1/100"};
    const std::set<std::string> collected = {"2 Plain 1/16", "2 Worker 3/96", "8 null 1/40"};
    send(3, GuiRequest().u1(0));
    EXPECT_EQ(live, readSet());
    EXPECT_EQ(collected, readSet());
    skipClassDescriptions();

    // Nothing changed: the live set is recomputed and equal; the collected set is never
    // recomputed and its previous values are those of the last reset (none yet).
    send(3, GuiRequest().u1(0));
    EXPECT_EQ(std::set<std::string>{}, readSet());
    EXPECT_EQ(collected, readSet());
    expectPayload(std::string("\0", 1));

    // The reset makes the collected counts previous: the records go to 0 once, then nothing.
    send(3, GuiRequest().u1(1));
    EXPECT_EQ(std::set<std::string>{}, readSet());
    EXPECT_EQ((std::set<std::string>{"2 Plain 0/0", "2 Worker 0/0", "8 null 0/0"}), readSet());
    expectPayload(std::string("\0", 1));
    send(3, GuiRequest().u1(1));
    expectPayload(std::string("\0\0\0", 3));

    // A new object changes one live record; a reconnection resends every non-empty record.
    session.heap()->allocate(f.plain, 2, {{f.tiny, 0}}, 8, false);
    send(3, GuiRequest().u1(0));
    EXPECT_EQ(std::set<std::string>{"2 Plain 1/8"}, readSet());
    EXPECT_EQ(std::set<std::string>{}, readSet());
    expectPayload(std::string("\0", 1));
    disconnect();
    session.resetDifferentialDataTransfer();
    connect();
    session.heap()->allocate(nullptr, 8, {{f.tiny, 0}}, 4, true);
    send(3, GuiRequest().u1(0));
    EXPECT_EQ((std::set<std::string>{"2 Plain 1/8", "2 Worker 3/96", "3 null 1/24", "5 null 1/100"}), readSet());
    EXPECT_EQ(std::set<std::string>{"8 null 1/4"}, readSet());
    skipClassDescriptions();
    EXPECT_FALSE(client->failed());
}

TEST_F(AllocationViewsTest, AllocationTreeOfEachSelectionAndItsExpansion) {
    // Before any computing request there is nothing to expand and nothing to show.
    send(25, GuiRequest().u4(0).u2(0));
    expectPayload(std::string("\0", 1));
    AllocParams noUpdate;
    noUpdate.update = false;
    EXPECT_EQ("null@0 0/0", allocationTree(noUpdate));

    AllocParams params;
    params.selection = 1;
    EXPECT_EQ(LIVE_TREE, allocationTree(params));
    params.selection = 2;
    EXPECT_EQ(COLLECTED_TREE, allocationTree(params));
    params.selection = 3;
    EXPECT_EQ(BOTH_TREE, allocationTree(params));

    // Asking again while recording rebuilds the merge from the new data.
    session.heap()->allocate(f.worker, 2, {{f.main, 0}, {f.work, 13}}, 32, false);
    EXPECT_EQ("null@0 0/0 {main@0 388/10 {run@40 24/1, tiny@5 40/1, work@12 260/6 {call@20 100/1}, work@13 64/2}, "
              "null@0 16/1}",
              allocationTree(params));

    // An update request without update keeps the tree and takes the new opened nodes.
    send(25, GuiRequest().u4(0).u2(2).id(idOf(f.main)).u2(0).id(idOf(f.work)).u2(12));
    EXPECT_EQ("work@12 260/6 {call@20 100/1}", canon(readView(*client)));
    send(25, GuiRequest().u4(0).u2(2).id(idOf(f.main)).u2(0).id(idOf(f.work)).u2(99));
    expectPayload(std::string("\0", 1));
    // A path of identifiers that name nothing is only compared, never followed.
    send(25, GuiRequest().u4(0).u2(1).id(0x7654321).u2(0));
    expectPayload(std::string("\0", 1));
    EXPECT_FALSE(client->failed());
}

TEST_F(AllocationViewsTest, ClassResolutionMergesTheSelectedClassesTreesAndIgnoresUnknownIdentifiers) {
    session.classResolution = true;
    AllocParams params;
    params.classes = {{5, 0}};
    EXPECT_EQ("null@0 0/0 {main@0 100/1 {work@12 100/1 {call@20 100/1}}}", allocationTree(params));

    params.selection = 3;
    params.classes = {{2, idOf(f.worker)}};
    const std::string worker = "null@0 0/0 {main@0 192/6 {work@12 160/5, work@13 32/1}}";
    EXPECT_EQ(worker, allocationTree(params));

    params.classes = {};
    params.prefix = "com.app.util";
    EXPECT_EQ(worker, allocationTree(params));

    // An identifier that is no class record of the session selects nothing.
    params.prefix = "";
    params.classes = {{2, 0x7654321}, {2, idOf(f.main)}};
    EXPECT_EQ("null@0 0/0", allocationTree(params));
    // Without class resolution the selection shows the whole set.
    session.classResolution = false;
    params.selection = 1;
    EXPECT_EQ(LIVE_TREE, allocationTree(params));
    EXPECT_EQ(0, session.heap()->resetsGC);
    params.resetCollected = true;
    allocationTree(params);
    EXPECT_EQ(1, session.heap()->resetsGC);
}

TEST_F(AllocationViewsTest, HotspotsAndTheirExpansion) {
    // Before any computing request the list is empty.
    AllocParams noUpdate;
    noUpdate.update = false;
    GuiRequest first = noUpdate.encode();
    first.u1(0);
    send(51, first);
    HotspotTree none = readHotspotTree(*client);
    skipDescriptions();
    EXPECT_TRUE(none.hotspots.empty());
    EXPECT_EQ(0, none.total);

    AllocParams params;
    GuiRequest request = params.encode();
    request.u1(0);
    send(51, request);
    HotspotTree tree = readHotspotTree(*client);
    skipDescriptions();
    std::vector<std::string> rendered;
    for (const std::string& h : tree.hotspots) {
        rendered.push_back(h);
    }
    EXPECT_EQ(3u, tree.hotspots.size());
    EXPECT_EQ(220, tree.total);
    std::set<std::string> expected = {
        std::to_string(idOf(f.work)) + "@0 96/3 +",
        std::to_string(idOf(f.call)) + "@0 100/1 +",
        std::to_string(idOf(f.run)) + "@0 24/1 +",
    };
    EXPECT_EQ(expected, std::set<std::string>(rendered.begin(), rendered.end()));

    // Skipping filtered methods, the filtered call's bytes and allocations are its caller's.
    request = params.encode();
    request.u1(1);
    send(51, request);
    tree = readHotspotTree(*client);
    skipDescriptions();
    expected = {std::to_string(idOf(f.work)) + "@0 196/4 +", std::to_string(idOf(f.run)) + "@0 24/1 +"};
    EXPECT_EQ(expected, std::set<std::string>(tree.hotspots.begin(), tree.hotspots.end()));
    EXPECT_EQ(220, tree.total);

    // The back-trace of a hot spot: its callers, by method, below it.
    send(52, GuiRequest().u4(0).u2(1).id(idOf(f.work)).u2(0));
    EXPECT_EQ("work@0 196/4 {main@0 196/4}", canon(readView(*client)));
    send(52, GuiRequest().u4(0).u2(2).id(idOf(f.work)).u2(0).id(idOf(f.main)).u2(0));
    EXPECT_EQ("main@0 196/4", canon(readView(*client)));
    // Unknown hot spot or path: the byte 0; a path of length 0: no payload at all.
    send(52, GuiRequest().u4(0).u2(1).id(idOf(f.tiny)).u2(0));
    expectPayload(std::string("\0", 1));
    send(52, GuiRequest().u4(0).u2(0));
    send(44);
    EXPECT_EQ(1u, client->readU4());
    EXPECT_FALSE(client->failed());
}

TEST_F(AllocationViewsTest, PackageStatisticsByAllocationTreeAndByClass) {
    // By tree: bytes allocated per package of the allocating method, filtered first-level
    // calls and what they call counting nothing.
    send(26, GuiRequest().u1(0).u4(3));
    // Worker's methods: live 64 + 32 + 24, collected 96; Lib.call 100; Plain.tiny 40.
    EXPECT_EQ((std::set<std::string>{"com.app.util=216", "com.lib=100", "default package=40"}), readPackageStats());
    send(26, GuiRequest().u1(1).u4(1));
    EXPECT_EQ((std::set<std::string>{"com=220", "com.app=120", "com.app.util=120", "com.lib=100"}), readPackageStats());

    // By class: instances per package of the class; array kinds take no part.
    send(27, GuiRequest().u1(0).u4(3));
    EXPECT_EQ((std::set<std::string>{"com.app.util=6", "default package=1"}), readPackageStats());
    send(27, GuiRequest().u1(0).u4(2));
    EXPECT_EQ((std::set<std::string>{"com.app.util=3", "default package=1"}), readPackageStats());
    EXPECT_FALSE(client->failed());
}

}  // namespace
