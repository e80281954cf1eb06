// Allocation trees far deeper and larger than any stack: a chain of 10000 calls and a tree
// of a million nodes go through every allocation command and through a snapshot written
// and read back. The communication thread and the thread that writes, reads and frees the
// trees have a stack of 256 KB, which a walk that recursed once per level would overflow.

#include "AllocationFixture.h"

#include "session/SnapshotProfilingSession.h"
#include "streams/GzFileDataWriter.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace {

constexpr size_t SMALL_STACK = 256 * 1024;
constexpr int ITEM_INT_ARRAY = 10;

// A thread with a small stack that runs one function.
class SmallStackThread {
public:
    explicit SmallStackThread(std::function<void()> body) : _body(std::move(body)) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, SMALL_STACK);
        _started = pthread_create(&_thread, &attributes, &SmallStackThread::run, this) == 0;
        pthread_attr_destroy(&attributes);
        EXPECT_TRUE(_started);
    }
    ~SmallStackThread() { join(); }
    void join() {
        if (_started) {
            pthread_join(_thread, nullptr);
            _started = false;
        }
    }

private:
    static void* run(void* self) {
        static_cast<SmallStackThread*>(self)->_body();
        return nullptr;
    }
    std::function<void()> _body;
    pthread_t _thread;
    bool _started;
};

void onSmallStack(std::function<void()> body) {
    SmallStackThread thread(std::move(body));
}

// Serves one connection of the session on a small-stack thread.
class SmallStackServer {
public:
    explicit SmallStackServer(ProfilingSession* session)
        : _communicator(new SocketCommunicator(session, GuiClient::findFreePort())),
          _thread([this] { _communicator->run(); }) {}
    ~SmallStackServer() {
        // A loop still waiting for its client ends when a throw-away client connects and leaves.
        while (_communicator->getStatus() != Communicator::STATUS_CLOSED) {
            GuiClient intruder;
            intruder.tryConnect(_communicator->getPort());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        _thread.join();
    }
    int port() const { return _communicator->getPort(); }

private:
    std::unique_ptr<SocketCommunicator> _communicator;
    SmallStackThread _thread;
};

// One view-form record counted without building the tree; the records keep their fields
// in closing order (children before their parent).
struct Closed {
    uint32_t method;
    uint16_t line;
    int64_t value;
    uint32_t count;
};
struct ViewShape {
    int records = 0;
    int markers = 0;
    int maxDepth = 0;
    std::vector<Closed> closing;
};

ViewShape readShape(GuiClient& client) {
    ViewShape shape;
    EXPECT_EQ(1, client.readU1());
    int depth = 1;
    while (depth > 0 && !client.failed()) {
        uint8_t flag = client.readU1();
        if (flag == 1) {
            depth++;
            shape.maxDepth = std::max(shape.maxDepth, depth - 1);
        } else if (flag == 2) {
            shape.markers++;
        } else {
            EXPECT_EQ(0, flag);
            Closed c;
            c.method = client.readID();
            c.line = client.readU2();
            c.value = static_cast<int64_t>(client.readJLong());
            c.count = client.readU4();
            shape.closing.push_back(c);
            shape.records++;
            depth--;
        }
    }
    return shape;
}

void skipClassDescriptions(GuiClient& client) {
    while (client.readU1() == 1 && !client.failed()) {
        client.readID();
        client.readString();
        client.readU1();
    }
}

void skipDescriptions(GuiClient& client) {
    while (client.readU1() == 1 && !client.failed()) {
        client.readBytes(8);
        client.readString();
        client.readString();
    }
    skipClassDescriptions(client);
}

// A heap-usage set as "type:count/size" keyed by class ID.
std::map<uint32_t, std::string> readSet(GuiClient& client) {
    std::map<uint32_t, std::string> records;
    while (client.readU1() == 1 && !client.failed()) {
        uint16_t type = client.readU2();
        uint32_t id = client.readID();
        uint32_t count = client.readU4();
        uint64_t size = client.readJLong();
        records[type == 2 ? id : type] = std::to_string(type) + ":" + std::to_string(count) + "/" + std::to_string(size);
    }
    return records;
}

std::map<std::string, uint32_t> readPackages(GuiClient& client) {
    std::map<std::string, uint32_t> rows;
    while (client.readU1() == 1 && !client.failed()) {
        std::string name = client.readString();
        rows[name] = client.readU4();
    }
    return rows;
}

// Nodes of a tree, counted without recursion.
size_t countNodes(const CallStackTree* root) {
    size_t count = 0;
    std::vector<const CallStackTree*> pending = {root};
    while (!pending.empty()) {
        const CallStackTree* node = pending.back();
        pending.pop_back();
        count++;
        for (const CallStackTree* c = node->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
            pending.push_back(c);
        }
    }
    return count;
}

struct TempFile {
    std::string path;
    TempFile() {
        char name[] = "/tmp/vlkallocdeepXXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        path = name;
    }
    ~TempFile() { unlink(path.c_str()); }
};

class AllocationDeepTreesTest : public ::testing::Test {
protected:
    AllocationDeepTreesTest() : session(new AllocViewsSession()), f(classPart(), session->getCpuProfilingSession()) {
        classPart()->addClassData(deep = new ClassData("com.app.Deep", classPart()));
        for (int i = 0; i < 10; i++) {
            std::string name = "m" + std::to_string(i);
            methods.push_back(new MethodDesc(deep, name.c_str(), "()V", classPart()));
            classPart()->addMethodDesc(methods.back());
        }
    }
    ~AllocationDeepTreesTest() override {
        // The trees are freed on a small stack too.
        onSmallStack([this] { delete session; });
    }

    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "one thread at a time walks these trees; the concurrency test covers the monitors";
#endif
    }

