// The live allocation recorder: records from the VM's object events, the live and
// collected summary trees, class counts, the telemetry counts, the switch and freezing.

#include "LiveAllocationFixture.h"

#include "base/LowArena.h"
#include "containers/TableInstancePool.h"
#include "records/TypeUtil.h"
#include "streams/ByteArrayDataReader.h"
#include "streams/DataWriter.h"

#include <gtest/gtest.h>

#include <string>

using LiveAllocation = LiveAllocationFixture;

namespace {

// Trees render as name@line bytes/count with children in braces, so this is a tree whose root has
// no children. The class counts are written the other way round, count/bytes: one 32-byte object
// is 32/1 in a tree and 1/32 in counts.
const char* const EMPTY = "root@0 0/0";

class DiscardingWriter : public DataWriter {
public:
    // Claims every byte as sent, so a command handler can write its reply in full while the test
    // looks only at the recorder's state afterwards.
    int mdSend(const void*, int count) override { return count; }
};

} // namespace

TEST_F(LiveAllocation, AnObjectAllocatedAndFreedWhileRecordingMovesToTheCollectedData) {
    _heap->setAllocRecord(true, true);
    allocate(0x1000, 32);
    EXPECT_EQ("root@0 0/0{main@0 32/1{work@12 32/1}}", liveTree());
    EXPECT_EQ(EMPTY, collectedTree());
    EXPECT_EQ("0 1 0 0", telemetry());
    EXPECT_NE(nullptr, _heap->getHeapAllocItem(id(0x1000)));
    EXPECT_EQ(_itemClass, _heap->getAllocatedClass(id(0x1000)));

    freeObject(0x1000);
    // A death subtracts from the path's nodes but does not remove them: main and work stay in the
    // live tree at 0/0, so this is not the same as EMPTY.
    EXPECT_EQ("root@0 0/0{main@0 0/0{work@12 0/0}}", liveTree());
    EXPECT_EQ("root@0 0/0{main@0 32/1{work@12 32/1}}", collectedTree());
    EXPECT_EQ("1/32", counts(_itemClass, true));
    EXPECT_EQ("0 0 1 0", telemetry());
    EXPECT_EQ(nullptr, _heap->getHeapAllocItem(id(0x1000)));
    EXPECT_EQ(nullptr, _heap->getAllocatedClass(id(0x1000)));
}

TEST_F(LiveAllocation, ArraysAndInstancesCountApartAndLiveCountsAreRecomputedOnDemand) {
    _heap->setAllocRecord(true, true);
    allocate(0x1000, 32);
    allocate(0x1001, 32);
    allocate(0x1002, 48, 0x501);
    allocate(0x1003, 400, 0, JVMPI_INT);
    // A class id of 0 is delivered as a null class; the array type alone decides which record the
    // 400 bytes go to.
    allocate(0x1004, 24, 0x999);  // a class the class part has not seen: no record, no size
    // The four objects are 0x1000, 0x1001, 0x1002 and 0x1004: telemetry counts an instance even
    // when its class is unknown. The int array is counted apart.
    EXPECT_EQ("1 4 0 0", telemetry());
    // Live class counts change only when they are recomputed, so this call has to come before they
    // are read, and again after the frees below. Collected counts need no such call.
    _heap->createHeapClassStats();
    EXPECT_EQ("2/64", counts(_itemClass, false));
    EXPECT_EQ("1/48", counts(_otherClass, false));
    {
        // The class record is read under the heap monitor, and the block releases it before the
        // frees that follow.
        MonitorLock heap(&_session, MONITOR_HEAP);
        HeapItemClass* ints = _heap->getArrayItemClass(TypeUtil::jvmpiToVelkorArray(JVMPI_INT), false);
        EXPECT_EQ(1u, ints->getInstanceCount());
        EXPECT_EQ(400u, ints->getInstanceSize());
    }
    freeObject(0x1001);
    freeObject(0x1003);
    _heap->createHeapClassStats();
    EXPECT_EQ("1/32", counts(_itemClass, false));
    EXPECT_EQ("0 3 2 0", telemetry());
}

TEST_F(LiveAllocation, AnObjectAllocatedBeforeRecordingAndFreedAfterIsNotCounted) {
    allocate(0x1000, 32);
    // Clear is false, so a record made before the switch would have survived it. The empty results
    // therefore show that 0x1000 was never recorded, not that it was wiped.
    _heap->setAllocRecord(true, false);
    freeObject(0x1000);
    freeObject(0x2000);  // never seen
    EXPECT_EQ(EMPTY, liveTree());
    EXPECT_EQ(EMPTY, collectedTree());
    EXPECT_EQ("0/0", counts(_itemClass, true));
    EXPECT_EQ("0 0 0 0", telemetry());
}

