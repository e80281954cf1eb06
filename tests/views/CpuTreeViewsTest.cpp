// The invocation tree (41), its node expansion (9), the hot-spot tree (42) and its node
// expansion (10), over a real connection, against values worked out by hand from the
// synthetic recording (CpuSessionFixture.h).

#include "ServedViews.h"

using fixture::Bytes;

namespace {

class CpuTreeViewsTest : public ServedViewsTest {
protected:
    const CpuSessionFixture& f = fixture;

    // The merged tree of all threads for kind 1 as the first reply sends it: filtered
    // other() folded into the summary node, inner() folded into call(), four levels of
    // look-ahead with chains of single children followed, the marker where the allowance
    // runs out.
    View allThreadsRunning() {
        return node(nullptr, 0, 14005, 0,
                    {node(nullptr, 0, 1000, 4), node(f.tiny, 0, 5, 1),
                     node(f.main, 0, 13000, 2,
                          {node(f.work, 12, 8000, 5,
                                {node(f.run, 40, 1500, 1,
                                      {node(f.run, 41, 900, 1,
                                            {node(f.run, 40, 300, 1, {}, true), node(f.callback, 42, 100, 1)})}),
                                 node(f.call, 20, 2500, 5, {node(f.callback, 30, 400, 2)})}),
                           node(f.work, 13, 3000, 1)})});
    }

    // The paths main -> work@12 -> run@40 -> run@41 opened by the GUI.
    Opened openedRun41() {
        return Opened{nullptr, 0,
                      {Opened{f.main, 0, {Opened{f.work, 12, {Opened{f.run, 40, {Opened{f.run, 41, {}}}}}}}}}};
    }

