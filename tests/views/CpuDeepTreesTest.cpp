// Trees far deeper and larger than any stack: a thread whose call tree is a chain of
// 10000 recursive calls and one with a million nodes, served through every CPU command
// that walks trees.

#include "ServedViews.h"

namespace {

// What a view-form record held, counted without building the tree.
struct ViewShape {
    int records = 0;
    int markers = 0;
    int maxDepth = 0;
    // The records as they close, children before their parent.
    std::vector<std::pair<int64_t, uint32_t>> closing;
};

ViewShape readShape(GuiClient& client, bool keepValues = false) {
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
            client.readID();
            client.readU2();
            int64_t value = static_cast<int64_t>(client.readJLong());
            uint32_t count = client.readU4();
            if (keepValues) {
                shape.closing.emplace_back(value, count);
            }
            shape.records++;
            depth--;
        }
    }
    return shape;
}

// Skips a flagged list whose elements are fixed-size.
int skipList(GuiClient& client, size_t elementSize) {
    int count = 0;
    while (client.readU1() == 1 && !client.failed()) {
        client.readBytes(elementSize);
        count++;
    }
    return count;
}

// Method descriptions (ID, ID, two strings) and class descriptions (ID, string, byte 0).
void skipDescriptions(GuiClient& client) {
    while (client.readU1() == 1 && !client.failed()) {
        client.readBytes(8);
        client.readString();
        client.readString();
    }
    while (client.readU1() == 1 && !client.failed()) {
        client.readID();
        client.readString();
        client.readU1();
    }
}

class CpuDeepTreesTest : public ::testing::Test {
protected:
    CpuDeepTreesTest() {
        classPart()->addClassData(app = new ClassData("com.app.Deep", classPart()));
        for (int i = 0; i < 10; i++) {
            std::string name = "m" + std::to_string(i);
            methods.push_back(new MethodDesc(app, name.c_str(), "()V", classPart()));
            classPart()->addMethodDesc(methods.back());
        }
        cpu()->setNoData(false);
        thread = new ThreadManager();
        thread->setThreadDesc(new ThreadDesc(thread, "deep", "main", "system", 0));
        cpu()->getThreadManagers()->add(thread);
    }

    void serve() {
        server.reset(new Server(&session));
        ASSERT_TRUE(client.connect(server->port()));
    }
    void TearDown() override {
        client.sendRequest(23, 0);
        client.readHeader();
        client.close();
        server.reset();
    }

    ClassProfilingSession* classPart() { return session.getClassProfilingSession(); }
    CpuProfilingSession* cpu() { return session.getCpuProfilingSession(); }
    CallStackTree* add(CallStackTree* parent, MethodDesc* m, unsigned short line, jlong value) {
        CallStackTree* node = parent->addChild(m, line, thread->getNodePool());
        node->setValue(value);
        node->setSecondValue(1);
        return node;
    }
    void send(int32_t code, const GuiRequest& r = GuiRequest()) { client.request(code, code, r); }

    ViewsSession session;
    ClassData* app;
    std::vector<MethodDesc*> methods;
    ThreadManager* thread;
    std::unique_ptr<Server> server;
    GuiClient client;
};

