// The allocation records on their own: items filled from allocation events, the per-class
// statistics with their differential reset, and a whole set written and read, with and
// without trees, including the sets a damaged snapshot may hold.

#include "SessionFixture.h"

#include "allocation/HeapAllocItem.h"
#include "allocation/HeapClassStatsUtil.h"
#include "allocation/HeapItemClass.h"
#include "calltree/CallStackTree.h"
#include "containers/InstancePool.h"
#include "records/ClassData.h"
#include "records/ClassLookup.h"
#include "records/MethodDesc.h"
#include "session/ClassProfilingSession.h"
#include "session/ProfilingSession.h"
#include "streams/ByteArrayDataReader.h"
#include "VelkorJvmpi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace {

using fixture::Bytes;
using fixture::hex;
using fixture::MemoryWriter;

// The class part as the allocation records see it: known class objects only.
class StubLookup : public ClassLookup {
public:
    // An unknown id, the null one included, answers nullptr, which is how the tests produce an
    // allocation without a class. The ids serve purely as map keys here.
    ClassData* getClassData(jobjectID classId) override {
        auto it = classes.find(classId);
        return it != classes.end() ? it->second : nullptr;
    }
    std::map<jobjectID, ClassData*> classes;
};

// Makes an id out of a plain number. It points at no object, so it can be compared and stored but
// must not be dereferenced.
jobjectID objectId(uintptr_t n) { return reinterpret_cast<jobjectID>(n); }

// The event is zeroed first, so the fields not set here read as 0 rather than as stack garbage.
JVMPI_Event allocEvent(jobjectID classId, jint isArray, jint size, jobjectID object) {
    JVMPI_Event event = {};
    event.event_type = JVMPI_EVENT_OBJECT_ALLOC;
    event.u.obj_alloc.class_id = classId;
    event.u.obj_alloc.is_array = isArray;
    event.u.obj_alloc.size = size;
    event.u.obj_alloc.obj_id = object;
    return event;
}

// One set as the allocation part holds it; frees whatever a read left in it.
struct Set {
    HeapItemClass* arrays[HeapClassStatsUtil::ARRAY_SLOTS] = {};
    PointerHashMap<HeapItemClass> classes{16, 0.75f};
    // Taken from the map, so it has to be declared after it: members are initialized in
    // declaration order.
    PHMIterator<HeapItemClass>* iterator = classes.getPHMIterator();

    // The body runs before the members are destroyed, so the iterator goes while its map still
    // exists. The records belong to the set, but the ClassData keys do not. Array slots left null
    // are harmless to delete.
    ~Set() {
        delete iterator;
        classes.deleteValues();
        for (HeapItemClass* record : arrays) {
            delete record;
        }
    }
    // The type is also the index into the array, so int[], type 8, sits in slot 8. The slots below
    // 3 stay null. A second call would overwrite the pointers and leak the first records.
    void addArrayKinds() {
        for (int type = 3; type <= 11; type++) {
            arrays[type] = new HeapItemClass(static_cast<unsigned short>(type), nullptr);
        }
    }
    // The returned pointer is for filling the record; the set still owns it and frees it in its
    // destructor.
    HeapItemClass* addClass(ClassData* classData) {
        HeapItemClass* record = new HeapItemClass(2, classData);
        classes.put(classData, record);
        return record;
    }
    // Every write of a set walks the same iterator, so tests that write twice also rely on each
    // walk covering the whole map again.
    std::string write(bool onlyModified, bool withTree) {
        MemoryWriter writer;
        HeapClassStatsUtil::writeHeapItemClasses(&writer, arrays, iterator, onlyModified, withTree);
        return writer.bytes();
    }
    int size() const { return classes.size(); }
};

class AllocationRecordsTest : public ::testing::Test {
protected:
    // The class and method records are handed to the class part and not deleted by the fixture.
    // The lookup knows the two classes under made-up ids, 0x1000 and 0x2000; any other id counts
    // as unknown.
    AllocationRecordsTest() : classPart(&session) {
        worker = new ClassData("com.app.Worker", &classPart);
        other = new ClassData("com.app.Other", &classPart);
        worker->setItemTypeCode(2);
        other->setItemTypeCode(2);
        classPart.addClassData(worker);
        classPart.addClassData(other);
        work = new MethodDesc(worker, "work", "()V", &classPart);
        classPart.addMethodDesc(work);
        lookup.classes[objectId(0x1000)] = worker;
        lookup.classes[objectId(0x2000)] = other;
    }

