// The live class part's records of the VM's classes: the VM type read from the first
// class names, class and method records findable by the VM's ids (methods only where
// the instrumentation type asks for them), unloads and object moves, the telemetry's
// counts, the iteration that holds the class monitor to its end, methods asked of the VM,
// the records of Thread.sleep and Object.wait, and events for ids nobody reported.

#include "LiveClassFixture.h"

#include "HangBound.h"
#include "KernelThread.h"

#include "records/ClassData.h"
#include "records/MethodDesc.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>

using namespace liveclasstest;

namespace {

// The fixture's scripted VM logs the calls made on it, and the helpers here read that log. A test
// notes the log's size before a step and passes it as `from`, so that a helper sees only what that
// step caused.
class LiveClassTracking : public LiveClassFixture {
protected:
    // The calls on the VM made from `from` on, by name.
    std::vector<std::string> callNamesSince(size_t from) const {
        std::vector<ScriptedJvmpi::Call> calls = _jvmpi.getCalls();
        std::vector<std::string> names;
        // A `from` equal to the log's size gives an empty list, which means the step made no call
        // on the VM.
        for (size_t i = from; i < calls.size(); i++) {
            names.push_back(calls[i].name);
        }
        return names;
    }

    // Enter and exit calls on the class monitor from `from` on, as "enter" and "exit".
    std::vector<std::string> classMonitorSince(size_t from) const {
        const void* classMonitor = nullptr;
        std::vector<ScriptedJvmpi::Call> calls = _jvmpi.getCalls();
        // Monitor calls carry only a pointer, so the pointer is first looked up by the name the
        // monitor was created with. This search starts at the log's beginning, because the monitor
        // was created before the step that `from` marks.
        for (const ScriptedJvmpi::Call& call : calls) {
            if (call.name == "RawMonitorCreate" && call.text == "_velkor_class") {
                classMonitor = call.pointer;
            }
        }
        std::vector<std::string> seen;
        for (size_t i = from; i < calls.size(); i++) {
            // Enters and exits of other monitors are left out, so the result shows only the
            // nesting on the class monitor: "enter" alone means it is still held.
            if (calls[i].pointer != classMonitor) {
                continue;
            }
            if (calls[i].name == "RawMonitorEnter") {
                seen.push_back("enter");
            } else if (calls[i].name == "RawMonitorExit") {
                seen.push_back("exit");
            }
        }
        return seen;
    }

    // Runs the iteration until it returns null. That is required, not just convenient: the class
    // monitor taken by the first call is given back only at the end, so a loop left early would
    // keep other threads out of the class records.
    std::vector<std::string> iteratedNames() {
        std::vector<std::string> names;
        for (ClassData* c = _classPart->getFirstClassData(); c != nullptr; c = _classPart->getNextClassData()) {
            names.push_back(c->getClassName(false));
        }
        return names;
    }

