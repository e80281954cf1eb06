// Sums per class, per package and per method, and the method graph with its recursion rules.

#include "ViewsTestSupport.h"

#include "streams/ByteArrayDataReader.h"
#include "views/CSTClassAcceptingStatsVisitor.h"
#include "views/CSTMethodGraphVistor.h"
#include "views/CSTMethodStatsVisitor.h"
#include "views/ClassAcceptingStats.h"
#include "views/ClassStats.h"
#include "views/PackageStats.h"

#include <vector>

using fixture::Bytes;
using fixture::MemoryWriter;
using fixture::hex;

namespace {

// Node values are inclusive: a node's value contains that of its children, so self time is a
// difference, as in lib3's 4000 - 1000 = 3000. A test that changes a value in the tree must rework
// the expected sums of both the node and its parent.
class StatsVisitorTest : public ViewTest {
protected:
    // root -> a1(App)@1 (1500) and a2(App)@2 (1500): two self times of 1500 us;
    //      -> lib1(filtered)@3 (5000) -> lib1b(filtered)@4 (2000): nothing unfiltered below;
    //      -> lib3(filtered)@5 (4000) -> t(Tool)@6 (1000): counted, self 3000 and 1000;
    //      -> p(Plain)@7 (1000, waiting 2000 in one event, blocking 500 in one event).
    CallStackTree* statsTree() {
        CallStackTree* tree = root();
        add(tree, method(app, "a1"), 1, 1500, 1);
        add(tree, method(app, "a2"), 2, 1500, 1);
        // The inner add returns the node it made, which becomes the parent of the outer one. Lib3
        // has a smaller count (2) than its child t (3), which is what makes an own count negative
        // in count mode.
        add(add(tree, method(lib, "lib1"), 3, 5000, 1), method(lib, "lib1b"), 4, 2000, 1);
        add(add(tree, method(lib, "lib3"), 5, 4000, 2), method(tool, "t"), 6, 1000, 3);
        CallStackTree* p = add(tree, method(plain, "p"), 7, 1000, 1);
        // Waiting and blocking are kept apart from the node's value, so p still has 1000 us of
        // running time. Each call also records one event, which count mode reports.
        p->addSleepingTime(2000);
        p->addBlockingTime(500);
        return tree;
    }

