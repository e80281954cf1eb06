// The CPU part outside a connection: the launcher's hot-spot report, and the CPU section
// of a snapshot read from damaged or older data.

#include "ServedViews.h"

#include "streams/ByteArrayDataReader.h"

#include <thread>

using fixture::Bytes;
using fixture::MemoryWriter;

namespace {

// Tests the CPU profiling session mostly by calling it directly. The report tests fill call trees
// by hand and read back the HTML rows of the hot-spot report, once alone and once while a client
// requests tree views from a server on the same session. The snapshot tests build a CPU section
// byte by byte, read it into a session and check the reader's error flag together with what the
// session kept. The helpers register classes and methods with the class part and take tree nodes
// from the pool of the thread they are given.
class CpuPartTest : public ::testing::Test {
protected:
    ClassProfilingSession* classPart() { return session.getClassProfilingSession(); }
    CpuProfilingSession* cpu() { return session.getCpuProfilingSession(); }

    MethodDesc* method(ClassData* classData, const char* name) {
        MethodDesc* m = new MethodDesc(classData, name, "()V", classPart());
        classPart()->addMethodDesc(m);
        return m;
    }
    ClassData* addClass(const char* name) {
        ClassData* classData = new ClassData(name, classPart());
        classPart()->addClassData(classData);
        return classData;
    }
    // The value includes the time of the node's callees, so a parent's own time is its value less
    // its children's. The parent must belong to the given thread, whose pool supplies the node.
    CallStackTree* add(ThreadManager* thread, CallStackTree* parent, MethodDesc* m, jlong value, unsigned count) {
        CallStackTree* node = parent->addChild(m, 0, thread->getNodePool());
        node->setValue(value);
        node->setSecondValue(count);
        return node;
    }

