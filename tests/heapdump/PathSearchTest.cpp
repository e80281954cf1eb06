// The search for paths to the GC roots on dumps whose shape would break a recursive
// walk: a chain of a million references and a graph of millions of edges, searched and
// written on a 256 KB stack; and on random graphs, the path found from a root is as
// short as a plain breadth-first search says it can be, and a chain of real references.

#include "HeapdumpTestSupport.h"

#include "heapdump/Reference.h"
#include "heapdump/RootFinder.h"
#include "streams/CountingDataWriter.h"

#include <pthread.h>

#include <array>
#include <deque>
#include <functional>
#include <random>
#include <unordered_map>

namespace {

constexpr size_t SMALL_STACK = 256 * 1024;

// Runs the body on a thread whose stack is small, and waits for it.
void onSmallStack(std::function<void()> body) {
    struct Run {
        static void* call(void* f) {
            (*static_cast<std::function<void()>*>(f))();
            return nullptr;
        }
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, SMALL_STACK);
    pthread_t thread;
    bool started = pthread_create(&thread, &attributes, &Run::call, &body) == 0;
    pthread_attr_destroy(&attributes);
    ASSERT_TRUE(started);
    pthread_join(thread, nullptr);
}

struct TreeShape {
    size_t nodes = 0;     // without the root
    size_t maxDepth = 0;
    std::vector<Tree<Reference>*> leaves;
};

// Walked with a stack of its own, as deep as the tree is.
TreeShape shapeOf(Tree<Reference>* root) {
    TreeShape shape;
    std::vector<std::pair<Tree<Reference>*, size_t>> pending{{root, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        shape.maxDepth = std::max(shape.maxDepth, depth);
        if (node->getChildren()->empty() && node != root) {
            shape.leaves.push_back(node);
        }
        // Children pushed last first, so that leaves come in the tree's order.
        for (auto child = node->getChildren()->rbegin(); child != node->getChildren()->rend(); ++child) {
            shape.nodes++;
            pending.emplace_back(*child, depth + 1);
        }
    }
    return shape;
}

// The single chain of a tree with one leaf, from the target side.
std::vector<Reference*> chainOf(Tree<Reference>* root) {
    std::vector<Reference*> chain;
    for (Tree<Reference>* node = root; !node->getChildren()->empty();) {
        EXPECT_EQ(1u, node->getChildren()->size());
        node = node->getChildren()->front();
        chain.push_back(node->getData());
    }
    return chain;
}

class PathSearchTest : public HeapdumpTest {
protected:
    void SetUp() override {
        uint64_t object = graph.addClass("java.lang.Object", 0, {}, {}, 8);
        nodeClass = graph.addClass("app.Node", object, {}, {fieldOf("next"), fieldOf("other"), fieldOf("third")}, 24);
        holder = graph.addClass("app.Holder", object, {fieldOf("middle")}, {}, 8);
    }

    static DumpGraph::Field fieldOf(const char* name) { return DumpGraph::Field{name, "Ljava/lang/Object;"}; }

    // Command 47 answered into a writer that counts the bytes.
    int pathReplyBytes(HeapDumpItem* target) {
        std::string request = fixture::Bytes().id(target).u4(0);
        ByteArrayDataReader in(request.data(), static_cast<int>(request.size()));
        CountingDataWriter out;
        EXPECT_TRUE(store.handleCmdHeapDumpPathToRoot(&out, &in));
        out.flush();
        return out.getByteCount();
    }

    Tree<Reference>* findRoots(HeapDumpItem* target, int maximum = 0) {
        return RootFinder::findRoots(target, maximum, store.getGcRoots(), store.getClassDumps());
    }
    static void freeTree(Tree<Reference>* tree) {
        tree->deleteData();
        delete tree;
    }

    uint64_t nodeClass = 0, holder = 0;
};

TEST_F(PathSearchTest, AMillionReferencesLongChainOnASmallStack) {
    // n0 -> n1 -> ... -> n(N-1), the target; a JNI global holds n0 and Holder's static
    // field holds n(N/2). The class dump's path is found first; the root's path shares
    // every step from the target down to n(N/2).
    const uint64_t N = 1000000;
    std::vector<uint64_t> ids(N);
    ids[N - 1] = graph.addInstance(nodeClass, {0, 0, 0});
    for (uint64_t i = N - 1; i-- > 0;) {
        ids[i] = graph.addInstance(nodeClass, {ids[i + 1], 0, 0});
    }
    graph.setStatic(holder, 0, ids[N / 2]);
    graph.addRoot(JVMPI_GC_ROOT_JNI_GLOBAL, ids[0]);
    ASSERT_TRUE(parse());
    HeapDumpItem* target = store.getGcRoots()->get(0)->getObjectItem();
    for (uint64_t i = 0; i + 1 < N; i++) {
        target = target->getReferencedItem(0);
        ASSERT_NE(nullptr, target);
    }

    onSmallStack([&]() {
        Tree<Reference>* tree = findRoots(target);
        TreeShape shape = shapeOf(tree);
        EXPECT_EQ(N + 1, shape.nodes);
        EXPECT_EQ(N, shape.maxDepth);
        ASSERT_EQ(2u, shape.leaves.size());
        EXPECT_EQ(HeapDumpItem::KIND_CLASS_DUMP, shape.leaves[0]->getData()->getItem()->getKind());
        EXPECT_EQ(HeapDumpItem::KIND_ROOT, shape.leaves[1]->getData()->getItem()->getKind());
        freeTree(tree);

        // The reply: the root's 3 bytes, 3 bytes per node around its step; an instance
        // step is kind, class and field index, the item record (code, three IDs, size,
        // the count of references and the three; no primitive field), then U4 0.
        const int instanceStep = 9 + (2 + 4 + 4 + 4 + 4 + 4 + 3 * 4) + 4;
        const int classOrRootStep = 9;
        EXPECT_EQ(3 + static_cast<int>(N - 1) * (3 + instanceStep) + 2 * (3 + classOrRootStep),
                  pathReplyBytes(target));
    });
    for (HeapDumpItem* item : items(store)) {
        ASSERT_EQ(nullptr, item->getPathVertex());
    }
}

TEST_F(PathSearchTest, MillionsOfEdgesOnASmallStack) {
    // top = Object[K] of arrays, each Object[M] over one pool of M - 1 int[] and, in the
    // last array only, the target x at the end. A JNI global holds top: its search looks
    // at every element of every array before it reaches x. y is held by nothing.
    const int K = 1000, M = 2000;
    std::vector<uint64_t> pool;
    for (int i = 0; i + 1 < M; i++) {
        pool.push_back(graph.addPrimArray(JVMPI_INT, {uint64_t(i)}));
    }
    uint64_t x = graph.addPrimArray(JVMPI_INT, {1, 2});
    graph.addPrimArray(JVMPI_INT, {1, 2, 3});
    std::vector<uint64_t> arrays;
    for (int k = 0; k < K; k++) {
        std::vector<uint64_t> elements = pool;
        elements.push_back(k + 1 == K ? x : pool[0]);
        arrays.push_back(graph.addObjArray(elements));
    }
    graph.addRoot(JVMPI_GC_ROOT_JNI_GLOBAL, graph.addObjArray(arrays));
    ASSERT_TRUE(parse());
    HeapDumpItem* top = store.getGcRoots()->get(0)->getObjectItem();
    HeapDumpItem* last = top->getReferencedItem(K - 1);
    HeapDumpItem* target = last->getReferencedItem(M - 1);
    HeapDumpItem* unheld = find(store, [](HeapDumpItem* item) {
        return item->getKind() == HeapDumpItem::KIND_PRIM_ARRAY && static_cast<PrimArrayDump*>(item)->getNumElements() == 3;
    });
    ASSERT_TRUE(target && unheld);

    onSmallStack([&]() {
        Tree<Reference>* tree = findRoots(target);
        std::vector<Reference*> chain = chainOf(tree);
        ASSERT_EQ(3u, chain.size());
        EXPECT_EQ(last, chain[0]->getItem());
        EXPECT_EQ(M - 1, chain[0]->getIndex());
        EXPECT_EQ(top, chain[1]->getItem());
        EXPECT_EQ(K - 1, chain[1]->getIndex());
        EXPECT_EQ(store.getGcRoots()->get(0), chain[2]->getItem());
        freeTree(tree);

        tree = findRoots(unheld);
        EXPECT_TRUE(tree->getChildren()->empty());
        freeTree(tree);
        EXPECT_EQ(3, pathReplyBytes(unheld)) << "the empty tree";
    });
}

TEST_F(PathSearchTest, ThePathFromARootIsAShortestChainOfRealReferences) {
    // Random graphs of nodes with three references each, cycles included, one root on
    // node 0 and nothing in the class statics: the one path to each node the root reaches
    // has as many steps as a breadth-first search's distance, plus the root's step.
    std::mt19937 random(47);
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE(round);
        const int n = 200;
        std::vector<uint64_t> ids(n);
        std::vector<std::array<int, 3>> edges(n);
        for (auto& e : edges) {
            for (int& to : e) {
                to = static_cast<int>(random() % (n + n / 4)); // beyond n: null
            }
        }
        DumpGraph described(&classPart);
        uint64_t object = described.addClass("java.lang.Object", 0, {}, {}, 8);
        uint64_t node = described.addClass("app.RandomNode", object, {},
                                           {fieldOf("a"), fieldOf("b"), fieldOf("c")}, 24);
        // Nodes refer to nodes made after them: the layer hands out IDs in steps of 8, so
        // those of the nodes follow the ID of one unheld instance made first.
        uint64_t base = described.addInstance(node, {0, 0, 0});
        for (int i = 0; i < n; i++) {
            ids[i] = base + 8 * (i + 1);
        }
        for (int i = 0; i < n; i++) {
            std::vector<uint64_t> values;
            for (int to : edges[i]) {
                values.push_back(to < n ? ids[to] : 0);
            }
            ASSERT_EQ(ids[i], described.addInstance(node, values));
        }
        described.addRoot(JVMPI_GC_ROOT_JAVA_FRAME, ids[0]);
        DumpBuffer buffer;
        DumpRecordWriter writer(buffer);
        described.write(writer);
        std::string bytes(buffer.begin(), buffer.size());
        store.clearData();
        ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
        ASSERT_TRUE(store.parseHeapDump(&reader, described.sources()));

        // The items of the nodes, from the root along the edges.
        std::vector<HeapDumpItem*> items(n, nullptr);
        items[0] = store.getGcRoots()->get(0)->getObjectItem();
        std::vector<int> distance(n, -1);
        distance[0] = 0;
        std::deque<int> queue{0};
        while (!queue.empty()) {
            int i = queue.front();
            queue.pop_front();
            for (int r = 0; r < 3; r++) {
                int to = edges[i][r];
                if (to < n) {
                    items[to] = items[i]->getReferencedItem(r);
                    if (distance[to] < 0) {
                        distance[to] = distance[i] + 1;
                        queue.push_back(to);
                    }
                }
            }
        }
        for (int i = 1; i < n; i++) {
            if (distance[i] < 0) {
                continue;
            }
            SCOPED_TRACE(i);
            Tree<Reference>* tree = findRoots(items[i]);
            std::vector<Reference*> chain = chainOf(tree);
            ASSERT_EQ(static_cast<size_t>(distance[i] + 1), chain.size());
            // Each step's reference leads to the item of the step before it.
            HeapDumpItem* reached = items[i];
            for (Reference* step : chain) {
                EXPECT_EQ(reached, step->getItem()->getReferencedItem(step->getIndex()));
                reached = step->getItem();
            }
            EXPECT_EQ(store.getGcRoots()->get(0), reached);
            freeTree(tree);
        }
    }
}

} // namespace
