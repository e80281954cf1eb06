// Thread descriptions (11), package (29), class (43) and method (40) statistics, the
// method graph (50) and the monitor views (35, 36, 37), over a real connection, against
// values worked out by hand from the synthetic recording (CpuSessionFixture.h).

#include "ServedViews.h"

#include "records/MonitorTimeValues.h"

using fixture::Bytes;

namespace {

// Each test sends a request and compares the reply byte by byte, or collects it in maps where the
// order of the records is not fixed. Replies must be read completely, since the next one follows
// on the same connection.
class CpuStatsViewsTest : public ServedViewsTest {
protected:
    const CpuSessionFixture& f = fixture;

    // A thread selection as the statistics requests carry it.
    static GuiRequest& selection(GuiRequest& r, std::vector<uint32_t> threads) {
        r.u2(static_cast<uint16_t>(threads.size()));
        for (uint32_t thread : threads) {
            r.id(thread);
        }
        return r;
    }

    // A flagged list of (name or ID, U4 sum) records, in the order they arrive.
    std::map<std::string, uint32_t> readNamedSums() {
        // Collecting in a map makes the comparison independent of the order of arrival. A name
        // sent twice would keep only its last sum.
        std::map<std::string, uint32_t> sums;
        while (client.readU1() == 1 && !client.failed()) {
            std::string name = client.readString();
            sums[name] = client.readU4();
        }
        return sums;
    }
    std::map<uint32_t, uint32_t> readIdSums() {
        std::map<uint32_t, uint32_t> sums;
        while (client.readU1() == 1 && !client.failed()) {
            uint32_t id = client.readID();
            sums[id] = client.readU4();
        }
        return sums;
    }

    // The expected form of one set of time values: three pairs of U4 count and 8-byte time, 3 * (4
    // + 8) = 36 bytes, the size that the monitor statistics test reads.
    static std::string timeValues(uint32_t blockingCount, int64_t blocking, uint32_t waitingCount, int64_t waiting,
                                  uint32_t netIOCount = 0, int64_t netIO = 0) {
        return Bytes()
            .u4(blockingCount).jlong(blocking).u4(waitingCount).jlong(waiting).u4(netIOCount).jlong(netIO)
            .get();
    }

