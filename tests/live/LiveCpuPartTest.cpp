// The live CPU part: finding a thread's manager (the default manager before "main",
// ignored threads, ended threads, unknown ones), the calibration, the VM's method events
// with subclass methods, monitor managers and the monitor history, the monitor dump, the
// switches of recording and freezing, and launcher mode.

#include "LiveCpuFixture.h"

#include "DumpBuffer.h"
#include "DumpRecordWriter.h"
#include "SessionFixture.h"
#include "containers/ArrayList.h"
#include "live/EntryPoints.h"
#include "live/LiveMonitorManager.h"
#include "live/LiveSamplerSession.h"
#include "streams/ByteArrayDataReader.h"
#include "threads/MonitorEntry.h"
#include "threads/ThreadDesc.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using LiveCpuPartTest = LiveCpuFixture;

// Makes a pointer-shaped id out of a number. The tests use such ids only as keys and for
// comparison; nothing here reads memory through them.
void* idOf(uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

// Turns each entry into its kind and duration, in the order of the list, so an expected vector
// also pins the order in which entries were kept. Any type other than TYPE_WAITING reads as
// "blocking".
std::vector<std::string> describe(ArrayList<MonitorEntry*>* entries) {
    std::vector<std::string> texts;
    for (int i = 0; i < entries->size(); i++) {
        MonitorEntry* entry = entries->get(i);
        texts.push_back(std::string(entry->getType() == MonitorEntry::TYPE_WAITING ? "waiting " : "blocking ") +
                        std::to_string(entry->getDuration()));
    }
    return texts;
}

// Hooks that arrive before any thread has started go to a single default manager. The thread named
// "main" then takes over that manager with what it has already recorded, while a thread of another
// name gets its own, even if it starts first.
TEST_F(LiveCpuPartTest, TheDefaultManagerRecordsUntilMainStartsAndThenIsMains) {
    MethodDesc* a = method("app.Main.a");
    MethodDesc* b = method("app.Main.b");
    JNIEnv* early = reinterpret_cast<JNIEnv*>(0x9900);  // no start event yet
    enter(1000, early, a, 0);
    exit(1100, early, a);
    LiveThreadManager* fallback = _cpu->getDefaultManager();
    EXPECT_EQ("root@0 100/0{a@0 100/1}", render(fallback->getCallStackTree()));
    EXPECT_EQ(0, _cpu->getThreadManagers()->size());  // not shown before a thread has it

    // The worker starts before main on purpose: it must not be given the default manager, and it
    // takes index 0 of the list, which is why main's manager is expected at index 1.
    JNIEnv* worker = startThread("worker");
    EXPECT_NE(fallback, manager(worker));
    JNIEnv* mainThread = startThread("main");
    EXPECT_EQ(fallback, manager(mainThread));
    EXPECT_EQ(mainThread, fallback->getEnvId());
    ASSERT_EQ(2, _cpu->getThreadManagers()->size());
    EXPECT_EQ(fallback, _cpu->getThreadManagers()->get(1));

    // The clock of this manager stood at 1100, so 1100 to 1200 counts for the root itself and 1200
    // to 1300 for b. With a's 100 from before, the root's total is 100 + 100 + 100 = 300.
    enter(1200, mainThread, b, 0);
    exit(1300, mainThread, b);
    // A thread that never started is not main's: its hooks are dropped from now on.
    enter(1400, early, a, 0);
    exit(1500, early, a);
    // main's first interval follows the early thread's last hook, at the root.
    EXPECT_EQ("root@0 300/0{a@0 100/1, b@0 100/1}", render(fallback->getCallStackTree()));
    // Once main has the default manager there is no fallback left, so an environment without a
    // start event finds nothing.
    EXPECT_EQ(nullptr, _cpu->getThreadManager(early, true));
}

// An ignored thread still gets a manager and a description, but hooks and monitor events leave its
// tree and its totals empty. The same script runs for every row, so only the name and group decide
// the result.
TEST_F(LiveCpuPartTest, AgentAndSystemThreadsAreDescribedAndNeverRecorded) {
    struct Case {
        const char* name;
        const char* group;
        bool ignored;
    };
    // The rows sit on both sides of each naming rule. The agent's prefix matches in any case, and
    // "_velko" is one letter short of it. The AWT names must match whole, so "AWT-Windows-2" is
    // recorded. The group must match whole too, so "Finalizer" in "systems" is an ordinary thread.
    const Case cases[] = {
        {"_velkor_native_comm", "main", true},
        {"_VELKOR_Sampler", "main", true},
        {"_Velkor", "main", true},
        {"_velko", "main", false},
        {"AWT-Motif", "main", true},
        {"AWT-Windows", "main", true},
        {"AWT-Windows-2", "main", false},
        {"Finalizer", "system", true},
        {"Finalizer", "systems", false},
    };
    MethodDesc* a = method("app.Main.a");
    void* monitor = idOf(0x5300);
    for (const Case& c : cases) {
        // Each pass starts a new thread with its own environment and tree, so the clock can go
        // back to 1000 and the method and monitor can be shared without one row affecting the
        // next.
        JNIEnv* env = startThread(c.name, c.group);
        LiveThreadManager* thread = manager(env);
        EXPECT_EQ(c.ignored, thread->getIgnored()) << c.name << " [" << c.group << "]";
        ASSERT_NE(nullptr, thread->getThreadDesc());
        EXPECT_STREQ(c.name, thread->getThreadDesc()->getThreadName());
        enter(1000, env, a, 0);
        monitorEvent(1100, JVMPI_EVENT_MONITOR_CONTENDED_ENTER, env, monitor);
        monitorEvent(1300, JVMPI_EVENT_MONITOR_CONTENDED_ENTERED, env, monitor);
        exit(1400, env, a);
        // The method runs from 1000 to 1400 and is blocked from 1100 to 1300. The 200 blocked is
        // taken out of the node's own value and shown as blocking time instead: 400 - 200 = 200.
        EXPECT_EQ(c.ignored ? "root@0 0/0" : "root@0 200/0{a@0 200/1 [w0/0 b200/1 n0/0]}", treeOf(env)) << c.name;
        EXPECT_EQ(c.ignored ? "w0/0 b0/0 n0/0" : "w0/0 b200/1 n0/0", totals(thread->getMonitorTimeValues())) << c.name;
    }
}

// An entry and an exit with the calibration id on one thread measure the cost of the hooks. The
// part keeps the smallest result and subtracts it from recorded times.
TEST_F(LiveCpuPartTest, TheCalibrationIsTheShortestMeasurementOfItsOwnThread) {
    JNIEnv* mainThread = startThread("main");
    JNIEnv* worker = startThread("worker");
    MethodDesc* a = method("app.Main.a");
    // This open frame is what the stray exit in the last row closes. It runs from 900 to 4001,
    // which is 3101, and less the calibration of 6 that leaves the 3095 expected below.
    enter(900, worker, a, 0);
    struct Measurement {
        JNIEnv* entering;
        jlong enteredAt;
        JNIEnv* exiting;
        jlong exitedAt;
        jlong calibration;  // afterwards
    };
    const int id = LiveCpuProfilingSession::CALIBRATION_METHOD_ID;
    // The rows run in order and build on each other: the expected value is the minimum so far. The
    // last row would give 1 if the entering thread were not checked, but the worker's exit must
    // leave the 6 alone and main's measurement open.
    const Measurement measurements[] = {
        {mainThread, 1000, mainThread, 1010, 10},
        {mainThread, 2000, mainThread, 2020, 10},  // longer: unchanged
        {mainThread, 3000, mainThread, 3006, 6},
        {mainThread, 4000, worker, 4001, 6},      // another thread's exit is an ordinary one
    };
    for (const Measurement& m : measurements) {
        // The clock is set before each hook because the hook takes its time from it.
        TestClock::set(m.enteredAt);
        _cpu->agentMethodEntry(m.entering, id, 0, false);
        TestClock::set(m.exitedAt);
        _cpu->agentMethodExit(m.exiting, id, false);
        EXPECT_EQ(m.calibration, _cpu->getCalibration()) << "measured at " << m.enteredAt;
    }
    // As an exit of a method not on the stack, it closed the worker's top frame, less the
    // calibration of the time.
    EXPECT_EQ("root@0 3095/0{a@0 3095/1}", treeOf(worker));
    EXPECT_EQ("root", currentOf(worker));
    // The measurement main opened at 4000 is still pending, so this exit gives 4003 - 4000 = 3,
    // which beats 6.
    TestClock::set(4003);
    _cpu->agentMethodExit(mainThread, id, false);  // still open for main: closes it
    EXPECT_EQ(3, _cpu->getCalibration());
}

// With this setting on, an inherited method called on an object of a subclass is recorded under a
// copy of its record that belongs to the subclass. The class comes from the receiver, which only
// the METHOD_ENTRY2 event carries.
TEST_F(LiveCpuPartTest, SubclassMethodsAreRecordedAsTheReceiversClassSeesThem) {
    // The setting has to be stored before configure, which builds new parts. The thread and the
    // records must come after it, because configure also drops the records made so far.
    _session.getSettings().showSubclassMethods.store(1);
    configure(SessionConfig::INSTRUMENTATION_FULL, SessionConfig::TIME_ELAPSED, true);
    JNIEnv* env = startThread("main");
    MethodDesc* run = method("app.Base.run");
    ClassData* subA = classOf("app.SubA");
    ClassData* subB = classOf("app.SubB");
    _session.setAllocatedClass(reinterpret_cast<jobjectID>(0x61), subA);
    _session.setAllocatedClass(reinterpret_cast<jobjectID>(0x62), subB);
    // 0x61 comes twice to show that the second call reuses SubA's copy, and 0x63 was given no
    // class, so looking it up yields null.
    for (uintptr_t receiver : {0x61, 0x62, 0x61, 0x63}) {
        JVMPI_Event entry = JvmpiEventTable::newEvent(JVMPI_EVENT_METHOD_ENTRY2, env);
        entry.u.method_entry2.method_id = vmIdOf(run);
        entry.u.method_entry2.obj_id = reinterpret_cast<jobjectID>(receiver);
        _cpu->handleMethodEntry2(&entry);
        // The exit event names only the declared method and no object, yet it has to close the
        // frame that was opened under the subclass copy. The check for the root after each pass
        // proves that it does.
        JVMPI_Event exitEvent = JvmpiEventTable::newEvent(JVMPI_EVENT_METHOD_EXIT, env);
        exitEvent.u.method.method_id = vmIdOf(run);
        _cpu->handleMethodExit(&exitEvent);
        EXPECT_EQ("root", currentOf(env)) << "receiver " << receiver;
    }
    // The usual text of a tree shows only method names, and all three nodes would read "run". The
    // class name is therefore read from each node's own record.
    std::vector<std::string> children;
    for (CallStackTree* child = manager(env)->getCallStackTree()->getFirstChild(); child != nullptr;
         child = child->getNextSibling()) {
        children.push_back(std::string(child->getMethodDesc()->getClassData()->getClassName(false)) + "." +
                           child->getMethodDesc()->getMethodName() + " x" + std::to_string(child->getSecondValue()));
    }
    std::sort(children.begin(), children.end());
    // An object the allocation part does not know keeps the declaring class's record.
    EXPECT_EQ((std::vector<std::string>{"app.Base.run x1", "app.SubA.run x2", "app.SubB.run x1"}), children);
    // One copy each for SubA and SubB. The repeated receiver and the unknown one add none.
    EXPECT_EQ(2, run->getNumSubclassCopies());
}

// An entry with an unknown method id must not push a frame, or the exit after it would meet the
// wrong top of the stack. An unknown exit must not pop one.
TEST_F(LiveCpuPartTest, MethodEventsOfUnknownMethodsAreDropped) {
    configure(SessionConfig::INSTRUMENTATION_FULL, SessionConfig::TIME_ELAPSED, true);
    JNIEnv* env = startThread("main");
    MethodDesc* known = method("app.Main.a");
    // The unknown entry falls at 1100, between a's entry at 1000 and its exit at 1200. Since it is
    // dropped, a's interval is not split and its value is the full 200.
    jmethodID ids[] = {vmIdOf(known), reinterpret_cast<jmethodID>(0x4242), vmIdOf(known)};
    jint types[] = {JVMPI_EVENT_METHOD_ENTRY, JVMPI_EVENT_METHOD_ENTRY, JVMPI_EVENT_METHOD_EXIT};
    for (int i = 0; i < 3; i++) {
        JVMPI_Event event = JvmpiEventTable::newEvent(types[i], env);
        event.u.method.method_id = ids[i];
        TestClock::set(1000 + 100 * i);
        if (types[i] == JVMPI_EVENT_METHOD_ENTRY) {
            _cpu->handleMethodEntry(&event);
        } else {
            _cpu->handleMethodExit(&event);
        }
    }
    JVMPI_Event unknownExit = JvmpiEventTable::newEvent(JVMPI_EVENT_METHOD_EXIT, env);
    unknownExit.u.method.method_id = reinterpret_cast<jmethodID>(0x4343);
    _cpu->handleMethodExit(&unknownExit);
    EXPECT_EQ("root@0 200/0{a@0 200/1}", treeOf(env));
}

// Ending a thread cuts the link from its environment to its manager but keeps the manager, so
// recorded data can still be shown after the thread is gone.
TEST_F(LiveCpuPartTest, AnEndedThreadIsDeadAndForgottenByItsEnvironment) {
    JNIEnv* mainThread = startThread("main");
    JNIEnv* worker = startThread("worker");
    // The manager is fetched while the thread is alive, because the lookup by environment returns
    // null once it has ended.
    LiveThreadManager* thread = manager(worker);
    EXPECT_EQ(2, _cpu->getNumThreadsAlive());
    TestClock::set(7000);
    endThread(worker);
    EXPECT_EQ(1, _cpu->getNumThreadsAlive());
    EXPECT_TRUE(thread->getIsDead());
    EXPECT_EQ(LiveThreadManager::ENDED_ENV_ID, thread->getEnvId());
    EXPECT_EQ(7000, thread->getThreadDesc()->getThreadEndTime());
    // The manager is no longer in the VM's thread-local storage, so a later thread with the same
    // environment address cannot pick up the dead one.
    EXPECT_EQ(nullptr, _jvmpi.getInterface()->GetThreadLocalStorage(worker));
    EXPECT_EQ(nullptr, _cpu->getThreadManager(worker, true));
    EXPECT_EQ(2, _cpu->getThreadManagers()->size());  // kept for the session's life

    // The end of a thread without a manager leaves main's alone.
    JVMPI_Event stray = JvmpiEventTable::newEvent(JVMPI_EVENT_THREAD_END, reinterpret_cast<JNIEnv*>(0x9901));
    _cpu->handleThreadEnd(&stray);
    EXPECT_FALSE(manager(mainThread)->getIsDead());
    // Recording on main still works after the stray event: the hook pushes a frame as before.
    enter(8000, mainThread, method("app.Main.a"), 0);
    EXPECT_EQ("a", currentOf(mainThread));
}

// The history takes an entry when its duration is at least the threshold of its kind. The
// monitor's own totals have no such limit.
TEST_F(LiveCpuPartTest, TheHistoryKeepsTheEntriesThatReachTheThresholds) {
    JNIEnv* env = startThread("main");
    ClassData* lock = classOf("app.Lock");
    void* monitor = idOf(0x5400);
    // The monitor needs a known class here, since a wait on an object of unknown class is not kept
    // in the history.
    _session.setAllocatedClass(static_cast<jobjectID>(monitor), lock);
    struct Event {
        jint begin;
        jint end;
        jlong duration;
    };
    // The fixture sets both thresholds to 100, so 99 falls just short and 100 is just enough.
    const Event events[] = {
        {JVMPI_EVENT_MONITOR_CONTENDED_ENTER, JVMPI_EVENT_MONITOR_CONTENDED_ENTERED, 99},
        {JVMPI_EVENT_MONITOR_CONTENDED_ENTER, JVMPI_EVENT_MONITOR_CONTENDED_ENTERED, 100},
        {JVMPI_EVENT_MONITOR_CONTENDED_ENTER, JVMPI_EVENT_MONITOR_CONTENDED_ENTERED, 150},
        {JVMPI_EVENT_MONITOR_WAIT, JVMPI_EVENT_MONITOR_WAITED, 99},
        {JVMPI_EVENT_MONITOR_WAIT, JVMPI_EVENT_MONITOR_WAITED, 200},
        {JVMPI_EVENT_MONITOR_WAIT, JVMPI_EVENT_MONITOR_WAITED, 500},
    };
    jlong at = 1000;
    // Each event begins 1000 after the one before and the longest lasts 500, so no two overlap.
    for (const Event& event : events) {
        monitorEvent(at, event.begin, env, monitor);
        monitorEvent(at + event.duration, event.end, env, monitor);
        at += 1000;
    }
    EXPECT_EQ((std::vector<std::string>{"blocking 100", "blocking 150", "waiting 200", "waiting 500"}),
              describe(_cpu->getMonitorHistory()));
    MonitorTimeValues* times = _cpu->getMonitorManager(false, monitor)->getMonitorTimeValues();
    // Waiting is 99 + 200 + 500 = 799 and blocking is 99 + 100 + 150 = 349, the entries under the
    // threshold included.
    EXPECT_EQ("w799/3 b349/3 n0/0", totals(times));  // the monitor's times count every event

    // Raising the thresholds also prunes what is already in the history, once
    // updateMonitorThresholds runs. "blocking 100" and "waiting 200" go, while "blocking 150"
    // stays because it equals its limit.
    _session.getSettings().monitorBlockedThreshold.store(150);
    _session.getSettings().monitorWaitingThreshold.store(300);
    _cpu->updateMonitorThresholds();
    EXPECT_EQ((std::vector<std::string>{"blocking 150", "waiting 500"}), describe(_cpu->getMonitorHistory()));
}

// The wait lasts 1000, far over the threshold, so only the missing class keeps it out of the
// history. A raw monitor has no class to look up and is kept all the same.
TEST_F(LiveCpuPartTest, AWaitOnAnObjectOfUnknownClassLeavesNoHistory) {
    JNIEnv* env = startThread("main");
    void* raw = idOf(0x5500);
    void* object = idOf(0x5600);
    monitorEvent(1000, JVMPI_EVENT_MONITOR_WAIT, env, object);
    monitorEvent(2000, JVMPI_EVENT_MONITOR_WAITED, env, object);
    monitorEvent(3000, JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER, env, raw);
    monitorEvent(4000, JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED, env, raw);
    EXPECT_EQ((std::vector<std::string>{"blocking 1000"}), describe(_cpu->getMonitorHistory()));
    // The time still counts in the monitor's own totals, although the history has no entry for it.
    EXPECT_EQ("w1000/1 b0/0 n0/0", totals(_cpu->getMonitorManager(false, object)->getMonitorTimeValues()));
    EXPECT_EQ(1, _cpu->getRawMonitors()->size());
}

// Monitors of the agent are recognised in two ways: a raw monitor by its id, a Java monitor by the
// class of its object. Both still get managers, but these record no times.
TEST_F(LiveCpuPartTest, TheAgentsOwnMonitorsRecordNothing) {
    JNIEnv* env = startThread("main");
    const void* threadMonitor = nullptr;
    // The id of the agent's raw monitor is known only to the VM layer, so it is taken from the
    // logged call that created it.
    for (const ScriptedJvmpi::Call& call : _jvmpi.getCalls()) {
        if (call.name == "RawMonitorCreate" && call.text == "_velkor_thread") {
            threadMonitor = call.pointer;
        }
    }
    ASSERT_NE(nullptr, threadMonitor);
    void* agentObject = idOf(0x5700);
    _session.setAllocatedClass(static_cast<jobjectID>(agentObject), classOf("com.velkor.agent.Controller"));
    // Both events last 1000, well over the thresholds, so an empty history cannot be put down to
    // short durations.
    monitorEvent(1000, JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER, env, const_cast<void*>(threadMonitor));
    monitorEvent(2000, JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED, env, const_cast<void*>(threadMonitor));
    monitorEvent(3000, JVMPI_EVENT_MONITOR_WAIT, env, agentObject);
    monitorEvent(4000, JVMPI_EVENT_MONITOR_WAITED, env, agentObject);
    LiveMonitorManager* raw = _cpu->getMonitorManager(true, const_cast<void*>(threadMonitor));
    LiveMonitorManager* object = _cpu->getMonitorManager(false, agentObject);
    EXPECT_TRUE(raw->isMyMonitor());
    EXPECT_TRUE(object->isMyMonitor());
    EXPECT_TRUE(raw->getMonitorTimeValues()->isEmpty());
    EXPECT_TRUE(object->getMonitorTimeValues()->isEmpty());
    EXPECT_EQ(0, _cpu->getMonitorHistory()->size());
    // Being raw is not enough to count as the agent's: an id it did not create gives an ordinary
    // monitor.
    EXPECT_FALSE(_cpu->getMonitorManager(true, idOf(0x5800))->isMyMonitor());
}

// Objects can move in memory, and the address is the monitor's id. The move must change the key
// under which the manager is found without changing the manager or the number shown for it.
TEST_F(LiveCpuPartTest, AMovedMonitorObjectKeepsItsManagerAndDisplayId) {
    JNIEnv* env = startThread("main");
    LiveMonitorManager* before = _cpu->getMonitorManager(false, idOf(0x5900));
    int displayId = before->getDisplayId();
    // The first lookup creates the manager and the next one finds it again, so only one display id
    // is used up and it directly follows the earlier one.
    _cpu->getMonitorManager(false, idOf(0x5901));
    EXPECT_EQ(displayId + 1, _cpu->getMonitorManager(false, idOf(0x5901))->getDisplayId());
    JVMPI_Event move = JvmpiEventTable::newEvent(JVMPI_EVENT_OBJECT_MOVE, env);
    move.u.obj_move.obj_id = reinterpret_cast<jobjectID>(0x5900);
    move.u.obj_move.new_obj_id = reinterpret_cast<jobjectID>(0x5a00);
    _cpu->handleObjectMove(&move);
    EXPECT_EQ(before, _cpu->getMonitorManager(false, idOf(0x5a00)));
    EXPECT_EQ(idOf(0x5a00), before->getMonitorId());
    EXPECT_EQ(displayId, before->getDisplayId());
    EXPECT_NE(before, _cpu->getMonitorManager(false, idOf(0x5900)));  // the old id names a new monitor
    EXPECT_EQ(nullptr, _cpu->getMonitorManager(false, static_cast<void*>(nullptr)));
}

// The dump says who holds, blocks on and waits for each monitor, while start times come from
// events seen earlier. Of the four records only three entries result: the worker blocked by main,
// main waiting on 0x6200, and main waiting on the raw monitor.
TEST_F(LiveCpuPartTest, TheMonitorDumpRecordsWhoWaitsAndWhoHoldsAndSkipsWhatItCannotName) {
    JNIEnv* mainThread = startThread("main");
    JNIEnv* worker = startThread("worker");
    JNIEnv* agent = startThread("_velkor_comm");
    MethodDesc* a = method("app.Main.a");
    enter(1000, mainThread, a, 0);
    enter(1000, worker, method("app.Worker.run"), 0);
    ClassData* lock = classOf("app.Lock");
    _session.setAllocatedClass(reinterpret_cast<jobjectID>(0x6100), lock);
    // These two events supply the start times that the dump lacks. With the clock at 1500 later
    // on, the durations come to 1500 - 1200 = 300 and 1500 - 1300 = 200.
    monitorEvent(1200, JVMPI_EVENT_MONITOR_CONTENDED_ENTER, worker, idOf(0x6100));
    monitorEvent(1300, JVMPI_EVENT_MONITOR_WAIT, mainThread, idOf(0x6200));
    auto env = [](JNIEnv* e) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e)); };
    DumpBuffer buffer;
    DumpRecordWriter writer(buffer);
    // The worker blocks on 0x6100, held by main; an unknown thread and the agent's thread
    // wait too. Main waits on 0x6200, with an unknown thread.
    writer.writeJavaMonitor(0x6100, env(mainThread), 1, {env(worker), 0x9999, env(agent), 0}, {});
    // The worker is also listed as blocked here, but the owner is 0, so no entry is made for it.
    // Only main's wait on this monitor counts.
    writer.writeJavaMonitor(0x6200, 0, 0, {env(worker)}, {env(mainThread), 0x9998});
    // Held by a thread nobody knows: its blocked threads have no owner to show.
    writer.writeJavaMonitor(0x6300, 0x9997, 1, {env(worker)}, {});
    std::vector<char> records = ScriptedJvmpi::bytesOf(buffer);
    // A raw monitor record: type, name pointer, monitor, owner, entry count, the two lists.
    std::vector<char> raw(1, static_cast<char>(JVMPI_MONITOR_RAW));
    // Ids are copied as they lie in memory, JVMPI_DUMP_ID_SIZE bytes each, while the counts
    // written by u4 have their high byte first. The two must not be mixed up when this record is
    // extended.
    auto id = [&raw](uint64_t value) {
        const char* bytes = reinterpret_cast<const char*>(&value);
        raw.insert(raw.end(), bytes, bytes + JVMPI_DUMP_ID_SIZE);
    };
    auto u4 = [&raw](uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            raw.push_back(static_cast<char>(value >> shift));
        }
    };
    id(0x1234);
    id(0x6400);
    id(env(worker));
    // From here on: entry count 1, no thread blocked, one thread waiting, and then the id of that
    // thread.
    u4(1);
    u4(0);
    u4(1);
    id(env(mainThread));
    records.insert(records.end(), raw.begin(), raw.end());
    _jvmpi.setMonitorDump(records);

    TestClock::set(1500);
    fixture::MemoryWriter reply;
    // The request makes the scripted VM deliver the dump through the fixture's dispatch before the
    // call returns, so the entries can be read right after it.
    _cpu->handleCmdMonitorUsageCurrent(&reply, nullptr);
    ArrayList<MonitorEntry*>* current = _cpu->getCurrentMonitorEntries();
    ASSERT_EQ(3, current->size());
    MonitorEntry* blocked = current->get(0);
    EXPECT_EQ(MonitorEntry::TYPE_BLOCKING, blocked->getType());
    EXPECT_EQ(1200, blocked->getStartTime());
    EXPECT_EQ(300, blocked->getDuration());
    EXPECT_EQ(lock, blocked->getMonitorClass());
    EXPECT_EQ(manager(worker), blocked->getWaitingThread());
    // The entry points at the node where each thread stood, so the view can show the stack of the
    // blocked thread and of the holder.
    EXPECT_EQ(manager(worker)->getCurrentNode(), blocked->getWaitingNode());
    EXPECT_EQ(manager(mainThread), blocked->getOwningThread());
    EXPECT_EQ(manager(mainThread)->getCurrentNode(), blocked->getOwningNode());
    MonitorEntry* waiting = current->get(1);
    EXPECT_EQ(MonitorEntry::TYPE_WAITING, waiting->getType());
    EXPECT_EQ(1300, waiting->getStartTime());
    EXPECT_EQ(200, waiting->getDuration());
    EXPECT_EQ(manager(mainThread), waiting->getWaitingThread());
    EXPECT_EQ(nullptr, waiting->getOwningThread());
    MonitorEntry* rawWaiting = current->get(2);
    EXPECT_TRUE(rawWaiting->getRaw());
    // The dump and the events share one manager per raw monitor, so the entry shows the same
    // display id as the manager found by that id.
    EXPECT_EQ(_cpu->getMonitorManager(true, idOf(0x6400))->getDisplayId(), rawWaiting->getDisplayId());

    // A dump cut off inside a record keeps what came before it and reads nothing past the end.
    records.resize(records.size() - 3);
    // The last three bytes belong to the id of the thread waiting on the raw monitor. That record
    // is therefore incomplete, and only the two entries before it remain.
    _jvmpi.setMonitorDump(records);
    _cpu->handleCmdMonitorUsageCurrent(&reply, nullptr);
    EXPECT_EQ(2, _cpu->getCurrentMonitorEntries()->size());
}