    void invocationTree(const CpuParams& params) { send(41, params.encode()); }
};

TEST_F(CpuTreeViewsTest, InvocationTreeOfAllThreadsGoldenBytesThenOnlyNewDescriptions) {
    invocationTree(CpuParams());
    expectPayload(viewBytes(allThreadsRunning()) + allDescriptions());
    invocationTree(CpuParams());
    expectPayload(viewBytes(allThreadsRunning()) + noDescriptions());
}

TEST_F(CpuTreeViewsTest, ThresholdHidesNodesNotAboveIt) {
    CpuParams params;
    params.threshold = 1000;
    invocationTree(params);
    View expected =
        node(nullptr, 0, 14005, 0,
             {node(f.main, 0, 13000, 2,
                   {node(f.work, 12, 8000, 5, {node(f.run, 40, 1500, 1), node(f.call, 20, 2500, 5)}),
                    node(f.work, 13, 3000, 1)})});
    expectPayload(viewBytes(expected) + allDescriptions());
}

TEST_F(CpuTreeViewsTest, EachKindShowsItsTimesAndCounts) {
    struct Case {
        uint32_t kind;
        View tree;
    } cases[] = {
        {2, node(nullptr, 0, 3700, 3, {node(f.main, 0, 3700, 3, {node(f.work, 12, 3700, 3)})})},
        {3, node(nullptr, 0, 250, 1,
                 {node(f.main, 0, 250, 1,
                       {node(f.work, 12, 250, 1, {node(f.call, 20, 250, 1, {node(f.callback, 30, 250, 1)})})})})},
        {5, node(nullptr, 0, 40, 1, {node(f.main, 0, 40, 1, {node(f.work, 13, 40, 1)})})},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        CpuParams params;
        params.kind = c.kind;
        invocationTree(params);
        expectPayload(viewBytes(c.tree) + (first ? allDescriptions() : noDescriptions()));
        first = false;
    }
}

// Kind 4 adds each node's waits, blocks and net I/O to it and its ancestors: work@12 gets
// 6000 + 2000 running, 2200 + 1500 waiting and 250 blocking of callback@30 below it.
TEST_F(CpuTreeViewsTest, AKindChangeDropsTheExpansionTreeOfThatRequest) {
    invocationTree(CpuParams());
    expectPayload(viewBytes(allThreadsRunning()) + allDescriptions());

    // The part's kind is 1 now, so the opened paths of the next request hold.
    Opened opened = openedRun41();
    CpuParams params;
    params.opened = &opened;
    invocationTree(params);
    View runningOpened = allThreadsRunning();
    View& run40 = runningOpened.children[2].children[0].children[0].children[0].children[0];
    run40.marker = false;
    run40.children = {node(f.callback, 43, 50, 1)};
    expectPayload(viewBytes(runningOpened) + noDescriptions());

    View allStates = node(nullptr, 0, 17995, 0,
                          {node(nullptr, 0, 1000, 4), node(f.tiny, 0, 5, 1),
                           node(f.main, 0, 16990, 2,
                                {node(f.work, 12, 11950, 5,
                                      {node(f.run, 40, 1500, 1,
                                            {node(f.run, 41, 900, 1,
                                                  {node(f.run, 40, 300, 1, {}, true), node(f.callback, 42, 100, 1)})}),
                                       node(f.call, 20, 2750, 5, {node(f.callback, 30, 650, 2)})}),
                                 node(f.work, 13, 3040, 1)})});
    params.kind = 4;
    invocationTree(params);
    expectPayload(viewBytes(allStates) + noDescriptions());

    View allStatesOpened = allStates;
    View& opened40 = allStatesOpened.children[2].children[0].children[0].children[0].children[0];
    opened40.marker = false;
    opened40.children = {node(f.callback, 43, 50, 1)};
    invocationTree(params);
    expectPayload(viewBytes(allStatesOpened) + noDescriptions());
}

TEST_F(CpuTreeViewsTest, ThreadSelectionChangesRecomputeAndUnknownThreadsSelectNothing) {
    View threadB = node(nullptr, 0, 4000, 0,
                        {node(nullptr, 0, 1000, 4),
                         node(f.main, 0, 3000, 1,
                              {node(f.work, 12, 2000, 2,
                                    {node(f.run, 40, 1500, 1,
                                          {node(f.run, 41, 900, 1,
                                                {node(f.run, 40, 300, 1, {node(f.callback, 43, 50, 1)}),
                                                 node(f.callback, 42, 100, 1)})})})})});
    CpuParams params;
    params.threads = {idOf(f.threadB)};
    invocationTree(params);
    expectPayload(viewBytes(threadB) + allDescriptions());

    // The same selection does not recompute this frozen picture, although B's data changed.
    f.bMain->setValue(3333);
    invocationTree(params);
    expectPayload(viewBytes(threadB) + noDescriptions());

    // [B, D] and then [D, B] are one change; D adds tiny() and its 5 us.
    params.threads = {idOf(f.threadB), idOf(f.threadD)};
    invocationTree(params);
    View threadsBD = node(nullptr, 0, 4005, 0,
                          {node(nullptr, 0, 1000, 4), node(f.tiny, 0, 5, 1),
                           node(f.main, 0, 3333, 1, threadB.children[1].children)});
    expectPayload(viewBytes(threadsBD) + noDescriptions());
    f.bMain->setValue(3000);
    params.threads = {idOf(f.threadD), idOf(f.threadB)};
    invocationTree(params);
    expectPayload(viewBytes(threadsBD) + noDescriptions());

    // An identifier that names no thread of this session selects nothing; next to a
    // known thread it is left out.
    params.threads = {0x7777};
    invocationTree(params);
    expectPayload(viewBytes(node(nullptr, 0, 0, 0)) + noDescriptions());
    params.threads = {0x7777, idOf(f.threadB)};
    invocationTree(params);
    expectPayload(viewBytes(threadB) + noDescriptions());
}

TEST_F(CpuTreeViewsTest, RegenerateAndResetFlagsOfALivePart) {
    cpu()->setFrozen(false);
    invocationTree(CpuParams());
    expectPayload(viewBytes(allThreadsRunning()) + allDescriptions());

    CallStackTree* tinyNode = f.threadD->getCallStackTree()->getFirstChild();
    tinyNode->setValue(9);
    f.threadD->getCallStackTree()->setValue(9);
    CpuParams keep;
    keep.regenerate = false;
    invocationTree(keep);
    expectPayload(viewBytes(allThreadsRunning()) + noDescriptions());

    View updated = allThreadsRunning();
    updated.value = 14009;
    updated.children[1].value = 9;
    invocationTree(CpuParams());
    expectPayload(viewBytes(updated) + noDescriptions());

    // Reset without regenerate clears nothing.
    CpuParams resetOnly;
    resetOnly.regenerate = false;
    resetOnly.reset = true;
    invocationTree(resetOnly);
    expectPayload(viewBytes(updated) + noDescriptions());
    EXPECT_FALSE(f.threadA->getCleared());

    // The reply to the resetting request still shows the data from before the reset.
    CpuParams reset;
    reset.reset = true;
    invocationTree(reset);
    expectPayload(viewBytes(updated) + noDescriptions());
    EXPECT_TRUE(f.threadA->getCleared());
    EXPECT_TRUE(f.threadD->getCleared());
    EXPECT_FALSE(f.threadC->getCleared());

    invocationTree(CpuParams());
    expectPayload(viewBytes(node(nullptr, 0, 0, 0)) + noDescriptions());
}

// View filters keeping com.app.: the view tree is the merged tree merged again with Lib
// and Plain hidden, so the folded first-level nodes (the summary of other() and tiny())
// become one summary node; call() stays below work(), which calls it. Child lists come
// out reversed by the second merge.
TEST_F(CpuTreeViewsTest, ViewFiltersShapeTheInvocationTreeAndHideHotspotsOfHiddenClasses) {
    send(34, GuiRequest().u4(1).string("com.app."));
    invocationTree(CpuParams());
    View viewTree =
        node(nullptr, 0, 14005, 0,
             {node(nullptr, 0, 1005, 5),
              node(f.main, 0, 13000, 2,
                   {node(f.work, 13, 3000, 1),
                    node(f.work, 12, 8000, 5,
                         {node(f.call, 20, 2500, 5, {node(f.callback, 30, 400, 2)}),
                          node(f.run, 40, 1500, 1,
                               {node(f.run, 41, 900, 1,
                                     {node(f.callback, 42, 100, 1), node(f.run, 40, 300, 1, {}, true)})})})})});
    expectPayload(viewBytes(viewTree) + allDescriptions());

    // Node expansion browses the view tree that was sent.
    GuiRequest path;
    path.u4(0).u4(0).u2(2).id(idOf(f.main)).u2(0).id(idOf(f.work)).u2(12);
    send(9, path);
    View work12 = viewTree.children[1].children[1];
    View& run40 = work12.children[1].children[0].children[1];
    run40.marker = false;
    run40.children = {node(f.callback, 43, 50, 1)};
    expectPayload(viewBytes(work12));

    // Waiting times of the classes kept are those of the merged tree.
    CpuParams waiting;
    waiting.kind = 2;
    invocationTree(waiting);
    expectPayload(viewBytes(node(nullptr, 0, 3700, 3, {node(f.main, 0, 3700, 3, {node(f.work, 12, 3700, 3)})})) +
                  noDescriptions());

    // call() of the hidden class Lib is a hot spot that is not sent; the total counts it.
    send(42, CpuParams().encode().u1(0));
    HotspotTree tree = readHotspotTree(client);
    std::vector<View> expected = {node(nullptr, 0, 1000, 4, {}, true), node(f.main, 0, 2000, 2, {}, true),
                                  node(f.work, 0, 7000, 6, {}, true), node(f.run, 0, 1350, 3, {}, true),
                                  node(f.callback, 0, 550, 4, {}, true)};
    EXPECT_EQ(sortedRenders(expected), tree.hotspots);
    EXPECT_EQ(14005, tree.total);
    expectPayload(noDescriptions());
}

TEST_F(CpuTreeViewsTest, NoDataAnswersAnEmptyTree) {
    cpu()->setNoData(true);
    invocationTree(CpuParams());
    expectPayload(std::string(1, '\0') + allDescriptions());
}

TEST_F(CpuTreeViewsTest, NodeExpansionBrowsesTheLastSentTree) {
    auto expand = [&](uint32_t extraLevels, uint32_t threshold, std::vector<std::pair<const void*, unsigned>> path) {
        GuiRequest r;
        r.u4(extraLevels).u4(threshold).u2(static_cast<uint16_t>(path.size()));
        for (const auto& step : path) {
            r.id(idOf(step.first)).u2(static_cast<uint16_t>(step.second));
        }
        send(9, r);
    };
    expand(0, 0, {{f.main, 0}});
    expectPayload(std::string(1, '\0'));

    invocationTree(CpuParams());
    expectPayload(viewBytes(allThreadsRunning()) + allDescriptions());

    View work12 = node(f.work, 12, 8000, 5,
                       {node(f.run, 40, 1500, 1,
                             {node(f.run, 41, 900, 1,
                                   {node(f.run, 40, 300, 1, {node(f.callback, 43, 50, 1)}),
                                    node(f.callback, 42, 100, 1)})}),
                        node(f.call, 20, 2500, 5, {node(f.callback, 30, 400, 2)})});
    expand(0, 0, {{f.main, 0}, {f.work, 12}});
    expectPayload(viewBytes(work12));

    expand(0, 2000, {{f.main, 0}});
    expectPayload(viewBytes(node(f.main, 0, 13000, 2,
                                 {node(f.work, 12, 8000, 5, {node(f.call, 20, 2500, 5)}),
                                  node(f.work, 13, 3000, 1)})));

    // Unknown methods and paths that leave the tree are a missing node; every pair is read.
    expand(0, 0, {{f.main, 0}, {reinterpret_cast<void*>(0xDEAD0), 12}});
    expectPayload(std::string(1, '\0'));
    expand(0, 0, {{f.main, 0}, {f.work, 13}, {f.work, 1}});
    expectPayload(std::string(1, '\0'));

    // Another view that recomputes the merged tree leaves the sent tree browsable.
    CpuParams allStates;
    allStates.kind = 4;
    send(42, allStates.encode().u1(1));
    readHotspotTree(client);
    expectPayload(noDescriptions());
    expand(0, 0, {{f.main, 0}, {f.work, 12}});
    expectPayload(viewBytes(work12));
}

TEST_F(CpuTreeViewsTest, HotspotTreeSumsSelfTimesAndSendsOnlyAboveATwoThousandthOfTheTotal) {
    struct Case {
        bool skipFiltered;
        std::vector<View> hotspots;
    } cases[] = {
        {true,
         {node(nullptr, 0, 1000, 4, {}, true), node(f.main, 0, 2000, 2, {}, true),
          node(f.work, 0, 9100, 6, {}, true), node(f.run, 0, 1350, 3, {}, true),
          node(f.callback, 0, 550, 4, {}, true)}},
        {false,
         {node(nullptr, 0, 1000, 4, {}, true), node(f.main, 0, 2000, 2, {}, true),
          node(f.work, 0, 7000, 6, {}, true), node(f.call, 0, 2100, 5, {}, true),
          node(f.run, 0, 1350, 3, {}, true), node(f.callback, 0, 550, 4, {}, true)}},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skipFiltered);
        send(42, CpuParams().encode().u1(c.skipFiltered ? 1 : 0));
        HotspotTree tree = readHotspotTree(client);
        // tiny() with 5 us is below 14005 / 2000 = 7 and is not sent; the total counts it.
        EXPECT_EQ(sortedRenders(c.hotspots), tree.hotspots);
        EXPECT_EQ(14005, tree.total);
        expectPayload(first ? allDescriptions() : noDescriptions());
        first = false;
    }
}

