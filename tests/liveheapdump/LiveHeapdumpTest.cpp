#include "DumpGraph.h"
#include "LiveSessionFixture.h"
#include "ScriptedJvmpi.h"

#include "base/LowArena.h"
#include "calltree/CallStackTree.h"
#include "heapdump/ClassDump.h"
#include "heapdump/HeapDumpDataSet.h"
#include "heapdump/HeapDumpItem.h"
#include "heapdump/InstanceDump.h"
#include "live/EntryPoints.h"
#include "live/LiveClassProfilingSession.h"
#include "live/LiveHeapdump.h"
#include "records/MethodDesc.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// The live heap dump with the parts of the session that the parse asks taken from a
// described graph instead of the VM's class and allocation events.
class GraphHeapdump : public LiveHeapdump {
public:
    // The graph is borrowed, not owned, and has to outlive this object; the fixture's TearDown
    // keeps that order.
    GraphHeapdump(LiveProfilingSession* session, DumpGraph* graph) : LiveHeapdump(session), _graph(graph) {}

protected:
    DumpSources dumpSources() override { return _graph->sources(); }

private:
    DumpGraph* _graph;
};

DumpGraph::Field field(const char* name, const char* signature) { return DumpGraph::Field{name, signature}; }

// The names of the files in a directory that start with "vlk".
std::set<std::string> spillFiles(const std::string& directory) {
    // A directory that cannot be opened gives the same empty set as one without matching files.
    std::set<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            // With the start position 0, rfind can match only at index 0, which makes this a
            // prefix test: "vlk12" counts, "a-vlk" does not.
            if (std::string(entry->d_name).rfind("vlk", 0) == 0) {
                names.insert(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}

// A program's heap: a static root holds a list head -> node -> a weak reference whose
// referent is held by nothing else; one object is garbage.
class LiveHeapdumpTest : public LiveSessionFixture {
protected:
    void SetUp() override {
        LiveSessionFixture::SetUp();
        start("");
        // The graph works on the class part of the session, so the session is started before the
        // graph is built.
        graphStorage.emplace(_session.getLiveClassProfilingSession());
        graph = &*graphStorage;
        heapdump = new GraphHeapdump(&_session, graph);
        _session.setLiveHeapdump(heapdump);
        object = graph->addClass("java.lang.Object", 0, {}, {});
        // A superclass is added before its subclasses because addClass takes the superclass's id.
        // WeakReference declares no fields of its own, so the values of a weak instance, such as
        // {referent, 0}, fill the inherited slots referent and queue in that order.
        reference = graph->addClass("java.lang.ref.Reference", object, {},
                                    {field("referent", "Ljava/lang/Object;"), field("queue", "Ljava/lang/Object;")}, 32);
        weak = graph->addClass("java.lang.ref.WeakReference", reference, {}, {}, 32);
        // The third argument lists the static fields and the fourth the instance fields, so head
        // is static slot 0 and an instance is given as {next, value}. The size of 24 is what the
        // byte total of the call-site test is computed from.
        node = graph->addClass("app.Node", object, {field("head", "Ljava/lang/Object;")},
                               {field("next", "Ljava/lang/Object;"), field("value", "I")}, 24);
    }

    void TearDown() override {
        // The heap dump holds a pointer to the graph, so it leaves the session while the graph
        // still exists; the base class then clears the globals last.
        _session.setLiveHeapdump(nullptr);
        graphStorage.reset();
        LiveSessionFixture::TearDown();
    }

    // head -> second -> weakRef -(referent)-> referent; garbage alone; head in node's static.
    void program() {
        // Objects are made from the tail of the chain to its head, since each one needs the id of
        // the object it refers to. An id of 0 is a null reference, so {0, 4} is a node without a
        // next and with the value 4.
        referent = graph->addInstance(node, {0, 4});
        weakRef = graph->addInstance(weak, {referent, 0});
        second = graph->addInstance(node, {weakRef, 2});
        head = graph->addInstance(node, {second, 1});
        garbage = graph->addInstance(node, {0, 9});
        graph->setStatic(node, 0, head);
        // The only root is the class, not an object: head is reached through the static slot, and
        // nothing leads to garbage.
        graph->addRoot(JVMPI_GC_ROOT_STICKY_CLASS, node);
    }

    // Writes the graph as it stands at the call, so objects, statics and roots added later are not
    // in the returned bytes. The bytes are copied out because the buffer ends with this function.
    std::vector<char> records() const {
        DumpBuffer buffer;
        DumpRecordWriter writer(buffer);
        graph->write(writer);
        return std::vector<char>(buffer.begin(), buffer.begin() + buffer.size());
    }

    // The values of the int field of the set's app.Node instances (the referent reads 4).
    std::multiset<int> nodeValues(HeapDumpDataSet* set) {
        // A multiset, so that two nodes with the same value would both be counted and a duplicate
        // item would show up as a difference.
        std::multiset<int> values;
        PHMIterator<HeapDumpItem>* it = set->getHeapDumpItemIt();
        // The iterator is obtained from the set and not deleted here. It is reset before the walk
        // to start at the first item, and again afterwards so that it is not left at the end.
        it->reset();
        while (HeapDumpItem* item = it->next()) {
            // The class is compared by record, which keeps out the weak reference: it has no int
            // field for valueOf to read.
            if (item->getClassData() == graph->record(node)) {
                values.insert(valueOf(item));
            }
        }
        it->reset();
        return values;
    }
    std::multiset<int> nodeValues(ArrayList<HeapDumpItem*>* list) {
        std::multiset<int> values;
        for (int i = 0; i < list->size(); i++) {
            if (list->get(i)->getClassData() == graph->record(node)) {
                values.insert(valueOf(list->get(i)));
            }
        }
        return values;
    }
    // Reads the int from the heap dump's stored data rather than from the item. The cast is
    // unchecked, so callers pass only app.Node instances; value is their sole primitive field and
    // therefore stands at the start of the primitive data. The bytes come high byte first: 0, 0,
    // 1, 2 gives 258.
    int valueOf(HeapDumpItem* item) {
        unsigned char bytes[4] = {0, 0, 0, 0};
        heapdump->swapIn(bytes, 4, static_cast<InstanceDump*>(item)->getPrimitiveDataOffset());
        return (bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
    }
    // Gives null when the parse kept no weak reference. The walk goes on to the end after a match,
    // which also leaves no difference between a first and a last match, as program() makes just
    // one.
    HeapDumpItem* theWeakReference() {
        HeapDumpItem* found = nullptr;
        PHMIterator<HeapDumpItem>* it = heapdump->getDataSet(0)->getHeapDumpItemIt();
        it->reset();
        while (HeapDumpItem* item = it->next()) {
            if (item->getClassData() == graph->record(weak)) {
                found = item;
            }
        }
        it->reset();
        return found;
    }
    // Counts the items of every class in data set 0, unlike nodeValues: the whole of program()
    // gives 5, four nodes and the weak reference.
    int objects() { return heapdump->getDataSet(0)->getIdToHeapDumpItems()->size(); }

    std::optional<DumpGraph> graphStorage;
    DumpGraph* graph = nullptr;
    GraphHeapdump* heapdump = nullptr;  // owned by the session
    uint64_t object = 0, reference = 0, weak = 0, node = 0;
    uint64_t referent = 0, weakRef = 0, second = 0, head = 0, garbage = 0;
};

// Reachable-only drops garbage and also the referent, because the weak link does not keep its
// target, and the referent slot then reads null. Recorded-only moves objects without an allocation
// record to a separate list, yet the slot still leads to the referent there. With both flags that
// list stays empty, since the two unrecorded objects are also the unreachable ones.
TEST_F(LiveHeapdumpTest, TheFlagsAloneAndTogether) {
    struct Case {
        bool reachableOnly;
        bool recordedOnly;
        std::multiset<int> kept;        // node values in data set 0
        std::multiset<int> unrecorded;  // node values moved aside
        bool weakRefHasReferent;
    };
    // head (1) and second (2) are recorded; the referent (4) and garbage (9) are not.
    const Case cases[] = {
        {false, false, {1, 2, 4, 9}, {}, true},
        {true, false, {1, 2}, {}, false},
        {false, true, {1, 2}, {4, 9}, true},
        {true, true, {1, 2}, {}, false},
    };
    program();
    ClassData* app = graph->record(node);
    MethodDesc* mainMethod = new MethodDesc(app, "main", "()V", _session.getLiveClassProfilingSession());
    _session.getLiveClassProfilingSession()->addMethodDesc(mainMethod);
    InstancePool<CallStackTree> pool;
    CallStackTree* liveRoot = pool.getInstance(false);
    liveRoot->initialize(nullptr, nullptr, nullptr, 0);
    // The method and the number 7 together identify the child; getChild below must be given the
    // same pair.
    CallStackTree* atMain = liveRoot->addChild(mainMethod, 7, &pool);
    graph->recordAllocation(head, atMain);
    graph->recordAllocation(second, atMain);
    // Recording the weak reference as well keeps it in data set 0 under recorded-only, where its
    // referent slot is examined.
    graph->recordAllocation(weakRef, atMain);
    for (const Case& c : cases) {
        _jvmpi.queueHeapDump(records());
        heapdump->doDump(c.reachableOnly, c.recordedOnly);
        SCOPED_TRACE(testing::Message() << "reachable " << c.reachableOnly << ", recorded " << c.recordedOnly);
        ASSERT_TRUE(heapdump->isDumpTaken());
        EXPECT_EQ(c.kept, nodeValues(heapdump->getDataSet(0)));
        EXPECT_EQ(c.unrecorded, nodeValues(heapdump->getUnrecordedItems()));
        // Still one after the later rounds: a new dump replaces the previous data set instead of
        // adding to it.
        EXPECT_EQ(1, heapdump->getDataSets()->size());
        HeapDumpItem* ref = theWeakReference();
        ASSERT_NE(nullptr, ref) << "the reference object is reached and recorded";
        EXPECT_EQ(c.weakRefHasReferent, ref->getReferencedItem(0) != nullptr) << "the referent slot";
        // Every node of the path counts the three recorded objects, whatever the flags.
        CallStackTree* merged = heapdump->getDumpAllocationTree()->getChild(mainMethod, 7);
        ASSERT_NE(nullptr, merged);
        EXPECT_EQ(3u, merged->getSecondValue());
    }
    // The live tree is given back only after the last round, because the graph's allocation
    // records point to atMain and each dump uses them.
    liveRoot->freeAll(&pool);
}

TEST_F(LiveHeapdumpTest, TheSameCallSitePathTwiceCountsTwoOnEveryNode) {
    ClassData* app = graph->record(node);
    LiveClassProfilingSession* classes = _session.getLiveClassProfilingSession();
    MethodDesc* mainMethod = new MethodDesc(app, "main", "()V", classes);
    MethodDesc* make = new MethodDesc(app, "make", "()V", classes);
    classes->addMethodDesc(mainMethod);
    classes->addMethodDesc(make);
    InstancePool<CallStackTree> pool;
    CallStackTree* liveRoot = pool.getInstance(false);
    liveRoot->initialize(nullptr, nullptr, nullptr, 0);
    CallStackTree* atMake = liveRoot->addChild(mainMethod, 3, &pool)->addChild(make, 12, &pool);
    graph->recordAllocation(graph->addInstance(node, {0, 1}), atMake);
    graph->recordAllocation(graph->addInstance(node, {0, 2}), atMake);
    _jvmpi.queueHeapDump(records());
    // Neither object hangs from a root, so the reachable-only flag has to stay off for them to be
    // kept.
    heapdump->doDump(false, false);
    CallStackTree* main2 = heapdump->getDumpAllocationTree()->getChild(mainMethod, 3);
    ASSERT_NE(nullptr, main2);
    CallStackTree* make2 = main2->getChild(make, 12);
    ASSERT_NE(nullptr, make2);
    EXPECT_EQ(2u, main2->getSecondValue());
    EXPECT_EQ(2u, make2->getSecondValue());
    // Two instances of 24 bytes each, added up on the node where both were allocated.
    EXPECT_EQ(48, make2->getValue());
    liveRoot->freeAll(&pool);
}

TEST_F(LiveHeapdumpTest, TheSpillFileIsPrivateAndGoneAndItsFailureChangesNothing) {
    program();
    std::vector<char> bytes = records();
    // The process id in the name keeps test processes that run side by side out of each other's
    // directory.
    std::string directory = testing::TempDir() + "vlkspill-" + std::to_string(getpid());
    mkdir(directory.c_str(), 0700);
    heapdump->setSpillDirectory(directory);

    // A directory of its own, so that no other dump's files are counted.
    _jvmpi.queueHeapDump(bytes);
    heapdump->doDump(true, false);
    ASSERT_TRUE(heapdump->isDumpTaken());
    // The values are copied now because the second dump replaces the data set they come from.
    std::multiset<int> spilled = nodeValues(heapdump->getDataSet(0));
    EXPECT_TRUE(spillFiles(directory).empty()) << "the spill file is removed after the parse";

    // This subdirectory is never made, so no spill file can be created in it and the parse has to
    // work from memory.
    heapdump->setSpillDirectory(directory + "/missing");
    _jvmpi.queueHeapDump(bytes);
    heapdump->doDump(true, false);
    ASSERT_TRUE(heapdump->isDumpTaken());
    EXPECT_EQ(spilled, nodeValues(heapdump->getDataSet(0))) << "parsed from memory with the same result";
    EXPECT_EQ(3, objects()) << "head, second and the weak reference";
    // rmdir removes only an empty directory, which it is once the spill file has gone.
    rmdir(directory.c_str());
}

// Zero bytes delivered is a successful dump with an empty data set, in contrast to the next test,
// where the VM delivers no data at all.
TEST_F(LiveHeapdumpTest, ADumpOfLengthZeroIsTakenAndEmpty) {
    _jvmpi.queueHeapDump({});
    heapdump->doDump(false, false);
    EXPECT_TRUE(heapdump->isDumpTaken());
    ASSERT_NE(nullptr, heapdump->getDataSet(0));
    EXPECT_EQ(0, objects());
    EXPECT_EQ(0, heapdump->getGcRoots()->size());
}

TEST_F(LiveHeapdumpTest, AVmThatDeliversNoDataIsAskedABoundedNumberOfTimes) {
    // Twice the limit is queued so that two dump attempts can each use up their full number of
    // requests: the first doDump takes one half, the first triggerHeapDump the other. The call
    // count is cumulative, so it goes from the limit to twice the limit, and then up by just one
    // when the queue is empty.
    for (int i = 0; i < 2 * LiveHeapdump::MAX_DUMP_REQUESTS; i++) {
        _jvmpi.queueHeapDumpWithoutData();
    }
    testing::internal::CaptureStderr();
    heapdump->doDump(false, false);
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(heapdump->isDumpTaken());
    EXPECT_EQ(LiveHeapdump::MAX_DUMP_REQUESTS, _jvmpi.countCalls("RequestEvent"));
    EXPECT_NE(std::string::npos, messages.find("no heap dump"));
    EXPECT_EQ(0, objects());

    // The Controller hears false; once the stand-in has no dumps at all it answers
    // JVMPI_NOT_AVAILABLE at once and is not asked again.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(triggerHeapDump(false, false));
    EXPECT_EQ(2 * LiveHeapdump::MAX_DUMP_REQUESTS, _jvmpi.countCalls("RequestEvent"));
    EXPECT_FALSE(triggerHeapDump(false, false));
    // The text is not looked at, but the call is needed: it ends the capture and gives stderr
    // back.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(2 * LiveHeapdump::MAX_DUMP_REQUESTS + 1, _jvmpi.countCalls("RequestEvent"));
}

TEST_F(LiveHeapdumpTest, ACutShortDumpLeavesAnEmptyUsableStore) {
    program();
    std::vector<char> bytes = records();
    struct Case {
        const char* name;
        bool spill;
    };
    for (const Case& c : {Case{"spilled", true}, Case{"from memory", false}}) {
        SCOPED_TRACE(c.name);
        // A directory that does not exist forces the parse from memory, so both ways of reading
        // the bytes meet the same cuts.
        heapdump->setSpillDirectory(c.spill ? std::string() : "/nonexistent-velkor-dir");
        // One byte, three bytes and half of the dump are missing, so that the data ends at
        // different places in the records.
        for (size_t cut : {bytes.size() - 1, bytes.size() - 3, bytes.size() / 2}) {
            _jvmpi.queueHeapDump(std::vector<char>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
            testing::internal::CaptureStderr();
            heapdump->doDump(true, true);
            std::string messages = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(heapdump->isDumpTaken()) << cut;
            // Nothing of the partial parse may stay, nor of an earlier dump: in the second round
            // the store still held the 5 objects of the first round's whole dump.
            EXPECT_EQ(0, objects()) << cut;
            EXPECT_EQ(0, heapdump->getClassDumps()->size()) << cut;
            EXPECT_NE(std::string::npos, messages.find("cut short")) << messages;
        }
        // The next whole dump is taken as usual.
        _jvmpi.queueHeapDump(bytes);
        heapdump->doDump(false, false);
        EXPECT_TRUE(heapdump->isDumpTaken());
        // With both flags off all five objects are kept, garbage and the referent included.
        EXPECT_EQ(5, objects());
    }
}

TEST_F(LiveHeapdumpTest, RecordMemoryRunningShortFailsTheDumpAndTheNextOneWorks) {
    for (int i = 0; i < 3000; i++) {
        graph->addInstance(node, {0, static_cast<uint64_t>(i)});
    }
    std::vector<char> bytes = records();
    // The limit leaves room for about 1000 items above the memory in use and the reserve, while
    // the dump holds 3000, so memory runs short part of the way through. It is set after the bytes
    // were made, so that it affects the parse alone.
    LowArena::setUsageLimit(LowArena::getLiveBytes() + HeapDumpItem::RECORD_MEMORY_KEPT_FREE +
                            1000 * HeapDumpItem::getObjectFootprint());
    _jvmpi.queueHeapDump(bytes);
    testing::internal::CaptureStderr();
    heapdump->doDump(false, false);
    std::string messages = testing::internal::GetCapturedStderr();
    // The limit is static and would outlast this test, so it is lifted right after the dump,
    // before the checks and the second attempt.
    LowArena::setUsageLimit(0);
    EXPECT_FALSE(heapdump->isDumpTaken());
    EXPECT_NE(std::string::npos, messages.find("record memory")) << messages;
    EXPECT_EQ(0, objects());

    _jvmpi.queueHeapDump(bytes);
    heapdump->doDump(false, false);
    EXPECT_TRUE(heapdump->isDumpTaken());
    EXPECT_EQ(3000, objects());
}

// The session's dispatch: the heap-dump event reaches the session's own heap dump, the
// requested object dump teaches a class its instance size, and a requested allocation
// goes to the heap dump, not to the allocation part.
TEST_F(LiveHeapdumpTest, TheSessionDispatchesTheDumpEvents) {
    // A plain heap dump takes the place of the graph-backed one, so this test reads its results
    // through own and leaves the fixture's heapdump member alone.
    _session.setLiveHeapdump(new LiveHeapdump(&_session));
    LiveHeapdump* own = _session.getLiveHeapdump();
    DumpBuffer buffer;
    DumpRecordWriter writer(buffer);
    writer.writePrimArrayDump(0x2008, JVMPI_INT, {1, 2, 3});
    // Both elements refer to the same int array, which must still become one item: two objects in
    // all, with the object array held by the single JNI root.
    writer.writeObjArrayDump(0x2010, 0, {0x2008, 0x2008});
    writer.writeRoot(JVMPI_GC_ROOT_JNI_GLOBAL, 0x2010, 0, 0);
    _jvmpi.queueHeapDump(std::vector<char>(buffer.begin(), buffer.begin() + buffer.size()));
    EXPECT_TRUE(triggerHeapDump(true, false));
    EXPECT_EQ(2, own->getDataSet(0)->getIdToHeapDumpItems()->size());
    EXPECT_EQ(1, own->getGcRoots()->size());
}

}  // namespace

namespace {

// A class record that does not know its superclass asks the VM for an object dump of its
// class, which the session's heap dump reads; a requested allocation then sets the size
// of the class last read, and does not reach the allocation part.
using LiveHeapdumpEventsTest = LiveSessionFixture;

TEST_F(LiveHeapdumpEventsTest, AClassLearnsItsSuperclassFromAnObjectDump) {
    start("");
    jobjectID baseId = reinterpret_cast<jobjectID>(0x3000);
    jobjectID subId = reinterpret_cast<jobjectID>(0x4000);
    ScriptedClassLoad base("app/Base", baseId);
    ScriptedClassLoad sub("app/Sub", subId);
    base.instanceField("a", "I");
    sub.instanceField("b", "Ljava/lang/Object;");
    deliver(base.event());
    deliver(sub.event());
    LiveClassProfilingSession* classes = _session.getLiveClassProfilingSession();
    ClassData* baseRecord = classes->getClassData(baseId);
    ClassData* subRecord = classes->getClassData(subId);
    ASSERT_NE(nullptr, baseRecord);
    ASSERT_NE(nullptr, subRecord);

    DumpBuffer buffer;
    DumpRecordWriter writer(buffer);
    ClassDumpRecord record;
    // The ids in the dump record are the numbers behind subId and baseId; they have to agree with
    // the class-load events for the superclass to be found among the loaded classes.
    record.classId = 0x4000;
    record.superId = 0x3000;
    record.instanceSize = 24;
    writer.writeClassDump(record);
    _jvmpi.setObjectDump(subId, std::vector<char>(buffer.begin(), buffer.begin() + buffer.size()));

    EXPECT_EQ(baseRecord, subRecord->getSuperClassClassData());
    EXPECT_EQ(24u, subRecord->getInstanceSize());
    // One request served both answers, the superclass and the instance size.
    EXPECT_EQ(1, _jvmpi.countCalls("RequestEvent"));

    JVMPI_Event alloc{};
    alloc.event_type = JVMPI_EVENT_OBJECT_ALLOC | JVMPI_REQUESTED_EVENT;
    alloc.u.obj_alloc.class_id = subId;
    // A size other than the dump's 24, so that the check below shows which of the two events set
    // it last.
    alloc.u.obj_alloc.size = 40;
    alloc.u.obj_alloc.obj_id = reinterpret_cast<jobjectID>(0x5000);
    deliver(alloc);
    EXPECT_EQ(40u, subRecord->getInstanceSize());
    EXPECT_EQ(nullptr, _session.getAllocatedClass(alloc.u.obj_alloc.obj_id)) << "not an allocation of the program";
}

}  // namespace