// In sampling mode threads do not record through hooks, whatever the switch says. The switch acts
// on the sampler instead, and turning it on still marks the trees for clearing.
TEST_F(LiveCpuPartTest, SwitchingRecordingInSamplingModeSwitchesOnlyTheSamplersTimes) {
    configure(SessionConfig::INSTRUMENTATION_SAMPLING, SessionConfig::TIME_ELAPSED, true);
    _session.getSettings().samplingFrequency.store(5);
    _session.initSampler();
    LiveSamplerSession* sampler = _session.getLiveSamplerSession();
    ASSERT_NE(nullptr, sampler);
    JNIEnv* env = startThread("main");
    LiveThreadManager* thread = manager(env);
    // The fixture's configure has already switched CPU recording on, so this shows that the mode
    // keeps the thread from recording.
    EXPECT_FALSE(thread->isRecording());
    _cpu->setCpuRecord(true, true);
    EXPECT_TRUE(thread->getCleared());
    EXPECT_FALSE(thread->isRecording());
    EXPECT_TRUE(sampler->getRecordTimes());
    EXPECT_FALSE(_cpu->hasNoData());
    _cpu->setCpuRecord(false, true);
    EXPECT_FALSE(sampler->getRecordTimes());
    // The sampler replays the stacks in this mode: hooks of classes instrumented before
    // would push onto the same stack.
    thread->clearCallStackTree();
    enter(1000, env, method("app.Main.a"), 0);
    EXPECT_EQ("root", currentOf(env));
}