TEST_F(CpuTreeViewsTest, HotspotBacktracesOpenAlongTheExpansionTreeAndByNodeExpansion) {
    View callbackTrace =
        node(f.callback, 0, 550, 4,
             {node(f.call, 20, 400, 2, {node(f.work, 12, 400, 2, {node(f.main, 0, 400, 2)})}),
              node(f.run, 41, 100, 1, {node(f.run, 40, 100, 1, {node(f.work, 12, 100, 1, {node(f.main, 0, 100, 1)})})}),
              node(f.run, 40, 50, 1,
                   {node(f.run, 41, 50, 1,
                         {node(f.run, 40, 50, 1, {node(f.work, 12, 50, 1, {node(f.main, 0, 50, 1)})})})})});
    // A first request sets the kind, so that the opened nodes of the next one hold.
    send(42, CpuParams().encode().u1(1));
    readHotspotTree(client);
    expectPayload(allDescriptions());

    Opened opened{nullptr, 0, {Opened{f.callback, 0, {}}}};
    CpuParams params;
    params.opened = &opened;
    send(42, params.encode().u1(1));
    HotspotTree tree = readHotspotTree(client);
    std::vector<View> expected = {node(nullptr, 0, 1000, 4, {}, true), node(f.main, 0, 2000, 2, {}, true),
                                  node(f.work, 0, 9100, 6, {}, true), node(f.run, 0, 1350, 3, {}, true),
                                  callbackTrace};
    EXPECT_EQ(sortedRenders(expected), tree.hotspots);
    expectPayload(noDescriptions());

    auto expand = [&](uint32_t extraLevels, std::vector<std::pair<const void*, unsigned>> path) {
        GuiRequest r;
        r.u4(extraLevels).u2(static_cast<uint16_t>(path.size()));
        for (const auto& step : path) {
            r.id(idOf(step.first)).u2(static_cast<uint16_t>(step.second));
        }
        send(10, r);
    };
    expand(0, {{f.callback, 99}});
    EXPECT_EQ(render(callbackTrace), render(readView(client)));
    expand(0, {{f.callback, 0}, {f.run, 41}});
    expectPayload(viewBytes(callbackTrace.children[1]));
    expand(0, {{f.callback, 0}, {f.run, 41}, {f.run, 99}});
    expectPayload(std::string(1, '\0'));

    // No path: the header alone. An unknown hot spot: byte 0, and the stream stays in step.
    expand(0, {});
    expand(0, {{reinterpret_cast<void*>(0xBAD0), 0}, {f.run, 41}, {f.run, 40}});
    expectPayload(std::string(1, '\0'));
    send(2);
    uint32_t one = 1;
    expectPayload(Bytes().u4(4).raw(std::string(reinterpret_cast<char*>(&one), 4)));
}

}  // namespace