    std::map<std::string, std::pair<uint32_t, uint32_t>> decodeMethodLists(const std::string& bytes);
};

// Each node's self time is divided by 1000 and truncated before it is added to its class. For lib,
// only lib3 counts: 3000 / 1000 = 3. If the lib1 branch were not skipped, its self times of 3000
// and 2000 would raise the sum to 8.
TEST_F(StatsVisitorTest, ClassSumsDivideEachNodeAndSkipFilteredFirstLevelNodesWithNothingBelow) {
    CallStackTree* tree = statsTree();
    struct Case {
        int kind;
        int64_t app, lib, tool, plain;
    } cases[] = {
        {1, 2, 3, 1, 1},  // 1500 + 1500 us count 1 + 1 ms, not 3
        {4, 2, 3, 1, 3},  // plain: 1000 running + 2000 waiting + 500 blocking, truncated
        {2, 0, 0, 0, 2},
        {3, 0, 0, 0, 0},
        {5, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // A new ClassStats is needed for each kind, because the visitor adds to the sums it is
        // given and nothing here empties them between cases.
        ClassStats stats;
        CSTClassAcceptingStatsVisitor visitor;
        visitor.initialize(&stats, c.kind, false, 1000);
        tree->depthFirstTraversal(&visitor);
        EXPECT_EQ(c.app, stats.getSum(app));
        EXPECT_EQ(c.lib, stats.getSum(lib));
        EXPECT_EQ(c.tool, stats.getSum(tool));
        EXPECT_EQ(c.plain, stats.getSum(plain));
    }
}

// With the count flag set, kind 1 sums a node's calls less those of its children, and the result
// is not held at zero: lib3 gives 2 - 3 = -1. The lib1 branch is skipped here too; its own counts
// of 0 and 1 would otherwise turn lib's -1 into 0. Kinds 2 and 3 count p's single waiting and
// blocking event instead of calls.
TEST_F(StatsVisitorTest, CountModeCountsOwnInvocationsOrOffCpuEvents) {
    CallStackTree* tree = statsTree();
    struct Case {
        int kind;
        int64_t app, lib, tool, plain;
    } cases[] = {
        {1, 2, -1, 3, 1},  // lib3: 2 calls less its child's 3
        {2, 0, 0, 0, 1},
        {3, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ClassStats stats;
        CSTClassAcceptingStatsVisitor visitor;
        visitor.initialize(&stats, c.kind, true, 1);
        tree->depthFirstTraversal(&visitor);
        EXPECT_EQ(c.app, stats.getSum(app));
        EXPECT_EQ(c.lib, stats.getSum(lib));
        EXPECT_EQ(c.tool, stats.getSum(tool));
        EXPECT_EQ(c.plain, stats.getSum(plain));
    }
}

// The two additions for app merge into one record of 12, while the null class and the zero for
// tool leave no record. The first write also empties the sums, so the second consists of the
// closing 0 byte alone.
TEST_F(StatsVisitorTest, ClassStatsWriteOneRecordPerClassAndStartAfresh) {
    ClassStats stats;
    stats.add(app, 7);
    stats.add(app, 5);
    stats.add(nullptr, 3);
    stats.add(tool, 0);
    MemoryWriter writer;
    stats.write(&writer);
    EXPECT_EQ(hex(Bytes().u1(1).id(app).u4(12).u1(0)), hex(writer.bytes()));
    MemoryWriter again;
    stats.write(&again);
    EXPECT_EQ(hex(Bytes().u1(0)), hex(again.bytes()));
}

TEST_F(StatsVisitorTest, SumsBeyondThirtyTwoBitsAreKeptAndStopAtTheWireLimit) {
    ClassStats stats;
    stats.add(app, INT32_MAX);
    stats.add(app, INT32_MAX);
    stats.add(app, 10);
    // The sum is 4294967304, which is 9 more than an unsigned 32-bit number can hold. The operand
    // is widened to int64_t first, since the multiplication would overflow in int.
    EXPECT_EQ(int64_t{INT32_MAX} * 2 + 10, stats.getSum(app));

    struct Case {
        int64_t sum;
        uint32_t wire;
    } cases[] = {
        {0, 0},
        {-1, 0xFFFFFFFFu},
        {INT32_MIN, 0x80000000u},
        {int64_t{INT32_MIN} - 1, 0x80000000u},
        {UINT32_MAX, 0xFFFFFFFFu},
        {int64_t{UINT32_MAX} + 1, 0xFFFFFFFFu},
        {int64_t{1} << 40, 0xFFFFFFFFu},
    };
    // Sums from INT32_MIN to UINT32_MAX keep their low 32 bits, so -1 goes out as 0xFFFFFFFF.
    // Anything outside that range takes the nearer end: INT32_MIN - 1 becomes 0x80000000 and 2^40
    // becomes 0xFFFFFFFF.
    for (const Case& c : cases) {
        EXPECT_EQ(c.wire, static_cast<uint32_t>(ClassAcceptingStats::toU4(c.sum))) << c.sum;
    }
}

// The result is the position of the last dot within the first length characters, which is also the
// length of the enclosing package's name. Passing the result back in walks outwards: for
// java.lang.ref.Reference 23 gives 13, then 9, 4 and 0. Zero means that no package is left, also
// when the only dot comes first, and an empty length gives -1.
TEST_F(StatsVisitorTest, PackageLengthsAreFoundFromTheEnd) {
    struct Case {
        const char* name;
        int length;
        int expected;
    } cases[] = {
        {"a.b.C", 5, 3}, {"a.b.C", 3, 1}, {"a.b.C", 1, 0}, {"Plain", 5, 0}, {".X", 2, 0},
        {"", 0, -1}, {"java.lang.ref.Reference", 23, 13}, {"java.lang.ref.Reference", 13, 9},
        {"java.lang.ref.Reference", 9, 4}, {"java.lang.ref.Reference", 4, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, PackageStats::getNextPackageLength(c.name, c.length)) << c.name << " " << c.length;
    }
}

// The map makes the comparison independent of the order of the records. The list ends at the first
// byte that is not 1, and atEnd then checks that nothing follows it.
std::map<std::string, uint32_t> decodePackages(const std::string& bytes) {
    std::map<std::string, uint32_t> packages;
    ReplyReader reader(bytes);
    while (reader.u1() == 1) {
        // The name is read in a statement of its own because the order of two reads within one
        // assignment is not the order of the wire: since C++17 the right side, here the sum, would
        // be read first.
        std::string name = reader.str();
        packages[name] = reader.u4();
    }
    EXPECT_TRUE(reader.atEnd());
    return packages;
}

TEST_F(StatsVisitorTest, PackagesSumWithAndWithoutTheEnclosingPackages) {
    ClassData* abc = addClass("a.b.C");
    ClassData* ad = addClass("a.D");
    struct Case {
        bool cumulate;
        std::map<std::string, uint32_t> expected;
    } cases[] = {
        {true, {{"a.b", 10}, {"a", 15}, {"default package", 4}}},
        {false, {{"a.b", 10}, {"a", 5}, {"default package", 4}}},
    };
    // One object serves both cases: prepare selects the mode, and the write at the end of the
    // first case leaves no sums behind for the second. With cumulation a receives 10 from a.b.C
    // and 5 from a.D, without it only the 5.
    PackageStats stats;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cumulate);
        stats.prepare(c.cumulate);
        stats.add(abc, 10);
        stats.add(ad, 5);
        stats.add(plain, 4);
        stats.add(ad, 0);
        // A null class adds nothing, not even to the default package, whose expected sum stays at
        // the 4 from Plain.
        stats.add(nullptr, 9);
        MemoryWriter writer;
        stats.write(&writer);
        EXPECT_EQ(c.expected, decodePackages(writer.bytes()));
        // Each write empties the sums.
        MemoryWriter empty;
        stats.write(&empty);
        EXPECT_EQ(hex(Bytes().u1(0)), hex(empty.bytes()));
    }
}

// A package whose additions cancel out is still written, with the sum 0, as the default package
// shows with 2 - 2. Package a passes through zero as well and goes on summing: 5 - 5 + 3 = 3.
TEST_F(StatsVisitorTest, PackageSumsThatReturnToZeroKeepTheirKey) {
    ClassData* ad = addClass("a.D");
    PackageStats stats;
    stats.prepare(false);
    stats.add(ad, 5);
    stats.add(ad, -5);
    stats.add(ad, 3);
    stats.add(plain, 2);
    stats.add(plain, -2);
    MemoryWriter writer;
    stats.write(&writer);
    std::map<std::string, uint32_t> expected = {{"a", 3}, {"default package", 0}};
    EXPECT_EQ(expected, decodePackages(writer.bytes()));
}

TEST_F(StatsVisitorTest, PackageRecordGoldenBytes) {
    PackageStats stats;
    stats.prepare(true);
    stats.add(tool, 7);
    stats.add(tool, 1);
    MemoryWriter writer;
    stats.write(&writer);
    // com.app.util.Tool cumulates into com.app.util, com.app and com, in map order.
    std::map<std::string, uint32_t> expected = {{"com.app.util", 8}, {"com.app", 8}, {"com", 8}};
    EXPECT_EQ(expected, decodePackages(writer.bytes()));

    PackageStats single;
    single.prepare(false);
    // The four bytes of the sum all differ, so a changed byte order would show in the comparison.
    single.add(plain, 0x01020304);
    MemoryWriter one;
    single.write(&one);
    EXPECT_EQ(hex(Bytes().u1(1).str("default package").u4(0x01020304).u1(0)), hex(one.bytes()));
}

// Both maps carry numbers in their pointer slots, which valueToSum turns back into sums. The keys
// come from counts alone, so a method found only in times would not appear in the result. The
// iterator belongs to the caller and has to be deleted here.
std::map<MethodDesc*, std::pair<int64_t, int64_t>> methodSums(PointerHashMap<void>* counts,
                                                               PointerHashMap<void>* times) {
    std::map<MethodDesc*, std::pair<int64_t, int64_t>> sums;
    PHMIterator<void>* iterator = counts->getPHMIterator();
    while (PHMEntry<void>* entry = iterator->nextPHMEntry()) {
        sums[static_cast<MethodDesc*>(entry->getKey())] = {ClassAcceptingStats::valueToSum(entry->getValue()),
                                                           ClassAcceptingStats::valueToSum(times->get(entry->getKey()))};
    }
    delete iterator;
    return sums;
}

// root -> m@1 (3000, 1) -> m@2 (2000, 1; waiting 1200) -> m@3 (500, 1; waiting 900), and
// root -> n@4 (999, 7).
TEST_F(StatsVisitorTest, MethodSumsCountEveryInvocationAndDivideEachNodesTime) {
    MethodDesc* m = method(app, "m");
    MethodDesc* n = method(tool, "n");
    CallStackTree* tree = root();
    // The middle node is kept in a variable because it needs a waiting time as well as a child.
    // All three m nodes share one method, so their results must end up under a single key.
    CallStackTree* second = add(add(tree, m, 1, 3000, 1), m, 2, 2000, 1);
    second->addSleepingTime(1200);
    add(second, m, 3, 500, 1)->addSleepingTime(900);
    add(tree, n, 4, 999, 7);

    struct Case {
        int kind;
        std::map<MethodDesc*, std::pair<int64_t, int64_t>> expected;
    } cases[] = {
        {1, {{m, {3, 2}}, {n, {7, 0}}}},           // m: 1000 + 1500 + 500 us -> 1 + 1 + 0 ms
        {4, {{m, {3, 4}}, {n, {7, 0}}}},           // m: 1000 + 2700 + 1400 us -> 1 + 2 + 1 ms
        {2, {{m, {2, 1}}, {n, {0, 0}}}},           // waits: 1200 and 900 us -> 1 + 0 ms
    };
    // Time is truncated per node and not per method: for kind 1, m has 3000 us of self time in
    // total but yields 2 ms, because the 500 us node gives 0. For kind 2 the count is the number
    // of waits, and n must still have an entry, with 0 and 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        PointerHashMap<void> counts(11, 0.75f);
        PointerHashMap<void> times(11, 0.75f);
        CSTMethodStatsVisitor visitor;
        visitor.initialize(&counts, &times, c.kind);
        tree->depthFirstTraversal(&visitor);
        EXPECT_TRUE(c.expected == methodSums(&counts, &times));
    }
}

