// Merging thread trees into one tree per thread-state kind: equal paths add up,
// off-CPU times become inclusive, filtered code folds into its first filtered node.

#include "ViewsTestSupport.h"

#include "views/CSTClearVisitor.h"
#include "views/CSTMergeVisitor.h"

namespace {

class MergeVisitorTest : public ViewTest {
protected:
    // Adds the source to whatever the target already holds, so several calls with one target build
    // the merged tree of several threads. The visitor is shared by all calls of a test and has to
    // be initialized again for each traversal.
    void merge(CallStackTree* target, CallStackTree* source, int kind, bool viewFilter = false) {
        visitor.initialize(target, &pool, viewFilter, kind);
        source->depthFirstTraversal(&visitor);
    }

    CSTMergeVisitor visitor;
};

TEST_F(MergeVisitorTest, EqualPathsOfTwoThreadsBecomeOnePathWithSummedValuesAndCounts) {
    MethodDesc* main = method(app, "main");
    MethodDesc* work = method(app, "work");
    MethodDesc* other = method(app, "other");
    CallStackTree* first = root();
    first->setValue(1000);
    add(add(first, main, 0, 1000, 1), work, 12, 600, 3);
    CallStackTree* second = root();
    second->setValue(500);
    CallStackTree* secondMain = add(second, main, 0, 500, 1);
    add(secondMain, work, 12, 400, 2);
    add(secondMain, other, 5, 100, 1);

    CallStackTree* target = root();
    // Both merges go into the same target. main@0 and work@12 exist in both sources and add up,
    // 1000 + 500 and 600 + 400, with 1 + 1 and 3 + 2 calls; other@5 comes from the second source
    // alone and keeps its 100.
    merge(target, first, 1);
    merge(target, second, 1);

    EXPECT_EQ(1500, target->getValue());
    ASSERT_EQ(1, countChildren(target));
    CallStackTree* mergedMain = target->getChild(main, 0);
    ASSERT_NE(nullptr, mergedMain);
    EXPECT_EQ(1500, mergedMain->getValue());
    EXPECT_EQ(2u, mergedMain->getSecondValue());
    ASSERT_EQ(2, countChildren(mergedMain));
    EXPECT_EQ(1000, mergedMain->getChild(work, 12)->getValue());
    EXPECT_EQ(5u, mergedMain->getChild(work, 12)->getSecondValue());
    EXPECT_EQ(100, mergedMain->getChild(other, 5)->getValue());
    EXPECT_EQ(1u, mergedMain->getChild(other, 5)->getSecondValue());
}

// root(100) -> a@1 (100, 1 call; waiting 20, net I/O 4) -> b@2 (60, 2 calls; waiting 50,
// blocking 7, net I/O 3). Off-CPU times of a node count for it and every ancestor.
TEST_F(MergeVisitorTest, EachKindTakesItsTimesAndCountsInclusively) {
    MethodDesc* a = method(app, "a");
    MethodDesc* b = method(app, "b");
    CallStackTree* source = root();
    // The running time of 100 already includes b's 60, but the off-CPU times added below belong to
    // the single node. The merge has to carry them up to the ancestors itself.
    source->setValue(100);
    CallStackTree* nodeA = add(source, a, 1, 100, 1);
    nodeA->addSleepingTime(20);
    nodeA->addNetIOTime(4);
    CallStackTree* nodeB = add(nodeA, b, 2, 60, 2);
    nodeB->addSleepingTime(50);
    nodeB->addBlockingTime(7);
    nodeB->addNetIOTime(3);

    struct Values {
        jlong value;
        unsigned int count;
    };
    // Kinds 2, 3 and 5 count the recorded periods, not the calls: for kind 2, a has its own wait
    // and that of b, so 20 + 50 = 70 and a count of 2. Kind 4 sums all times but keeps the call
    // counts. The unknown kind 9 still builds the nodes, with zeros in them.
    struct Case {
        int kind;
        Values root, a, b;
    } cases[] = {
        {1, {100, 0}, {100, 1}, {60, 2}},
        {2, {70, 2}, {70, 2}, {50, 1}},
        {3, {7, 1}, {7, 1}, {7, 1}},
        {4, {184, 0}, {184, 1}, {120, 2}},  // a: 100 + 24 own + 60 of b; b: 60 + 60
        {5, {7, 2}, {7, 2}, {3, 1}},
        {9, {0, 0}, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        CallStackTree* target = root();
        merge(target, source, c.kind);
        CallStackTree* mergedA = target->getChild(a, 1);
        ASSERT_NE(nullptr, mergedA);
        CallStackTree* mergedB = mergedA->getChild(b, 2);
        ASSERT_NE(nullptr, mergedB);
        EXPECT_EQ(c.root.value, target->getValue());
        EXPECT_EQ(c.root.count, target->getSecondValue());
        EXPECT_EQ(c.a.value, mergedA->getValue());
        EXPECT_EQ(c.a.count, mergedA->getSecondValue());
        EXPECT_EQ(c.b.value, mergedB->getValue());
        EXPECT_EQ(c.b.count, mergedB->getSecondValue());
        // The chosen times end up in the node's value and count; the merged node gets no separate
        // record of waits.
        EXPECT_EQ(nullptr, mergedB->getMonitorTimeValues());
    }
}

// root -> A(shown)@1 -> F1(filtered)@2 -> F2(filtered)@3 -> S(shown)@4, and A -> H(view-
// filtered)@6 -> H2(view-filtered)@7.
TEST_F(MergeVisitorTest, CallsInsideFilteredCodeFoldIntoTheFirstFilteredNode) {
    MethodDesc* shownA = method(app, "a");
    MethodDesc* f1 = method(lib, "f1");
    MethodDesc* f2 = method(lib, "f2");
    MethodDesc* shownS = method(tool, "s");
    MethodDesc* h = method(hidden, "h");
    MethodDesc* h2 = method(hidden, "h2");
    CallStackTree* source = root();
    source->setValue(130);
    CallStackTree* nodeA = add(source, shownA, 1, 130, 1);
    add(add(add(nodeA, f1, 2, 80, 2), f2, 3, 50, 4), shownS, 4, 20, 5);
    add(add(nodeA, h, 6, 30, 1), h2, 7, 10, 1);

    // f1 and f2 fold in both passes, while h and h2 fold only when the view filter is on.
    for (bool viewFilter : {false, true}) {
        SCOPED_TRACE(viewFilter);
        CallStackTree* target = root();
        merge(target, source, 1, viewFilter);
        CallStackTree* mergedA = target->getChild(shownA, 1);
        ASSERT_NE(nullptr, mergedA);
        CallStackTree* mergedF1 = mergedA->getChild(f1, 2);
        ASSERT_NE(nullptr, mergedF1);
        // The 80 already includes the 50 of f2, so folding f2 adds nothing to it.
        EXPECT_EQ(80, mergedF1->getValue());
        EXPECT_EQ(2u, mergedF1->getSecondValue());  // the inner filtered call's count is lost
        ASSERT_EQ(1, countChildren(mergedF1));
        CallStackTree* mergedS = mergedF1->getChild(shownS, 4);
        ASSERT_NE(nullptr, mergedS);
        EXPECT_EQ(20, mergedS->getValue());
        EXPECT_EQ(5u, mergedS->getSecondValue());

        CallStackTree* mergedH = mergedA->getChild(h, 6);
        ASSERT_NE(nullptr, mergedH);
        EXPECT_EQ(30, mergedH->getValue());
        // Without the view filter h2 stays a child of h. With it h2 disappears, and h keeps its
        // 30, which already covers the 10 of h2.
        EXPECT_EQ(viewFilter ? 0 : 1, countChildren(mergedH));
    }
}

TEST_F(MergeVisitorTest, TenThousandLevelsOfWaitsMergeWithoutRecursion) {
    const int depth = 10000;
    MethodDesc* m = method(app, "deep");
    CallStackTree* source = root();
    CallStackTree* node = source;
    // Each node has one wait of 1 and no running time, so a merged value is the number of nodes
    // from there down to the deepest one. A merge that called itself per level would need ten
    // thousand nested calls.
    for (int level = 1; level <= depth; level++) {
        node = add(node, m, static_cast<unsigned short>(level % 7), 0, 1);
        node->addSleepingTime(1);
    }
    CallStackTree* target = root();
    merge(target, source, 2);
    EXPECT_EQ(depth, target->getValue());
    EXPECT_EQ(static_cast<unsigned int>(depth), target->getSecondValue());
    CallStackTree* merged = target;
    int levels = 0;
    while (merged->hasChildren()) {
        merged = merged->getFirstChild();
        // The first child holds all 10000 waits, and each level below holds one less, down to 1 at
        // the deepest node.
        EXPECT_EQ(depth - levels, merged->getValue());
        levels++;
    }
    EXPECT_EQ(depth, levels);
    EXPECT_EQ(1, merged->getValue());

    CSTClearVisitor clear;
    // Clearing has to zero the nodes in place: the deepest one is read below through the pointer
    // found before the traversal, so it must still exist.
    target->depthFirstTraversal(&clear);
    EXPECT_EQ(0, target->getValue());
    EXPECT_EQ(0, merged->getValue());
    EXPECT_EQ(0u, merged->getSecondValue());
}

}  // namespace
