// A scripted run of a known call structure on three threads, read back through the CPU
// views over a real connection: every tree, count, time and monitor record below is
// worked out from the script by hand.
//
// Calibration 4 us (half: 2). Times in microseconds.
//
// main (M):                                 worker (W):
//   1000 enter main                           1000 enter run
//   1100 enter fib @10                        1050 contends for lock L (held by M)
//   1150 enter fib @20 (recursion)            1350 gets L: 300 blocked, 298 recorded
//   1170 exit fib                             1400 enter sync @12
//   1200 exit fib       <- current monitors   1500 waits on queue Q
//   1290 line hint 30                         2000 notified: 500 waited, 498 recorded
//   1300 enter work (hint: @30)               2100 exit sync
//   1320 enter lib.Util.call @31 (filtered)   2200 exit run
//   1330 enter callback (under a filtered     3000 ends
//        caller the hint is not used: @65535)
//   1340 exit callback (its catch-all)      _VELKOR_comm (V): ignored, hooks do nothing.
//   1360 exit work (work's catch-all: the exception passed through call, which is closed first)
//   1400 enter Object.wait @40 (a filter hook: waits from now)
//   2400 exit Object.wait: 1000 waited, 998 recorded
//   2500 exit main
//
// Each interval is the time since the thread's last hook less 4 and less the time blocked
// or waited in it, never below 0:
//   M: main 96 + 96 + 36 + 96 = 324 own; fib@10 46 + 26, fib@20 16; work 16 + 0; call 6 + 16;
//      callback 6; wait 0.   W: run 96 + 96; sync 196.

#include "LiveCpuFixture.h"

#include "../views/ServedViews.h"
#include "DumpBuffer.h"
#include "DumpRecordWriter.h"
#include "live/LiveMonitorManager.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A view record with every child list in one order, so that trees compare whatever
// order the merge left the children in.
std::string canonical(ParsedView view) {
    std::function<void(ParsedView&)> sortChildren = [&](ParsedView& node) {
        for (ParsedView& child : node.children) {
            sortChildren(child);
        }
        std::sort(node.children.begin(), node.children.end(),
                  [](const ParsedView& a, const ParsedView& b) { return ::render(a) < ::render(b); });
    };
    sortChildren(view);
    return ::render(view);
}

class LiveCpuRunTest : public LiveCpuFixture {
protected:
    void SetUp() override {
        LiveCpuFixture::SetUp();
        // Every record first, so that the first reply with descriptions lists them in
        // this order.
        mainMethod = method("app.Main.main");
        fib = method("app.Main.fib");
        work = method("app.Main.work");
        call = method("lib.Util.call");
        callback = method("app.Main.callback");
        wait = method("java.lang.Object.wait", "(J)V");
        run = method("app.Worker.run");
        sync = method("app.Worker.sync");
        lock = classOf("app.Lock");
        queue = classOf("app.Queue");
        _session.setAllocatedClass(static_cast<jobjectID>(lockId), lock);
        _session.setAllocatedClass(static_cast<jobjectID>(queueId), queue);
    }

    void send(int32_t code, const GuiRequest& parameters = GuiRequest()) {
        client.request(code, ++_requestId, parameters);
    }

    void expectPayload(const std::string& expected) {
        std::vector<uint8_t> bytes = client.readBytes(expected.size());
        EXPECT_EQ(fixture::hex(expected), fixture::hex(std::string(bytes.begin(), bytes.end())));
    }

    // Every description of the script's records, in the order they were made.
    std::string allDescriptions() {
        fixture::Bytes b;
        for (MethodDesc* m : {mainMethod, fib, work, call, callback, wait, run, sync}) {
            b.u1(1).id(m).id(m->getClassData()).str(m->getMethodName()).str(m->getMethodSignature());
        }
        b.u1(0);
        for (const char* name : {"app.Main", "lib.Util", "java.lang.Object", "app.Worker", "app.Lock", "app.Queue"}) {
            b.u1(1).id(classOf(name)).str(name).u1(0);
        }
        return b.u1(0).get();
    }

