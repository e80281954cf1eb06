// Command 47 over a real connection on a dump of a known graph: the tree of the paths
// from the class statics, constant pools and GC roots to one object, byte for byte.
//
// The tree travels depth first: a node is the byte 1, its children, the byte 0, then
// the byte 1 and its step (the root: the byte 0, it has no step). The first level holds
// the steps that point straight at the target; the leaves are the starts.

#include "HeapdumpViewsFixture.h"

#include "heapdump/ReferenceDump.h"
#include "session/SnapshotProfilingSession.h"

#include <map>

namespace {

using fixture::Bytes;
using fixture::hex;

// The graph (every class below has a class dump; only Holder holds references):
//   class Node (16 bytes): fields next, val         class Holder: statics count (int),
//   keep = b, solo = s; constant #7 = c             class Weak extends java.lang.ref.Reference
//   class com.velkor.agent.Keeper: field held (the agent's own class)
//   t = Node{null, 1}  a = Node{t, 2}  b = Node{a, 3}  c = Node{b, 4}  s = Node{null, 7}
//   arr = Object[]{c, a}   w = Weak{referent u}, u = Node{null, 5}   k = Keeper{v}, v = Node{null, 6}
//   roots, in this order: JNI global arr; Java frame t (a thread); JNI global w;
//   JNI global k; monitor in use c.
// From arr the target t is two steps away through a (element 1), four through c (element 0).
class PathsToRootsTest : public HeapdumpViewsFixture {
protected:
    void SetUp() override {
        uint64_t object = graph.addClass("java.lang.Object", 0, {}, {}, 8);
        nodeClass = graph.addClass("app.Node", object, {}, {fieldOf("next", "Ljava/lang/Object;"), fieldOf("val", "I")}, 16);
        holder = graph.addClass("app.Holder", object,
                                {fieldOf("count", "I"), fieldOf("keep", "Ljava/lang/Object;"),
                                 fieldOf("solo", "Ljava/lang/Object;")},
                                {}, 8);
        uint64_t reference = graph.addClass("java.lang.ref.Reference", object,
                                            {}, {fieldOf("referent", "Ljava/lang/Object;")}, 16);
        uint64_t weak = graph.addClass("app.Weak", reference, {}, {}, 16);
        uint64_t keeper = graph.addClass("com.velkor.agent.Keeper", object, {}, {fieldOf("held", "Ljava/lang/Object;")}, 16);

        uint64_t tId = graph.addInstance(nodeClass, {0, 1});
        uint64_t aId = graph.addInstance(nodeClass, {tId, 2});
        uint64_t bId = graph.addInstance(nodeClass, {aId, 3});
        uint64_t cId = graph.addInstance(nodeClass, {bId, 4});
        uint64_t sId = graph.addInstance(nodeClass, {0, 7});
        uint64_t uId = graph.addInstance(nodeClass, {0, 5});
        uint64_t vId = graph.addInstance(nodeClass, {0, 6});
        uint64_t wId = graph.addInstance(weak, {uId});
        uint64_t kId = graph.addInstance(keeper, {vId});
        uint64_t arrId = graph.addObjArray({cId, aId});
        graph.setStatic(holder, 1, bId);
        graph.setStatic(holder, 2, sId);
        graph.addConstant(holder, 7, cId);
        thread = graph.addThread(0x5000);
        graph.addRoot(JVMPI_GC_ROOT_JNI_GLOBAL, arrId);
        graph.addRoot(JVMPI_GC_ROOT_JAVA_FRAME, tId, 0x5000, 2);
        graph.addRoot(JVMPI_GC_ROOT_JNI_GLOBAL, wId);
        graph.addRoot(JVMPI_GC_ROOT_JNI_GLOBAL, kId);
        graph.addRoot(JVMPI_GC_ROOT_MONITOR_USED, cId);
        parseAndServe();
        locate(store(), graph.record(nodeClass), graph.record(holder));
        ASSERT_EQ(thread, store()->getGcRoots()->get(1)->getThread());
    }