    // The (JI)V overload of sleep comes first on purpose: a search by name alone would stop at
    // method 0x5001, while the record expected to be noted is the (J)V one, 0x5002.
    ScriptedClassLoad threadClass(uintptr_t id) {
        ScriptedClassLoad thread("java.lang.Thread", objectId(id));
        thread.method("sleep", "(JI)V", 0, 0, methodId(0x5001))
            .method("sleep", "(J)V", 0, 0, methodId(0x5002))
            .method("run", "()V", 0, 0, methodId(0x5003));
        return thread;
    }
};

TEST_F(LiveClassTracking, TheFirstNameWithASeparatorDecidesTheVmTypeOnce) {
    struct Case {
        std::vector<const char*> names;
        int vmType;
        const char* hookClass;  // null: none
    };
    // "Main" has no separator and leaves the type at 0, so the next name may still decide:
    // "java.lang.Object" then makes it 2. With slash names the type is 1 and there is no hook
    // class. The last case has a slash before a dot in one name and expects 1.
    const Case cases[] = {
        {{"java/net/SocketInputStream", "java.lang.Thread"}, 1, nullptr},
        {{"java.lang.Thread", "java/net/SocketInputStream"}, 2, "com/velkor/agent/Agent"},
        {{"Main", "Other"}, 0, nullptr},
        {{"Main", "java.lang.Object"}, 2, "com/velkor/agent/Agent"},
        {{"$Proxy", "pkg/Outer$Inner.x"}, 1, nullptr},
    };
    for (const Case& c : cases) {
        // The type is decided once per session, so each case needs a session and class part of its
        // own; a shared one would keep the first case's answer.
        ConnectedSession session;
        ASSERT_TRUE(session.createMonitors(_jvmpi.getInterface()));
        LiveClassProfilingSession classPart(&session);
        // Ids count up from 0x100 in the order of the names, which is why the lookup of 0x100
        // below finds the record of the first name.
        uintptr_t id = 0x100;
        for (const char* name : c.names) {
            ScriptedClassLoad classLoad(name, objectId(id++));
            JVMPI_Event event = classLoad.event();
            classPart.handleClassLoad(&event, false);
        }
        EXPECT_EQ(session.getVMType(), c.vmType) << c.names[0];
        EXPECT_STREQ(classPart.getHookClassName(), c.hookClass) << c.names[0];
        // Only a hook class chosen among the application's classes is told to the Java side.
        EXPECT_STREQ(classPart.getInstrumentationClassName(), "") << c.names[0];
        // Records carry both forms whichever separator the VM used.
        ClassData* first = classPart.getClassData(objectId(0x100));
        ASSERT_NE(first, nullptr);
        // The expected name is the dotted form: "java/net/SocketInputStream" must come back as
        // "java.net.SocketInputStream", and a name without slashes unchanged.
        std::string dotted = c.names[0];
        std::replace(dotted.begin(), dotted.end(), '/', '.');
        EXPECT_EQ(first->getClassName(false), dotted);
    }
}

TEST_F(LiveClassTracking, MethodsAreRecordedForFullInstrumentationAndForRequestedLoadsOutsideDynamic) {
    struct Case {
        int type;
        bool requested;
        bool methods;
    };
    // Full records methods on each load, sampling only on a requested one, and dynamic on neither.
    // The requested flag goes straight to handleClassLoad as its second argument.
    const Case cases[] = {
        {SessionConfig::INSTRUMENTATION_FULL, false, true},    {SessionConfig::INSTRUMENTATION_FULL, true, true},
        {SessionConfig::INSTRUMENTATION_SAMPLING, false, false}, {SessionConfig::INSTRUMENTATION_SAMPLING, true, true},
        {SessionConfig::INSTRUMENTATION_DYNAMIC, false, false},  {SessionConfig::INSTRUMENTATION_DYNAMIC, true, false},
    };
    for (const Case& c : cases) {
        ConnectedSession session;
        ASSERT_TRUE(session.createMonitors(_jvmpi.getInterface()));
        // The type is stored before the load is handled, since the load is where it is decided
        // whether method records are made.
        session.getSettings().instrumentationType.store(c.type);
        LiveClassProfilingSession classPart(&session);
        ScriptedClassLoad classLoad("com.app.Worker", objectId(0x200));
        classLoad.method("work", "()V", 3, 9, methodId(0x7001)).method("<init>", "()V", 1, 1, methodId(0x7002));
        JVMPI_Event event = classLoad.event();
        classPart.handleClassLoad(&event, c.requested);

        ClassData* worker = classPart.getClassData(objectId(0x200));
        ASSERT_NE(worker, nullptr);
        EXPECT_TRUE(worker->hasClassLoadInformation());
        // The class record takes its method count from the event, so it is 2 even in the cases
        // where no method record is made.
        EXPECT_EQ(worker->getNumMethods(), 2);
        EXPECT_EQ(classPart.getClassList()->size(), 1);
        int expected = c.methods ? 2 : 0;
        ASSERT_EQ(classPart.getMethodList()->size(), expected) << c.type << " " << c.requested;
        if (c.methods) {
            // Method records are listed in the order the event names them: "work" at 0 and
            // "<init>" at 1. The lookup by id must return the very same records, not copies.
            MethodDesc* work = classPart.getMethodList()->get(0);
            EXPECT_STREQ(work->getMethodName(), "work");
            EXPECT_STREQ(work->getMethodSignature(), "()V");
            EXPECT_EQ(work->getClassData(), worker);
            EXPECT_EQ(classPart.getMethodDesc(methodId(0x7001)), work);
            EXPECT_EQ(classPart.getMethodDesc(methodId(0x7002)), classPart.getMethodList()->get(1));
        }
    }
}

// The class is first loaded without any methods. The first requested round must attach "work" to
// the existing record, and the second must add neither a class nor a method, so the counts end at
// one each.
TEST_F(LiveClassTracking, ARequestedLoadOfAKnownClassAddsItsMethodsOnceToTheSameRecord) {
    load("com.app.Worker", 0x300);
    ASSERT_EQ(classCount(), 1);
    ClassData* worker = _classPart->getClassData(objectId(0x300));
    ScriptedClassLoad again("com.app.Worker", objectId(0x300));
    again.method("work", "()V", 0, 0, methodId(0x7101));
    for (int round = 0; round < 2; round++) {
        JVMPI_Event event = again.event(nullptr, true);
        ASSERT_TRUE(_jvmpi.deliver(event));
    }
    EXPECT_EQ(classCount(), 1);
    ASSERT_EQ(methodCount(), 1);
    EXPECT_EQ(_classPart->getMethodList()->get(0)->getClassData(), worker);
    EXPECT_EQ(_classPart->getMethodDesc(methodId(0x7101)), _classPart->getMethodList()->get(0));
}

TEST_F(LiveClassTracking, CountsFollowTheFiltersAndHardFilteredClassesUnderDynamicInstrumentation) {
    // The trailing dot matters: "java." matches java.lang.String but not javax.swing.JFrame, which
    // therefore counts as profiled.
    std::vector<char*> filters = {const_cast<char*>("java.")};
    _classPart->setFilters(filters, false);
    struct Case {
        const char* name;
        int type;
        bool filtered;
    };
    // Ids follow the order of this table from 0x400, so sun.misc.Unsafe is 0x402 and
    // sun.misc.Signal is 0x403. Neither matches the filter "java."; Signal counts as filtered only
    // because it loads under dynamic instrumentation.
    const Case cases[] = {
        {"java.lang.String", SessionConfig::INSTRUMENTATION_SAMPLING, true},
        {"javax.swing.JFrame", SessionConfig::INSTRUMENTATION_SAMPLING, false},
        {"sun.misc.Unsafe", SessionConfig::INSTRUMENTATION_SAMPLING, false},
        {"sun.misc.Signal", SessionConfig::INSTRUMENTATION_DYNAMIC, true},
        {"com.velkor.core.Loader", SessionConfig::INSTRUMENTATION_DYNAMIC, true},
        {"com.app.Main", SessionConfig::INSTRUMENTATION_DYNAMIC, false},
    };
    int filtered = 0;
    int profiled = 0;
    uintptr_t id = 0x400;
    for (const Case& c : cases) {
        setInstrumentation(c.type);
        load(c.name, id++);
        (c.filtered ? filtered : profiled)++;
        // Starting at -1, which no count can be, makes the comparison fail if the call leaves an
        // output unwritten.
        int nowFiltered = -1;
        int nowProfiled = -1;
        _classPart->getTelemetryData(&nowFiltered, &nowProfiled);
        EXPECT_EQ(nowFiltered, filtered) << c.name;
        EXPECT_EQ(nowProfiled, profiled) << c.name;
    }
    // An unload takes the class off the count it was put on when it loaded, whatever the
    // settings say now: sun.misc.Unsafe was profiled under sampling.
    setInstrumentation(SessionConfig::INSTRUMENTATION_DYNAMIC);
    // Before these unloads both counts are 3. Unsafe comes off the profiled count and Signal off
    // the filtered one, leaving 2 and 2. Judging Unsafe again by the dynamic setting would give 1
    // and 3 instead.
    unload(0x402);
    unload(0x403);
    int nowFiltered = -1;
    int nowProfiled = -1;
    _classPart->getTelemetryData(&nowFiltered, &nowProfiled);
    EXPECT_EQ(nowFiltered, filtered - 1);
    EXPECT_EQ(nowProfiled, profiled - 1);
}

TEST_F(LiveClassTracking, AnUnloadedClassIsFoundNoMoreAndItsMethodsGoUnlessDynamic) {
    setInstrumentation(SessionConfig::INSTRUMENTATION_FULL);
    ScriptedClassLoad first("com.app.A", objectId(0x501));
    first.method("a", "()V", 0, 0, methodId(0x7201));
    ScriptedClassLoad second("com.app.B", objectId(0x502));
    second.method("b", "()V", 0, 0, methodId(0x7202));
    ScriptedClassLoad third("com.app.C", objectId(0x503));
    third.method("c", "()V", 0, 0, methodId(0x7203));
    load(first);
    load(second);
    load(third);
    ClassData* b = _classPart->getClassData(objectId(0x502));
    ASSERT_NE(b, nullptr);
    // Set by hand so that the unload has something to clear: the flag must be false afterwards for
    // the unload to be sent.
    b->setSent(true);

    unload(0x502);
    unload(0x502);  // a second unload of the id finds nothing
    unload(0x999);  // never loaded
    EXPECT_EQ(_classPart->getClassData(objectId(0x502)), nullptr);
    EXPECT_TRUE(b->getIsUnloaded());
    EXPECT_FALSE(b->getSent()) << "the GUI is told of the unload";
    EXPECT_EQ(classCount(), 3) << "the record stays listed";
    int filtered = -1;
    int profiled = -1;
    _classPart->getTelemetryData(&filtered, &profiled);
    // The sum is compared because it does not matter here which count a class is on: three loads
    // less one unload is 2, and the two unloads that find nothing must not lower it further.
    EXPECT_EQ(filtered + profiled, 2);
    // The method id asks the VM now, which no longer knows the class.
    EXPECT_EQ(_classPart->getMethodDesc(methodId(0x7202)), nullptr);
    EXPECT_EQ(_classPart->getMethodDesc(methodId(0x7201)), _classPart->getMethodList()->get(0));
    // The iteration passes over the unloaded class to the classes after it.
    std::vector<std::string> names = iteratedNames();
    // Compared without regard to order, since the test relies on none; a multiset still shows a
    // class that is visited twice.
    EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
              (std::multiset<std::string>{"com.app.A", "com.app.C"}));

