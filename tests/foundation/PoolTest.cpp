/*
 * Exercises three object pools through the same pair of calls: getInstance(false) may make a new
 * object, while getInstance(true) answers null once no free one is left. Objects given back with
 * freeInstance come out again newest first, with their fields as they were. Live-instance counts,
 * arena byte counts and exact addresses serve as evidence of what a pool made, kept or returned.
 * The arena and the instance count are shared by the whole process, so the tests take baselines
 * and give back what they took. The last test joins two pools to one hash table through a link
 * field that the records carry.
 */
#include "containers/InstancePool.h"
#include "base/LowArena.h"
#include "containers/OptHashTable.h"
#include "containers/StandaloneInstancePool.h"
#include "containers/TableInstancePool.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// A pooled object with a link of its own that counts the live instances.
struct Node {
    // Shared by the tests that use Node, and they compare it with absolute numbers. A test that
    // leaves a Node alive would therefore break the counts of those after it.
    static int s_live;
    int field = 0;
    Node* nextInstance = nullptr;

    Node() { s_live++; }
    ~Node() { s_live--; }
    Node* getNextInstance() const { return nextInstance; }
    void setNextInstance(Node* next) { nextInstance = next; }
};
int Node::s_live = 0;

TEST(InstancePool, HandsOutTheMostRecentlyFreedObjectFirst) {
    {
        InstancePool<Node> pool;
        EXPECT_EQ(pool.getInstance(true), nullptr) << "an empty pool makes nothing when asked for pooled only";
        Node* a = pool.getInstance(false);
        Node* b = pool.getInstance(false);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a, b);
        EXPECT_EQ(Node::s_live, 2);

        a->field = 11;
        // Freeing a and then b makes b the head of the free list, so the next two requests give b,
        // then a.
        pool.freeInstance(a);
        pool.freeInstance(b);
        EXPECT_EQ(pool.getInstance(false), b);
        Node* again = pool.getInstance(true);
        EXPECT_EQ(again, a);
        EXPECT_EQ(again->field, 11) << "a recycled object keeps its field values";
        EXPECT_EQ(pool.getInstance(true), nullptr);
        EXPECT_EQ(Node::s_live, 2);

        // The pool deletes only what is on its free list. Both objects are handed out at this
        // point, so without these two calls the count after the block would be 2, not 0.
        pool.freeInstance(a);
        pool.freeInstance(b);
    }
    EXPECT_EQ(Node::s_live, 0) << "the pool deletes the free objects it holds";
}

// A record of the low arena, as call-tree nodes are.
struct ArenaNode : LowArenaObject {
    // The nonzero initial value shows that the constructor ran on the block; raw arena memory
    // would not reliably hold 7.
    int field = 7;
    ArenaNode* nextInstance = nullptr;
    char payload[40];
    ArenaNode* getNextInstance() const { return nextInstance; }
    void setNextInstance(ArenaNode* next) { nextInstance = next; }
};

// New arena records must be the blocks single allocations give, made by the constructor,
// and a destroyed pool must leave the arena as single allocations did.
TEST(InstancePool, ArenaRecordsAreTheBlocksSingleAllocationsGiveAndSparesGoBack) {
    for (int made : {1, 3, 7, 100}) {
        SCOPED_TRACE(made);
        // A baseline rather than zero, because other users of the arena may still hold blocks.
        size_t live = LowArena::getLiveBytes();
        std::vector<void*> expected;
        // The 40 extra addresses reach past what the pool hands out. With made = 3, 43 addresses
        // are noted, so a spare block the pool failed to return, or returned in the wrong order,
        // shows up in the second pass below.
        for (int i = 0; i < made + 40; i++) {
            expected.push_back(LowArena::allocate(sizeof(ArenaNode)));
        }
        // Released last to first, so that expected[0] is the latest block freed and the arena
        // gives it out first again. Another order would make the address comparisons fail.
        for (size_t i = expected.size(); i > 0; i--) {
            LowArena::release(expected[i - 1]);
        }
        // Declared outside the pool's block because the objects outlive the pool: handed-out
        // records belong to the caller, and destroying the pool must not touch them.
        std::vector<ArenaNode*> objects;
        {
            InstancePool<ArenaNode> pool;
            for (int i = 0; i < made; i++) {
                objects.push_back(pool.getInstance(false));
                EXPECT_EQ(expected[i], objects.back());
                EXPECT_EQ(7, objects.back()->field) << "made by the constructor";
            }
            EXPECT_EQ(nullptr, pool.getInstance(true)) << "spare blocks are not free objects";
        }
        // Deleted newest first for the same reason as the releases above: the arena must end up
        // with its free blocks in the original order.
        for (size_t i = objects.size(); i > 0; i--) {
            delete objects[i - 1];
        }
        EXPECT_EQ(live, LowArena::getLiveBytes());
        for (void* block : expected) {
            EXPECT_EQ(block, LowArena::allocate(sizeof(ArenaNode))) << "the arena hands out what it would have";
        }
        for (size_t i = expected.size(); i > 0; i--) {
            LowArena::release(expected[i - 1]);
        }
    }
}