    // Reads one set from bytes; the reader's error flag is the result.
    bool readSet(const std::string& bytes, int version, bool withTree, Set* set, int* left = nullptr) {
        ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
        // The records land directly in the caller's set, also when the read fails halfway, so the
        // tests can inspect what was kept up to the fault.
        HeapClassStatsUtil::readHeapItemClasses(&reader, version, set->arrays, &set->classes, withTree, &pool);
        // With a well-formed set 0 bytes are left; anything else means that the reader and the
        // encoding disagree about a field or a tree.
        if (left != nullptr) {
            *left = reader.available();
        }
        return !reader.getError();
    }

    // Declared before the class part, which takes its address on construction and is destroyed
    // before it.
    ProfilingSession session;
    ClassProfilingSession classPart;
    ClassData* worker;
    ClassData* other;
    MethodDesc* work;
    StubLookup lookup;
    // Supplies the nodes of the trees that are read. As a fixture member it outlives the sets
    // local to a test body, whose trees may still hold nodes from it.
    InstancePool<CallStackTree> pool;
};

// An instance takes its size from its class, so without one the reported 48 bytes have nowhere to
// go and the size is 0. The tree node and the object id are kept all the same.
TEST_F(AllocationRecordsTest, AnObjectWithoutClassIsAnInstanceOfNoClassAndNoSize) {
    // No class id at all, and a class id the class part has never seen.
    for (jobjectID classId : {objectId(0), objectId(0x9999)}) {
        JVMPI_Event event = allocEvent(classId, JVMPI_NORMAL_OBJECT, 48, objectId(0x77));
        CallStackTree node;
        HeapAllocItem item;
        item.initialize(&event, &node, &lookup);
        EXPECT_EQ(2, item.getType());
        EXPECT_EQ(0u, item.getSize());
        EXPECT_EQ(nullptr, item.getClassData());
        EXPECT_EQ(&node, item.getAllocationCallStackTree());
        EXPECT_EQ(objectId(0x77), item.getObjectId());
    }
}

// The item keeps no size of its own: initialize stores the event's size in the class, and getSize
// reads it back from there. After events of 24 and 40 bytes both items answer 40, the first one
// included.
TEST_F(AllocationRecordsTest, AClassTakesTheSizeOfItsLastAllocationForEveryItem) {
    JVMPI_Event first = allocEvent(objectId(0x1000), JVMPI_NORMAL_OBJECT, 24, objectId(1));
    JVMPI_Event second = allocEvent(objectId(0x1000), JVMPI_NORMAL_OBJECT, 40, objectId(2));
    HeapAllocItem a;
    HeapAllocItem b;
    a.initialize(&first, nullptr, &lookup);
    EXPECT_EQ(24u, a.getSize());
    b.initialize(&second, nullptr, &lookup);
    EXPECT_EQ(40u, worker->getInstanceSize());
    EXPECT_EQ(40u, a.getSize());
    EXPECT_EQ(40u, b.getSize());
    EXPECT_EQ(worker, a.getClassData());
    EXPECT_EQ(2, b.getType());
    EXPECT_EQ(0u, other->getInstanceSize()) << "another class keeps its size";
}

TEST_F(AllocationRecordsTest, AnArrayItemIsOfItsKindWithTheReportedSizeAndNoClass) {
    struct Case {
        jint basicType;
        int type;
    };
    // Pairs each JVMPI array code with the record type it must become. Adding the type to 1000
    // gives every case its own size, so a value carried over from another case would show.
    const Case cases[] = {{JVMPI_CLASS, 3}, {JVMPI_BOOLEAN, 4}, {JVMPI_BYTE, 5},   {JVMPI_CHAR, 6},
                          {JVMPI_SHORT, 7}, {JVMPI_INT, 8},     {JVMPI_LONG, 9},   {JVMPI_FLOAT, 10},
                          {JVMPI_DOUBLE, 11}};
    unsigned int workerSize = worker->getInstanceSize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The array class's id is that of a class the lookup knows: it must not be taken for it.
        JVMPI_Event event = allocEvent(objectId(0x1000), c.basicType, 1000 + c.type, objectId(0x500 + c.type));
        HeapArrayAllocItem item;
        item.initialize(&event, nullptr, &lookup);
        EXPECT_EQ(c.type, item.getType());
        EXPECT_EQ(nullptr, item.getClassData());
        EXPECT_EQ(static_cast<unsigned int>(1000 + c.type), item.getArraySize());
        // Asks through the base type, where an instance would answer with its class's size. An
        // array has no class, so the call must reach the array's own size.
        HeapAllocItem* asItem = &item;
        EXPECT_EQ(static_cast<unsigned int>(1000 + c.type), asItem->getSize());
        EXPECT_EQ(objectId(0x500 + c.type), item.getObjectId());
    }
    EXPECT_EQ(workerSize, worker->getInstanceSize());
}