struct GraphEdge {
    int64_t time;
    uint32_t calls;
    bool operator==(const GraphEdge& o) const { return time == o.time && calls == o.calls; }
};
struct GraphNode {
    int64_t total;
    int64_t self;
    bool operator==(const GraphNode& o) const { return total == o.total && self == o.self; }
};
// Edges are keyed by caller and callee id, with 0 as the caller of first-level methods; nodes are
// keyed by method id. The equality operators of the two value types are what lets whole maps be
// compared.
struct Graph {
    std::map<std::pair<uint32_t, uint32_t>, GraphEdge> edges;
    std::map<uint32_t, GraphNode> nodes;
};

// The reply is two lists in a row, edges and then nodes, each closed by a byte of its own. Every
// field but the last of a record is read into a variable first, which fixes the order of the
// reads.
Graph decodeGraph(const std::string& bytes) {
    Graph graph;
    ReplyReader reader(bytes);
    while (reader.u1() == 1) {
        uint32_t caller = reader.id();
        uint32_t callee = reader.id();
        int64_t time = reader.jlong();
        graph.edges[{caller, callee}] = GraphEdge{time, reader.u4()};
    }
    while (reader.u1() == 1) {
        uint32_t id = reader.id();
        int64_t total = reader.jlong();
        graph.nodes[id] = GraphNode{total, reader.jlong()};
    }
    EXPECT_TRUE(reader.atEnd());
    return graph;
}

