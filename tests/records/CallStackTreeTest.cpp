// Call-tree nodes: tree arithmetic, folding of filtered first-level nodes, the full and
// the view encodings, and trees too deep or too large for recursion.

#include "RecordTestSupport.h"

#include "streams/ByteArrayDataReader.h"
#include "streams/IDClaimMap.h"
#include "calltree/CSTVisitor.h"
#include "records/MonitorTimeValues.h"
#include "containers/PointerHashMap.h"

#include <cstdio>
#include <functional>

using fixture::Bytes;
using fixture::MemoryWriter;
using fixture::hex;

namespace {

// Drains the pool and puts the nodes back, so it counts free nodes without changing how many there
// are. getInstance(true) returns null once the pool is empty, and the loop depends on that to end.
// The pool hands out the last freed node first, so a call reverses the order of the free nodes;
// tests that check the hand-out order must take their count before they free the tree.
int poolSize(InstancePool<CallStackTree>& pool) {
    std::vector<CallStackTree*> taken;
    while (CallStackTree* node = pool.getInstance(true)) {
        taken.push_back(node);
    }
    for (CallStackTree* node : taken) {
        pool.freeInstance(node);
    }
    return static_cast<int>(taken.size());
}

// Collects the direct children in sibling-list order, which is newest first because addChild links
// a new child at the front. An empty result means that the node is a leaf.
std::vector<CallStackTree*> children(CallStackTree* node) {
    std::vector<CallStackTree*> list;
    for (CallStackTree* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        list.push_back(child);
    }
    return list;
}

// Counts nodes, their deepest level and the order of the visits, without recursion.
struct CountingVisitor : CSTVisitor {
    // Returning false keeps the traversal out of the node's children, but postVisit still follows
    // for the node itself, so depth stays balanced.
    std::function<bool(CallStackTree*)> descend = [](CallStackTree*) { return true; };
    std::vector<std::string> events;
    bool recordEvents = false;
    long nodes = 0;
    long depth = 0;
    long maxDepth = 0;
    // Must be set before recordEvents is switched on, since calling an empty std::function throws.
    // Tests that only count nodes can leave it unset.
    std::function<std::string(CallStackTree*)> name;

    bool preVisit(CallStackTree* node) override {
        nodes++;
        // The depth is raised before it is compared, so the root counts as level 1 and a root with
        // a chain of 50 nodes below it gives a maxDepth of 51.
        maxDepth = std::max(maxDepth, ++depth);
        if (recordEvents) {
            events.push_back("pre " + name(node));
        }
        bool deeper = descend(node);
        return deeper;
    }
    void postVisit(CallStackTree* node) override {
        depth--;
        if (recordEvents) {
            events.push_back("post " + name(node));
        }
    }
};

// A chain of `levels` nodes below the root, each one call of `method`.
CallStackTree* buildChain(CallStackTree* root, int levels, MethodDesc* method, InstancePool<CallStackTree>* pool) {
    CallStackTree* node = root;
    for (int i = 0; i < levels; i++) {
        // The level index doubles as the line number, so levels has to stay below 65536 for the
        // lines to remain distinct.
        node = node->addChild(method, static_cast<unsigned short>(i), pool);
        // Adds 1 to the new node and to its ancestors. After four levels the values from the root
        // down are 4, 4, 3, 2, 1, so the root's value equals the number of levels and every node
        // below it lies above a threshold of 0.
        node->countAndAdd(1, true);
    }
    return node;
}

// The full form's node record with mask 63.
Bytes& fullEntry(Bytes& b, CallStackTree* node, MethodDesc* method, unsigned line, int64_t value, uint32_t second) {
    // Stops before the byte that says whether monitor times follow. Each caller appends that byte
    // itself: 0 for none, or 1 and then the three pairs of count and time.
    return b.id(node).id(method).u2(line).jlong(value).u4(second);
}

}  // namespace

using CallStackTreeTest = RecordTest;

TEST_F(CallStackTreeTest, ChildrenAreKeyedByMethodAndLineAndListedNewestFirst) {
    Root root;
    MethodDesc* run = shown("run");
    CallStackTree* first = root->addChild(run, 0, &pool);
    EXPECT_EQ(first, root->getChild(run, 0));
    EXPECT_EQ(nullptr, root->getChild(run, 12));
    CallStackTree* second = root->addChild(run, 12, &pool);
    EXPECT_EQ(second, root->getChild(run, 12));
    EXPECT_EQ((std::vector<CallStackTree*>{second, first}), children(root));
    EXPECT_EQ(root.node, second->getParent());
    // The cast picks the overload that links a ready-made node. A null child has to end the
    // process with a message that contains "childTree", which the death test checks in a child
    // process.
    EXPECT_DEATH(root->addChild(static_cast<CallStackTree*>(nullptr)), "childTree");
}