// Pools of arena records share the arena with each other and with plain allocations of
// the same size (threads' trees, the views, the heap dump). Each new object must be the
// block a single allocation at that moment gives, whoever asks in between, and a pool's
// new objects must leave room in a full arena as single allocations did.
TEST(InstancePool, NewArenaRecordsAreTheBlocksOfTheMomentWhenOthersAllocateInBetween) {
    // 'a' and 'b': a new object of pool a or b; 'p': a plain allocation of the same size.
    for (const char* pattern : {"aaaap", "abab", "aaabbbaaap", "apapap"}) {
        SCOPED_TRACE(pattern);
        std::string order(pattern);
        std::vector<void*> expected;
        for (size_t i = 0; i < order.size(); i++) {
            expected.push_back(LowArena::allocate(sizeof(ArenaNode)));
        }
        for (size_t i = expected.size(); i > 0; i--) {
            LowArena::release(expected[i - 1]);
        }
        std::vector<void*> got;
        std::vector<ArenaNode*> objects;
        {
            InstancePool<ArenaNode> pools[2];
            for (char who : order) {
                if (who == 'p') {
                    got.push_back(LowArena::allocate(sizeof(ArenaNode)));
                } else {
                    // The letter picks the pool: 'a' gives index 0 and 'b' index 1. For "abab" the
                    // two pools take turns, so a pool that reserved several blocks ahead for
                    // itself would push the other one off the expected sequence.
                    objects.push_back(pools[who - 'a'].getInstance(false));
                    got.push_back(objects.back());
                }
            }
            EXPECT_EQ(expected, got);
        }
        // Pooled records and plain blocks are released alike, as raw memory, after both pools are
        // gone. The reverse order sets the arena up for the next pattern.
        for (size_t i = got.size(); i > 0; i--) {
            LowArena::release(got[i - 1]);
        }
    }
}

TEST(InstancePool, NewArenaRecordsLeaveRoomInAFullArenaAsSingleAllocationsDid) {
    size_t footprint = LowArena::getBlockFootprint(sizeof(ArenaNode));
    // The limit counts whole blocks, so it is built from the footprint of a record and not from
    // its size. It leaves space for exactly five more.
    LowArena::setUsageLimit(LowArena::getLiveBytes() + 5 * footprint);
    std::vector<ArenaNode*> objects;
    {
        InstancePool<ArenaNode> pool;
        for (int i = 0; i < 4; i++) {
            objects.push_back(pool.getInstance(false));
        }
        // Tried while the pool is still alive, since spare blocks held by it would count against
        // the limit only until its destructor ran.
        void* fifth = LowArena::tryAllocate(sizeof(ArenaNode));
        EXPECT_NE(nullptr, fifth) << "four records made, one more fits";
        LowArena::release(fifth);
    }
    // The limit belongs to the shared arena, so the five-block bound must not stay in force for
    // later tests.
    LowArena::setUsageLimit(0);
    for (ArenaNode* object : objects) {
        delete object;
    }
}