// root -> a@1 (1000, 1) -> b@2 (800, 1) -> a@3 (500, 1) -> b@4 (200, 1), and the summary
// node of folded first-level nodes, root -> (none)@0 (40, 2).
TEST_F(StatsVisitorTest, MethodGraphCountsRecursiveTimeOnce) {
    MethodDesc* a = method(app, "a");
    MethodDesc* b = method(app, "b");
    CallStackTree* tree = root();
    // The root's value is the sum of its first level, 1000 + 40.
    tree->setValue(1040);
    add(add(add(add(tree, a, 1, 1000, 1), b, 2, 800, 1), a, 3, 500, 1), b, 4, 200, 1);
    add(tree, nullptr, 0, 40, 2);

    CSTMethodGraphVistor visitor;
    tree->depthFirstTraversal(&visitor);
    MemoryWriter writer;
    visitor.write(&writer);
    Graph graph = decodeGraph(writer.bytes());

    // Recursion is judged per edge: a -> b is already open when the inner b is reached, so its 200
    // is left out, while b -> a occurs once and keeps its 500 although a is itself open further
    // up.
    std::map<std::pair<uint32_t, uint32_t>, GraphEdge> edges = {
        {{0, idOf(a)}, {1000, 1}},
        {{idOf(a), idOf(b)}, {800, 2}},  // the inner call adds its count, not its time
        {{idOf(b), idOf(a)}, {500, 1}},
        {{0, 0}, {40, 2}},
    };
    // A method's total takes only its outermost call, but self times add up over all its nodes: a
    // has 1000 - 800 and 500 - 200. The summary node has an edge but no node record, as it has no
    // method.
    std::map<uint32_t, GraphNode> nodes = {
        {idOf(a), {1000, 200 + 300}},
        {idOf(b), {800, 300 + 200}},
    };
    EXPECT_TRUE(edges == graph.edges);
    EXPECT_TRUE(nodes == graph.nodes);
}