    void serve() {
        server.reset(new SmallStackServer(session));
        ASSERT_TRUE(client.connect(server->port()));
    }
    void TearDown() override {
        if (server) {
            client.sendRequest(23, 0);
            client.readHeader();
            client.close();
            server.reset();
        }
        EXPECT_TRUE(session->monitorsReleased());
    }

    ClassProfilingSession* classPart() { return session->getClassProfilingSession(); }
    void send(int32_t code, const GuiRequest& r = GuiRequest()) { client.request(code, code, r); }

    ViewShape allocationTree(const AllocParams& params) {
        send(24, params.encode());
        ViewShape shape = readShape(client);
        skipDescriptions(client);
        return shape;
    }
    ViewShape hotspots(uint32_t selection, bool skipFiltered, int64_t* total) {
        AllocParams params;
        params.selection = selection;
        send(51, params.encode().u1(skipFiltered ? 1 : 0));
        ViewShape shape = readShape(client);
        *total = static_cast<int64_t>(client.readJLong());
        skipDescriptions(client);
        return shape;
    }
    // The node at the end of a path of (method, line) steps, with the given look-ahead.
    ViewShape expand(int32_t code, const std::vector<std::pair<uint32_t, uint16_t>>& path, uint32_t levels) {
        GuiRequest r;
        r.u4(levels).u2(static_cast<uint16_t>(path.size()));
        for (const auto& step : path) {
            r.id(step.first).u2(step.second);
        }
        send(code, r);
        return readShape(client);
    }
    // The path from a chain's top record down to its deepest one, from records in closing order.
    static std::vector<std::pair<uint32_t, uint16_t>> chainPath(const ViewShape& shape, size_t skipTop) {
        std::vector<std::pair<uint32_t, uint16_t>> path;
        for (size_t i = shape.closing.size() - skipTop; i-- > 0;) {
            path.emplace_back(shape.closing[i].method, shape.closing[i].line);
        }
        return path;
    }