TEST_F(CallStackTreeTest, ValuesReachAncestorsOnlyWhenAsked) {
    Root root;
    CallStackTree* a = child(root, shown("a"), 0, 0);
    CallStackTree* b = child(a, shown("b"), 0, 0);
    b->addValue(10, true);
    b->addValue(5, false);
    b->addSecondValue(2, true);
    // countAndAdd also raises the second value by one. With false both changes stay on b, so b's
    // second value becomes 2 + 1 = 3 while a keeps 2.
    b->countAndAdd(0xFFFFFFFFu, false);  // the amount is zero-extended
    EXPECT_EQ(15 + 0xFFFFFFFFLL, b->getValue());
    EXPECT_EQ(3u, b->getSecondValue());
    // Only the propagated 10 arrived here; the 5 and the large amount were added with false.
    EXPECT_EQ(10, a->getValue());
    EXPECT_EQ(2u, a->getSecondValue());
    EXPECT_EQ(10, root->getValue());
    // The inverse of countAndAdd: it takes the amount off the value and one off the second value,
    // which brings b back to 15 and 2.
    b->decreaseAndRemove(0xFFFFFFFFu);
    EXPECT_EQ(15, b->getValue());
    EXPECT_EQ(2u, b->getSecondValue());

    // The monitor times are created on first use, so a node without any reports null rather than a
    // record of zeros. The full form depends on this difference for its presence byte.
    EXPECT_EQ(nullptr, a->getMonitorTimeValues());
    // Sleeping is booked as waiting time. Each add call also raises the count of its own kind by
    // one, so the two blocking calls below give a time of 8 + 1 = 9 and a count of 2.
    a->addSleepingTime(7);
    a->addBlockingTime(8);
    a->addBlockingTime(1);
    a->addNetIOTime(9);
    const MonitorTimeValues* times = a->getMonitorTimeValues();
    ASSERT_NE(nullptr, times);
    EXPECT_EQ(7, times->getWaitingTime());
    EXPECT_EQ(1u, times->getWaitingCount());
    EXPECT_EQ(9, times->getBlockingTime());
    EXPECT_EQ(2u, times->getBlockingCount());
    EXPECT_EQ(9, times->getNetIOTime());
    EXPECT_EQ(1u, times->getNetIOCount());
    // Unlike values, monitor times have no way up the tree: what a receives leaves the root
    // without a record.
    EXPECT_EQ(nullptr, root->getMonitorTimeValues());
}

// With false the sums take the direct children as they are. With true a filtered, methodless or
// unknown-allocation child contributes nothing itself and is replaced by the unfiltered nodes
// found below it, so the value sum drops from 1607 to 47.
TEST_F(CallStackTreeTest, ChildrenSumsSeeThroughFilteredAndMethodlessChildren) {
    Root root;
    CallStackTree* lib = child(root, filtered("lib"), 0, 100, 10);
    child(lib, shown("callback"), 0, 30, 3);
    child(lib, filtered("inner"), 0, 20, 2);
    CallStackTree* summary = child(root, nullptr, 0, 1000, 100);
    child(summary, shown("below"), 0, 4, 1);
    CallStackTree* unknown = child(root, CallStackTree::unknownAllocationMethod(), 0, 500, 50);
    child(unknown, shown("alloc"), 0, 6, 1);
    child(root, shown("plain"), 0, 7, 1);

    EXPECT_EQ(100 + 1000 + 500 + 7, root->getChildrenValue(false));
    EXPECT_EQ(10u + 100 + 50 + 1, root->getChildrenSecondValue(false));
    // Only the unfiltered nodes below the transparent ones count.
    EXPECT_EQ(30 + 4 + 6 + 7, root->getChildrenValue(true));
    EXPECT_EQ(3u + 1 + 1 + 1, root->getChildrenSecondValue(true));
    // Only callback counts here. With false, inner's 20 is added to its 30.
    EXPECT_EQ(30, lib->getChildrenValue(true));
    EXPECT_EQ(50, lib->getChildrenValue(false));
}

// A child lies above the threshold only if its value is strictly greater. hasVisibleChildren asks
// whether there is such a child, except at threshold 0, where it asks only whether there is a
// child at all; getSingleChild returns a child only when exactly one lies above.
TEST_F(CallStackTreeTest, VisibleChildrenDependOnTheThreshold) {
    struct Case {
        std::vector<jlong> values;
        unsigned int threshold;
        bool visible;
        int single;  // index of the single child above the threshold, -1 for none
    };
    // The last two rows guard the width and sign of the comparison. Cut to 32 bits, 5000000000
    // would become 705032704 and fall below 0xFFFFFFFF; compared as unsigned, -5 would become huge
    // and pass the threshold of 1.
    const Case cases[] = {
        {{}, 0, false, -1},
        {{0, 0}, 0, true, -1},   // threshold 0: any child counts as visible
        {{0, 5}, 0, true, 1},    // but the single child must be above it
        {{5, 20}, 10, true, 1},
        {{20, 30}, 10, true, -1},
        {{10, 3}, 10, false, -1},
        {{-5}, 1, false, -1},    // a negative value is never above
        {{5000000000LL}, 0xFFFFFFFFu, true, 0},
    };
    for (const Case& c : cases) {
        Root root;
        std::vector<CallStackTree*> nodes;
        for (size_t i = 0; i < c.values.size(); i++) {
            // The index serves as the line, which gives each child its own key. nodes keeps
            // creation order, so single is an index into the values of the case and not into the
            // sibling list.
            nodes.push_back(child(root, shown("m"), static_cast<unsigned short>(i), c.values[i]));
        }
        SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << ", " << c.values.size() << " children");
        EXPECT_EQ(c.visible, root->hasVisibleChildren(c.threshold));
        EXPECT_EQ(c.single < 0 ? nullptr : nodes[c.single], root->getSingleChild(c.threshold));
    }
}

TEST_F(CallStackTreeTest, UnfilteredChildrenAreLookedForInTheWholeSubtree) {
    Root root;
    CallStackTree* lib = child(root, filtered("lib"), 0, 1);
    CallStackTree* inner = child(lib, filtered("inner"), 0, 1);
    EXPECT_FALSE(lib->hasUnfilteredChildren(false));
    // A view-filtered method counts as unfiltered until the caller passes true. The same node
    // therefore answers the two questions differently, and only the shown method below it
    // satisfies both.
    CallStackTree* hiddenNode = child(inner, hidden("hidden"), 0, 1);
    EXPECT_TRUE(lib->hasUnfilteredChildren(false));
    EXPECT_FALSE(lib->hasUnfilteredChildren(true));  // its class is view-filtered
    child(hiddenNode, shown("deep"), 0, 1);
    EXPECT_TRUE(lib->hasUnfilteredChildren(true));
    EXPECT_FALSE(child(root, nullptr, 0, 1)->hasUnfilteredChildren(false));
}