// The command carries a single byte, zero for off and anything else for on. Switching on also
// marks the trees for clearing; switching off leaves them as they are.
TEST_F(LiveCpuPartTest, TheRecordCommandSwitchesRecordingAndClears) {
    JNIEnv* env = startThread("main");
    struct Case {
        unsigned char byte;
        bool recording;
    };
    // 0x80 is a value that a signed char would hold as negative, and it must still count as on.
    const Case cases[] = {{0, false}, {1, true}, {0x80, true}, {0, false}};
    for (const Case& c : cases) {
        ByteArrayDataReader reader(reinterpret_cast<const char*>(&c.byte), 1);
        _cpu->handleCmdSetRecordCpu(&reader);
        EXPECT_EQ(c.recording, manager(env)->isRecording()) << int(c.byte);
        EXPECT_EQ(c.recording, manager(env)->getCleared()) << int(c.byte);
        // Takes back the clearing mark, so that the mark left by one case is not seen in the next,
        // such as the final off after 0x80.
        manager(env)->clearCallStackTree();
    }
    // Threads that start later take the switch too.
    EXPECT_FALSE(manager(startThread("later"))->isRecording());
}

// The selection comes from outside, so its pointers have to be compared with the part's own
// managers before any of them is used.
TEST_F(LiveCpuPartTest, AFrozenSelectionKeepsOnlyThreadsOfThePart) {
    JNIEnv* env = startThread("main");
    // This gives a 100 in main's own tree, so the zeros in the merged tree come from the way it is
    // merged and not from an empty recording.
    enter(1000, env, method("app.Main.a"), 0);
    exit(1100, env, method("app.Main.a"));
    ArrayList<ThreadManager*>* threads = new ArrayList<ThreadManager*>;
    threads->add(manager(env));
    // There is no object at this address. Following the pointer instead of only comparing it would
    // most likely crash the test.
    threads->add(reinterpret_cast<ThreadManager*>(0x7777));  // an id from the peer
    _cpu->setFreeze(true, threads);
    EXPECT_TRUE(_cpu->isFrozen());
    // Merged for the kind of the last request, none yet: the shape of main's tree alone.
    EXPECT_EQ("root@0 0/0{a@0 0/0, root@0 0/0}", render(_cpu->getMergedTree()));
    _cpu->setFreeze(false, new ArrayList<ThreadManager*>);
    EXPECT_FALSE(_cpu->isFrozen());
}