TEST(InstancePool, EnsureCapacityPrefillsTheFreeList) {
    InstancePool<Node> pool;
    pool.freeInstance(new Node);
    // The argument is a total, not an increment: one object is free already, so three are made and
    // four are live.
    pool.ensureCapacity(4);
    EXPECT_EQ(Node::s_live, 4);
    pool.ensureCapacity(2);  // already enough
    EXPECT_EQ(Node::s_live, 4);
    // A set, so that an object handed out twice would leave fewer than four entries.
    std::set<Node*> taken;
    for (int i = 0; i < 4; i++) {
        Node* node = pool.getInstance(true);
        ASSERT_NE(node, nullptr) << i;
        taken.insert(node);
    }
    EXPECT_EQ(taken.size(), 4u);
    EXPECT_EQ(pool.getInstance(true), nullptr);
    for (Node* node : taken) {
        pool.freeInstance(node);
    }
}

TEST(InstancePoolDeathTest, FreeingTheSameObjectTwiceInARowIsCaught) {
    // The statement runs in a child process, so the Node made there does not disturb s_live in
    // this one. The pattern accepts either name in the failure text.
    EXPECT_DEATH(
        {
            InstancePool<Node> pool;
            Node* node = pool.getInstance(false);
            pool.freeInstance(node);
            pool.freeInstance(node);
        },
        "freeInstance|_freeList");
}

TEST(StandaloneInstancePool, KeepsFreeObjectsInAVector) {
    {
        StandaloneInstancePool<Node> pool;
        EXPECT_EQ(pool.getInstance(true), nullptr);
        Node* a = pool.getInstance(false);
        Node* b = pool.getInstance(false);
        EXPECT_EQ(a->field, 0) << "made with the constructor";
        pool.freeInstance(a);
        pool.freeInstance(b);
        EXPECT_EQ(pool.getInstance(true), b);
        EXPECT_EQ(pool.getInstance(true), a);
        EXPECT_EQ(pool.getInstance(true), nullptr);
        pool.freeInstance(a);
        // Only a is free here, so two objects are made. Three free ones plus b, still with the
        // caller, give the four live instances checked next.
        pool.ensureCapacity(3);
        EXPECT_EQ(Node::s_live, 4);  // b is still handed out
        pool.freeInstance(b);
    }
    EXPECT_EQ(Node::s_live, 0);
}

// An allocation-like record: never constructed field by field, linked through one field.
struct Record {
    void* objectId;
    // Holds the next free record while this one lies in the pool's free list.
    Record* link;
    int payload;

    void* getTableKey() const { return objectId; }
    void setTableKey(void* key) { objectId = key; }
    Record* getTableLink() const { return link; }
    void setTableLink(Record* next) { link = next; }
};

// True for addresses in the half-open range from first up to, but not including, first +
// TABLE_SIZE. It is meaningful only if first is slot 0 of its table.
bool inTable(const Record* record, const Record* first) {
    return record >= first && record < first + TableInstancePool<Record>::TABLE_SIZE;
}

TEST(TableInstancePool, CarvesRecordsOutOfTablesOfFiveHundred) {
    TableInstancePool<Record> pool;
    std::vector<Record*> records;
    for (int i = 0; i < 500; i++) {
        records.push_back(pool.getInstance(false));
    }
    Record* first = records[0];
    for (int i = 0; i < 500; i++) {
        ASSERT_EQ(records[i], first + i) << "consecutive slots of the first table";
        ASSERT_EQ(records[i]->link, nullptr) << "links of a new table are cleared";
        ASSERT_TRUE(LowArena::contains(records[i])) << "a record's address fits an identifier";
    }
    EXPECT_EQ(pool.getInstance(true), nullptr) << "used up, and only pooled records asked for";

    Record* second = pool.getInstance(false);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(inTable(second, first)) << "the 501st record comes from a new table";
    EXPECT_EQ(second->link, nullptr);
    EXPECT_TRUE(LowArena::contains(second));
}