    // A stack as a flagged list of method IDs from the node up to the root.
    static std::string stack(std::vector<const void*> methods) {
        // A nullptr stands for the root, which has no method and is sent as identifier 0. An empty
        // vector gives the single byte 0, the form of a missing owner's stack.
        Bytes b;
        for (const void* m : methods) {
            b.u1(1).id(m);
        }
        return b.u1(0).get();
    }
};

TEST_F(CpuStatsViewsTest, ThreadDescriptionsLeaveOutIgnoredAndUndescribedThreadsAndSendStatusesOnce) {
    // Thread A has no end time set and reports -1. Its status times 1 and 2, in units of 10 ms,
    // arrive as 10000 and 20000 us. The second reply repeats every other field but has a status
    // count of 0.
    send(11);
    expectPayload(Bytes()
                      .u1(1).id(f.threadA).str("main").str("main").str("system").jlong(1000).jlong(-1).jlong(7000)
                      .u4(2).u1(63).jlong(10000).u1(65).jlong(20000)
                      .u1(1).id(f.threadB).str("worker-1").str("pool").str("main").jlong(2000).jlong(9000).jlong(3000)
                      .u4(0)
                      .u1(0));
    send(11);
    expectPayload(Bytes()
                      .u1(1).id(f.threadA).str("main").str("main").str("system").jlong(1000).jlong(-1).jlong(7000)
                      .u4(0)
                      .u1(1).id(f.threadB).str("worker-1").str("pool").str("main").jlong(2000).jlong(9000).jlong(3000)
                      .u4(0)
                      .u1(0));
    EXPECT_EQ(1, session.maxDepth(2));  // the thread monitor
}

TEST_F(CpuStatsViewsTest, StatusesWrittenToASnapshotAreNotSentAgain) {
    fixture::MemoryWriter snapshot;
    // The written bytes are not looked at. What counts is the side effect: writing uses up the
    // pending statuses just as sending them does.
    cpu()->write(&snapshot);
    send(11);
    expectPayload(Bytes()
                      .u1(1).id(f.threadA).str("main").str("main").str("system").jlong(1000).jlong(-1).jlong(7000)
                      .u4(0)
                      .u1(1).id(f.threadB).str("worker-1").str("pool").str("main").jlong(2000).jlong(9000).jlong(3000)
                      .u4(0)
                      .u1(0));
    EXPECT_TRUE(session.monitorsReleased());
    EXPECT_EQ(1, session.maxDepth(1));  // the section holds the heap monitor inside the thread monitor
}

// Self times per node, each divided to milliseconds before it is summed: thread A gives
// Main 1, Worker 3 + 3, Lib 1 (call(), 1500 us); thread B gives Main 1 and Worker 0 from
// six nodes of 50 to 600 us; other(), filtered at the first level, counts nothing.
TEST_F(CpuStatsViewsTest, PackageStatisticsWithAndWithoutCumulation) {
    // With cumulation a package includes its subpackages: com.app is 2 + 6 = 8 and com is 8 + 1 =
    // 9. Kind 2 counts waiting, 2200 us giving 2 and 1500 us giving 1, so 3. Thread D yields
    // nothing, as its 5 us round down to 0, and an unknown thread identifier selects no thread
    // instead of all.
    struct Case {
        bool cumulate;
        uint32_t kind;
        std::vector<uint32_t> threads;
        std::map<std::string, uint32_t> expected;
    } cases[] = {
        {true, 1, {}, {{"com", 9}, {"com.app", 8}, {"com.app.util", 6}, {"com.lib", 1}}},
        {false, 1, {}, {{"com.app", 2}, {"com.app.util", 6}, {"com.lib", 1}}},
        {false, 2, {}, {{"com.app.util", 3}}},
        {false, 1, {idOf(f.threadB)}, {{"com.app", 1}}},
        {true, 1, {idOf(f.threadD), 0x7777}, {}},
        {true, 1, {0x7777}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        GuiRequest r;
        r.u1(c.cumulate ? 1 : 0).u4(c.kind);
        send(29, selection(r, c.threads));
        EXPECT_EQ(c.expected, readNamedSums());
    }
    EXPECT_EQ(1, session.maxDepth(0));  // the class monitor
}

TEST_F(CpuStatsViewsTest, ClassStatisticsThenClassDescriptions) {
    // In milliseconds kind 4 gives Worker 5 + 3 + 2 + 0 = 10, since the last sum of 650 us rounds
    // down to 0. Plain has only 5 us and is missing from both results, so classes with a sum of 0
    // are not sent.
    struct Case {
        uint32_t kind;
        std::map<uint32_t, uint32_t> expected;
    } cases[] = {
        {1, {{idOf(f.mainClass), 2}, {idOf(f.worker), 6}, {idOf(f.lib), 1}}},
        // Worker: 3500 + 2200 waiting, 3000 + 40 net I/O, 500 + 1500 waiting, 400 + 250 blocked.
        {4, {{idOf(f.mainClass), 2}, {idOf(f.worker), 10}, {idOf(f.lib), 1}}},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        GuiRequest r;
        r.u4(c.kind);
        send(43, selection(r, {}));
        EXPECT_EQ(c.expected, readIdSums());
        // Class descriptions go out with the first reply only. The second ends with a lone 0, an
        // empty list.
        expectPayload(first ? classDescriptions(f.classes()) : std::string(1, '\0'));
        first = false;
    }
}

// Unlike the class statistics, this list keeps methods whose time is 0, and it includes other(),
// which is filtered at the first level. Counts are added over all nodes: work() has 3 + 1 + 2 = 6
// and callback() 2 + 1 + 1 = 4, while times are self times in whole milliseconds.
TEST_F(CpuStatsViewsTest, MethodStatisticsCountEveryInvocation) {
    GuiRequest r;
    r.u4(1);
    send(40, selection(r, {}));
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> methods;
    while (client.readU1() == 1 && !client.failed()) {
        uint32_t id = client.readID();
        // The count is stored first because it precedes the time on the wire.
        uint32_t count = client.readU4();
        methods[id] = {count, client.readU4()};
    }
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> expected = {
        {idOf(f.main), {2, 2}},  {idOf(f.work), {6, 6}},     {idOf(f.call), {5, 1}}, {idOf(f.inner), {7, 0}},
        {idOf(f.callback), {4, 0}}, {idOf(f.run), {3, 0}}, {idOf(f.other), {4, 1}}, {idOf(f.tiny), {1, 0}},
    };
    EXPECT_EQ(expected, methods);
    expectPayload(allDescriptions());
}

TEST_F(CpuStatsViewsTest, MethodGraphOfTheMergedTree) {
    send(50, CpuParams().encode());
    std::map<std::pair<uint32_t, uint32_t>, std::pair<int64_t, uint32_t>> edges;
    while (client.readU1() == 1 && !client.failed()) {
        uint32_t caller = client.readID();
        uint32_t callee = client.readID();
        int64_t time = static_cast<int64_t>(client.readJLong());
        edges[{caller, callee}] = {time, client.readU4()};
    }
    std::map<uint32_t, std::pair<int64_t, int64_t>> nodes;
    while (client.readU1() == 1 && !client.failed()) {
        uint32_t id = client.readID();
        int64_t total = static_cast<int64_t>(client.readJLong());
        nodes[id] = {total, static_cast<int64_t>(client.readJLong())};
    }
    // Threads are merged before edges are summed: main() gets 10000 + 3000 and work() 6000 + 3000
    // + 2000 = 11000. The filtered inner() is folded into call(), so callback() appears as called
    // by call().
    std::map<std::pair<uint32_t, uint32_t>, std::pair<int64_t, uint32_t>> expectedEdges = {
        {{0, 0}, {1000, 4}},                                 // the summary node of other()
        {{0, idOf(f.tiny)}, {5, 1}},
        {{0, idOf(f.main)}, {13000, 2}},
        {{idOf(f.main), idOf(f.work)}, {11000, 6}},
        {{idOf(f.work), idOf(f.run)}, {1500, 1}},
        {{idOf(f.run), idOf(f.run)}, {900, 2}},              // the inner run -> run adds no time
        {{idOf(f.run), idOf(f.callback)}, {150, 2}},
        {{idOf(f.work), idOf(f.call)}, {2500, 5}},
        {{idOf(f.call), idOf(f.callback)}, {400, 2}},
    };
    // Each pair is total and self time. For work() the self time is 11000 - 2500 - 1500 = 7000,
    // for call() 2500 - 400 = 2100. Recursion counts once in run(): total 1500, self 1500 - 150 =
    // 1350. The summary node has an edge but no entry here.
    std::map<uint32_t, std::pair<int64_t, int64_t>> expectedNodes = {
        {idOf(f.main), {13000, 2000}}, {idOf(f.work), {11000, 7000}},   {idOf(f.run), {1500, 1350}},
        {idOf(f.callback), {550, 550}}, {idOf(f.call), {2500, 2100}}, {idOf(f.tiny), {5, 5}},
    };
    EXPECT_EQ(expectedEdges, edges);
    EXPECT_EQ(expectedNodes, nodes);
    expectPayload(allDescriptions());
}

TEST_F(CpuStatsViewsTest, MonitorHistoryIsSentOnceAndCurrentMonitorsStay) {
    // The stacks show the recorded tree as it is, with the filtered inner() and call() still
    // separate. The second entry has no owner, hence the null identifier and the empty stack.
    std::string history = Bytes()
                              .u4(2)
                              .u1(1).jlong(5000).u1(0).u4(1).id(f.worker).u4(300).id(f.threadA).id(f.threadB)
                              .raw(stack({f.callback, f.inner, f.call, f.work, f.main, nullptr}))
                              .raw(stack({f.run, f.run, f.work, f.main, nullptr}))
                              .u1(2).jlong(6000).u1(1).u4(7).id(nullptr).u4(2000).id(f.threadB).id(nullptr)
                              .raw(stack({f.work, f.main, nullptr}))
                              .raw(stack({}))
                              .get();
    send(35);
    expectPayload(history + allDescriptions());
    // The first reply emptied the history and delivered all descriptions, so the second has a
    // count of 0 and empty description lists.
    send(35);
    expectPayload(Bytes().u4(0).get() + noDescriptions());
    EXPECT_EQ(0, cpu()->getMonitorHistory()->size());

    std::string current = Bytes()
                              .u4(1)
                              .u1(1).jlong(7000).u1(0).u4(2).id(f.worker).u4(100).id(f.threadA).id(f.threadB)
                              .raw(stack({f.work, f.main, nullptr}))
                              .raw(stack({f.main, nullptr}))
                              .get();
    // Asked twice to show that current entries, unlike the history, are not used up by sending
    // them.
    for (int i = 0; i < 2; i++) {
        send(36);
        expectPayload(current + noDescriptions());
    }
    EXPECT_EQ(1, session.maxDepth(2));
    EXPECT_EQ(1, session.maxDepth(1));
}

TEST_F(CpuStatsViewsTest, MonitorStatisticsByMonitorByThreadAndByClass) {
    send(37, GuiRequest().u4(1));
    std::vector<std::string> objectMonitors;
    std::string records;
    // The order of the two object monitors is not fixed, so they are collected and sorted, while
    // the raw monitor is expected after them. Monitor 3 has no events and gets no record.
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(1, client.readU1());
        std::string name = client.readString();
        objectMonitors.push_back(name + " " + fixture::hex(read(36)));
    }
    std::sort(objectMonitors.begin(), objectMonitors.end());
    EXPECT_EQ((std::vector<std::string>{
                  "com.app.util.Worker (id: 1) " + fixture::hex(timeValues(1, 300, 1, 2000)),
                  "com.app.util.Worker (id: 2) " + fixture::hex(timeValues(1, 100, 0, 0)),
              }),
              objectMonitors);
    expectPayload(Bytes().u1(1).str("[raw monitor] (id: 7)").raw(timeValues(1, 50, 0, 0)).u1(0).get() +
                  classDescriptions(f.classes()));

    send(37, GuiRequest().u4(2));
    // Threads are listed even without events, as the third record with its zeros shows. The last 0
    // is the empty class list, since the first request already delivered the descriptions.
    expectPayload(Bytes()
                      .u1(1).str("main [main]").raw(timeValues(1, 250, 2, 2200))
                      .u1(1).str("worker-1 [pool]").raw(timeValues(0, 0, 1, 1500))
                      .u1(1).str("main [main]").raw(timeValues(0, 0, 0, 0))
                      .u1(0)
                      .u1(0)
                      .get());

    // An unknown grouping such as 99 is answered like 3, by class. Worker adds up its two
    // monitors, 300 + 100 = 400 us in 2 blocking events, and the raw monitor, having no class,
    // gets a record of its own.
    for (uint32_t grouping : {3u, 99u}) {
        send(37, GuiRequest().u4(grouping));
        expectPayload(Bytes()
                          .u1(1).str("com.app.util.Worker").raw(timeValues(2, 400, 1, 2000))
                          .u1(1).str("[raw monitor]").raw(timeValues(1, 50, 0, 0))
                          .u1(0)
                          .u1(0)
                          .get());
    }
}

}  // namespace