// Without the VM interface there is no thread-local storage to hold the managers. Each new
// environment then gets its own manager on its first hook, instead of sharing the default one.
TEST_F(LiveCpuPartTest, WithoutTheVmInterfaceThreadsAreFoundByTheirEnvironment) {
    g_jvmpiInterface.store(nullptr);
    JNIEnv* first = reinterpret_cast<JNIEnv*>(0x8100);
    JNIEnv* second = reinterpret_cast<JNIEnv*>(0x8200);
    MethodDesc* a = method("app.Main.a");
    // The two threads overlap on purpose. If they shared a manager, the second entry would nest
    // under the first and the trees would not show a clean 100 and 300.
    enter(1000, first, a, 0);
    enter(1000, second, a, 0);
    exit(1100, first, a);
    exit(1300, second, a);
    ASSERT_EQ(2, _cpu->getThreadManagers()->size());
    EXPECT_EQ("root@0 100/0{a@0 100/1}", treeOf(first));
    EXPECT_EQ("root@0 300/0{a@0 300/1}", treeOf(second));
    // A repeated lookup has to give the same manager and not make another for the same
    // environment.
    EXPECT_EQ(manager(first), _cpu->getThreadManager(first, false));
}

}  // namespace

namespace {

using LiveEntryPointsTest = LiveCpuFixture;

// The free functions find the CPU part through the global session that the fixture sets. One
// script runs entry, line hint, network call and exit, and the final tree shows that each of them
// arrived.
TEST_F(LiveEntryPointsTest, TheHookFunctionsReachTheSessionsCpuPart) {
    JNIEnv* env = startThread("main");
    MethodDesc* a = method("app.Main.a");
    MethodDesc* b = method("app.Main.b");
    TestClock::set(1000);
    agentMethodEntry(env, hookIdOf(a), 0, false);
    // The hint sets the line of the call about to be made from a. The entry of b passes 0xFFFF as
    // its line, and its node then shows the hinted 17.
    agentLineNumberHint(env, 17);
    TestClock::set(1100);
    agentMethodEntry(env, hookIdOf(b), 0xFFFF, false);
    // 1 opens the network call and 0 closes it. The 100 between them is taken out of b's value and
    // shown as network time, so b has 0 of its own and a keeps 1000 to 1100 and 1200 to 1300,
    // which is 200.
    agentNetIOMethod(env, 1);
    TestClock::set(1200);
    agentNetIOMethod(env, 0);
    agentMethodExit(env, hookIdOf(b), false);
    TestClock::set(1300);
    agentMethodExit(env, hookIdOf(a), false);
    EXPECT_EQ("root@0 200/0{a@0 200/1{b@17 0/1 [w0/0 b0/0 n100/1]}}", treeOf(env));
}

// Without a fixture: the child that ends holds nothing a leak check would report.
TEST(LiveEntryPoints, AHookIntoALibraryWithoutASessionEndsTheProcess) {
    // In this style the child process runs the test binary afresh up to the death test, instead of
    // going on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the sanitizers' own threads make fork unsafe
    // The hook ends the process only when there is no session. The fixture's TearDown resets the
    // global, so this holds even after other tests have run.
    ASSERT_EQ(nullptr, g_liveProfilingSession.load());
    // The child must exit normally with code 0, not die of a signal, and its error output must
    // match the text. That text is a regular expression, hence the escaped parentheses.
    EXPECT_EXIT(agentMethodEntry(nullptr, 2, 0, false), testing::ExitedWithCode(0),
                "Velkor> A different instance of the native library has been\n"
                "Velkor> loaded. Please check the appropriate environment\n"
                "Velkor> variable. \\(PATH, LD_LIBRARY_PATH, DYLD_LIBRARY_PATH\\)\n"
                "Velkor> Exiting.\n");
}

}  // namespace