    // Writes the session as a snapshot and reads it back, both on a small stack; calls
    // check with the loaded allocation part before the loader is freed (on a small stack).
    void roundTrip(const std::function<void(HeapProfilingSession*)>& check) {
        TempFile file;
        onSmallStack([&] {
            GzFileDataWriter writer(file.path.c_str());
            session->write(&writer);
            writer.flush();
            EXPECT_FALSE(writer.getError());
        });
        onSmallStack([&] {
            SnapshotProfilingSession* loader = new SnapshotProfilingSession();
            EXPECT_EQ(ProfilingSession::SNAPSHOT_VERSION, loader->openSnapshot(file.path.c_str()));
            ASSERT_NE(nullptr, loader->getHeapProfilingSession());
            check(loader->getHeapProfilingSession());
            delete loader;
        });
    }

    AllocViewsSession* session;
    CpuSessionFixture f;
    ClassData* deep;
    std::vector<MethodDesc*> methods;
    std::unique_ptr<SmallStackServer> server;
    GuiClient client;
};

// main@0, then m0 calling itself from line 7 down to level 10000. At the bottom two live
// Deep objects of 16 bytes, a live Object[] of 8 and a collected int[] of 40.
TEST_F(AllocationDeepTreesTest, TenThousandLevels) {
    const int depth = 10000;
    Path chain = {{f.main, 0}};
    while (chain.size() < static_cast<size_t>(depth)) {
        chain.emplace_back(methods[0], 7);
    }
    session->heap()->allocate(nullptr, 3, chain, 8, false);
    session->heap()->allocate(deep, 2, chain, 16, false);
    session->heap()->allocate(deep, 2, chain, 16, false);
    session->heap()->allocate(nullptr, ITEM_INT_ARRAY, chain, 40, true);
    serve();

    send(3, GuiRequest().u1(0));
    EXPECT_EQ((std::map<uint32_t, std::string>{{idOf(deep), "2:2/32"}, {3, "3:1/8"}}), readSet(client));
    EXPECT_EQ((std::map<uint32_t, std::string>{{ITEM_INT_ARRAY, "10:1/40"}}), readSet(client));
    skipClassDescriptions(client);

    // Each selection, resolved by class or not: the chain to its end, the bottom's bytes and
    // the total on main.
    struct Case {
        uint32_t selection;
        bool resolved;
        std::vector<std::pair<uint16_t, uint32_t>> classes;
        std::string prefix;
        int64_t bottom, total;
        uint32_t bottomCount;
    };
    const Case cases[] = {
        {1, false, {}, "", 40, 40, 3},
        {2, false, {}, "", 40, 40, 1},
        {3, false, {}, "", 80, 80, 4},
        {3, true, {{2, idOf(deep)}}, "", 32, 32, 2},
        {2, true, {{ITEM_INT_ARRAY, 0}}, "", 40, 40, 1},
        {1, true, {}, "com.app.De", 32, 32, 2},
        {3, true, {{2, idOf(deep)}, {ITEM_INT_ARRAY, 0}}, "", 72, 72, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.selection) + (c.resolved ? " resolved" : ""));
        session->classResolution = c.resolved;
        AllocParams params;
        params.selection = c.selection;
        params.classes = c.classes;
        params.prefix = c.prefix;
        ViewShape tree = allocationTree(params);
        EXPECT_EQ(depth + 1, tree.records);
        EXPECT_EQ(depth, tree.maxDepth);
        ASSERT_EQ(static_cast<size_t>(depth + 1), tree.closing.size());
        EXPECT_EQ(c.bottom, tree.closing.front().value);
        EXPECT_EQ(c.bottomCount, tree.closing.front().count);
        EXPECT_EQ(c.total, tree.closing[depth - 1].value);
        EXPECT_EQ(idOf(f.main), tree.closing[depth - 1].method);
    }
    session->classResolution = false;

    // The last tree sent is expanded down its deepest path, and half-way.
    AllocParams both;
    both.selection = 3;
    std::vector<std::pair<uint32_t, uint16_t>> path = chainPath(allocationTree(both), 1);
    ASSERT_EQ(static_cast<size_t>(depth), path.size());
    ViewShape bottom = expand(25, path, 3);
    EXPECT_EQ(1, bottom.records);
    EXPECT_EQ(80, bottom.closing.front().value);
    path.resize(depth / 2);
    EXPECT_EQ(depth / 2 + 1, expand(25, path, 0).records);

    // One hot spot, m0, with every byte; its back-trace is the chain of callers, whose end
    // is reached by expanding the hot spot along it.
    for (bool skipFiltered : {true, false}) {
        int64_t total = 0;
        ViewShape spots = hotspots(3, skipFiltered, &total);
        EXPECT_EQ(2, spots.records);
        EXPECT_EQ(80, total);
        EXPECT_EQ(idOf(methods[0]), spots.closing.front().method);
        ViewShape backtrace = expand(52, {{idOf(methods[0]), 0}}, 0);
        EXPECT_EQ(depth, backtrace.records); // the hot spot and its depth - 1 callers
        std::vector<std::pair<uint32_t, uint16_t>> callers = chainPath(backtrace, 1);
        ASSERT_EQ(static_cast<size_t>(depth - 1), callers.size());
        EXPECT_EQ(idOf(f.main), callers.back().first);
        callers.insert(callers.begin(), {idOf(methods[0]), 0});
        ViewShape top = expand(52, callers, 2);
        EXPECT_EQ(1, top.records);
        EXPECT_EQ(idOf(f.main), top.closing.front().method);
        EXPECT_EQ(80, top.closing.front().value);
    }

    send(26, GuiRequest().u1(1).u4(3));
    std::map<std::string, uint32_t> byTree = readPackages(client);
    EXPECT_EQ(1u, byTree.count("com.app"));
    send(27, GuiRequest().u1(1).u4(3));
    EXPECT_EQ((std::map<std::string, uint32_t>{{"com", 2}, {"com.app", 2}}), readPackages(client));
    ASSERT_FALSE(client.failed());

    roundTrip([&](HeapProfilingSession* loaded) {
        EXPECT_EQ(static_cast<size_t>(depth + 1), countNodes(loaded->getRequestedLiveTree()));
        EXPECT_EQ(static_cast<size_t>(depth + 1), countNodes(loaded->getRequestedCollectedTree()));
        HeapItemClass* ints = loaded->getArrayItemClass(ITEM_INT_ARRAY, true);
        ASSERT_NE(nullptr, ints);
        EXPECT_EQ(1u, ints->getInstanceCount());
        EXPECT_EQ(static_cast<size_t>(depth + 1), countNodes(ints->getAllocationTree()));
    });
}

