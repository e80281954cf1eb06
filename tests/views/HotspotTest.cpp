// Hot spots: self values summed per method, the filtered-code rule, back-traces of the
// callers, and the hot-spot record.

#include "ViewsTestSupport.h"

#include "views/CSTHotspotVisitor.h"
#include "views/Hotspot.h"
#include "containers/PointerHashMap.h"

using fixture::Bytes;
using fixture::MemoryWriter;
using fixture::hex;

namespace {

// root(1050) -> main@0 (1000, 1) -> work@12 (600, 3) -> libCall(filtered)@20 (250, 5)
//                                                      -> callback@30 (100, 2)
//                                -> work@13 (200, 1)
//            -> lib2(filtered)@0 (50, 1)
class HotspotTest : public ViewTest {
protected:
    // Node values include the time of everything below them, so self times are differences: main
    // has 1000 - 600 - 200 = 200, work@12 has 600 - 250 = 350, call@20 has 250 - 100 = 150 and the
    // root has 1050 - 1000 - 50 = 0. The tests on this tree expect sums of these numbers.
    HotspotTest() : hotspots(11, 0.75f) {
        main = method(app, "main");
        work = method(app, "work");
        libCall = method(lib, "call");
        callback = method(tool, "callback");
        lib2 = method(lib, "other");
        tree = root();
        tree->setValue(1050);
        CallStackTree* mainNode = add(tree, main, 0, 1000, 1);
        CallStackTree* work12 = add(mainNode, work, 12, 600, 3);
        add(add(work12, libCall, 20, 250, 5), callback, 30, 100, 2);
        add(mainNode, work, 13, 200, 1);
        add(tree, lib2, 0, 50, 1);
    }

    // Each back-trace is released before its hot spot goes back to hotspotPool. The map and the
    // pool are members, so both still exist while this body runs. The iterator belongs to the
    // caller, who has to delete it.
    ~HotspotTest() override {
        PHMIterator<Hotspot>* iterator = hotspots.getPHMIterator();
        while (Hotspot* hotspot = iterator->next()) {
            hotspot->freeMergedCallStackTee();
            hotspotPool.freeInstance(hotspot);
        }
        delete iterator;
    }

    // One traversal fills the shared map, and the hot spots are read after the local visitor is
    // gone. GoogleTest builds a new fixture for each test, so the map starts empty there; a second
    // call within one test would reach the same map.
    void collect(CallStackTree* origin, bool skipFiltered, bool cumulatedCount = false) {
        CSTHotspotVisitor visitor;
        visitor.initialize(&hotspots, &pool, &hotspotPool, origin, cumulatedCount, skipFiltered);
        origin->depthFirstTraversal(&visitor);
    }

    struct Sum {
        jlong value;
        uint64_t calls;
        bool operator==(const Sum& o) const { return value == o.value && calls == o.calls; }
    };
    // Copies the totals into an ordered map, so that a single comparison also catches missing or
    // surplus hot spots. The root has no method, so its hot spot appears under a null key.
    std::map<MethodDesc*, Sum> sums() {
        std::map<MethodDesc*, Sum> result;
        PHMIterator<Hotspot>* iterator = hotspots.getPHMIterator();
        while (Hotspot* hotspot = iterator->next()) {
            result[hotspot->getMethodDesc()] = Sum{hotspot->getValue(), hotspot->getNumCalls()};
        }
        delete iterator;
        return result;
    }

