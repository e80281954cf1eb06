/*
 * Builds, record by record, the recording whose numbers the view tests expect. The constructor
 * works in dependency order: filter and classes, then methods, then threads with their call trees,
 * and last the monitors and monitor events, which point at classes, threads and tree nodes made
 * before them. The private helpers create a record, register it with a session part or a parent
 * node, and return the pointer for later steps. No total is computed from its parts here, so
 * changing one time means checking the ancestors' times, the thread totals and the tests' expected
 * values.
 */
#include "CpuSessionFixture.h"

CpuSessionFixture::CpuSessionFixture(ClassProfilingSession* classPart, CpuProfilingSession* cpuPart)
    : _classPart(classPart), _cpuPart(cpuPart) {
    // The filter is set before the first ClassData is built from the same class part, so every
    // class is created with it in force.
    std::vector<char*> filters = {const_cast<char*>("com.lib.")};
    classPart->setFilters(filters, false);
    mainClass = addClass("com.app.Main");
    worker = addClass("com.app.util.Worker");
    lib = addClass("com.lib.Lib");
    plain = addClass("Plain");
    main = addMethod(mainClass, "main");
    work = addMethod(worker, "work");
    run = addMethod(worker, "run");
    callback = addMethod(worker, "callback");
    call = addMethod(lib, "call");
    inner = addMethod(lib, "inner");
    other = addMethod(lib, "other");
    tiny = addMethod(plain, "tiny");

    threadA = addThread("main", "main", "system", 1000);
    threadA->setLastCpuTime(7000);
    // Statuses and their times sit in two parallel lists, so each status needs exactly one time,
    // added in the same order.
    threadA->getThreadDesc()->getThreadStatusList()->add(THREAD_STATUS_RUNNING);
    threadA->getThreadDesc()->getThreadStatusTimeList()->add(1);
    threadA->getThreadDesc()->getThreadStatusList()->add(THREAD_STATUS_WAITING);
    threadA->getThreadDesc()->getThreadStatusTimeList()->add(2);
    // These thread totals repeat by hand what the nodes below record: 1600 + 600 waiting at
    // work@12 and 250 blocking at callback@30.
    threadA->getMonitorTimeValues()->addWaitingEvent(1600);
    threadA->getMonitorTimeValues()->addWaitingEvent(600);
    threadA->getMonitorTimeValues()->addBlockingEvent(250);
    CallStackTree* aRoot = threadA->getCallStackTree();
    aRoot->setValue(10000);
    CallStackTree* aMain = add(threadA, aRoot, main, 0, 10000, 1);
    // Node times include the callees. Here 6000 - 2500 for call@20 leaves 3500 of self time, and
    // main@0 keeps 10000 - 6000 - 3000 = 1000.
    CallStackTree* aWork12 = add(threadA, aMain, work, 12, 6000, 3);
    aWork12->addSleepingTime(1600);
    aWork12->addSleepingTime(600);
    CallStackTree* aInner = add(threadA, add(threadA, aWork12, call, 20, 2500, 5), inner, 21, 1000, 7);
    aCallback30 = add(threadA, aInner, callback, 30, 400, 2);
    aCallback30->addBlockingTime(250);
    aWork13 = add(threadA, aMain, work, 13, 3000, 1);
    aWork13->addNetIOTime(40);

    threadB = addThread("worker-1", "pool", "main", 2000);
    threadB->getThreadDesc()->setThreadEndTime(9000);
    threadB->setLastCpuTime(3000);
    threadB->getMonitorTimeValues()->addWaitingEvent(1500);
    CallStackTree* bRoot = threadB->getCallStackTree();
    bRoot->setValue(4000);
    bMain = add(threadB, bRoot, main, 0, 3000, 1);
    bWork12 = add(threadB, bMain, work, 12, 2000, 2);
    bWork12->addSleepingTime(1500);
    // Recursion with different lines keeps three run() nodes on one path. Their self times are
    // 1500 - 900 = 600, 900 - 300 - 100 = 500 and 300 - 50 = 250, each below one millisecond,
    // which the statistics tests depend on.
    bRun41 = add(threadB, add(threadB, bWork12, run, 40, 1500, 1), run, 41, 900, 1);
    add(threadB, add(threadB, bRun41, run, 40, 300, 1), callback, 43, 50, 1);
    add(threadB, bRun41, callback, 42, 100, 1);
    add(threadB, bRoot, other, 0, 1000, 4);

    threadC = addThread("_velkor_idle", "system", "", 3000);
    threadC->setIgnored(true);

    // Built without addThread(), which would attach a description.
    threadD = new ThreadManager();
    cpuPart->getThreadManagers()->add(threadD);
    threadD->getCallStackTree()->setValue(5);
    add(threadD, threadD->getCallStackTree(), tiny, 0, 5, 1);

    monitor1 = addMonitor(cpuPart->getObjectMonitors(), false, 0x1000, 1, worker);
    monitor1->getMonitorTimeValues()->addBlockingEvent(300);
    monitor1->getMonitorTimeValues()->addWaitingEvent(2000);
    monitor2 = addMonitor(cpuPart->getObjectMonitors(), false, 0x2000, 2, worker);
    monitor2->getMonitorTimeValues()->addBlockingEvent(100);
    monitor3 = addMonitor(cpuPart->getObjectMonitors(), false, 0x3000, 3, mainClass);
    rawMonitor = addMonitor(cpuPart->getRawMonitors(), true, 0x4000, 7, nullptr);
    rawMonitor->getMonitorTimeValues()->addBlockingEvent(50);

    cpuPart->getMonitorHistory()->add(new MonitorEntry(MonitorEntry::TYPE_BLOCKING, 5000, false, 1, worker, threadA,
                                                       aCallback30, threadB, bRun41, 300));
    cpuPart->getMonitorHistory()->add(new MonitorEntry(MonitorEntry::TYPE_WAITING, 6000, true, 7, nullptr, threadB,
                                                       bWork12, nullptr, nullptr, 2000));
    cpuPart->getCurrentMonitorEntries()->add(new MonitorEntry(MonitorEntry::TYPE_BLOCKING, 7000, false, 2, worker,
                                                              threadA, aWork13, threadB, bMain, 100));
}