    static std::string noDescriptions() { return std::string("\0\0", 2); }

    static std::string times(uint32_t blockingCount, int64_t blocking, uint32_t waitingCount, int64_t waiting) {
        return fixture::Bytes().u4(blockingCount).jlong(blocking).u4(waitingCount).jlong(waiting).u4(0).jlong(0);
    }

    MethodDesc* mainMethod;
    MethodDesc* fib;
    MethodDesc* work;
    MethodDesc* call;
    MethodDesc* callback;
    MethodDesc* wait;
    MethodDesc* run;
    MethodDesc* sync;
    ClassData* lock;
    ClassData* queue;
    void* const lockId = reinterpret_cast<void*>(0x6100);
    void* const queueId = reinterpret_cast<void*>(0x6200);
    GuiClient client;
    int32_t _requestId = 500;
};

TEST_F(LiveCpuRunTest, TheViewsShowTheRecordedRunAsWorkedOutByHand) {
    TestClock::set(100);
    JNIEnv* m = startThread("main", "main", "system");
    TestClock::set(200);
    JNIEnv* w = startThread("worker", "main", "system");
    TestClock::set(300);
    JNIEnv* v = startThread("_VELKOR_comm", "main", "system");
    // The managers stay after their threads end; their environments do not find them then.
    LiveThreadManager* mainManager = manager(m);
    LiveThreadManager* workerManager = manager(w);
    const int calibration = LiveCpuProfilingSession::CALIBRATION_METHOD_ID;
    TestClock::set(500);
    _cpu->agentMethodEntry(m, calibration, 0, false);
    TestClock::set(504);
    _cpu->agentMethodExit(m, calibration, false);
    ASSERT_EQ(4, _cpu->getCalibration());

    Server server(&_session);
    ASSERT_TRUE(client.connect(server.port()));

    enter(600, v, run, 0);
    enter(1000, m, mainMethod, 0);
    enter(1000, w, run, 0);
    monitorEvent(1050, JVMPI_EVENT_MONITOR_CONTENDED_ENTER, w, lockId);
    enter(1100, m, fib, 10);
    enter(1150, m, fib, 20);
    exit(1170, m, fib);
    exit(1200, m, fib);

    // Current monitors: W blocked on L since 1050, held by M.
    auto env = [](JNIEnv* e) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e)); };
    DumpBuffer dump;
    DumpRecordWriter(dump).writeJavaMonitor(0x6100, env(m), 1, {env(w)}, {});
    _jvmpi.setMonitorDump(ScriptedJvmpi::bytesOf(dump));
    int lockDisplay = _cpu->getMonitorManager(false, lockId)->getDisplayId();
    send(36);
    expectPayload(fixture::Bytes()
                      .u4(1)
                      .u1(1).jlong(1050).u1(0).u4(lockDisplay).id(lock).u4(148).id(workerManager).id(mainManager)
                      .u1(1).id(run).u1(1).id(nullptr).u1(0)
                      .u1(1).id(mainMethod).u1(1).id(nullptr).u1(0)
                      .get() +
                  allDescriptions());

    TestClock::set(1290);
    _cpu->agentLineNumberHint(m, 30);
    enter(1300, m, work, 0xFFFF);
    enter(1320, m, call, 31, true);
    enter(1330, m, callback, 0xFFFF);
    exit(1340, m, callback);
    monitorEvent(1350, JVMPI_EVENT_MONITOR_CONTENDED_ENTERED, w, lockId);
    exit(1360, m, work);
    enter(1400, m, wait, 40, true);
    enter(1400, w, sync, 12);
    monitorEvent(1500, JVMPI_EVENT_MONITOR_WAIT, w, queueId);
    monitorEvent(2000, JVMPI_EVENT_MONITOR_WAITED, w, queueId);
    exit(2100, w, sync);
    exit(2200, w, run);
    exit(2400, m, wait, true);
    exit(2500, m, mainMethod);
    exit(2600, v, run);
    TestClock::set(3000);
    endThread(w);

    EXPECT_EQ("root@0 456/0{main@0 456/1{fib@10 88/1{fib@20 16/1}, wait@40 0/1 [w998/1 b0/0 n0/0], "
              "work@30 44/1{call@31 28/1{callback@65535 6/1}}}}",
              render(mainManager->getCallStackTree()));
    EXPECT_EQ("root@0 388/0{run@0 388/1 [w0/0 b298/1 n0/0]{sync@12 196/1 [w498/1 b0/0 n0/0]}}", render(workerManager->getCallStackTree()));
    EXPECT_EQ("root@0 0/0", treeOf(v));

    // The invocation tree of all threads: nodes of value 0 (the wait, the summary of
    // filtered first-level calls) are below the threshold 0 and not sent.
    CpuParams all;
    send(41, all.encode());
    View expected = node(nullptr, 0, 844, 0,
                         {node(mainMethod, 0, 456, 1,
                               {node(fib, 10, 88, 1, {node(fib, 20, 16, 1)}),
                                node(work, 30, 44, 1, {node(call, 31, 28, 1, {node(callback, 65535, 6, 1)})})}),
                          node(run, 0, 388, 1, {node(sync, 12, 196, 1)})});
    EXPECT_EQ(canonical(parsed(expected)), canonical(readView(client)));
    expectPayload(noDescriptions());

    // Thread descriptions: the ignored thread is not listed; W has ended at 3000.
    send(11);
    expectPayload(fixture::Bytes()
                      .u1(1).id(mainManager).str("main").str("main").str("system").jlong(100).jlong(-1).jlong(-1).u4(0)
                      .u1(1).id(workerManager).str("worker").str("main").str("system").jlong(200).jlong(3000).jlong(-1)
                      .u4(0)
                      .u1(0)
                      .get());

    // Monitor history: the contention and the wait, each with its thread's stack then.
    int queueDisplay = _cpu->getMonitorManager(false, queueId)->getDisplayId();
    send(35);
    expectPayload(fixture::Bytes()
                      .u4(2)
                      .u1(1).jlong(1050).u1(0).u4(lockDisplay).id(lock).u4(300).id(workerManager).id(nullptr)
                      .u1(1).id(run).u1(1).id(nullptr).u1(0)
                      .u1(0)
                      .u1(2).jlong(1500).u1(0).u4(queueDisplay).id(queue).u4(500).id(workerManager).id(nullptr)
                      .u1(1).id(sync).u1(1).id(run).u1(1).id(nullptr).u1(0)
                      .u1(0)
                      .get() +
                  noDescriptions());

    // Monitor statistics by thread (list order, the ignored one left out), then by monitor
    // (the object monitors' map order: 0x6200 lies in a higher bucket than 0x6100).
    send(37, GuiRequest().u4(2));
    expectPayload(fixture::Bytes()
                      .u1(1).str("main [main]").raw(times(0, 0, 1, 998))
                      .u1(1).str("worker [main]").raw(times(1, 298, 1, 498))
                      .u1(0).u1(0)
                      .get());
    send(37, GuiRequest().u4(1));
    expectPayload(fixture::Bytes()
                      .u1(1).str("app.Queue (id: " + std::to_string(queueDisplay) + ")").raw(times(0, 0, 1, 500))
                      .u1(1).str("app.Lock (id: " + std::to_string(lockDisplay) + ")").raw(times(1, 300, 0, 0))
                      .u1(0).u1(0)
                      .get());

    // History entries go out once.
    send(35);
    expectPayload(fixture::Bytes().u4(0).get() + noDescriptions());
    client.sendRequest(23, 0);
    client.readHeader();
    client.close();
}

}  // namespace