    MethodDesc* main;
    MethodDesc* work;
    MethodDesc* libCall;
    MethodDesc* callback;
    MethodDesc* lib2;
    CallStackTree* tree;
    PointerHashMap<Hotspot> hotspots;
    InstancePool<Hotspot> hotspotPool;
};

TEST_F(HotspotTest, SkippingFilteredCodeLeavesItsTimeWithTheCaller) {
    collect(tree, true);
    // call@20 hands its self time of 150 to its caller, so work gets 350 + 150 + 200 = 700. Its 5
    // calls are dropped, and work keeps 3 + 1 = 4. lib2 is filtered too, yet stays a hot spot,
    // with only the root above it.
    std::map<MethodDesc*, Sum> expected = {
        {main, {200, 1}}, {work, {700, 4}}, {callback, {100, 2}}, {lib2, {50, 1}}};
    EXPECT_TRUE(expected == sums());
}

TEST_F(HotspotTest, WithoutSkippingEveryNodeCountsTheRootIncluded) {
    collect(tree, false);
    // call@20 keeps its own 150 here, so work falls to 350 + 200 = 550. The root adds an entry
    // with no time and no calls.
    std::map<MethodDesc*, Sum> expected = {{nullptr, {0, 0}}, {main, {200, 1}},     {work, {550, 4}},
                                           {libCall, {150, 5}}, {callback, {100, 2}}, {lib2, {50, 1}}};
    EXPECT_TRUE(expected == sums());
}

TEST_F(HotspotTest, CumulatedCountsAreReducedByTheChildrensCounts) {
    CallStackTree* allocations = root();
    CallStackTree* outer = add(allocations, main, 0, 100, 10);
    add(outer, work, 1, 40, 4);
    // The last argument says that counts include those of the children, as times do, so main has
    // 10 - 4 = 6 calls of its own.
    collect(allocations, false, true);
    EXPECT_EQ(6u, sums()[main].calls);
    EXPECT_EQ(60, sums()[main].value);
    EXPECT_EQ(4u, sums()[work].calls);
}

TEST_F(HotspotTest, BacktracesHoldTheChainsOfCallers) {
    collect(tree, true);
    // work is called from main at two lines; the back-trace names the caller main with
    // main's own call-site line, so both occurrences meet in one node.
    CallStackTree* workTrace = hotspots.get(work)->getMergedCallStackTree();
    ASSERT_NE(nullptr, workTrace);
    EXPECT_EQ(work, workTrace->getMethodDesc());
    EXPECT_EQ(700, workTrace->getValue());
    EXPECT_EQ(4u, workTrace->getSecondValue());
    ASSERT_EQ(1, countChildren(workTrace));
    // A caller carries the time of the occurrences it leads to, not its own: 350 + 150 by way of
    // work@12 and 200 by way of work@13 meet here as 700.
    CallStackTree* caller = workTrace->getChild(main, 0);
    ASSERT_NE(nullptr, caller);
    EXPECT_EQ(700, caller->getValue());
    EXPECT_EQ(4u, caller->getSecondValue());
    // The chain stops at the first-level method; the root is not added above main.
    EXPECT_FALSE(caller->hasChildren());

    // callback <- libCall@20 <- work@12 <- main@0, through the filtered caller.
    CallStackTree* node = hotspots.get(callback)->getMergedCallStackTree();
    struct Step {
        MethodDesc* method;
        unsigned short line;
    } chain[] = {{libCall, 20}, {work, 12}, {main, 0}};
    // Each step must show callback's self time of 100 and its 2 calls, not the numbers the step
    // has in the tree. call@20 is no hot spot while filtered code is skipped, but it keeps its
    // place in the chain.
    for (const Step& step : chain) {
        ASSERT_EQ(1, countChildren(node));
        node = node->getChild(step.method, step.line);
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(100, node->getValue());
        EXPECT_EQ(2u, node->getSecondValue());
    }
    EXPECT_FALSE(node->hasChildren());

    // A first-level occurrence has the method-less root as its only caller.
    CallStackTree* lib2Trace = hotspots.get(lib2)->getMergedCallStackTree();
    ASSERT_EQ(1, countChildren(lib2Trace));
    CallStackTree* top = lib2Trace->getChild(nullptr, 0);
    ASSERT_NE(nullptr, top);
    EXPECT_EQ(50, top->getValue());
    EXPECT_FALSE(top->hasChildren());
}

// root -> r@1 (300, 1) -> r@2 (200, 1) -> r@3 (50, 1): self values 100, 150, 50.
TEST_F(HotspotTest, RecursiveOccurrencesBelowAnOccurrenceCountToo) {
    MethodDesc* r = method(app, "recurse");
    CallStackTree* recursion = root();
    add(add(add(recursion, r, 1, 300, 1), r, 2, 200, 1), r, 3, 50, 1);
    collect(recursion, true);
    Hotspot* hotspot = hotspots.get(r);
    ASSERT_NE(nullptr, hotspot);
    EXPECT_EQ(300, hotspot->getValue());
    EXPECT_EQ(3u, hotspot->getNumCalls());

    CallStackTree* trace = hotspot->getMergedCallStackTree();
    // There is one child for each distinct direct caller: the root for r@1, r@1 for r@2, and r@2
    // for r@3.
    ASSERT_EQ(3, countChildren(trace));
    EXPECT_EQ(100, trace->getChild(nullptr, 0)->getValue());
    EXPECT_EQ(150, trace->getChild(r, 1)->getValue());
    EXPECT_FALSE(trace->getChild(r, 1)->hasChildren());
    CallStackTree* viaSecond = trace->getChild(r, 2);
    ASSERT_NE(nullptr, viaSecond);
    // The innermost occurrence leads through r@2 to r@1. Its 50 stays apart from the 150 of the
    // middle occurrence, whose chain starts at r@1 directly.
    EXPECT_EQ(50, viaSecond->getValue());
    ASSERT_NE(nullptr, viaSecond->getChild(r, 1));
    EXPECT_EQ(50, viaSecond->getChild(r, 1)->getValue());
    EXPECT_EQ(1u, viaSecond->getChild(r, 1)->getSecondValue());

    // Freed back-traces are built again on demand.
    hotspot->freeMergedCallStackTee();
    EXPECT_EQ(3, countChildren(hotspot->getMergedCallStackTree()));
}

TEST_F(HotspotTest, RecordIsSentOnlyAboveTheThresholdAndOpensTheBacktraceTheGuiOpened) {
    collect(tree, true);
    Hotspot* hotspot = hotspots.get(work);
    CallStackTree* expansion = root();

    // The value must be strictly greater than the threshold: 700 against 700 writes nothing, while
    // 699 lets the record through. In the opened record the caller main is written before work
    // itself, and both carry 700 and 4.
    struct Case {
        const char* name;
        jlong threshold;
        bool opened;
        std::string expected;
    } cases[] = {
        {"equal to the threshold", 700, false, ""},
        {"not opened", 699, false,
         Bytes().u1(1).u1(2).u1(0).id(work).u2(0).jlong(700).u4(4).get()},
        {"opened", 0, true,
         Bytes()
             .u1(1)
             .u1(1).u1(0).id(main).u2(0).jlong(700).u4(4)
             .u1(0).id(work).u2(0).jlong(700).u4(4)
             .get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one expansion tree, so the opened case has to come last; a case after it
        // would find work opened as well.
        if (c.opened) {
            expansion->addChild(work, 0, &pool);
        }
        MemoryWriter writer;
        hotspot->write(&writer, c.threshold, expansion);
        EXPECT_EQ(hex(c.expected), hex(writer.bytes()));
    }
}

TEST_F(HotspotTest, ThresholdsBeyondThirtyTwoBitsAreComparedInSixtyFourBits) {
    MethodDesc* big = method(app, "big");
    CallStackTree* large = root();
    add(large, big, 0, (jlong{1} << 33) + 5, 1);
    collect(large, true);
    MemoryWriter writer;
    // Cut to 32 bits, the value would be 5 and fail against the full threshold. A null expansion
    // tree gives the same form of record as a hot spot that is not opened.
    hotspots.get(big)->write(&writer, jlong{1} << 33, nullptr);
    EXPECT_EQ(hex(Bytes().u1(1).u1(2).u1(0).id(big).u2(0).jlong((jlong{1} << 33) + 5).u4(1)), hex(writer.bytes()));
    MemoryWriter none;
    // An equal threshold sends nothing. If only the threshold were cut to 32 bits, it would become
    // 5 and the record would wrongly go out.
    hotspots.get(big)->write(&none, (jlong{1} << 33) + 5, nullptr);
    EXPECT_EQ("", hex(none.bytes()));
}

}  // namespace