// A record is modified when its current count and bytes differ from those saved at the last reset.
// A new record compares 0/0 with 0/0. The steps below take one record through both outcomes.
TEST_F(AllocationRecordsTest, ModifiedFollowsTheResets) {
    HeapItemClass record(2, worker);
    EXPECT_FALSE(record.isModified()) << "a new record";
    record.addInstance(32);
    record.addInstance(8);
    EXPECT_TRUE(record.isModified());
    EXPECT_EQ(2u, record.getInstanceCount());
    EXPECT_EQ(40u, record.getInstanceSize());

    // Saves 2 instances and 40 bytes as the previous values, then empties the current ones.
    record.resetInstances();
    EXPECT_EQ(0u, record.getInstanceCount());
    EXPECT_EQ(0u, record.getInstanceSize());
    // The live set refills after each reset: the same values again are no change.
    record.addInstance(32);
    EXPECT_TRUE(record.isModified());
    record.addInstance(8);
    EXPECT_FALSE(record.isModified()) << "back at the values of the last reset";
    // Now 3 instances and 41 bytes against the saved 2 and 40.
    record.addInstance(1);
    EXPECT_TRUE(record.isModified());

    record.resetInstances();
    EXPECT_TRUE(record.isModified()) << "was 3, now 0";
    // The reset before saved 0/0, so this one compares empty with empty.
    record.resetInstances();
    EXPECT_FALSE(record.isModified()) << "0 after 0";
    record.addInstance(16);
    EXPECT_TRUE(record.isModified());

    HeapItemClass settled(2, worker);
    settled.addInstance(16);
    settled.resetInstances();
    settled.addInstance(16);
    ASSERT_FALSE(settled.isModified());
    // Clears the saved values but not the current ones: 1 instance of 16 bytes is now compared
    // with 0/0.
    settled.resetOldInstances();
    EXPECT_TRUE(settled.isModified()) << "a non-empty record after forgetting the previous values";
    HeapItemClass empty(2, worker);
    empty.resetOldInstances();
    EXPECT_FALSE(empty.isModified()) << "an empty record stays unmodified";
}

// On the wire each record is preceded by the byte 1 and the list is closed by 0. Empty records are
// skipped whatever the two flags say, so a set of them is just the closing byte.
TEST_F(AllocationRecordsTest, ASetOfEmptyRecordsIsTheSingleByteZero) {
    Set set;
    set.addArrayKinds();
    set.addClass(worker);
    set.addClass(other);
    EXPECT_EQ(hex(std::string(1, '\0')), hex(set.write(false, false)));
    EXPECT_EQ(hex(std::string(1, '\0')), hex(set.write(false, true)));
    EXPECT_EQ(hex(std::string(1, '\0')), hex(set.write(true, true)));

    // Only the non-empty records, array kinds first; modified ones only with onlyModified.
    set.arrays[8]->addInstance(40);
    set.classes.get(other)->addInstance(16);
    // Saves 1/40 for int[] and 1/16 for Other. The refill below brings int[] back to 1/40 but
    // Other to 2/32, so Other alone counts as modified. Worker is empty throughout and appears in
    // neither expected text.
    HeapClassStatsUtil::resetHeapItemClasses(set.arrays, set.iterator);
    set.arrays[8]->addInstance(40);
    set.classes.get(other)->addInstance(16);
    set.classes.get(other)->addInstance(16);
    std::string everything =
        Bytes().u1(1).u2(8).id(nullptr).u4(1).jlong(40).u1(1).u2(2).id(other).u4(2).jlong(32).u1(0);
    std::string modified = Bytes().u1(1).u2(2).id(other).u4(2).jlong(32).u1(0);
    EXPECT_EQ(hex(everything), hex(set.write(false, false)));
    EXPECT_EQ(hex(modified), hex(set.write(true, false)));
    // With the previous values forgotten, int[] counts as modified again, and the differential
    // write equals the full one. The current counts are untouched.
    HeapClassStatsUtil::resetOldInstances(set.arrays, set.iterator);
    EXPECT_EQ(hex(everything), hex(set.write(true, false)));
}