// Ten methods, ten children per node, six levels: 1111110 nodes. A leaf whose method has an
// even index holds a live Deep of 16 bytes, the others a collected int[] of 40.
TEST_F(AllocationDeepTreesTest, AMillionNodes) {
    Path path(6);
    int leaves = 0;
    for (int index = 0; index < 1000000; index++) {
        int digits = index;
        for (int level = 5; level >= 0; level--) {
            path[level] = {methods[digits % 10], static_cast<unsigned short>(level + 1)};
            digits /= 10;
        }
        bool live = index % 2 == 0;
        session->heap()->allocate(live ? deep : nullptr, live ? 2 : ITEM_INT_ARRAY, path, live ? 16 : 40, !live);
        leaves++;
    }
    ASSERT_EQ(1000000, leaves);
    serve();

    send(3, GuiRequest().u1(0));
    EXPECT_EQ((std::map<uint32_t, std::string>{{idOf(deep), "2:500000/8000000"}}), readSet(client));
    EXPECT_EQ((std::map<uint32_t, std::string>{{ITEM_INT_ARRAY, "10:500000/20000000"}}), readSet(client));
    skipClassDescriptions(client);

    // Four levels below the root, the fourth with the markers, in every selection.
    struct Case {
        uint32_t selection;
        bool resolved;
        std::vector<std::pair<uint16_t, uint32_t>> classes;
        int64_t total;
    };
    const Case cases[] = {
        {1, false, {}, 8000000},
        {2, false, {}, 20000000},
        {3, false, {}, 28000000},
        {3, true, {{2, idOf(deep)}}, 8000000},
        {3, true, {{ITEM_INT_ARRAY, 0}}, 20000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.selection) + (c.resolved ? " resolved" : ""));
        session->classResolution = c.resolved;
        AllocParams params;
        params.selection = c.selection;
        params.classes = c.classes;
        ViewShape tree = allocationTree(params);
        EXPECT_EQ(1 + 10 + 100 + 1000 + 10000, tree.records);
        EXPECT_EQ(10000, tree.markers);
        int64_t total = 0;
        for (const Closed& record : tree.closing) {
            if (record.line == 1) {
                total += record.value;
            }
        }
        EXPECT_EQ(c.total, total);
    }
    session->classResolution = false;

    AllocParams both;
    both.selection = 3;
    allocationTree(both);
    std::vector<std::pair<uint32_t, uint16_t>> deepest;
    for (int level = 0; level < 6; level++) {
        deepest.emplace_back(idOf(methods[3]), static_cast<uint16_t>(level + 1));
    }
    ViewShape leaf = expand(25, deepest, 5);
    EXPECT_EQ(1, leaf.records);
    EXPECT_EQ(40, leaf.closing.front().value);
    deepest.resize(3);
    EXPECT_EQ(1 + 10 + 100 + 1000, expand(25, deepest, 5).records);

    // A hot spot per method: the leaves below it.
    for (bool skipFiltered : {true, false}) {
        int64_t total = 0;
        ViewShape spots = hotspots(3, skipFiltered, &total);
        EXPECT_EQ(11, spots.records);
        EXPECT_EQ(28000000, total);
        for (size_t i = 0; i + 1 < spots.closing.size(); i++) {
            const Closed& spot = spots.closing[i];
            int index = static_cast<int>(
                std::find_if(methods.begin(), methods.end(), [&](MethodDesc* m) { return idOf(m) == spot.method; }) -
                methods.begin());
            ASSERT_LT(index, 10);
            EXPECT_EQ(index % 2 == 0 ? 1600000 : 4000000, spot.value);
            EXPECT_EQ(100000u, spot.count);
        }
        ViewShape backtrace = expand(52, {{idOf(methods[7]), 0}}, 1);
        EXPECT_EQ(1 + 10 + 100 + 1000 + 10000, backtrace.records);
        ViewShape caller = expand(52, {{idOf(methods[7]), 0}, {idOf(methods[2]), 5}, {idOf(methods[9]), 4}}, 0);
        EXPECT_GE(caller.records, 1);
    }

    send(26, GuiRequest().u1(1).u4(3));
    std::map<std::string, uint32_t> byTree = readPackages(client);
    EXPECT_EQ(1u, byTree.count("com.app"));
    send(27, GuiRequest().u1(1).u4(3));
    EXPECT_EQ((std::map<std::string, uint32_t>{{"com", 500000}, {"com.app", 500000}}), readPackages(client));
    ASSERT_FALSE(client.failed());

    roundTrip([&](HeapProfilingSession* loaded) {
        EXPECT_EQ(611111u, countNodes(loaded->getRequestedLiveTree()));
        EXPECT_EQ(611111u, countNodes(loaded->getRequestedCollectedTree()));
        HeapItemClass* ints = loaded->getArrayItemClass(ITEM_INT_ARRAY, true);
        ASSERT_NE(nullptr, ints);
        EXPECT_EQ(500000u, ints->getInstanceCount());
        EXPECT_EQ(611111u, countNodes(ints->getAllocationTree()));
    });
}

} // namespace