TEST_F(LiveAllocation, AMovedObjectIsFoundAndFreedUnderItsNewId) {
    _heap->setAllocRecord(true, true);
    allocate(0x1000, 32);
    moveObject(0x1000, 0x3000);
    moveObject(0x7777, 0x8888);  // unknown: nothing
    EXPECT_EQ(nullptr, _heap->getHeapAllocItem(id(0x1000)));
    ASSERT_NE(nullptr, _heap->getHeapAllocItem(id(0x3000)));
    // The move has to update the id inside the record as well as the key it is found by.
    EXPECT_EQ(id(0x3000), _heap->getHeapAllocItem(id(0x3000))->getObjectId());
    EXPECT_EQ("0 1 0 1", telemetry());
    // The old id no longer leads to a record, so this free counts nothing. The move count is back
    // at 0 because the previous telemetry call consumed it.
    freeObject(0x1000);
    EXPECT_EQ("0 1 0 0", telemetry());
    freeObject(0x3000);
    EXPECT_EQ("0 0 1 0", telemetry());
    EXPECT_EQ("root@0 0/0{main@0 32/1{work@12 32/1}}", collectedTree());
}

// The memory of a dead object may hold the moved one, and a collected object's id may be
// given to a new one before its free arrives: the object recorded there is dead.
TEST_F(LiveAllocation, AnIdTakenOverByAnotherObjectCountsTheOldOneCollected) {
    _heap->setAllocRecord(true, true);
    allocate(0x1000, 32);
    allocate(0x2000, 48, 0x501);
    // The 48-byte Other recorded at 0x2000 is displaced by the moved Item and goes to the
    // collected counts without any free event.
    moveObject(0x1000, 0x2000);
    EXPECT_EQ("1/48", counts(_otherClass, true));
    EXPECT_EQ(_itemClass, _heap->getAllocatedClass(id(0x2000)));
    allocate(0x2000, 48, 0x501);
    EXPECT_EQ("1/32", counts(_itemClass, true));
    // Two records were collected by displacement, yet frees stay at 0, since only free events that
    // find a record raise that number. One object is left and one move was made.
    EXPECT_EQ("0 1 0 1", telemetry());
    EXPECT_EQ("root@0 0/0{main@0 48/1{work@12 48/1}}", liveTree());
}