    // The items and records of the graph in a store (the served one, or one read back
    // from a snapshot), which the expected replies below are made of.
    void locate(Heapdump* store, ClassData* nodeRecord, ClassData* holderRecord) {
        dump = store;
        Node = nodeRecord;
        Holder = holderRecord;
        std::map<uint32_t, HeapDumpItem*> nodes;
        arr = nullptr;
        PHMIterator<HeapDumpItem> it(dump->getDataSet(0)->getIdToHeapDumpItems());
        while (HeapDumpItem* item = it.next()) {
            if (item->getClassData() == Node) {
                nodes[valOf(item)] = item;
            } else if (item->getKind() == HeapDumpItem::KIND_OBJ_ARRAY) {
                arr = item;
            }
        }
        t = nodes[1];
        a = nodes[2];
        b = nodes[3];
        c = nodes[4];
        s = nodes[7];
        u = nodes[5];
        v = nodes[6];
        ASSERT_TRUE(t && a && b && c && s && u && v && arr);
        ArrayList<ReferenceDump*>* roots = dump->getGcRoots();
        ASSERT_EQ(5, roots->size());
        ASSERT_EQ(t, roots->get(1)->getObjectItem());
        frameThread = roots->get(1)->getThread();
    }

    uint32_t valOf(HeapDumpItem* item) {
        fixture::MemoryWriter out;
        dump->writeDataFromSwap(&out, 4, static_cast<InstanceDump*>(item)->getPrimitiveDataOffset());
        const std::string& bytes = out.bytes();
        uint32_t value = 0;
        for (char ch : bytes) {
            value = (value << 8) | static_cast<uint8_t>(ch);
        }
        return value;
    }

    // ---- the tree's bytes
    static std::string tree(const std::string& children) { return Bytes().u1(1).raw(children).u1(0).u1(0); }
    static std::string node(const std::string& step, const std::string& children = "") {
        return Bytes().u1(1).raw(children).u1(0).u1(1).raw(step);
    }
    // A Node's reference through its field next (field index 0).
    std::string next(HeapDumpItem* x) { return Bytes().u1(61).id(Node).u4(0).raw(recordOf(x)).u4(0); }
    std::string element(HeapDumpItem* array, uint32_t index) {
        return Bytes().u1(62).id(nullptr).u4(index).raw(recordOf(array)).u4(0);
    }
    std::string constant(uint32_t poolIndex) { return Bytes().u1(59).id(Holder).u4(poolIndex); }
    std::string staticField(uint32_t fieldIndex) { return Bytes().u1(60).id(Holder).u4(fieldIndex); }
    static std::string root(int kind, const void* thread) { return Bytes().u1(kind).id(thread).u4(0); }
    std::string recordOf(HeapDumpItem* item) {
        fixture::MemoryWriter out;
        item->write(&out, dump, 0);
        return out.bytes();
    }
    // Every path to t, worked out by hand: the starts in order are Holder's constant #7
    // (c), its static keep (b), its static solo (s, no path), then the roots. Paths that
    // end in the same steps share their nodes: every path but the Java frame's ends in
    // a.next.
    std::string allPathsToT() {
        std::string cToRoots = node(next(c), node(constant(7)) + node(root(58, nullptr)));
        return tree(node(next(a), node(next(b), cToRoots + node(staticField(1))) +
                                      node(element(arr, 1), node(root(52, nullptr)))) +
                    node(root(54, frameThread)));
    }

    void expectPaths(uint32_t target, uint32_t maximum, const std::string& expected) {
        send(47, GuiRequest().id(target).u4(maximum));
        expectPayload(expected);
        skipMethodAndClassDescriptions();
    }