    // Under dynamic instrumentation the method records stay findable.
    setInstrumentation(SessionConfig::INSTRUMENTATION_DYNAMIC);
    unload(0x503);
    // The unload of B did not take its method out of the list, only out of the lookup by id, so
    // C's method is still at index 2.
    EXPECT_EQ(_classPart->getMethodDesc(methodId(0x7203)), _classPart->getMethodList()->get(2));
}

TEST_F(LiveClassTracking, AMovedClassObjectIsFoundUnderItsNewIdOnly) {
    load("com.app.Moved", 0x601);
    ClassData* moved = _classPart->getClassData(objectId(0x601));
    struct Move {
        uintptr_t from;
        uintptr_t to;
    };
    // The second move is of an object that is no class object: nothing changes.
    for (Move move : {Move{0x601, 0x602}, Move{0x777, 0x601}}) {
        JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_OBJECT_MOVE, nullptr);
        event.u.obj_move.obj_id = objectId(move.from);
        event.u.obj_move.new_obj_id = objectId(move.to);
        ASSERT_TRUE(_jvmpi.deliver(event));
    }
    EXPECT_EQ(_classPart->getClassData(objectId(0x601)), nullptr);
    EXPECT_EQ(_classPart->getClassData(objectId(0x602)), moved);
    EXPECT_EQ(moved->getClassId(), objectId(0x602));
    // An unload names the class by its current id, so it reaches the record only if the move
    // changed the key the record is kept under.
    unload(0x602);
    EXPECT_TRUE(moved->getIsUnloaded());
}