TEST_F(CallStackTreeTest, FilteredFirstLevelNodesFoldIntoOneSummaryNode) {
    {
        Root empty;
        // The summary node is added even when there is nothing to fold, so a root without children
        // ends up with one methodless child of value 0.
        empty->removeFilteredFirstLevelNodes(&pool, false);
        std::vector<CallStackTree*> list = children(empty);
        ASSERT_EQ(1u, list.size());
        EXPECT_EQ(nullptr, list[0]->getMethodDesc());
        EXPECT_EQ(0, list[0]->getValue());
        EXPECT_EQ(0u, list[0]->getSecondValue());
    }
    Root root;
    CallStackTree* kept = child(root, shown("main"), 0, 10, 1);
    CallStackTree* lib = child(root, filtered("lib"), 0, 20, 2);
    child(lib, filtered("inner"), 0, 5, 1);
    // This node is filtered itself but leads to a shown method. Folding it would lose handler, so
    // it has to survive with its subtree.
    CallStackTree* callback = child(root, filtered("dispatch"), 0, 30, 3);
    child(callback, shown("handler"), 0, 25, 1);
    child(root, nullptr, 0, 5, 1);
    child(root, hidden("viewHidden"), 0, 7, 4);
    int pooled = poolSize(pool);

    // Passing true makes view-filtered nodes fold as well, which is why viewHidden's 7 and 4 enter
    // the summary. Only the values of the first-level nodes are added: lib brings its 20, and
    // inner's 5 below it is not counted again. The 5 in the sum is the methodless node's.
    root->removeFilteredFirstLevelNodes(&pool, true);
    std::vector<CallStackTree*> list = children(root);
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(nullptr, list[0]->getMethodDesc());
    EXPECT_EQ(20 + 5 + 7, list[0]->getValue());
    EXPECT_EQ(2u + 1 + 4, list[0]->getSecondValue());
    EXPECT_EQ(callback, list[1]);
    EXPECT_EQ(kept, list[2]);
    // lib with its child, the methodless node and the view-filtered node went back; one
    // node came out again for the summary.
    EXPECT_EQ(pooled + 4 - 1, poolSize(pool));
}

TEST_F(CallStackTreeTest, ClearingKeepsTheShapeAndFreeingReturnsEveryNode) {
    Root root;
    CallStackTree* a = child(root, shown("a"), 0, 5, 1);
    CallStackTree* b = child(a, shown("b"), 1, 3, 1);
    CallStackTree* c = child(b, shown("c"), 2, 1, 1);
    CallStackTree* d = child(root, shown("d"), 0, 2, 1);
    b->addBlockingTime(4);
    // Values, second values and monitor times go, but the nodes and their keys stay, so b is still
    // found under a by its method and line.
    root->clearAll();
    EXPECT_EQ(0, a->getValue());
    EXPECT_EQ(0u, b->getSecondValue());
    EXPECT_EQ(nullptr, b->getMonitorTimeValues());
    EXPECT_EQ(b, a->getChild(b->getMethodDesc(), 1));

    CallStackTree* keep = child(root, shown("e"), 0, 9, 9);
    CallStackTree* f = child(keep, shown("f"), 0, 8, 8);
    a->setValue(6);
    root->setValue(40);
    // Clears the root and the branches beside keep, while keep and the nodes below it hold on to
    // their values. The root loses its 40 even though it is the parent of the kept branch.
    root->clearSubtreesExcept(keep, 0);
    EXPECT_EQ(0, a->getValue());
    EXPECT_EQ(0, root->getValue());
    EXPECT_EQ(9, keep->getValue());
    EXPECT_EQ(8, keep->getFirstChild()->getValue());

    // Freeing hands every node back: root, a, b, c, d, keep and its child, in pre-order
    // (children newest first) with the root last, so the pool gives them out the other way.
    int pooled = poolSize(pool);
    CallStackTree* node = root.node;
    node->freeAll(&pool);
    // The nodes belong to the pool now. Without this reset the destructor of Root would release
    // them a second time.
    root.node = nullptr;
    for (CallStackTree* expected : {node, c, b, a, d, f, keep}) {
        EXPECT_EQ(expected, pool.getInstance(true));
    }
    // Puts the seven nodes back in the order in which freeAll released them, so that the final
    // count includes them.
    for (CallStackTree* back : {keep, f, d, a, b, c, node}) {
        pool.freeInstance(back);
    }
    EXPECT_EQ(pooled + 7, poolSize(pool));
}

TEST_F(CallStackTreeTest, DepthFirstTraversalVisitsChildrenInListOrder) {
    Root root;
    MethodDesc* a = shown("a");
    MethodDesc* b = shown("b");
    MethodDesc* c = shown("c");
    MethodDesc* d = shown("d");
    CallStackTree* bNode = child(root, b, 0, 0);
    child(bNode, d, 0, 0);
    CallStackTree* aNode = child(root, a, 0, 0);
    child(aNode, c, 0, 0);

    CountingVisitor visitor;
    visitor.recordEvents = true;
    visitor.name = [](CallStackTree* node) {
        return node->getMethodDesc() == nullptr ? std::string("root") : std::string(node->getMethodDesc()->getMethodName());
    };
    // Refusing to descend at b keeps d out of the events, yet "post b" still appears. a is listed
    // before b because it was added later.
    visitor.descend = [&](CallStackTree* node) { return node->getMethodDesc() != b; };
    root->depthFirstTraversal(&visitor);
    EXPECT_EQ((std::vector<std::string>{"pre root", "pre a", "pre c", "post c", "post a", "pre b", "post b",
                                        "post root"}),
              visitor.events);
}

