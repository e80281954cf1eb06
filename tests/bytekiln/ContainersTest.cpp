// The library's pointer list, the hash map that indexes a constant pool and the pools
// that objects are reused from.
#include "support/ArrayList_bk.h"
#include "support/HashMap_bk.h"
#include "support/InstancePool_bk.h"
#include "support/Object_bk.h"
#include "HeapInUse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace bytekiln;

namespace {

struct Item {
    int value;
};

typedef ArrayList<Item*> ItemList;

TEST(LibraryArrayList, GrowsByHalfPlusOneFromAHundredSlots) {
    ItemList* list = new ItemList();
    EXPECT_EQ(list->getCapacity(), 100);
    std::vector<Item> items(600);
    std::vector<int> capacities;
    for (int i = 0; i < 513; ++i) {
        items[i].value = i;
        int before = list->getCapacity();
        list->add(&items[i]);
        if (list->getCapacity() != before) {
            capacities.push_back(list->getCapacity());
        }
    }
    EXPECT_EQ(capacities, (std::vector<int>{151, 227, 341, 512, 769}));
    ASSERT_EQ(list->size(), 513);
    for (int i = 0; i < 513; ++i) {
        ASSERT_EQ(list->get(i), &items[i]) << i;  // order kept across every copy
    }
    EXPECT_EQ(list->getArray()[512], &items[512]);
    delete list;
}

TEST(LibraryArrayList, EnsureCapacityJumpsStraightToALargerRequest) {
    struct Case {
        int request;
        int expected;
    } cases[] = {{50, 100}, {100, 100}, {101, 151}, {152, 152}, {1000, 1000}};
    for (const Case& c : cases) {
        ItemList list;
        list.ensureCapacity(c.request);
        EXPECT_EQ(list.getCapacity(), c.expected) << c.request;
    }
}

TEST(LibraryArrayList, RemoveTailAndClear) {
    ItemList list;
    Item a{1}, b{2};
    list.add(&a);
    EXPECT_EQ(list.removeTail(), &a);
    EXPECT_EQ(list.size(), 0);
    list.add(&a);
    list.add(&b);
    list.clear();
    EXPECT_EQ(list.size(), 0);
    EXPECT_EQ(list.getCapacity(), 100);
}

TEST(LibraryArrayList, PooledListKeepsItsGrownArrayButNotItsElements) {
    ItemList* list = ItemList::getInstance(400);
    EXPECT_EQ(list->getCapacity(), 400);
    Item a{1};
    list->add(&a);
    list->freeInstance();
    ItemList* again = ItemList::getInstance();
    EXPECT_EQ(again, list);
    EXPECT_EQ(again->size(), 0);
    EXPECT_EQ(again->getCapacity(), 400);
    again->freeInstance();
    // Each element type has its own pool.
    ArrayList<Object*>* other = ArrayList<Object*>::getInstance();
    EXPECT_NE(static_cast<void*>(other), static_cast<void*>(list));
    other->freeInstance();
}

// doDelete releases both the array the list grew and the list's own block; the heap is
// back where it was (where the sanitizer allocator counts it; ASan also reports a
// mismatched release).
TEST(LibraryArrayList, ListPlacedInBgetMemoryEndsWithDoDelete) {
    size_t heapBefore = HeapInUse::bytes();
    void* memory = bget(static_cast<int>(sizeof(ItemList)));
    ItemList* list = new (memory) ItemList();
    Item a{1};
    for (int i = 0; i < 300; ++i) {
        list->add(&a);
    }
    int size = list->size();
    int capacity = list->getCapacity();
    Item* last = list->get(299);
    list->doDelete();
    size_t heapAfter = HeapInUse::bytes();
    EXPECT_EQ(size, 300);
    EXPECT_EQ(capacity, 341) << "grown three times from a hundred slots";
    EXPECT_EQ(last, &a);
    EXPECT_EQ(heapAfter, heapBefore) << "the list or its array was not released";
}

// A key whose hash is chosen by the test, so that chains and buckets are known.
class Key : public Object {
public:
    Key(int id, int hash) : _id(id), _hash(hash) {}
    int hashCode() override { return _hash; }
    bool equals(Object* other) { return static_cast<Key*>(other)->_id == _id; }
    using Object::equals;

private:
    int _id;
    int _hash;
};

typedef HashMap<Key, void> KeyMap;

void* valueOf(int n) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(n));
}