TEST(TableInstancePool, FreedRecordsComeBackBeforeAnyNewSlotNewestFirst) {
    TableInstancePool<Record> pool;
    std::vector<Record*> records;
    for (int i = 0; i < 500; i++) {
        records.push_back(pool.getInstance(false));
    }
    pool.freeInstance(records[10]);
    pool.freeInstance(records[20]);
    EXPECT_EQ(records[20]->link, records[10]) << "the free list runs through the link";
    Record* got = pool.getInstance(true);
    EXPECT_EQ(got, records[20]);
    // Handing a record out does not clear its link, so a caller must not take a recycled record's
    // link to be null.
    EXPECT_EQ(got->link, records[10]) << "still linked to the next free record";
    EXPECT_EQ(pool.getInstance(true), records[10]);
    EXPECT_EQ(pool.getInstance(true), nullptr);

    // Before the table is used up, a freed record still wins over the next slot.
    TableInstancePool<Record> fresh;
    Record* a = fresh.getInstance(false);
    Record* b = fresh.getInstance(false);
    fresh.freeInstance(a);
    EXPECT_EQ(fresh.getInstance(false), a);
    // Recycling a does not move the position of the next unused slot: a was slot 0 and b slot 1,
    // so the next new record is slot 2.
    EXPECT_EQ(fresh.getInstance(false), b + 1);
}

// A record kind that extends another and shares its link and key: one pool per kind,
// one table for both, as for object and array allocation records.
struct BaseRecord {
    void* objectId;
    // Typed as the base, so records of both kinds can follow one another in the same chain.
    BaseRecord* link;

    // Virtual functions mean a slot needs a constructed object before use; cleared memory alone
    // would not support the size() calls below.
    virtual ~BaseRecord() = default;
    virtual int size() const { return 16; }
    void* getTableKey() const { return objectId; }
    void setTableKey(void* key) { objectId = key; }
    BaseRecord* getTableLink() const { return link; }
    void setTableLink(BaseRecord* next) { link = next; }
};

struct ArrayRecord : BaseRecord {
    int arraySize;
    int size() const override { return arraySize; }
};

TEST(TableInstancePool, DerivedRecordsShareTheBaseLinkWithOneTable) {
    TableInstancePool<BaseRecord> objects;
    TableInstancePool<ArrayRecord> arrays;
    OptHashTable<void*, BaseRecord> live(11, 0.75f);
    std::vector<BaseRecord*> all;
    // Every third id becomes an array record, which gives 200 arrays and 400 plain records.
    // Starting at 1 keeps the null key out of the table.
    for (uintptr_t id = 1; id <= 600; id++) {
        BaseRecord* record;
        if (id % 3 == 0) {
            ArrayRecord* array = arrays.getInstance(false);
            array->arraySize = static_cast<int>(id);
            record = array;
        } else {
            record = objects.getInstance(false);
        }
        // The key must be set before put, which reads it from the record. Id 3, for example, is
        // stored under address 48.
        record->objectId = reinterpret_cast<void*>(id * 16);
        EXPECT_EQ(live.put(record), nullptr);
        all.push_back(record);
    }
    EXPECT_EQ(live.size(), 600);
    for (uintptr_t id = 1; id <= 600; id++) {
        BaseRecord* record = live.get(reinterpret_cast<void*>(id * 16));
        ASSERT_EQ(record, all[id - 1]);
        ASSERT_EQ(record->size(), id % 3 == 0 ? static_cast<int>(id) : 16) << "records have working virtual calls";
    }
    // Records leave the table and go back to their pool; the pool hands them out again.
    for (uintptr_t id = 3; id <= 600; id += 3) {
        // The downcast holds because ids divisible by 3 were made by the arrays pool. Removal
        // comes before freeing, since table and free list use the same link and a record can be in
        // only one of them.
        ArrayRecord* array = static_cast<ArrayRecord*>(live.remove(reinterpret_cast<void*>(id * 16)));
        arrays.freeInstance(array);
    }
    EXPECT_EQ(live.size(), 400);
    // Id 600 was freed last and sits at index 599; id 597 went just before it and sits at index
    // 596.
    EXPECT_EQ(arrays.getInstance(true), all[599]) << "the most recently freed array record";
    EXPECT_EQ(arrays.getInstance(true), all[596]);
}

}  // namespace