// ---------------------------------------------------------------------------------------
// Full form

TEST_F(CallStackTreeTest, FullFormGoldenBytes) {
    Root root;
    MethodDesc* ma = shown("a");
    MethodDesc* mb = shown("b");
    MethodDesc* mc = shown("c");
    CallStackTree* a = child(root, ma, 7, 300, 2);
    a->addBlockingTime(40);
    CallStackTree* b = child(a, mb, 3, 100, 1);
    CallStackTree* c = child(root, mc, 0, 50, 5);
    root->setValue(350);

    MemoryWriter writer;
    root->write(&writer, CallStackTree::MASK_FULL);
    Bytes expected;
    // A node is written as an opening 1, then its children, then a closing 0, and only after that
    // its own fields. The root's opening byte therefore comes first in the stream and the root's
    // record last.
    expected.u1(1);
    expected.u1(1).u1(0);
    fullEntry(expected, c, mc, 0, 50, 5).u1(0);
    // Opens a, whose child b is written in full before the 0 that closes a. c came earlier because
    // it is the newer child of the root.
    expected.u1(1);
    expected.u1(1).u1(0);
    fullEntry(expected, b, mb, 3, 100, 1).u1(0);
    expected.u1(0);
    // The 1 announces monitor times, which follow as pairs of count and time in the order
    // blocking, waiting, net I/O. A single blocking call of 40 gives 1 and 40, with zeros for the
    // other two pairs.
    fullEntry(expected, a, ma, 7, 300, 2).u1(1).u4(1).jlong(40).u4(0).jlong(0).u4(0).jlong(0);
    expected.u1(0);
    fullEntry(expected, root, nullptr, 0, 350, 0).u1(0);
    EXPECT_EQ(hex(expected), hex(writer.bytes()));
}

TEST_F(CallStackTreeTest, EachFieldMaskSelectsItsFieldsInTableOrder) {
    Root root;
    MethodDesc* m = shown("m");
    // The value is signed and the second value unsigned, so -2 and 0xFFFFFFFE would show a wrong
    // extension or a mixed-up field width in the bytes.
    CallStackTree* node = child(root, m, 0x1234, -2, 0xFFFFFFFEu);
    node->addNetIOTime(3);
    struct Case {
        int mask;
        std::string fields;
    };
    // Comparing rows shows what the bits select: 35 has only bit 1 more than 34 and adds the
    // node's ID, 46 adds 12 to 34 and with it the two values, and 16 alone gives the monitor
    // times. With mask 0 just the opening and closing bytes remain.
    const Case cases[] = {
        {63, Bytes().id(node).id(m).u2(0x1234).jlong(-2).u4(0xFFFFFFFEu).u1(1).u4(0).jlong(0).u4(0).jlong(0).u4(1).jlong(3)},
        {46, Bytes().id(m).u2(0x1234).jlong(-2).u4(0xFFFFFFFEu)},
        {35, Bytes().id(node).id(m).u2(0x1234)},
        {34, Bytes().id(m).u2(0x1234)},
        {16, Bytes().u1(1).u4(0).jlong(0).u4(0).jlong(0).u4(1).jlong(3)},
        {0, ""},
    };
    for (const Case& c : cases) {
        MemoryWriter writer;
        node->write(&writer, c.mask);
        SCOPED_TRACE(testing::Message() << "mask " << c.mask);
        EXPECT_EQ(hex(Bytes().u1(1).u1(0).raw(c.fields)), hex(writer.bytes()));
    }
}