TEST_F(LiveClassTracking, TheIterationHoldsTheClassMonitorFromTheFirstCallToTheEnd) {
    size_t from = _jvmpi.getCalls().size();
    EXPECT_EQ(_classPart->getFirstClassData(), nullptr);
    EXPECT_EQ(classMonitorSince(from), (std::vector<std::string>{"enter", "exit"}))
        << "an empty map ends the iteration at its first call";

    for (uintptr_t id = 0x701; id <= 0x703; id++) {
        load(("com.app.C" + std::to_string(id)).c_str(), id);
    }
    from = _jvmpi.getCalls().size();
    std::set<ClassData*> seen;
    ClassData* classData = _classPart->getFirstClassData();
    while (classData != nullptr) {
        // One "enter" and no "exit" must hold at every step. The loop makes no other call on the
        // class part, because a lookup there would enter and leave the monitor again and add to
        // this list.
        EXPECT_EQ(classMonitorSince(from), std::vector<std::string>{"enter"});
        seen.insert(classData);
        classData = _classPart->getNextClassData();
    }
    EXPECT_EQ(classMonitorSince(from), (std::vector<std::string>{"enter", "exit"}));
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(LiveClassTracking, AClassLoadOnAnotherThreadWaitsForTheIterationToEnd) {
    load("com.app.First", 0x801);
    ASSERT_NE(_classPart->getFirstClassData(), nullptr);
    // The loader publishes its kernel thread id here before it loads; 0 means it has not started
    // yet.
    std::atomic<pid_t> loaderTid{0};
    std::thread loader([&] {
        loaderTid = KernelThread::current().getTid();
        load("com.app.Second", 0x802);
    });
    // Waiting until the loader sleeps gives the next check its meaning: the class is missing
    // because its load is blocked, not because the thread has yet to run.
    ASSERT_TRUE(HangBound::waitUntil([&] { return loaderTid != 0 && KernelThread(loaderTid).isAsleep(); }))
        << "the loader never blocked";
    // Re-entrant for this thread, which holds the monitor; the loader has not got it.
    EXPECT_EQ(_classPart->getClassData(objectId(0x802)), nullptr);
    // Running the iteration to null releases the class monitor. It must come before the join,
    // since the loader cannot finish while this thread holds the monitor.
    while (_classPart->getNextClassData() != nullptr) {
    }
    loader.join();
    EXPECT_NE(_classPart->getClassData(objectId(0x802)), nullptr);
}

TEST_F(LiveClassTracking, LookupsOnOtherThreadsSeeARecordWholeOrNoneWhileClassesLoadAndUnload) {
    // The recorder threads look methods up while VM threads load and unload classes; the
    // thread sanitizer run shows that the maps are never read while they change.
    setInstrumentation(SessionConfig::INSTRUMENTATION_FULL);
    const int rounds = 200;
    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (int round = 0; round < rounds; round++) {
            // Four ids are used in turn, so round 5 is class 0xC01 with method 0x8C01 again. Each
            // id is unloaded before it is reused, and the readers meet entries that keep coming
            // and going.
            uintptr_t id = 0xC00 + static_cast<uintptr_t>(round % 4);
            ScriptedClassLoad classLoad("com.app.Churn", objectId(id));
            classLoad.method("churn", "()V", 0, 0, methodId(0x8000 + id));
            load(classLoad);
            unload(id);
        }
        done = true;
    });
    while (!done) {
        for (uintptr_t id = 0xC00; id < 0xC04; id++) {
            // The two lookups are separate, so a load or unload may fall between them and one may
            // be null while the other is not. Each result is therefore checked by itself.
            MethodDesc* method = _classPart->getMethodDesc(methodId(0x8000 + id));
            ClassData* classData = _classPart->getClassData(objectId(id));
            if (method != nullptr) {
                EXPECT_STREQ(method->getMethodName(), "churn");
            }
            if (classData != nullptr) {
                EXPECT_STREQ(classData->getClassName(false), "com.app.Churn");
            }
        }
    }
    loader.join();
    // Unloading ends the lookup by id but keeps the record listed, so the reused ids still leave
    // one method record for each round.
    EXPECT_EQ(methodCount(), rounds);
}