// m0 calling itself 10000 levels deep from line 7, each call 1 ms of its own.
TEST_F(CpuDeepTreesTest, TenThousandLevelsOfRecursion) {
    const int depth = 10000;
    MethodDesc* r = methods[0];
    CallStackTree* node = thread->getCallStackTree();
    node->setValue(jlong{depth} * 1000);
    for (int level = 0; level < depth; level++) {
        node = add(node, r, 7, jlong{depth - level} * 1000);
    }
    serve();

    // The chain of single children is followed to its end.
    send(41, CpuParams().encode());
    ViewShape tree = readShape(client, true);
    skipDescriptions(client);
    EXPECT_EQ(depth + 1, tree.records);
    EXPECT_EQ(depth, tree.maxDepth);
    EXPECT_EQ(0, tree.markers);
    ASSERT_EQ(static_cast<size_t>(depth + 1), tree.closing.size());
    EXPECT_EQ(std::make_pair(int64_t{1000}, 1u), tree.closing.front());
    EXPECT_EQ(std::make_pair(int64_t{depth} * 1000, 0u), tree.closing.back());

    // Node expansion down a path of 5000 steps.
    GuiRequest path;
    path.u4(0).u4(0).u2(5000);
    for (int i = 0; i < 5000; i++) {
        path.id(idOf(r)).u2(7);
    }
    send(9, path);
    EXPECT_EQ(depth - 5000 + 1, readShape(client).records);

    // One hot spot with every call; its back-trace is the chain of callers.
    send(42, CpuParams().encode().u1(1));
    ViewShape hotspots = readShape(client, true);
    EXPECT_EQ(2, hotspots.records);
    EXPECT_EQ(std::make_pair(int64_t{depth} * 1000, static_cast<uint32_t>(depth)), hotspots.closing.front());
    EXPECT_EQ(depth * 1000, static_cast<int64_t>(client.readJLong()));
    skipDescriptions(client);
    send(10, GuiRequest().u4(0).u2(1).id(idOf(r)).u2(0));
    ViewShape backtrace = readShape(client, true);
    EXPECT_EQ(depth + 1, backtrace.records);  // the hot spot, depth - 1 callers and the root
    EXPECT_EQ(std::make_pair(int64_t{depth} * 1000, static_cast<uint32_t>(depth)), backtrace.closing.back());

    // The method graph counts the recursion once.
    send(50, CpuParams().encode());
    EXPECT_EQ(3, skipList(client, 4 + 4 + 8 + 4));  // root -> m0, m0 -> m0 and the summary node
    EXPECT_EQ(1, skipList(client, 4 + 8 + 8));
    skipDescriptions(client);

    for (int32_t code : {43, 40}) {
        send(code, GuiRequest().u4(1).u2(0));
        EXPECT_EQ(1, client.readU1());
        EXPECT_EQ(code == 40 ? idOf(r) : idOf(app), client.readID());
        EXPECT_EQ(static_cast<uint32_t>(depth), client.readU4());
        if (code == 40) {
            EXPECT_EQ(static_cast<uint32_t>(depth), client.readU4());
            EXPECT_EQ(0, client.readU1());
            skipDescriptions(client);
        } else {
            EXPECT_EQ(0, client.readU1());
            EXPECT_EQ(0, client.readU1()) << "the classes were described by the first reply";
        }
    }
    send(29, GuiRequest().u1(1).u4(1).u2(0));
    std::map<std::string, uint32_t> packages;
    while (client.readU1() == 1 && !client.failed()) {
        std::string name = client.readString();
        packages[name] = client.readU4();
    }
    EXPECT_EQ((std::map<std::string, uint32_t>{{"com", depth}, {"com.app", depth}}), packages);
    ASSERT_FALSE(client.failed());
}

// Ten methods, ten children per node, six levels: 1111110 nodes; a leaf has 1 us.
TEST_F(CpuDeepTreesTest, AMillionNodes) {
    std::vector<std::pair<CallStackTree*, int>> level = {{thread->getCallStackTree(), 0}};
    thread->getCallStackTree()->setValue(1000000);
    int nodes = 0;
    for (int depth = 1; depth <= 6; depth++) {
        std::vector<std::pair<CallStackTree*, int>> next;
        jlong value = 1;
        for (int k = depth; k < 6; k++) {
            value *= 10;
        }
        for (const auto& parent : level) {
            for (int i = 0; i < 10; i++) {
                next.emplace_back(add(parent.first, methods[i], static_cast<unsigned short>(depth), value), depth);
                nodes++;
            }
        }
        level.swap(next);
    }
    ASSERT_EQ(1111110, nodes);
    serve();

    // Four levels below the root, the fourth with the markers.
    send(41, CpuParams().encode());
    ViewShape tree = readShape(client);
    skipDescriptions(client);
    EXPECT_EQ(1 + 10 + 100 + 1000 + 10000, tree.records);
    EXPECT_EQ(10000, tree.markers);

    send(42, CpuParams().encode().u1(1));
    ViewShape hotspots = readShape(client, true);
    EXPECT_EQ(11, hotspots.records);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(std::make_pair(int64_t{100000}, 111111u), hotspots.closing[i]);
    }
    EXPECT_EQ(1000000, static_cast<int64_t>(client.readJLong()));
    skipDescriptions(client);
    send(10, GuiRequest().u4(0).u2(1).id(idOf(methods[3])).u2(0));
    EXPECT_GT(readShape(client).records, 1);

    send(50, CpuParams().encode());
    EXPECT_EQ(10 + 100 + 1, skipList(client, 4 + 4 + 8 + 4));
    EXPECT_EQ(10, skipList(client, 4 + 8 + 8));
    skipDescriptions(client);

    send(40, GuiRequest().u4(1).u2(0));
    EXPECT_EQ(10, skipList(client, 4 + 4 + 4));
    skipDescriptions(client);
    ASSERT_FALSE(client.failed());
}

}  // namespace