TEST_F(AllocationRecordsTest, ASetWithTreesRoundTripsInItsEncoding) {
    Set set;
    set.addArrayKinds();
    HeapItemClass* record = set.addClass(worker);
    CallStackTree* tree = new CallStackTree();
    tree->initialize(nullptr, nullptr, nullptr, 0);
    // A child is identified by method and line together; the same pair finds it again after
    // loading. Its 96 bytes and count of 3 match the three instances of 32 added to the record
    // below.
    CallStackTree* node = tree->addChild(work, 7, &pool);
    node->setValue(96);
    node->setSecondValue(3);
    record->setAllocationTree(tree);
    for (int i = 0; i < 3; i++) {
        record->addInstance(32);
    }
    set.arrays[11]->addInstance(72);  // no tree: written as the byte 0

    std::string expected = Bytes()
                               // double[]: U2 type, ID 0, U4 count, jlong bytes, no tree
                               .u1(1).u2(11).id(nullptr).u4(1).jlong(72).u1(0)
                               // Worker, and its tree: the root opens, one child opens and
                               // closes with its entry (method, line, value, second), the
                               // root closes with its own
                               .u1(1).u2(2).id(worker).u4(3).jlong(96)
                               .u1(1)
                               .u1(1).u1(0).id(work).u2(7).jlong(96).u4(3)
                               .u1(0).id(nullptr).u2(0).jlong(0).u4(0)
                               .u1(0);
    std::string bytes = set.write(false, true);
    ASSERT_EQ(hex(expected), hex(bytes));

    Set loaded;
    loaded.addArrayKinds();
    int left = -1;
    ASSERT_TRUE(readSet(bytes, 8, true, &loaded, &left));
    EXPECT_EQ(0, left);
    // Array records live in the slots and not in the map, so the map holds Worker alone.
    ASSERT_EQ(1, loaded.size());
    HeapItemClass* back = loaded.classes.get(worker);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(worker, back->getClassData());
    EXPECT_EQ(3u, back->getInstanceCount());
    EXPECT_EQ(96u, back->getInstanceSize());
    ASSERT_NE(nullptr, back->getAllocationTree());
    CallStackTree* child = back->getAllocationTree()->getChild(work, 7);
    ASSERT_NE(nullptr, child);
    EXPECT_EQ(96, child->getValue());
    EXPECT_EQ(3u, child->getSecondValue());
    EXPECT_EQ(nullptr, child->getFirstChild());
    ASSERT_NE(nullptr, loaded.arrays[11]);
    EXPECT_EQ(11, loaded.arrays[11]->getType());
    EXPECT_EQ(1u, loaded.arrays[11]->getInstanceCount());
    ASSERT_NE(nullptr, loaded.arrays[11]->getAllocationTree()) << "every record read with trees has one";
    EXPECT_EQ(nullptr, loaded.arrays[11]->getAllocationTree()->getFirstChild());
    EXPECT_EQ(0u, loaded.arrays[3]->getInstanceCount()) << "kinds not in the set stay as they were";
    // Written again, the same bytes, but for the empty tree double[] now has.
    std::string again = expected;
    std::string emptyTree = Bytes().u1(1).u1(0).id(nullptr).u2(0).jlong(0).u4(0);
    // Offset 19 is the byte after double[]'s fields: flag 1, type 2, ID 4, count 4 and bytes 8.
    // The single 0 for no tree gives way to the 20 bytes of a tree that has just a root.
    again.replace(19, 1, emptyTree);
    EXPECT_EQ(hex(again), hex(loaded.write(false, true)));
}