TEST_F(CallStackTreeTest, FullFormReadsBackWithReversedChildListsAndFixedUpIdentifiers) {
    Root root;
    MethodDesc* ma = shown("a");
    MethodDesc* mb = shown("b");
    MethodDesc* mc = shown("c");
    CallStackTree* a = child(root, ma, 7, 300, 2);
    a->addSleepingTime(40);
    a->addNetIOTime(2);
    CallStackTree* b1 = child(a, mb, 3, 100, 1);
    CallStackTree* b2 = child(a, mb, 4, 90, 1);
    CallStackTree* c = child(root, mc, 0, 50, 5);
    root->setValue(350);

    // Method records first, so the tree's method IDs resolve at once; the tree itself is
    // followed by a method record that it refers to before it is read (a forward reference).
    MemoryWriter writer;
    ma->write(&writer);
    mb->write(&writer);
    root->write(&writer, CallStackTree::MASK_FULL);
    mc->write(&writer);
    const std::string bytes = writer.bytes();

    ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
    // Has to be on before the first record is read, because the reader connects old IDs with new
    // objects while reading. When it is off, the IDs stay as the raw values from the stream.
    reader.enableIDUpdate(true);
    std::vector<MethodDesc*> read;
    for (int i = 0; i < 2; i++) {
        // The caller consumes the opening byte, for method records and trees alike, and read
        // starts right behind it. Skipping this step would make read take the byte as the first
        // one of the content.
        ASSERT_EQ(1, reader.readByte(0));
        read.push_back(new MethodDesc());
        read.back()->read(&reader, 8);
    }
    ASSERT_EQ(1, reader.readByte(0));
    Root copy;
    copy->read(&reader, CallStackTree::MASK_FULL, &pool, 8);
    ASSERT_EQ(1, reader.readByte(0));
    read.push_back(new MethodDesc());
    read.back()->read(&reader, 8);
    // The method record of c follows the tree, so c's reference could not be resolved while the
    // tree was read. It becomes valid only here, and the assertions on methods have to come after
    // this call.
    reader.updateIDs();
    ASSERT_FALSE(reader.getError());
    EXPECT_EQ(0, reader.available());

    EXPECT_EQ(350, copy->getValue());
    std::vector<CallStackTree*> top = children(copy);
    ASSERT_EQ(2u, top.size());
    // The stream holds c before a, the newest first. Reading puts each child at the front of the
    // list again, so every pass through write and read reverses the siblings.
    EXPECT_EQ(read[0], top[0]->getMethodDesc());  // a, now first
    EXPECT_EQ(read[2], top[1]->getMethodDesc());  // c, resolved by updateIDs
    EXPECT_EQ(7, top[0]->getLine());
    EXPECT_EQ(300, top[0]->getValue());
    EXPECT_EQ(2u, top[0]->getSecondValue());
    ASSERT_NE(nullptr, top[0]->getMonitorTimeValues());
    EXPECT_EQ(40, top[0]->getMonitorTimeValues()->getWaitingTime());
    EXPECT_EQ(2, top[0]->getMonitorTimeValues()->getNetIOTime());
    EXPECT_EQ(nullptr, top[1]->getMonitorTimeValues());
    std::vector<CallStackTree*> below = children(top[0]);
    ASSERT_EQ(2u, below.size());
    EXPECT_EQ(3, below[0]->getLine());  // b1 was written after b2 and went in front
    EXPECT_EQ(4, below[1]->getLine());
    EXPECT_EQ(read[1], below[0]->getMethodDesc());
    EXPECT_EQ(top[0], below[0]->getParent());
    // Every written node ID now names its new node.
    const IDClaimMap* ids = reader.getOldToNewPointer();
    EXPECT_EQ(copy.node, ids->get(root.node));
    EXPECT_EQ(top[0], ids->get(a));
    EXPECT_EQ(top[1], ids->get(c));
    EXPECT_EQ(below[0], ids->get(b1));
    EXPECT_EQ(below[1], ids->get(b2));
    for (MethodDesc* method : read) {
        delete method;
    }
}

// A heap dump's allocation trees mark allocations of unknown origin with the method 1,
// which names no record: the fix-up must leave it, not turn it into null.
TEST_F(CallStackTreeTest, TheUnknownAllocationMarkerSurvivesTheIdentifierFixUp) {
    Root root;
    MethodDesc* known = shown("known");
    child(root, CallStackTree::unknownAllocationMethod(), 0, 64, 2);
    child(root, known, 5, 32, 1);
    MemoryWriter writer;
    known->write(&writer);
    root->write(&writer, CallStackTree::MASK_VIEW);
    const std::string bytes = writer.bytes();

    ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
    reader.enableIDUpdate(true);
    ASSERT_EQ(1, reader.readByte(0));
    MethodDesc* readKnown = new MethodDesc();
    readKnown->read(&reader, 8);
    ASSERT_EQ(1, reader.readByte(0));
    Root copy;
    copy->read(&reader, CallStackTree::MASK_VIEW, &pool, 8);
    reader.updateIDs();
    ASSERT_FALSE(reader.getError());
    // The lookup compares the method pointer, so it succeeds only if the marker still has its
    // special value after updateIDs.
    EXPECT_NE(nullptr, copy->getChild(CallStackTree::unknownAllocationMethod(), 0));
    EXPECT_NE(nullptr, copy->getChild(readKnown, 5));
    delete readKnown;
}

TEST_F(CallStackTreeTest, OlderVersionsCarryNoLinesAndNoNetIOTimes) {
    MethodDesc* m = shown("m");
    // One child with mask 63 as version 6 data writes it: no line, monitor times of 24 bytes.
    const std::string bytes = Bytes()
                                  .u1(1).u1(0)
                                  .id(nullptr).id(m).jlong(11).u4(1).u1(1).u4(2).jlong(30).u4(3).jlong(40)
                                  .u1(0)
                                  .id(nullptr).id(nullptr).jlong(11).u4(0).u1(0);
    ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
    Root copy;
    copy->read(&reader, CallStackTree::MASK_FULL, &pool, 6);
    EXPECT_FALSE(reader.getError());
    EXPECT_EQ(0, reader.available());
    CallStackTree* node = copy->getFirstChild();
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(0, node->getLine());
    EXPECT_EQ(m, node->getMethodDesc());  // identifier update off: the raw value
    const MonitorTimeValues* times = node->getMonitorTimeValues();
    EXPECT_EQ(2u, times->getBlockingCount());
    EXPECT_EQ(30, times->getBlockingTime());
    EXPECT_EQ(3u, times->getWaitingCount());
    EXPECT_EQ(40, times->getWaitingTime());
    EXPECT_EQ(0u, times->getNetIOCount());

    // Version 7: still no line, but the net-I/O pair.
    MonitorTimeValues values;
    // Three pairs of 4 and 8 bytes make 36 bytes, where version 6 has only the first two pairs
    // with 24. Using six different numbers makes any swapped field visible.
    const std::string seven = Bytes().u4(1).jlong(2).u4(3).jlong(4).u4(5).jlong(6);
    ByteArrayDataReader sevenReader(seven.data(), static_cast<int>(seven.size()));
    values.read(&sevenReader, 7);
    EXPECT_EQ(0, sevenReader.available());
    EXPECT_EQ(5u, values.getNetIOCount());
    EXPECT_EQ(6, values.getNetIOTime());
    MemoryWriter writer;
    // write takes no version and puts out all three pairs, so its result must equal the version 7
    // input byte for byte.
    values.write(&writer);
    EXPECT_EQ(hex(seven), hex(writer.bytes()));
}