TEST_F(LiveClassTracking, AnUnknownMethodIsAskedOfTheVmAndNullWhenTheVmCannotTell) {
    // Under sampling an ordinary load records no methods, so the first lookup has to go to the VM.
    setInstrumentation(SessionConfig::INSTRUMENTATION_SAMPLING);
    ScriptedClassLoad worker("com.app.Worker", objectId(0x901));
    worker.method("work", "()V", 0, 0, methodId(0x7301)).method("rest", "()V", 0, 0, methodId(0x7302));
    load(worker);
    ASSERT_EQ(methodCount(), 0);
    // Scripts the VM's two answers: which class a method id belongs to, and the load event it
    // sends when that class is requested.
    _jvmpi.setMethodClass(methodId(0x7301), objectId(0x901));
    _jvmpi.setMethodClass(methodId(0x7399), objectId(0x901));  // a method the answer lacks
    _jvmpi.setRequestedClassLoad(objectId(0x901), worker);

    size_t from = _jvmpi.getCalls().size();
    MethodDesc* work = _classPart->getMethodDesc(methodId(0x7301));
    ASSERT_NE(work, nullptr);
    EXPECT_STREQ(work->getMethodName(), "work");
    EXPECT_EQ(work->getClassData(), _classPart->getClassData(objectId(0x901)));
    std::vector<std::string> calls = callNamesSince(from);
    std::vector<std::string> vmCalls;
    for (const std::string& call : calls) {
        // Monitor calls are dropped so that the comparison shows only the questions put to the VM
        // and their order.
        if (call != "RawMonitorEnter" && call != "RawMonitorExit") {
            vmCalls.push_back(call);
        }
    }
    // GetMethodClass returns an object id, which changes when a collection moves the object, so
    // the call is made with collection disabled. The depth of 0 shows that the disable was matched
    // by an enable.
    EXPECT_EQ(vmCalls, (std::vector<std::string>{"DisableGC", "GetMethodClass", "EnableGC", "RequestEvent"}));
    EXPECT_EQ(_jvmpi.getGcDisableDepth(), 0);
    EXPECT_EQ(classCount(), 1) << "the requested load found the class's record";

    // Known now: no call on the VM but the class monitor.
    from = _jvmpi.getCalls().size();
    // The load requested for 0x7301 brought all the methods of the class, so 0x7302 is already
    // recorded.
    EXPECT_NE(_classPart->getMethodDesc(methodId(0x7302)), nullptr);
    EXPECT_EQ(callNamesSince(from), (std::vector<std::string>{"RawMonitorEnter", "RawMonitorExit"}));

    // A method whose class the VM does not know: nothing is requested.
    from = _jvmpi.getCalls().size();
    EXPECT_EQ(_classPart->getMethodDesc(methodId(0x7777)), nullptr);
    // This counts over the whole log: the one request is that of the first lookup, and the unknown
    // id 0x7777 added none.
    EXPECT_EQ(_jvmpi.countCalls("RequestEvent"), 1);
    // A class whose requested load does not name the method.
    EXPECT_EQ(_classPart->getMethodDesc(methodId(0x7399)), nullptr);
    // The lookup of 0x7399 finds a class whose load was already recorded, and must not add "work"
    // and "rest" a second time.
    EXPECT_EQ(methodCount(), 2);
}