TEST_F(AllocationRecordsTest, AVersionTwoSetReadWithTreesHasEmptyTreesAndNoTreeBytes) {
    // The flag of the next record follows directly on the byte total. A reader expecting a tree
    // would take the 1 that opens Worker's record for the start of one and lose its place.
    std::string bytes = Bytes()
                            .u1(1).u2(5).id(nullptr).u4(2).jlong(200)
                            .u1(1).u2(2).id(worker).u4(1).jlong(32)
                            .u1(1).u2(2).id(other).u4(4).jlong(64)
                            .u1(0);
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        // The array slots are left null here, so the reader has to create the byte[] record
        // itself; the round trip above starts from filled slots instead.
        Set set;
        int left = -1;
        ASSERT_TRUE(readSet(bytes, version, true, &set, &left));
        EXPECT_EQ(0, left) << "no tree byte taken or missed";
        ASSERT_NE(nullptr, set.arrays[5]);
        EXPECT_EQ(2u, set.arrays[5]->getInstanceCount());
        EXPECT_EQ(200u, set.arrays[5]->getInstanceSize());
        ASSERT_EQ(2, set.size());
        for (HeapItemClass* record : {set.arrays[5], set.classes.get(worker), set.classes.get(other)}) {
            ASSERT_NE(nullptr, record);
            ASSERT_NE(nullptr, record->getAllocationTree());
            EXPECT_EQ(nullptr, record->getAllocationTree()->getFirstChild());
            EXPECT_EQ(0, record->getAllocationTree()->getValue());
        }
        EXPECT_EQ(4u, set.classes.get(other)->getInstanceCount());
    }
    // Without trees requested, no record gets one.
    Set plain;
    ASSERT_TRUE(readSet(bytes, 2, false, &plain));
    EXPECT_EQ(nullptr, plain.classes.get(worker)->getAllocationTree());
}

// A null class is normal for an array kind, but leaves an instance record without a key. It is no
// stream error: the fields are still consumed, so Worker's record after it is read from the right
// place.
TEST_F(AllocationRecordsTest, AnInstanceRecordWithoutClassIsDropped) {
    std::string bytes = Bytes().u1(1).u2(2).id(nullptr).u4(5).jlong(50).u1(1).u2(2).id(worker).u4(1).jlong(32).u1(0);
    Set set;
    int left = -1;
    ASSERT_TRUE(readSet(bytes, 8, false, &set, &left));
    EXPECT_EQ(0, left);
    EXPECT_EQ(1, set.size());
    EXPECT_NE(nullptr, set.classes.get(worker));
}