TEST_F(CallStackTreeTest, AFailingStreamEndsTheReadWithZeroFields) {
    Root root;
    buildChain(root, 50, shown("m"), &pool);
    MemoryWriter writer;
    root->write(&writer, CallStackTree::MASK_FULL);
    // Drops the root's opening byte and keeps about half of the stream. In a chain all opening
    // bytes come before the first record, and each node's closing byte and fields take far more
    // than one byte, so the cut falls among the records and none of the 50 opening bytes is lost.
    const std::string bytes = writer.bytes().substr(1, writer.bytes().size() / 2);
    ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
    Root copy;
    copy->read(&reader, CallStackTree::MASK_FULL, &pool, 8);
    EXPECT_TRUE(reader.getError());
    CountingVisitor visitor;
    copy->depthFirstTraversal(&visitor);
    // All nodes had been opened when the data ran out, so the whole chain is there, the root
    // included, even though many records could not be read.
    EXPECT_EQ(51, visitor.nodes);
}

// ---------------------------------------------------------------------------------------
// Deep and large trees, and streams that only open nodes

TEST_F(CallStackTreeTest, TenThousandLevelsAreWrittenReadVisitedAndFreedWithoutRecursion) {
    const int levels = 10000;
    MethodDesc* m = shown("m");
    Root root;
    CallStackTree* leaf = buildChain(root, levels, m, &pool);
    leaf->addBlockingTime(5);

    MemoryWriter writer;
    root->write(&writer, CallStackTree::MASK_FULL);
    const std::string bytes = writer.bytes();
    ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
    reader.enableIDUpdate(true);
    ASSERT_EQ(1, reader.readByte(0));
    Root copy;
    // The reader's depth limit has to allow at least these 10000 levels, otherwise the stream
    // would be marked as failed.
    copy->read(&reader, CallStackTree::MASK_FULL, &pool, 8);
    reader.updateIDs();
    ASSERT_FALSE(reader.getError());

    CountingVisitor visitor;
    copy->depthFirstTraversal(&visitor);
    EXPECT_EQ(levels + 1, visitor.nodes);
    EXPECT_EQ(levels + 1, visitor.maxDepth);
    EXPECT_EQ(levels, copy->getValue());

    // A chain of single children is followed to its end in the view form.
    MemoryWriter view;
    // A node with one visible child does not use up any of the look-ahead, so the whole chain is
    // sent although nothing is expanded. With branching the output would stop after three levels.
    copy->writeUpdate(&view, 0, nullptr, 0, 0);
    std::vector<ViewRecord> records = decodeView(view.bytes());
    EXPECT_EQ(static_cast<size_t>(levels + 1), records.size());

    copy->clearAll();
    EXPECT_EQ(0, copy->getValue());

    // Filtered code 10000 levels deep, with one shown method at the bottom.
    Root lib;
    CallStackTree* bottom = buildChain(lib, levels, filtered("lib"), &pool);
    EXPECT_FALSE(lib->hasUnfilteredChildren(false));
    child(bottom, shown("callback"), 0, 42, 2);
    EXPECT_TRUE(lib->hasUnfilteredChildren(false));
    // The search passes through 10000 filtered nodes, whose own values do not count, and finds
    // only callback with 42 and 2.
    EXPECT_EQ(42, lib->getChildrenValue(true));
    EXPECT_EQ(2u, lib->getChildrenSecondValue(true));

    int pooled = poolSize(pool);
    root.node->freeAll(&pool);
    root.node = nullptr;
    EXPECT_EQ(pooled + levels + 1, poolSize(pool));
    // The copy goes with its destructor, which deletes the nodes without recursion too.
}

TEST_F(CallStackTreeTest, AMillionNodesAreWrittenReadAndFreed) {
    // 1000 chains of 1000 nodes below one root.
    MethodDesc* m = shown("m");
    Root root;
    for (int chain = 0; chain < 1000; chain++) {
        CallStackTree* node = root;
        for (int level = 0; level < 1000; level++) {
            // The chain number is used as the line, so the 1000 first-level nodes differ in their
            // key although they share one method.
            node = node->addChild(m, static_cast<unsigned short>(chain), &pool);
            node->setValue(level);
        }
    }
    MemoryWriter writer;
    root->write(&writer, CallStackTree::MASK_VIEW);
    const std::string bytes = writer.bytes();
    ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_EQ(1, reader.readByte(0));
    Root copy;
    copy->read(&reader, CallStackTree::MASK_VIEW, &pool, 8);
    // Also fixes a lower bound for the reader's limits: a million nodes and a depth of 1000 must
    // still be accepted.
    ASSERT_FALSE(reader.getError());
    EXPECT_EQ(0, reader.available());

    CountingVisitor visitor;
    copy->depthFirstTraversal(&visitor);
    // 1000 chains of 1000 nodes plus the root.
    EXPECT_EQ(1000001, visitor.nodes);
    EXPECT_EQ(1001, visitor.maxDepth);

    int pooled = poolSize(pool);
    copy.node->freeAll(&pool);
    copy.node = nullptr;
    EXPECT_EQ(pooled + 1000001, poolSize(pool));
}