TEST_F(LiveAllocation, SwitchingOnWithClearEmptiesTheLiveDataEachTimeAndOffKeepsEverything) {
    // The first two fields are the arguments of the switch under test; the rest is what must hold
    // after it. Whether 0x1000 is still found tells whether the earlier records survived.
    struct Case {
        bool record;
        bool clear;
        const char* live;
        const char* telemetry;  // after one more allocation
        bool stillFound;
    };
    // Before the switch two 32-byte objects are live. Switching on with clear leaves only the
    // later one, 32/1; without clear it joins them, 96/3; switching off ignores it and keeps 64/2,
    // whatever the clear flag says.
    const Case cases[] = {
        {true, true, "root@0 0/0{main@0 32/1{work@12 32/1}}", "0 1 0 0", false},
        {true, false, "root@0 0/0{main@0 96/3{work@12 96/3}}", "0 3 0 0", true},
        {false, true, "root@0 0/0{main@0 64/2{work@12 64/2}}", "0 2 0 0", true},
        {false, false, "root@0 0/0{main@0 64/2{work@12 64/2}}", "0 2 0 0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.record) + std::to_string(c.clear));
        // Switching on with clear also drops what the previous case left behind, so the cases do
        // not depend on their order.
        _heap->setAllocRecord(true, true);
        allocate(0x1000, 32);
        allocate(0x1001, 32);
        freeObject(0x1001);
        allocate(0x1001, 32);
        // Reading here consumes the free of 0x1001, which would otherwise show up in the expected
        // telemetry below.
        telemetry();
        _heap->setAllocRecord(c.record, c.clear);
        allocate(0x2000, 32);
        EXPECT_EQ(c.live, liveTree());
        EXPECT_EQ(c.telemetry, telemetry());
        EXPECT_EQ(c.stillFound, _heap->getHeapAllocItem(id(0x1000)) != nullptr);
        // The collected tree starts afresh with the live data; the collected counts remain.
        EXPECT_EQ(c.record && c.clear ? EMPTY : "root@0 0/0{main@0 32/1{work@12 32/1}}", collectedTree());
        EXPECT_EQ(c.record, _heap->isRecording());
        // Records dropped by a clear are not found by their frees.
        freeObject(0x1000);
        int arrays, objects, frees, moves;
        _heap->getTelemetryData(&arrays, &objects, &frees, &moves);
        // With recording off, the free of an object recorded earlier still counts; only new
        // allocations are ignored.
        EXPECT_EQ(c.stillFound ? 1 : 0, frees);
    }
    // The last case left recording off, yet both object events stay enabled in the VM.
    EXPECT_TRUE(_jvmpi.isEnabled(JVMPI_EVENT_OBJECT_ALLOC));
    EXPECT_TRUE(_jvmpi.isEnabled(JVMPI_EVENT_OBJECT_FREE));
}

TEST_F(LiveAllocation, WithoutTheAllocationMonitorNoTreeChangesButTheCountsDo) {
    _session.getSettings().disableAllocationsMonitor.store(1);
    // Class resolution is on, so the empty class trees below are due to the disabled allocation
    // monitor alone.
    _session.getSettings().enableAllocClassResolution.store(1);
    _heap->setAllocRecord(true, true);
    allocate(0x1000, 32);
    allocate(0x1001, 32);
    freeObject(0x1000);
    EXPECT_EQ(EMPTY, liveTree());
    EXPECT_EQ(EMPTY, collectedTree());
    EXPECT_EQ(EMPTY, classTree(_itemClass, false));
    EXPECT_EQ(EMPTY, classTree(_itemClass, true));
    EXPECT_EQ("1/32", counts(_itemClass, true));
    _heap->createHeapClassStats();
    EXPECT_EQ("1/32", counts(_itemClass, false));
    EXPECT_EQ("0 1 1 0", telemetry());
}

TEST_F(LiveAllocation, ClassTreesFollowTheObjectsWithClassResolution) {
    _session.getSettings().enableAllocClassResolution.store(1);
    _heap->setAllocRecord(true, true);
    allocate(0x1000, 32);
    allocate(0x1001, 48, 0x501);
    allocate(0x1002, 400, 0, JVMPI_BYTE);
    freeObject(0x1000);
    EXPECT_EQ("root@0 0/0{main@0 0/0{work@12 0/0}}", classTree(_itemClass, false));
    EXPECT_EQ("root@0 0/0{main@0 32/1{work@12 32/1}}", classTree(_itemClass, true));
    EXPECT_EQ("root@0 0/0{main@0 48/1{work@12 48/1}}", classTree(_otherClass, false));
    {
        MonitorLock heap(&_session, MONITOR_HEAP);
        // Array records are looked up by the recorder's own type number, so the VM's constant has
        // to be converted first.
        int bytes = TypeUtil::jvmpiToVelkorArray(JVMPI_BYTE);
        EXPECT_EQ("root@0 0/0{main@0 400/1{work@12 400/1}}", render(_heap->getArrayItemClass(bytes, false)->getAllocationTree()));
    }
    // Resetting the collected data renews the collected trees; the counts stay.
    _heap->resetAllocationsGC();
    EXPECT_EQ(EMPTY, collectedTree());
    EXPECT_EQ(EMPTY, classTree(_itemClass, true));
    EXPECT_EQ("1/32", counts(_itemClass, true));
}

TEST_F(LiveAllocation, AnAllocationWithoutANodeCountsButEntersNoTree) {
    // With CPU profiling disabled the allocation gets no call tree node, although SetUp left the
    // thread inside main and work. The object is still recorded, and its free is counted.
    _session.getSettings().disableCPUProfiling.store(1);
    _heap->setAllocRecord(true, true);
    allocate(0x1000, 32);
    freeObject(0x1000);
    EXPECT_EQ(EMPTY, liveTree());
    EXPECT_EQ(EMPTY, collectedTree());
    EXPECT_EQ("1/32", counts(_itemClass, true));
    EXPECT_EQ("0 0 1 0", telemetry());
}

TEST_F(LiveAllocation, AFrozenPartShowsTheLiveCountsOfTheMomentOfFreezing) {
    _heap->setAllocRecord(true, true);
    allocate(0x1000, 32);
    _heap->setFreeze(true);
    EXPECT_TRUE(_heap->isFrozen());
    allocate(0x1001, 32);
    allocate(0x1002, 32);
    freeObject(0x1000);
    // The heap-usage view does not recompute while frozen.
    DiscardingWriter out;
    const char request[] = {0, 0};
    ByteArrayDataReader in(request, 1);
    _heap->handleCmdHeapUsage(&out, &in);
    // This is 0x1000, live when the freeze began and freed since. A recomputation would have given
    // 2/64 for 0x1001 and 0x1002, which is what the request after unfreezing finds.
    EXPECT_EQ("1/32", counts(_itemClass, false));
    EXPECT_EQ("1/32", counts(_itemClass, true));  // frees go on being counted
    EXPECT_EQ("root@0 0/0{main@0 32/1{work@12 32/1}}", render(_heap->getRequestedLiveTree()));
    // Recording itself went on.
    EXPECT_EQ("root@0 0/0{main@0 64/2{work@12 64/2}}", liveTree());
    _heap->setFreeze(false);
    ByteArrayDataReader again(request, 1);
    _heap->handleCmdHeapUsage(&out, &again);
    EXPECT_EQ("2/64", counts(_itemClass, false));
}

TEST_F(LiveAllocation, TheSessionDispatchesObjectEventsAndCommandFortyNineSwitches) {
    _jvmpi.getInterface()->NotifyEvent = notifyEventC;
    const char on[] = {1};
    ByteArrayDataReader command(on, 1);
    _heap->handleCmdSetRecordAlloc(&command);
    EXPECT_TRUE(_heap->isRecording());
    EXPECT_TRUE(_jvmpi.isEnabled(JVMPI_EVENT_OBJECT_ALLOC));

    // Built by hand and sent through the session, because the fixture's helpers call the recorder
    // directly and would bypass the dispatch tested here.
    JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_OBJECT_ALLOC, _thread);
    event.u.obj_alloc.class_id = id(0x500);
    event.u.obj_alloc.is_array = JVMPI_NORMAL_OBJECT;
    event.u.obj_alloc.size = 32;
    event.u.obj_alloc.obj_id = id(0x1000);
    _session.notifyEvent(&event);
    // A requested allocation answers a heap dump: no record.
    event.event_type = JVMPI_EVENT_OBJECT_ALLOC | JVMPI_REQUESTED_EVENT;
    event.u.obj_alloc.obj_id = id(0x1001);
    _session.notifyEvent(&event);
    EXPECT_EQ("0 1 0 0", telemetry());
    JVMPI_Event free = JvmpiEventTable::newEvent(JVMPI_EVENT_OBJECT_FREE, nullptr);
    free.u.obj_free.obj_id = id(0x1000);
    _session.notifyEvent(&free);
    EXPECT_EQ("0 0 1 0", telemetry());

    const char off[] = {0};
    ByteArrayDataReader commandOff(off, 1);
    _heap->handleCmdSetRecordAlloc(&commandOff);
    EXPECT_FALSE(_heap->isRecording());
    EXPECT_TRUE(_session.isAllocClassResolutionEnabled() == _session.isAllocationMonitorClassResolution());
}