    ViewsSession session;
};

// One thread: X.<init> 2500 us in 3 calls, Y.<clinit> 4000 us, X.small 900 us, an
// unfiltered method without class 5000 us, and filtered com.lib.F 3000 us of its own at
// the first level, which calls Y.run for 1200 us.
TEST_F(CpuPartTest, HotspotReportListsWholeMillisecondsLargestFirst) {
    std::vector<char*> filters = {const_cast<char*>("com.lib.")};
    classPart()->setFilters(filters, false);
    ClassData* x = addClass("com.a.X");
    ClassData* y = addClass("com.b.Y");
    ClassData* lib = addClass("com.lib.F");
    ThreadManager* thread = new ThreadManager();
    cpu()->getThreadManagers()->add(thread);
    CallStackTree* root = thread->getCallStackTree();
    // The sum of the first-level values: 2500 + 4000 + 900 + 5000 + 4200.
    root->setValue(16600);
    add(thread, root, method(x, "<init>"), 2500, 3);
    add(thread, root, method(y, "<clinit>"), 4000, 1);
    add(thread, root, method(x, "small"), 900, 1);
    add(thread, root, method(nullptr, "orphan"), 5000, 1);
    // The inner call supplies the parent node. Its 4200 us include the 1200 us of Y.run, which
    // leaves f the 3000 us that the report shows as 3.
    add(thread, add(thread, root, method(lib, "f"), 4200, 1), method(y, "run"), 1200, 2);

    std::string report;
    cpu()->getHotspotsVerbose(report);
    // Times are cut to whole milliseconds, so 2500 us gives 2 and 1200 us gives 1. X.small, at 900
    // us, would be 0 and has no row; the method without class has none either, despite the largest
    // time.
    EXPECT_EQ("<tr><td>com.b.Y.&lt;clinit&gt;</td><td>1</td><td>4</td><tr>"
              "<tr><td>com.lib.F.f</td><td>1</td><td>3</td><tr>"
              "<tr><td>com.a.X.&lt;init&gt;</td><td>3</td><td>2</td><tr>"
              "<tr><td>com.b.Y.run</td><td>2</td><td>1</td><tr>",
              report);
    EXPECT_EQ(1, cpu()->getKind());
    EXPECT_EQ(1000u, cpu()->getThreshold());
}

TEST_F(CpuPartTest, HotspotReportRunsBesideTheGuisTreeViews) {
    // This local hides the namespace of the same name for the rest of the test.
    CpuSessionFixture fixture(classPart(), cpu());
    cpu()->setNoData(false);
    cpu()->setFrozen(false);
    Server server(&session);
    GuiClient client;
    // Must come before the thread starts: a failed assertion returns from the test, and destroying
    // a joinable std::thread terminates the program.
    ASSERT_TRUE(client.connect(server.port()));
    std::atomic<bool> done(false);
    std::thread reporter([&] {
        while (!done.load()) {
            std::string report;
            cpu()->getHotspotsVerbose(report);
            EXPECT_NE(std::string::npos, report.find("com.app.util.Worker.work"));
        }
    });
    for (int i = 0; i < 50 && !client.failed(); i++) {
        CpuParams params;
        // Alternates between kinds 1 and 2, so consecutive requests ask for different trees while
        // the reporter runs.
        params.kind = 1 + i % 2;
        client.sendRequest(41, i, params.encode());
        client.readHeader();
        readView(client);
        // Only the first reply carries method and class descriptions, skipped below. In later
        // replies both lists are empty, which leaves their two end bytes.
        client.readBytes(i == 0 ? 0 : 2);
        if (i == 0) {
            while (client.readU1() == 1) {
                client.readBytes(8);
                client.readString();
                client.readString();
            }
            while (client.readU1() == 1) {
                client.readID();
                client.readString();
                client.readU1();
            }
        }
        client.sendRequest(42, i, params.encode().u1(1));
        client.readHeader();
        readHotspotTree(client);
        // Request 41 of the first round already brought the descriptions, so even the first
        // hot-spot reply has just the two end bytes.
        client.readBytes(2);
        client.sendRequest(10, i, GuiRequest().u4(0).u2(1).id(idOf(fixture.work)).u2(0));
        client.readHeader();
        readView(client);
    }
    // Must precede the join, since the reporter loops until it sees the flag.
    done.store(true);
    reporter.join();
    client.sendRequest(23, 0);
    client.readHeader();
    EXPECT_FALSE(client.failed());
}

// A CPU section: no-data flag (version 3 and later), thread managers, history, current
// entries, object monitors, raw monitors.
TEST_F(CpuPartTest, SnapshotSectionOfOlderAndOfDamagedData) {
    // Three zero counts for threads, history and current entries, then the end bytes of the two
    // monitor lists. The no-data flag is left out so that each case can put its own in front.
    Bytes empty = Bytes().u4(0).u4(0).u4(0).u1(0).u1(0);
    struct Case {
        const char* name;
        std::string bytes;
        int version;
        bool error;
        bool noData;
        int threads;
    } cases[] = {
        {"version 2 has no no-data flag", empty.get(), 2, false, false, 0},
        {"version 3 has it", Bytes().u1(1).raw(empty.get()).get(), 3, false, true, 0},
        {"a thread count beyond any recording", Bytes().u1(0).u4(0x7FFFFFFF).get(), 8, true, false, 0},
        {"a negative count reads nothing", Bytes().u1(0).u4(0xFFFFFFFF).u4(0).u4(0).u1(0).u1(0).get(), 8, false,
         false, 0},
        {"a truncated thread record", Bytes().u1(0).u4(3).id(reinterpret_cast<void*>(0x100)).str("t").get(), 8, true,
         false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case keeps the thread count and the no-data flag of one from
        // reaching the next.
        ViewsSession loaded;
        ByteArrayDataReader reader(c.bytes.data(), static_cast<int>(c.bytes.size()));
        reader.enableIDUpdate(true);
        loaded.getCpuProfilingSession()->read(&reader, c.version);
        EXPECT_EQ(c.error, reader.getError());
        EXPECT_EQ(c.noData, loaded.getCpuProfilingSession()->hasNoData());
        EXPECT_EQ(c.threads, loaded.getCpuProfilingSession()->getThreadManagers()->size());
    }
}

// A snapshot holds each monitor once. A second record of one monitor is never freed and
// replaced quietly: the stream fails, the first record stays, nothing is leaked, and the
// dropped record's class slot no longer waits for the identifier fix-up.
TEST_F(CpuPartTest, ASecondRecordOfOneMonitorFailsTheSection) {
    MemoryWriter monitors;
    // Both records have the identifier 0x5000 but differ in display number and class, which shows
    // later which one was kept.
    for (int displayId : {1, 2}) {
        monitors.writeByte(1);
        MonitorManager monitor(false, reinterpret_cast<void*>(0x5000));
        monitor.setDisplayId(displayId);
        // The address is a made-up number that serves only as an identifier in the written record;
        // no object lies behind it.
        monitor.setClassData(reinterpret_cast<ClassData*>(0x6100 + displayId));
        monitor.write(&monitors);
    }
    monitors.writeByte(0);
    // The same layout as an empty section with its flag, except that the object monitor list holds
    // the two records and its own end byte.
    std::string bytes = Bytes().u1(0).u4(0).u4(0).u4(0).raw(monitors.bytes()).u1(0).get();
    ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
    reader.enableIDUpdate(true);
    cpu()->read(&reader, 8);
    EXPECT_TRUE(reader.getError());
    EXPECT_EQ(1, reader.pendingIDMark()) << "only the kept record's class slot waits";
    EXPECT_EQ(1, cpu()->getObjectMonitors()->size());
    MonitorManager* kept = cpu()->getObjectMonitors()->get(reinterpret_cast<void*>(0x5000));
    EXPECT_EQ(1, kept->getDisplayId());
    // Resolves the class slot still waiting. It has to run after the pending count is checked
    // above.
    reader.updateIDs();
    EXPECT_EQ(nullptr, kept->getClassData()) << "no class claimed its identifier";
}

}  // namespace