TEST_F(CallStackTreeTest, NestedOpeningBytesBeyondTheDepthLimitFailTheStream) {
    // Every byte opens a node one level deeper; nothing ever closes one.
    const std::string bytes(CallStackTree::MAX_READ_DEPTH + 1000, '\x01');
    ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
    Root copy;
    copy->read(&reader, CallStackTree::MASK_FULL, &pool, 8);
    EXPECT_TRUE(reader.getError());
    CountingVisitor visitor;
    copy->depthFirstTraversal(&visitor);
    // The input would allow 1000 levels more, so this depth shows that reading stopped at the
    // limit and not at the end of the data. The added one is the root, which the limit does not
    // include.
    EXPECT_EQ(static_cast<long>(CallStackTree::MAX_READ_DEPTH) + 1, visitor.maxDepth);
}

TEST_F(CallStackTreeTest, MoreNodesThanTheLimitFailTheStream) {
    // Empty children (mask 0: a node is just 01 00), side by side.
    std::string bytes;
    bytes.reserve(2 * (CallStackTree::MAX_READ_NODES + 10));
    for (unsigned int i = 0; i < CallStackTree::MAX_READ_NODES + 10; i++) {
        bytes += "\x01";
        // Appending the literal "\0" would add nothing, because a C string ends at its first zero
        // byte. push_back stores the byte itself.
        bytes.push_back('\0');
    }
    // Closes the root. The stream is complete and well formed with mask 0, so only the node limit
    // can cause the error expected below.
    bytes.push_back('\0');
    ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
    Root copy;
    copy->read(&reader, 0, &pool, 8);
    EXPECT_TRUE(reader.getError());
    long count = 0;
    for (CallStackTree* node = copy->getFirstChild(); node != nullptr; node = node->getNextSibling()) {
        count++;
    }
    // Exactly as many children as the limit allows are kept; the root does not count towards it.
    EXPECT_EQ(static_cast<long>(CallStackTree::MAX_READ_NODES), count);
}

// ---------------------------------------------------------------------------------------
// View form

TEST_F(CallStackTreeTest, ViewFormGoldenBytes) {
    Root root;
    MethodDesc* ma = shown("a");
    MethodDesc* mb = shown("b");
    root->setValue(100);
    CallStackTree* a = child(root, ma, 5, 60, 2);
    child(a, mb, 6, 1, 1);  // not above the threshold of 10
    CallStackTree* b = child(root, mb, 0, 40, 1);
    child(root, mb, 1, 10, 1);  // equal to the threshold: not sent

    MemoryWriter writer;
    // View records carry method, line, value and second value, but no node ID and no monitor
    // times. With threshold 10 the children of 40 and 60 are sent and the one of exactly 10 is
    // not; the root's record is written in any case.
    root->writeUpdate(&writer, 10, nullptr, 0, 0);
    Bytes expected;
    expected.u1(1);
    expected.u1(1).u1(0).id(mb).u2(0).jlong(40).u4(1);  // b: no children
    expected.u1(1).u1(0).id(ma).u2(5).jlong(60).u4(2);  // a: its child is below the threshold
    expected.u1(0).id(nullptr).u2(0).jlong(100).u4(0);
    EXPECT_EQ(hex(expected), hex(writer.bytes()));
    (void)b;

    // At the depth limit a node gets the marker when children are visible; with threshold
    // 0 every child is visible, even one of value 0, which is never sent.
    Root zeros;
    child(zeros, ma, 0, 0);
    MemoryWriter atLimit;
    // The 3 is the level at which the node is taken to stand, which is already the limit. The
    // marker is a byte 2 between the opening 1 and the closing 0, and it tells the receiver that
    // there are children that were not sent.
    zeros->writeUpdate(&atLimit, 0, nullptr, 3, 0);
    EXPECT_EQ(hex(Bytes().u1(1).u1(2).u1(0).id(nullptr).u2(0).jlong(0).u4(0)), hex(atLimit.bytes()));
    MemoryWriter belowLimit;
    // From level 0 the children are examined instead of announced. The only one has value 0, which
    // is not above the threshold, so neither a record nor a marker appears.
    zeros->writeUpdate(&belowLimit, 0, nullptr, 0, 0);
    EXPECT_EQ(hex(Bytes().u1(1).u1(0).id(nullptr).u2(0).jlong(0).u4(0)), hex(belowLimit.bytes()));

    // The children form leaves out the node's own record.
    MemoryWriter childrenOnly;
    // The output is just the two child entries one after the other, without the opening byte,
    // closing 0 and fields of the root.
    root->writeChildrenUpdate(&childrenOnly, 10, nullptr, 0, 0);
    EXPECT_EQ(hex(Bytes()
                      .u1(1).u1(0).id(mb).u2(0).jlong(40).u4(1)
                      .u1(1).u1(0).id(ma).u2(5).jlong(60).u4(2)),
              hex(childrenOnly.bytes()));
}

namespace {

// A full binary tree: the left child of every node has line 1, the right one line 2.
void buildBinary(CallStackTree* node, int height, MethodDesc* m, InstancePool<CallStackTree>* pool) {
    // The open work is kept in a vector, each entry being a node and the number of levels still to
    // build below it. Height 6 gives 1 + 2 + 4 + ... + 64 = 127 nodes.
    std::vector<std::pair<CallStackTree*, int>> pending = {{node, height}};
    while (!pending.empty()) {
        auto [parent, levels] = pending.back();
        pending.pop_back();
        if (levels == 0) {
            continue;
        }
        // The right child is added first, so that the left one, added last, is at the front of the
        // sibling list.
        for (unsigned short line : {2, 1}) {
            CallStackTree* c = parent->addChild(m, line, pool);
            // Any value above 0 will do: the views are written with threshold 0, which would leave
            // out children of value 0.
            c->setValue(1);
            pending.push_back({c, levels - 1});
        }
    }
}

// Sent records per level, and how many carry the marker.
std::vector<int> perLevel(const std::vector<ViewRecord>& records, int* markers) {
    std::vector<int> levels;
    *markers = 0;
    for (const ViewRecord& r : records) {
        if (static_cast<size_t>(r.level) >= levels.size()) {
            // A record can lie deeper than all before it, since children are written ahead of
            // their parent's fields. A first record of level 3 grows the list to four entries,
            // with zeros until the upper levels arrive.
            levels.resize(r.level + 1);
        }
        levels[r.level]++;
        *markers += r.marker ? 1 : 0;
    }
    return levels;
}

}  // namespace