ClassData* CpuSessionFixture::addClass(const char* name) {
    ClassData* classData = new ClassData(name, _classPart);
    _classPart->addClassData(classData);
    return classData;
}

MethodDesc* CpuSessionFixture::addMethod(ClassData* classData, const char* name) {
    MethodDesc* method = new MethodDesc(classData, name, "()V", _classPart);
    _classPart->addMethodDesc(method);
    return method;
}

ThreadManager* CpuSessionFixture::addThread(const char* name, const char* group, const char* parent, jlong start) {
    // The manager has to exist first, because its description is constructed with a pointer back
    // to it.
    ThreadManager* thread = new ThreadManager();
    thread->setThreadDesc(new ThreadDesc(thread, name, group, parent, start));
    _cpuPart->getThreadManagers()->add(thread);
    return thread;
}

CallStackTree* CpuSessionFixture::add(ThreadManager* thread, CallStackTree* parent, MethodDesc* method,
                                      unsigned short line, jlong value, unsigned int count) {
    // The node comes from the pool of the thread whose tree it joins, so the thread passed must be
    // the one that owns the parent.
    CallStackTree* node = parent->addChild(method, line, thread->getNodePool());
    node->setValue(value);
    node->setSecondValue(count);
    return node;
}

MonitorManager* CpuSessionFixture::addMonitor(PointerHashMap<MonitorManager>* map, bool raw, uintptr_t id,
                                              int displayId, ClassData* classData) {
    // The id is an invented number turned into a pointer, with no real monitor behind it. It
    // serves as the map key, so it must differ among the monitors of one map.
    MonitorManager* monitor = new MonitorManager(raw, reinterpret_cast<void*>(id));
    monitor->setDisplayId(displayId);
    monitor->setClassData(classData);
    map->put(monitor->getMonitorId(), monitor);
    return monitor;
}

// Tree nodes and monitors have no label, because the replies compared by label name only methods,
// classes and threads.
std::vector<std::pair<const void*, std::string>> CpuSessionFixture::labels() const {
    return {{mainClass, "Main"},   {worker, "Worker"},    {lib, "Lib"},     {plain, "Plain"},
            {main, "main()"},      {work, "work()"},      {run, "run()"},   {callback, "callback()"},
            {call, "call()"},      {inner, "inner()"},    {other, "other()"}, {tiny, "tiny()"},
            {threadA, "thread A"}, {threadB, "thread B"}, {threadC, "thread C"}, {threadD, "thread D"}};
}