TEST(LibraryHashMap, RehashesOnTheNinthNewKeyNotOnReplacement) {
    KeyMap map(11, 0.75f);
    EXPECT_EQ(map.getCapacity(), 11);
    EXPECT_EQ(map.getThreshold(), 8);
    std::vector<Key> keys;
    for (int i = 0; i < 9; ++i) {
        keys.emplace_back(i, i * 7);
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(map.put(&keys[i], valueOf(i + 1)), nullptr);
    }
    Key same(3, 21);
    EXPECT_EQ(map.put(&same, valueOf(40)), valueOf(4));  // replaced, no growth
    EXPECT_EQ(map.getCapacity(), 11);
    EXPECT_EQ(map.size(), 8);
    map.put(&keys[8], valueOf(9));
    EXPECT_EQ(map.getCapacity(), 23);
    EXPECT_EQ(map.getThreshold(), 17);
    EXPECT_EQ(map.size(), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(map.get(&keys[i]), valueOf(i == 3 ? 40 : i + 1)) << i;
    }
}

TEST(LibraryHashMap, ZeroCapacityIsOneBucketThatNeverRehashes) {
    KeyMap map(0, 0.75f);
    EXPECT_EQ(map.getCapacity(), 1);
    EXPECT_EQ(map.getThreshold(), 0);
    std::vector<Key> keys;
    for (int i = 0; i < 50; ++i) {
        keys.emplace_back(i, i);
    }
    for (int i = 0; i < 50; ++i) {
        map.put(&keys[i], valueOf(i + 1));
    }
    EXPECT_EQ(map.getCapacity(), 1);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(map.get(&keys[i]), valueOf(i + 1));
    }
}

TEST(LibraryHashMap, NegativeHashCodesPickAnUnsignedBucket) {
    KeyMap map(11, 0.75f);
    Key low(1, -1), high(2, INT32_MIN), zero(3, 0);
    map.put(&low, valueOf(1));
    map.put(&high, valueOf(2));
    map.put(&zero, valueOf(3));
    Key probe(1, -1);
    EXPECT_EQ(map.get(&probe), valueOf(1));
    EXPECT_EQ(map.get(&high), valueOf(2));
    EXPECT_EQ(map.get(&zero), valueOf(3));
}

TEST(LibraryHashMap, RemoveUnlinksFromAnyPlaceInAChain) {
    // Every key lands in one bucket, so removal is tested at head, middle and tail.
    for (int victim = 0; victim < 3; ++victim) {
        KeyMap map(11, 0.75f);
        Key keys[] = {Key(0, 5), Key(1, 5), Key(2, 5)};
        for (int i = 0; i < 3; ++i) {
            map.put(&keys[i], valueOf(i + 1));
        }
        EXPECT_EQ(map.remove(&keys[victim]), valueOf(victim + 1));
        EXPECT_EQ(map.remove(&keys[victim]), nullptr);
        EXPECT_EQ(map.size(), 2);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(map.get(&keys[i]), i == victim ? nullptr : valueOf(i + 1)) << victim << i;
        }
    }
}

TEST(LibraryHashMap, ClearKeepsTheCapacityAndTheMapStaysUsable) {
    KeyMap map(11, 0.75f);
    std::vector<Key> keys;
    for (int i = 0; i < 30; ++i) {
        keys.emplace_back(i, i * 13);
    }
    for (int round = 0; round < 3; ++round) {
        for (Key& key : keys) {
            map.put(&key, &key);
        }
        int capacity = map.getCapacity();
        map.clear();
        EXPECT_EQ(map.size(), 0);
        EXPECT_EQ(map.getCapacity(), capacity);
        EXPECT_EQ(map.get(&keys[0]), nullptr);
    }
}