// Records that grow with the program stop at a reserve of record memory: recording stops
// with one message, what was recorded stays and dies as before, and the process goes on.
TEST_F(LiveAllocation, RunningShortOfRecordMemoryStopsRecordingOnceAndKeepsTheRecords) {
    _heap->setAllocRecord(true, true);
    // The first object makes the path's nodes; from then on only records take memory.
    allocate(0x10000, 32);
    size_t table = LowArena::getBlockFootprint(sizeof(HeapAllocItem) * TableInstancePool<HeapAllocItem>::TABLE_SIZE);
    // Leaves room for exactly three more record tables above the reserve; the fourth would cut
    // into it and stops recording.
    LowArena::setUsageLimit(LowArena::getLiveBytes() + LiveHeapProfilingSession::RECORD_MEMORY_KEPT_FREE + 3 * table);
    testing::internal::CaptureStderr();
    int allocated = 1;
    // The upper bound only ends the loop should recording never stop. Ids stay below 0x10000 +
    // 100000, so 0x200000 further down is certain to be new.
    for (; allocated < 100000 && _heap->isRecording(); allocated++) {
        allocate(0x10000 + allocated, 32);
    }
    allocate(0x200000, 32);  // ignored once stopped
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(_heap->isRecording());
    size_t first = messages.find("Allocation recording stopped");
    ASSERT_NE(std::string::npos, first) << messages;
    EXPECT_EQ(std::string::npos, messages.find("Allocation recording stopped", first + 1));
    // The pool's first table and the three the limit left room for.
    int recorded = allocated - 1;
    EXPECT_EQ(4 * TableInstancePool<HeapAllocItem>::TABLE_SIZE, recorded);
    EXPECT_EQ("0 " + std::to_string(recorded) + " 0 0", telemetry());
    EXPECT_EQ(nullptr, _heap->getHeapAllocItem(id(0x200000)));
    freeObject(0x10000);
    EXPECT_EQ("1/32", counts(_itemClass, true));

    // With memory again, switching on records anew.
    LowArena::setUsageLimit(0);
    _heap->setAllocRecord(true, true);
    allocate(0x300000, 32);
    // The one free is that of 0x10000, made after the last reading: clearing drops the live
    // records but not the pending free count.
    EXPECT_EQ("0 1 1 0", telemetry());
}