TEST_F(AllocationRecordsTest, ACorruptSetFailsTheStreamAndLeaksNothing) {
    // Each body is followed by a valid record and the end byte, which must not be reached.
    auto tree = [&](Bytes b) { return b.u1(1).u1(1).u1(0).id(work).u2(1).jlong(8).u4(1).u1(0).id(nullptr).u2(0).jlong(0).u4(0); };
    struct Case {
        const char* name;
        std::string body;
    };
    // The type selects the array slot, so one past the last kind, 11, has to be refused, as does
    // 0xffff, the largest value a U2 holds. The duplicates are well-formed records whose only
    // fault is the repetition.
    const Case cases[] = {
        {"array kind twice", tree(Bytes().u1(1).u2(4).id(nullptr).u4(1).jlong(1)).get() +
                                 tree(Bytes().u1(1).u2(4).id(nullptr).u4(2).jlong(2)).get()},
        {"class twice", tree(Bytes().u1(1).u2(2).id(worker).u4(1).jlong(32)).get() +
                            tree(Bytes().u1(1).u2(2).id(worker).u4(1).jlong(32)).get()},
        {"type 12", tree(Bytes().u1(1).u2(12).id(worker).u4(1).jlong(32))},
        {"type 12 without class", tree(Bytes().u1(1).u2(12).id(nullptr).u4(1).jlong(32))},
        {"type 0xffff", tree(Bytes().u1(1).u2(0xffff).id(nullptr).u4(1).jlong(32))},
        {"tree cut short", Bytes().u1(1).u2(2).id(worker).u4(1).jlong(32).u1(1).u1(1).u1(1).u1(0).id(work).get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = c.body;
        // The cut tree must be the end of the stream. Bytes appended to it would be read as the
        // missing line and values, and the case would test something else.
        if (std::string(c.name) != "tree cut short") {
            bytes += tree(Bytes().u1(1).u2(2).id(other).u4(1).jlong(8)).get() + std::string(1, '\0');
        }
        Set set;
        // The slots are filled beforehand, so a kind counts as repeated when the stream names it
        // twice, not because its slot is already taken.
        set.addArrayKinds();
        EXPECT_FALSE(readSet(bytes, 8, true, &set));
        EXPECT_EQ(nullptr, set.classes.get(other)) << "reading stops at the fault";
    }
}

// With ID updates enabled the reader remembers the places in records that hold old identifiers and
// fills them in later. A record that is dropped must take its places with it, or the fix-up would
// write into freed memory.
TEST_F(AllocationRecordsTest, ADroppedRecordLeavesNoSlotForTheIdentifierFixup) {
    // Old identifiers as a snapshot holds them: the method is claimed only after the set.
    void* oldMethod = reinterpret_cast<void*>(0x51);
    void* oldClass = reinterpret_cast<void*>(0x61);
    auto record = [&](int type, void* classId) {
        // One child naming the method; the root names none, so it waits for nothing.
        return Bytes().u1(1).u2(type).id(classId).u4(1).jlong(8)
            .u1(1).u1(1).u1(0).id(oldMethod).u2(1).jlong(8).u4(1).u1(0).id(nullptr).u2(0).jlong(0).u4(0).get();
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        int pending;  // the kept record's class and method slots, or none
    };
    // A kept class record waits for two identifiers, its class and the child's method. A kept
    // array record has a null class and waits for the method alone, hence 1. Refused and dropped
    // records add nothing, so type 12 leaves 0.
    const Case cases[] = {
        {"instance without class, then a class", record(2, nullptr) + record(2, oldClass) + '\0', true, 2},
        {"class twice", record(2, oldClass) + record(2, oldClass) + '\0', false, 2},
        {"type 12", record(12, oldClass) + '\0', false, 0},
        {"array kind twice", record(4, nullptr) + record(4, nullptr) + '\0', false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set set;
        set.addArrayKinds();
        ByteArrayDataReader reader(c.bytes.data(), static_cast<int>(c.bytes.size()));
        // Has to come before the read, as the places are noted while the identifiers are being
        // read.
        reader.enableIDUpdate(true);
        HeapClassStatsUtil::readHeapItemClasses(&reader, 8, set.arrays, &set.classes, true, &pool);
        EXPECT_EQ(c.ok, !reader.getError());
        // Counted before the new identifiers are supplied, so it shows exactly what the read left
        // waiting.
        EXPECT_EQ(c.pending, reader.pendingIDMark());
        // The fix-up writes only into records still held (a freed one traps under ASan).
        reader.setOldID(oldMethod, work, DataReader::ID_METHOD);
        // Both mappings are given before updateIDs, which then replaces the old values in the kept
        // records. For the failing cases, getting through that call is the check.
        reader.setOldID(oldClass, worker, DataReader::ID_CLASS);
        reader.updateIDs();
        if (c.ok) {
            // The fix-up changes the record's fields but not the map's keys, so the record is
            // still found under the old identifier while its class already reads as Worker.
            HeapItemClass* kept = set.classes.get(oldClass);
            ASSERT_NE(nullptr, kept);
            EXPECT_EQ(worker, kept->getClassData());
            ASSERT_NE(nullptr, kept->getAllocationTree()->getFirstChild());
            EXPECT_EQ(work, kept->getAllocationTree()->getFirstChild()->getMethodDesc());
        }
    }
}

TEST_F(AllocationRecordsTest, CountsAndBytesPast32BitsSaturateOnlyTheWireCount) {
    // Just above 32 bits, so a count cut to its low half would read 5 and be easy to tell from a
    // saturated one.
    const uint64_t big = (uint64_t{1} << 32) + 5;
    HeapItemClass record(2, worker);
    // 0xfffffff0 plus 0x20 is 0x100000010; a 32-bit sum would wrap to 0x10.
    record.setInstances(big, 0xfffffff0u);
    record.addInstance(0x20);
    EXPECT_EQ(big + 1, record.getInstanceCount());
    EXPECT_EQ(uint64_t{0x100000010}, record.getInstanceSize()) << "bytes sum in 64 bits";

    Set set;
    set.addClass(worker)->setInstances(big, (uint64_t{3} << 32) + 7);
    std::string bytes = set.write(false, false);
    // The count has four bytes on the wire and is written as 0xffffffff, its largest value. The
    // byte total has eight and is written exactly.
    EXPECT_EQ(hex(Bytes().u1(1).u2(2).id(worker).u4(0xffffffffu).jlong((int64_t{3} << 32) + 7).u1(0)), hex(bytes));

    Set loaded;
    ASSERT_TRUE(readSet(bytes, 8, false, &loaded));
    HeapItemClass* back = loaded.classes.get(worker);
    ASSERT_NE(nullptr, back);
    // The true count cannot be recovered from the stream, so the loaded record keeps the limit,
    // while its bytes come back unchanged.
    EXPECT_EQ(0xffffffffu, back->getInstanceCount());
    EXPECT_EQ((uint64_t{3} << 32) + 7, back->getInstanceSize());
}

}  // namespace