// One edge met on several paths sums its counts in 64 bits; the wire's U4 then stops at
// its largest value instead of wrapping round to a small count.
TEST_F(StatsVisitorTest, MethodGraphEdgeCountsBeyondU4StopAtTheLargestValue) {
    MethodDesc* x = method(app, "x");
    MethodDesc* a = method(app, "a");
    struct Case {
        std::vector<unsigned int> counts;  // of x -> a, one path each
        uint32_t expected;
    } cases[] = {
        {{0x7FFFFFFFu, 0x80000000u}, 0xFFFFFFFFu},
        {{0xC0000000u, 0xC0000000u}, 0xFFFFFFFFu},
        {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counts.size());
        CallStackTree* tree = root();
        unsigned short line = 1;
        for (unsigned int count : c.counts) {
            // Each path needs a line of its own, because add would otherwise find the existing
            // child and overwrite its count. The graph ignores lines, so all paths fall on the one
            // edge x -> a. The second case sums to 0x180000000, which would wrap to 0x80000000.
            add(add(tree, x, line, 10, 1), a, line, 1, count);
            line++;
        }
        CSTMethodGraphVistor visitor;
        tree->depthFirstTraversal(&visitor);
        MemoryWriter writer;
        visitor.write(&writer);
        Graph graph = decodeGraph(writer.bytes());
        // The extra parentheses keep the macro from splitting its argument at the comma inside the
        // braces. A missing edge would be created with 0 calls and fail the comparison.
        EXPECT_EQ(c.expected, (graph.edges[{idOf(x), idOf(a)}].calls));
    }
}

TEST_F(StatsVisitorTest, MethodGraphOfTenThousandLevelsOfRecursion) {
    const int depth = 10000;
    MethodDesc* r = method(app, "r");
    CallStackTree* tree = root();
    CallStackTree* node = tree;
    for (int level = 0; level < depth; level++) {
        // Values fall by one per level, from 10000 to 1, so every node has a self time of exactly
        // 1.
        node = add(node, r, 1, depth - level, 1);
    }
    CSTMethodGraphVistor visitor;
    tree->depthFirstTraversal(&visitor);
    MemoryWriter writer;
    visitor.write(&writer);
    Graph graph = decodeGraph(writer.bytes());
    // The first r -> r call has the value 9999 and is the only one whose time counts, while all
    // 9999 inner calls are counted. The node's total is the outermost 10000, and its self time is
    // 10000 levels of 1 each.
    std::map<std::pair<uint32_t, uint32_t>, GraphEdge> edges = {
        {{0, idOf(r)}, {depth, 1}},
        {{idOf(r), idOf(r)}, {depth - 1, depth - 1}},
    };
    EXPECT_TRUE(edges == graph.edges);
    EXPECT_TRUE((std::map<uint32_t, GraphNode>{{idOf(r), {depth, depth}}}) == graph.nodes);
}

}  // namespace