    uint64_t nodeClass = 0, holder = 0;
    ThreadManager* thread = nullptr;
    // Where the expected replies come from.
    Heapdump* dump = nullptr;
    ClassData *Node = nullptr, *Holder = nullptr;
    ThreadManager* frameThread = nullptr;
    HeapDumpItem *t = nullptr, *a = nullptr, *b = nullptr, *c = nullptr, *s = nullptr, *u = nullptr, *v = nullptr,
                 *arr = nullptr;
};

TEST_F(PathsToRootsTest, EveryStartsShortestPathMergedIntoOneTree) {
    std::string all = allPathsToT();
    struct Case {
        const char* what;
        uint32_t maximum;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"every start", 0, all},
        {"a maximum beyond the paths there are", 0xFFFFFFFFu, all},
        {"the first path only: the constant-pool start", 1,
         tree(node(next(a), node(next(b), node(next(c), node(constant(7))))))},
        {"the class dump's two paths", 2,
         tree(node(next(a), node(next(b), node(next(c), node(constant(7))) + node(staticField(1)))))},
        {"up to the Java frame that holds the target itself", 4,
         tree(node(next(a), node(next(b), node(next(c), node(constant(7))) + node(staticField(1))) +
                                  node(element(arr, 1), node(root(52, nullptr)))) +
              node(root(54, frameThread)))},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        expectPaths(idOf(t), k.maximum, k.expected);
    }
}

TEST_F(PathsToRootsTest, TargetsHeldByOneStartOrByNone) {
    const std::string none = tree("");
    struct Case {
        const char* what;
        uint32_t target;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"held only by a static field (index 2, its second static reference)", idOf(s), tree(node(staticField(2)))},
        {"held by an object array that a JNI global holds, and by a constant", idOf(c),
         tree(node(constant(7)) + node(element(arr, 0), node(root(52, nullptr))) + node(root(58, nullptr)))},
        {"held by a root straight", idOf(arr), tree(node(root(52, nullptr)))},
        {"held only through a weak reference's referent", idOf(u), none},
        {"held only by an object of the agent's own classes", idOf(v), none},
        {"a class dump, which nothing refers to", idOf(store()->getClassDump(Holder)), none},
        {"the ID 0", 0, none},
        {"an ID that names no item", 0x7FFFFFF0u, none},
        {"an ID inside an item", idOf(t) + 4, none},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        expectPaths(k.target, 0, k.expected);
    }
    // Searches leave no mark on the items: the same request answers the same again.
    expectPaths(idOf(b), 0,
                tree(node(next(c), node(constant(7)) + node(element(arr, 0), node(root(52, nullptr))) +
                                       node(root(58, nullptr))) +
                     node(staticField(1))));
    for (HeapDumpItem* item : itemsOf(0)) {
        EXPECT_EQ(nullptr, item->getPathVertex());
    }
}

TEST_F(PathsToRootsTest, TheLoadedSnapshotAnswersTheSamePaths) {
    fixture::MemoryWriter out;
    session.write(&out);
    std::string snapshot = out.bytes();
    SnapshotProfilingSession loader;
    ASSERT_EQ(ProfilingSession::SNAPSHOT_VERSION,
              loader.readSnapshot(new ByteArrayDataReader(snapshot.data(), static_cast<int>(snapshot.size()))));
    std::map<std::string, ClassData*> loaded;
    ArrayList<ClassData*>* classes = loader.getClassProfilingSession()->getClassList();
    for (int i = 0; i < classes->size(); i++) {
        loaded[classes->get(i)->getClassName(false)] = classes->get(i);
    }
    ASSERT_TRUE(loaded["app.Node"] && loaded["app.Holder"]);
    disconnect();
    locate(loader.getHeapdump(), loaded["app.Node"], loaded["app.Holder"]);
    server.reset(new Server(&loader));
    client.reset(new GuiClient());
    ASSERT_TRUE(client->connect(server->port()));

    expectPaths(idOf(t), 0, allPathsToT());
    expectPaths(idOf(s), 0, tree(node(staticField(2))));
    expectPaths(idOf(u), 0, tree(""));
    expectPaths(idOf(v), 0, tree(""));
    disconnect();
}

TEST(PathsToRootsWithoutDump, NoSetIsTouchedAndTheLoopStaysInStep) {
    HeapdumpSession session;
    Server server(&session);
    GuiClient client;
    ASSERT_TRUE(client.connect(server.port()));
    // No dump: the message and no payload; the next reply follows at once.
    client.request(47, 1, GuiRequest().id(0x7FFFFFF0u).u4(0));
    client.request(15, 2, GuiRequest().id(0));
    EXPECT_EQ(0, client.readU1());
    client.sendRequest(23, 3);
    client.readHeader();
    client.close();
}

} // namespace