TEST_F(LiveClassTracking, UnderDynamicInstrumentationARequestedLoadAddsNoMethods) {
    setInstrumentation(SessionConfig::INSTRUMENTATION_DYNAMIC);
    ScriptedClassLoad worker("com.app.Worker", objectId(0x911));
    worker.method("work", "()V", 0, 0, methodId(0x7311));
    _jvmpi.setMethodClass(methodId(0x7311), objectId(0x911));
    _jvmpi.setRequestedClassLoad(objectId(0x911), worker);
    // The lookup makes the VM send the class's load, which creates the class record, but dynamic
    // instrumentation keeps the methods out. The lookup afterwards therefore still finds nothing
    // and returns null.
    EXPECT_EQ(_classPart->getMethodDesc(methodId(0x7311)), nullptr);
    EXPECT_EQ(classCount(), 1);
    EXPECT_EQ(methodCount(), 0);
}

TEST_F(LiveClassTracking, TheRecordsOfSleepAndWaitAreNotedOnceFromTheirOwnClasses) {
    setInstrumentation(SessionConfig::INSTRUMENTATION_FULL);
    ScriptedClassLoad thread = threadClass(0xA01);
    ScriptedClassLoad object("java.lang.Object", objectId(0xA02));
    object.method("wait", "()V", 0, 0, methodId(0x5101)).method("wait", "(J)V", 0, 0, methodId(0x5102));
    // Has the right method name and signature in a class of another package. It is loaded first,
    // so a check that ignored the full class name would note its method.
    ScriptedClassLoad impostor("com.app.Thread", objectId(0xA03));
    impostor.method("sleep", "(J)V", 0, 0, methodId(0x5201));
    load(impostor);
    EXPECT_EQ(LiveClassHelper::sleepMethodDesc.load(), nullptr);
    load(thread);
    load(object);
    // Both expected ids are the (J)V overloads, although each class lists another overload of the
    // same name before it.
    EXPECT_EQ(LiveClassHelper::sleepMethodDesc.load(), _classPart->getMethodDesc(methodId(0x5002)));
    EXPECT_EQ(LiveClassHelper::waitMethodDesc.load(), _classPart->getMethodDesc(methodId(0x5102)));

    // A second record of the class (another loader's Thread) leaves them as they are.
    ScriptedClassLoad again("java.lang.Thread", objectId(0xA04));
    again.method("sleep", "(J)V", 0, 0, methodId(0x5301));
    MethodDesc* sleep = LiveClassHelper::sleepMethodDesc.load();
    load(again);
    EXPECT_EQ(LiveClassHelper::sleepMethodDesc.load(), sleep);
    // The noted sleep record counts as a wait method too. The sleep of the second Thread class,
    // with the same name and signature, does not: what decides is the record, not its name.
    EXPECT_TRUE(LiveClassHelper::isWaitMethod(sleep));
    EXPECT_FALSE(LiveClassHelper::isWaitMethod(_classPart->getMethodDesc(methodId(0x5301))));
}