TEST_F(CallStackTreeTest, ViewFormLookAheadFollowsTheExpansionTree) {
    MethodDesc* m = shown("m");
    Root chain;
    buildChain(chain, 4, m, &pool);
    Root binary;
    buildBinary(binary, 6, m, &pool);
    Root emptyExpansion;
    // The GUI opened root -> left -> left.
    Root path;
    path->addChild(m, 1, &pool)->addChild(m, 1, &pool);

    struct Case {
        const char* name;
        CallStackTree* tree;
        CallStackTree* expanded;
        std::vector<int> levels;
        int markers;
    };
    // Look-ahead reaches three levels below an unopened node and starts afresh under an opened
    // one. An empty expansion root opens only the root, so its two children each show three more
    // levels: 16 nodes at level 4, all marked. With the path opened, the right child ends at level
    // 4 with 8 markers and the left child's right child at level 5 with 8. The 16 nodes at level 6
    // are the tree's leaves and get none.
    const Case cases[] = {
        {"chain of five, nothing opened", chain, nullptr, {1, 1, 1, 1, 1}, 0},
        {"branching, nothing opened", binary, nullptr, {1, 2, 4, 8}, 8},
        {"branching, empty expansion root", binary, emptyExpansion, {1, 2, 4, 8, 16}, 16},
        {"branching, a path opened", binary, path, {1, 2, 4, 8, 16, 16, 16}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryWriter writer;
        c.tree->writeUpdate(&writer, 0, c.expanded, 0, 0);
        size_t consumed = 0;
        std::vector<ViewRecord> records = decodeView(writer.bytes(), &consumed);
        // The decoder must use up every byte, or a tree that was closed too early would pass
        // unnoticed.
        EXPECT_EQ(writer.bytes().size(), consumed);
        int markers = 0;
        EXPECT_EQ(c.levels, perLevel(records, &markers));
        EXPECT_EQ(c.markers, markers);
    }

    // Extra levels are spent on single children too, then chains are free again.
    MemoryWriter extra;
    // Two extra levels move the limit from three to five below the root. The 32 nodes there still
    // have children at level 6, so each one carries the marker.
    binary->writeUpdate(&extra, 0, nullptr, 0, 2);
    int markers = 0;
    EXPECT_EQ((std::vector<int>{1, 2, 4, 8, 16, 32}), perLevel(decodeView(extra.bytes()), &markers));
    EXPECT_EQ(32, markers);
}

TEST_F(CallStackTreeTest, PrintShowsOneIndentedLinePerNode) {
    Root root;
    child(root, shown("run"), 3, 5, 1);
    FILE* file = tmpfile();
    ASSERT_NE(nullptr, file);
    root->print(file, 0);
    rewind(file);
    char text[256] = {};
    size_t length = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    // A node without a method prints as "root", and each level indents by four spaces. The second
    // value comes first in the brackets, then the value; the line number 3 is not printed.
    EXPECT_EQ("root\n    com.app.Shown.run (1, 5)\n", std::string(text, length));
}

// Freeing walks a tree of any shape once in pre-order (below the root), the root last:
// chains that end deep inside other chains must go on where their parents' chains left off.
TEST_F(CallStackTreeTest, FreeingReleasesAnyShapeInPreOrderWithTheRootLast) {
    // A pool of its own starts without nodes from other tests, so the hand-out order and the final
    // null can be checked exactly. getInstance(false) creates a node when the pool is empty.
    InstancePool<CallStackTree> nodes;
    CallStackTree* root = nodes.getInstance(false);
    root->initialize(nullptr, nullptr, nullptr, 0);
    std::vector<CallStackTree*> level = {root};
    for (int made = 0; made < 200; made++) {
        // Uneven fan-out and depth: some nodes get many children, some none.
        CallStackTree* parent = level[(static_cast<unsigned>(made) * 2654435761u >> 9) % level.size()];
        level.push_back(parent->addChild(nullptr, static_cast<unsigned short>(made), &nodes));
    }
    struct Order : CSTVisitor {
        std::vector<CallStackTree*> seen;
        bool preVisit(CallStackTree* node) override {
            seen.push_back(node);
            return true;
        }
        void postVisit(CallStackTree*) override {}
    } order;
    root->depthFirstTraversal(&order);
    ASSERT_EQ(order.seen.size(), 201u);
    // The traversal lists the root first, but freeing releases it last, so it is left out here and
    // appended below.
    std::vector<CallStackTree*> released(order.seen.begin() + 1, order.seen.end());
    released.push_back(root);

    root->freeAll(&nodes);
    // The pool gives out the last released node first, so the expected sequence is walked
    // backwards, beginning with the root.
    for (auto expected = released.rbegin(); expected != released.rend(); ++expected) {
        ASSERT_EQ(*expected, nodes.getInstance(true));
    }
    // An empty pool after 201 nodes shows that freeAll released nothing twice.
    EXPECT_EQ(nullptr, nodes.getInstance(true));
    for (CallStackTree* node : released) {
        nodes.freeInstance(node);
    }
}