// Pooled objects that count their destructions.
struct Pooled {
    static int destroyed;
    ~Pooled() { ++destroyed; }
};
int Pooled::destroyed = 0;

typedef InstancePool<Pooled> PooledPool;

// Fills an empty pool with count new objects, freed in the order returned: the pool hands
// them out last first.
std::vector<Pooled*> fill(PooledPool& pool, int count) {
    std::vector<Pooled*> freed;
    for (int i = 0; i < count; ++i) {
        freed.push_back(new Pooled);
    }
    for (Pooled* object : freed) {
        pool.freeInstance(object);
    }
    return freed;
}

// Counts around the reserved slots under the objects and the array's first growths.
const int POOL_COUNTS[] = {0, 1, 3, 4, 5, 63, 64, 65, 128, 129, 300};

TEST(LibraryInstancePool, HandsOutTheMostRecentlyFreedFirstAtEverySize) {
    for (int count : POOL_COUNTS) {
        SCOPED_TRACE(count);
        PooledPool pool;
        std::vector<Pooled*> freed = fill(pool, count);
        for (int i = count - 1; i >= 0; --i) {
            ASSERT_EQ(pool.getInstance(), freed[i]) << i;
        }
        Pooled* made = pool.getInstance();
        EXPECT_EQ(std::find(freed.begin(), freed.end(), made), freed.end());
        // Frees between takes: still the most recent first.
        pool.freeInstance(made);
        if (count > 0) {
            pool.freeInstance(freed[0]);
            EXPECT_EQ(pool.getInstance(), freed[0]);
        }
        EXPECT_EQ(pool.getInstance(), made);
        for (Pooled* object : freed) {
            delete object;
        }
        delete made;
    }
}

// A loop may hold a pool's place and take from it: the same objects in the same order as
// from getInstance, and the pool goes on afterwards as if they had been taken one by one.
TEST(LibraryInstancePool, HeldTakesComeOutAsFromThePoolAndLeaveItAsAfterAsManyTakes) {
    for (int count : POOL_COUNTS) {
        for (int taken : {0, std::min(1, count), count / 2, count}) {
            SCOPED_TRACE(testing::Message() << count << " objects, " << taken << " taken");
            PooledPool pool;
            std::vector<Pooled*> freed = fill(pool, count);
            Pooled** held = pool.hold();
            for (int i = 0; i < taken; ++i) {
                ASSERT_TRUE(PooledPool::hasHeld(held));
                ASSERT_EQ(PooledPool::takeHeld(held), freed[count - 1 - i]);
            }
            EXPECT_EQ(PooledPool::hasHeld(held), taken < count);
            pool.release(held);
            for (int i = count - 1 - taken; i >= 0; --i) {
                ASSERT_EQ(pool.getInstance(), freed[i]) << i;
            }
            EXPECT_FALSE(PooledPool::hasHeld(pool.hold()));
            for (Pooled* object : freed) {
                pool.freeInstance(object);
            }
        }
    }
}

TEST(LibraryInstancePool, DeletesTheFreeObjectsItHoldsWhenDestroyedAndSwapsThemWhole) {
    Pooled::destroyed = 0;
    {
        PooledPool first;
        PooledPool second;
        std::vector<Pooled*> ofFirst = fill(first, 70);
        std::vector<Pooled*> ofSecond = fill(second, 2);
        first.swapObjects(second);
        EXPECT_EQ(first.getInstance(), ofSecond[1]);
        EXPECT_EQ(second.getInstance(), ofFirst[69]);
        second.freeInstance(ofFirst[69]);
        first.freeInstance(ofSecond[1]);
        Pooled* taken = first.getInstance();
        EXPECT_EQ(taken, ofSecond[1]);
        delete taken;
        EXPECT_EQ(Pooled::destroyed, 1);
    }
    EXPECT_EQ(Pooled::destroyed, 72);
}

}  // namespace