TEST_F(LiveClassTracking, EventsAndRequestsForIdsNobodyReportedAreDropped) {
    load("com.app.Only", 0xB01);
    ScriptedClassLoad nameless("", objectId(0xB02));
    JVMPI_Event event = nameless.event();
    // The name pointer is cleared after the event is built, so the class part receives a load with
    // no name at all. The delivery succeeds, but no record may come of it.
    event.u.class_load.class_name = nullptr;
    ASSERT_TRUE(_jvmpi.deliver(event));
    EXPECT_EQ(classCount(), 1);
    EXPECT_EQ(_classPart->getClassData(objectId(0xB02)), nullptr);
    EXPECT_EQ(_classPart->getClassData(nullptr), nullptr);
    EXPECT_EQ(_classPart->getMethodDesc(nullptr), nullptr);
    unload(0xB03);
    EXPECT_EQ(classCount(), 1);

    // 0xB01 is a class that was loaded, so this request has to reach the VM with the object's id.
    _classPart->requestObjectDump(objectId(0xB01));
    std::vector<ScriptedJvmpi::Call> calls = _jvmpi.getCalls();
    ASSERT_FALSE(calls.empty());
    // The request must be the last call in the log, so any call on the VM after it, such as
    // leaving a monitor, would fail this check.
    EXPECT_EQ(calls.back().name, "RequestEvent");
    EXPECT_EQ(calls.back().value, JVMPI_EVENT_OBJECT_DUMP);
    EXPECT_EQ(calls.back().pointer, objectId(0xB01));
}

}  // namespace
