/*
 * Checks the hash containers through GoogleTest cases that pin down iteration order, growth
 * points, replacement, removal, clearing and entry reuse. The order tests rely on one shared
 * scheme: an item's hash modulo the capacity picks its bucket, new items go to the head of the
 * chain, and walks run from the highest bucket down. Small helpers collect a walk into a vector so
 * that a test can compare the whole order at once. Other tests drive a container and a standard
 * library one with the same random operations, compare each result, and finish by comparing a full
 * walk with the reference.
 */
#include "containers/HashMap.h"
#include "containers/OptHashTable.h"
#include "containers/PointerHashMap.h"
#include "containers/PointerHashSet.h"
#include "containers/TableInstancePool.h"
#include "support/String_bk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Maps of untyped values must compile with every member that they can use.
template class PointerHashMap<void>;
template class HashMap<bytekiln::String, void>;

namespace {

// Small integers as pointer keys make bucket choice and so iteration order predictable.
void* key(uintptr_t k) { return reinterpret_cast<void*>(k); }
// These pointers are only compared, stored and turned back into numbers, so they need not point at
// real objects. value(0) would be null, which the maps also return for an absent key, so the tests
// mostly start values at 1.
int* value(uintptr_t v) { return reinterpret_cast<int*>(v); }
// Turns a pointer back into the number it was made from, so that expected orders can be written as
// plain integer lists.
uintptr_t number(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Walks by entry rather than by value, so a key stored with a null value does not end the loop
// early. The caller owns the iterator that the map hands out and has to delete it.
template <typename T>
std::vector<uintptr_t> keysInOrder(PointerHashMap<T>& map) {
    std::vector<uintptr_t> keys;
    PHMIterator<T>* it = map.getPHMIterator();
    while (PHMEntry<T>* entry = it->nextPHMEntry()) {
        keys.push_back(number(entry->getKey()));
    }
    delete it;
    return keys;
}

// ---- PointerHashMap ----

TEST(PointerHashMap, IterationRunsFromTheHighestBucketDownNewestFirstInAChain) {
    // The second case shows two chains: 10 and 21 both leave 10 modulo 11, while 0 and 11 leave 0.
    // Bucket 10 is walked first and gives 21, 10, then bucket 0 gives 11, 0. A capacity of 0 acts
    // as a single bucket, so the walk there is simply the reverse of the insertion order.
    struct Case {
        int capacity;
        float loadFactor;
        std::vector<uintptr_t> puts;
        std::vector<uintptr_t> order;
    } cases[] = {
        {11, 0.75f, {1, 12, 2}, {2, 12, 1}},          // bucket 2, then bucket 1 newest first
        {11, 0.75f, {10, 0, 21, 11}, {21, 10, 11, 0}},
        {0, 0.75f, {5, 3, 9, 1}, {1, 9, 3, 5}},       // one bucket: newest first
        {1, 0.0f, {7, 8}, {8, 7}},
    };
    for (const Case& c : cases) {
        PointerHashMap<int> map(c.capacity, c.loadFactor);
        for (uintptr_t k : c.puts) {
            // The offset of 100 keeps values non-null, so a null result can only mean that the key
            // was new.
            EXPECT_EQ(map.put(key(k), value(k + 100)), nullptr);
        }
        EXPECT_EQ(keysInOrder(map), c.order);
    }
}

TEST(PointerHashMap, GrowsBeforeInsertingTheKeyThatReachesTheThreshold) {
    // The threshold is 11 * 0.75 = 8.25, cut to 8. A put of a new key grows the table when it
    // already holds that many entries, so key 9 moves it to 2 * 11 + 1 = 23 buckets. The next
    // thresholds are 17 and 35, which makes keys 18 and 36 the ones that grow it again.
    PointerHashMap<int> map(11, 0.75f);
    // Distinct key count -> capacity after inserting it.
    std::vector<int> capacities;
    for (uintptr_t k = 1; k <= 40; k++) {
        map.put(key(k * 16), value(k));
        capacities.push_back(map.getCapacity());
    }
    // Index i holds the capacity seen after key i + 1, so indexes 0 to 7 cover the eight keys that
    // fit under the first threshold.
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(capacities[i], 11) << "key " << i + 1;
    }
    for (int i = 8; i < 17; i++) {
        EXPECT_EQ(capacities[i], 23) << "key " << i + 1;
    }
    for (int i = 17; i < 35; i++) {  // threshold of 47 is 35
        EXPECT_EQ(capacities[i], 47) << "key " << i + 1;
    }
    // Index 35 is key 36, the first one put while 35 entries are present: 2 * 47 + 1 = 95.
    EXPECT_EQ(capacities[35], 95);
    // Three growths have relinked the entries by now, so this proves that lookups still find each
    // key under the new bucket numbers.
    for (uintptr_t k = 1; k <= 40; k++) {
        EXPECT_EQ(map.get(key(k * 16)), value(k));
    }
    EXPECT_EQ(map.size(), 40);
}

TEST(PointerHashMap, RehashMovesEntriesToNewChainHeadsWalkingOldBucketsDownward) {
    // Keys 0, 11, ..., 77 all share bucket 0 of 11; the 9th key grows the table to 23
    // buckets first, spreading them out, and then goes to the head of its own chain.
    PointerHashMap<int> map(11, 0.75f);
    for (uintptr_t k = 0; k < 8; k++) {
        map.put(key(k * 11), value(k + 1));
    }
    // Eight entries only reach the threshold and do not pass it, so the table still has 11 buckets
    // and one chain, newest first.
    EXPECT_EQ(keysInOrder(map), (std::vector<uintptr_t>{77, 66, 55, 44, 33, 22, 11, 0}));
    map.put(key(23), value(99));  // 9th distinct key: grows first, bucket 0 of 23
    EXPECT_EQ(map.getCapacity(), 23);
    // Buckets mod 23: 77->8, 66->20, 55->9, 44->21, 33->10, 22->22, 11->11, 0->0, 23->0.
    // 23 went to the head of bucket 0 after the rehash put 0 there.
    EXPECT_EQ(keysInOrder(map), (std::vector<uintptr_t>{22, 44, 66, 11, 33, 55, 77, 23, 0}));
}

TEST(PointerHashMap, ChainsOfOneOldBucketLandReversedInOneNewBucket) {
    // 0 and 23 share bucket 0 in both 11 and 23 buckets; with 11 buckets the chain is
    // 23, 0 (newest first); after growth it is walked head first onto the new head: 0, 23.
    PointerHashMap<int> map(11, 0.75f);
    map.put(key(0), value(1));
    // The key has to be a multiple of both 11 and 23 to stay in bucket 0 across the growth, and
    // 253 is the smallest such key after 0.
    map.put(key(23 * 11), value(2));  // 253: bucket 0 of 11, bucket 0 of 23
    // Six filler keys in buckets 1 to 6 bring the count to 8, the threshold, without touching the
    // chain in bucket 0.
    for (uintptr_t k = 1; k <= 6; k++) {
        map.put(key(k), value(10 + k));
    }
    // Bucket 0 is walked last, so the final two keys of the walk are its chain, whatever the
    // fillers do.
    std::vector<uintptr_t> before = keysInOrder(map);
    EXPECT_EQ(std::vector<uintptr_t>(before.end() - 2, before.end()), (std::vector<uintptr_t>{253, 0}));
    map.put(key(7), value(17));  // 9th key grows
    std::vector<uintptr_t> after = keysInOrder(map);
    // The rehash takes 253 off the old chain first and then puts 0 in front of it, which turns the
    // pair around. Code that depends on the order inside a chain must expect this flip at a
    // growth.
    EXPECT_EQ(std::vector<uintptr_t>(after.end() - 2, after.end()), (std::vector<uintptr_t>{0, 253}));
}

TEST(PointerHashMap, PutRemoveAndChangeKey) {
    PointerHashMap<int> map(11, 0.75f);
    EXPECT_TRUE(map.isEmpty());
    EXPECT_EQ(map.put(key(5), value(50)), nullptr);
    EXPECT_EQ(map.put(key(5), value(51)), value(50)) << "replacing returns the old value";
    EXPECT_EQ(map.put(key(5), value(51)), value(51)) << "the same value again returns it";
    EXPECT_EQ(map.size(), 1);
    EXPECT_EQ(map.get(key(5)), value(51));
    // 16 modulo 11 is 5, so the lookup reaches the chain that holds key 5 and must tell the two
    // apart by comparing keys.
    EXPECT_EQ(map.get(key(16)), nullptr) << "same bucket, other key";

    EXPECT_EQ(map.changeKey(key(5), key(6)), value(51));
    EXPECT_EQ(map.get(key(5)), nullptr);
    EXPECT_EQ(map.get(key(6)), value(51));
    EXPECT_EQ(map.changeKey(key(99), key(100)), nullptr) << "absent key";
    EXPECT_EQ(map.get(key(100)), nullptr);

    // A null value still makes an entry and counts in the size, although get returns null for it
    // just as it does for an absent key.
    map.put(key(7), nullptr);
    EXPECT_EQ(map.size(), 2);
    // changeKey returns the old value, so null here can mean an absent key or a null value. In the
    // second case the old entry is gone and nothing is stored under the new key, which is why the
    // size falls from 2 to 1.
    EXPECT_EQ(map.changeKey(key(7), key(8)), nullptr) << "a null value is removed, not moved";
    EXPECT_EQ(map.size(), 1);
    EXPECT_EQ(keysInOrder(map), (std::vector<uintptr_t>{6}));

    EXPECT_EQ(map.remove(key(6)), value(51));
    EXPECT_EQ(map.remove(key(6)), nullptr);
    EXPECT_TRUE(map.isEmpty());
}

TEST(PointerHashMap, RemovesFromHeadMiddleAndTailOfAChain) {
    // The chain is built as 22, 11, 0, so the three victims are its tail, its middle and its head
    // in turn. A fresh map per victim keeps the runs independent. Key 0 is a null pointer and is
    // an ordinary key here.
    for (uintptr_t victim : {0u, 11u, 22u}) {
        PointerHashMap<int> map(11, 0.75f);
        for (uintptr_t k : {0u, 11u, 22u}) {  // chain 22, 11, 0
            map.put(key(k), value(k + 1));
        }
        // Values are key + 1 so that removing key 0 returns something other than null and cannot
        // be mistaken for a miss.
        EXPECT_EQ(map.remove(key(victim)), value(victim + 1));
        std::vector<uintptr_t> expected;
        for (uintptr_t k : {22u, 11u, 0u}) {
            if (k != victim) {
                expected.push_back(k);
            }
        }
        EXPECT_EQ(keysInOrder(map), expected) << victim;
        EXPECT_EQ(map.size(), 2);
    }
}

TEST(PointerHashMap, IteratorRemoveDuringAWalkLeavesTheRestOfTheWalk) {
    PointerHashMap<int> map(11, 0.75f);
    // Modulo 11, keys 1, 12 and 23 share bucket 1, key 2 is alone in bucket 2, and 3 and 14 share
    // bucket 3. Each value equals its key, so the numbers returned by next can be compared with a
    // list of keys.
    for (uintptr_t k : {1u, 12u, 23u, 2u, 3u, 14u}) {
        map.put(key(k), value(k));
    }
    std::vector<uintptr_t> all = keysInOrder(map);  // 14, 3, 2, 23, 12, 1
    ASSERT_EQ(all, (std::vector<uintptr_t>{14, 3, 2, 23, 12, 1}));

    std::vector<uintptr_t> seen;
    PHMIterator<int>* it = map.getPHMIterator();
    while (it->hasNext()) {
        int* v = it->next();
        seen.push_back(number(v));
        EXPECT_EQ(it->getLastReturned(), v);
        // This removes 14, 2, 23 and 12. Taking out 23 and then 12 right after it checks that the
        // iterator can unlink two neighbours in a row and still reach 1, the entry behind them.
        if (number(v) % 2 == 0 || number(v) == 23) {  // heads, a middle and a lone entry
            it->remove();
        }
    }
    delete it;
    // The walk must visit the same entries as one without removals: unlinking the current entry
    // may neither skip the next one nor repeat one.
    EXPECT_EQ(seen, all);
    EXPECT_EQ(keysInOrder(map), (std::vector<uintptr_t>{3, 1}));
    EXPECT_EQ(map.size(), 2);
}

TEST(PointerHashMap, IteratorEndsWithNullAndResetStartsOver) {
    PointerHashMap<int> map(11, 0.75f);
    PHMIterator<int>* it = map.getPHMIterator();
    EXPECT_FALSE(it->hasNext());
    EXPECT_EQ(it->next(), nullptr);
    delete it;

    map.put(key(4), value(40));
    // A new iterator is taken after the put, since the first one was made and finished on the
    // empty map.
    it = map.getPHMIterator();
    EXPECT_TRUE(it->hasNext());
    EXPECT_TRUE(it->hasNext()) << "hasNext does not consume";
    EXPECT_EQ(it->next(), value(40));
    EXPECT_EQ(it->next(), nullptr);
    // next and nextPHMEntry advance the same position, so once one has reached the end the other
    // returns null as well. Only reset brings the iterator back to the start.
    EXPECT_EQ(it->nextPHMEntry(), nullptr);
    it->reset();
    PHMEntry<int>* entry = it->nextPHMEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->getKey(), key(4));
    EXPECT_EQ(entry->getValue(), value(40));
    delete it;
}

// Counts its live instances, so a test can tell whether a container deleted the objects it points
// to or merely dropped the pointers.
struct Counted {
    static int s_live;
    Counted() { s_live++; }
    ~Counted() { s_live--; }
};
int Counted::s_live = 0;

TEST(PointerHashMap, ClearLeavesValuesAndDeleteValuesDeletesThem) {
    // The small capacity forces several growths: the thresholds 2, 5, 11 and 23 take the table
    // from 3 through 7, 15 and 31 to 63 buckets, so the clear below works on a table that has been
    // rehashed.
    PointerHashMap<Counted> map(3, 0.75f);
    // Plain pointers, despite the name: the vector does not delete the objects. They have to
    // outlive clear so that they can be put a second time, and deleteValues then destroys them.
    std::vector<Counted*> owned;
    for (uintptr_t k = 1; k <= 30; k++) {
        owned.push_back(new Counted);
        map.put(key(k), owned.back());
    }
    int capacity = map.getCapacity();
    map.clear();
    EXPECT_EQ(map.size(), 0);
    EXPECT_EQ(map.getCapacity(), capacity) << "the capacity stays";
    EXPECT_EQ(Counted::s_live, 30);
    EXPECT_EQ(map.get(key(1)), nullptr);

    for (uintptr_t k = 1; k <= 30; k++) {
        map.put(key(k), owned[k - 1]);
    }
    map.deleteValues();
    EXPECT_EQ(Counted::s_live, 0);
    EXPECT_TRUE(map.isEmpty());
    EXPECT_EQ(keysInOrder(map), std::vector<uintptr_t>{});
}

// Large tables free their entries in address order, through a bitmap kept in the bucket
// array, unless the entries lie too far apart for it; either way each entry goes once and
// the emptied table works as a new one.
TEST(PointerHashMap, ClearOfALargeTableEmptiesItWhereverTheEntriesLie) {
    // Each case reaches 5000 entries but varies how closely the entries lie in memory and how many
    // buckets there are. With load factor 0 the bucket array stays at 11, so a chain there holds
    // about 455 entries.
    struct Case {
        const char* name;
        int capacity;
        float loadFactor;
        size_t spacer;  // bytes allocated between two puts, to spread the entries
    };
    const Case cases[] = {
        {"entries side by side", 11, 0.75f, 0},
        {"entries far apart", 11, 0.75f, 4096},
        {"a table that never grows", 11, 0.0f, 0},
    };
    const uintptr_t keys = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointerHashMap<int> map(c.capacity, c.loadFactor);
        // The spacers stay allocated until the case ends. Freeing each one at once would let the
        // allocator hand the same block out again, and the entries would not be spread.
        std::vector<std::unique_ptr<char[]>> spacers;
        for (uintptr_t k = 1; k <= keys; k++) {
            map.put(key(k * 16), value(k));
            if (c.spacer != 0) {
                spacers.emplace_back(new char[c.spacer]);
            }
        }
        std::vector<uintptr_t> before = keysInOrder(map);
        int capacity = map.getCapacity();
        map.clear();
        EXPECT_TRUE(map.isEmpty());
        EXPECT_EQ(map.getCapacity(), capacity) << "the capacity stays";
        EXPECT_EQ(keysInOrder(map), std::vector<uintptr_t>{}) << "every chain is empty";
        EXPECT_EQ(map.get(key(16)), nullptr);

        for (uintptr_t k = 1; k <= keys; k++) {
            ASSERT_EQ(map.put(key(k * 16), value(k)), nullptr);
        }
        // The order repeats for a reason that depends on the keys. The growing tables end at 12287
        // buckets, where keys 16 to 80000 in steps of 16 all fall in different buckets, so no
        // chain order is left to vary. The table that never grows has long chains, but no rehash
        // has turned them, so the same puts rebuild them alike. Other key counts or spacings may
        // break this check.
        EXPECT_EQ(keysInOrder(map), before) << "refilled, the table walks as before";
        EXPECT_EQ(map.remove(key(16)), value(1));
    }
}

// The chains hand each entry to free exactly once: a dense large table in ascending
// address order (its bitmap path), anything else in the chains' own order.
TEST(HashChains, ClearInAddressOrderFreesEachEntryOnceInTheExpectedOrder) {
    struct Node {
        Node* next;
        uint32_t hash;
    };
    // The accessors through which the chains reach a node's link and hash. The node type itself
    // needs no methods, and the hash is stored, so a rehash can read it back.
    struct Links {
        static Node* next(const Node* node) { return node->next; }
        static void setNext(Node* node, Node* next) { node->next = next; }
        static uint32_t hash(const Node* node) { return node->hash; }
    };
    using Chains = HashChains<Node, Links>;
    struct Case {
        const char* name;
        int entries;
        size_t stride;  // nodes between two entries in one array
        bool ascending;
    };
    // The entry counts 5000 and 4095 lie on either side of the lower limit for the bitmap, and a
    // stride of 256 spreads 5000 nodes over 1,280,000 slots, beyond its reach. If those limits
    // change in the container, these numbers have to follow.
    const Case cases[] = {
        {"dense: in address order", 5000, 1, true},
        {"dense, every other node", 5000, 2, true},
        {"too few for the bitmap: chain order", 4095, 1, false},
        {"wider than the bitmap: chain order", 5000, 256, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All the nodes come from one array, so their address order is known, and the array is
        // never resized, which keeps the linked addresses valid.
        std::vector<Node> nodes(static_cast<size_t>(c.entries) * c.stride);
        Chains chains(11, 0.75f);
        // The fixed seed makes the hashes and the insertion order repeatable, so a failure can be
        // run again.
        std::mt19937 random(7);
        std::vector<size_t> order(static_cast<size_t>(c.entries));
        for (size_t i = 0; i < order.size(); i++) {
            order[i] = i * c.stride;
        }
        // Inserting in shuffled order with random hashes keeps address order from arising by
        // chance. Without it, a clear that merely followed insertion could look sorted.
        std::shuffle(order.begin(), order.end(), random);
        for (size_t slot : order) {
            nodes[slot].hash = static_cast<uint32_t>(random());
            chains.addNew(&nodes[slot], nodes[slot].hash);
        }
        std::vector<Node*> expected;
        // The chain order has to be recorded before the clear, which takes the chains apart. It is
        // the expected order for the sparse and the small case, and the list to sort for the dense
        // ones.
        HashChainCursor<Node, Links> cursor(&chains);
        while (Node* node = cursor.next()) {
            expected.push_back(node);
        }
        ASSERT_EQ(expected.size(), static_cast<size_t>(c.entries));
        if (c.ascending) {
            // std::less gives a total order over pointers, which the built-in comparison only
            // promises within one array.
            std::sort(expected.begin(), expected.end(), std::less<Node*>());
        }
        std::vector<Node*> freed;
        // The callback only records, since the nodes belong to the vector. Comparing whole lists
        // afterwards catches a wrong order as well as a node that was skipped or handed over
        // twice.
        chains.clearInAddressOrder([&freed](Node* node) { freed.push_back(node); });
        EXPECT_EQ(freed, expected);
        EXPECT_EQ(chains.size(), 0);
        // The bitmap borrows the bucket array, so bits left behind would later be read as node
        // pointers. That is why each head is checked as well as the size.
        for (int index = 0; index < chains.getCapacity(); index++) {
            ASSERT_EQ(chains.head(index), nullptr) << "bucket " << index;
        }
        chains.addNew(&nodes[0], 5);
        // The predicate accepts whatever node it is shown, so the lookup can only return the right
        // one if bucket 5's chain holds nothing but the node just added.
        EXPECT_EQ(chains.locate(5, [](const Node*) { return true; }).entry, &nodes[0]);
    }
}

TEST(PointerHashMap, Statistics) {
    // Load factor 0 turns growth off, which keeps the chain lengths below fixed by the keys alone.
    PointerHashMap<int> map(11, 0.0f);
    EXPECT_TRUE(std::isnan(map.getAvgUsedBucketCharge())) << "0 entries over 0 used buckets";
    EXPECT_EQ(map.getNumCollisions(), 0);
    EXPECT_FLOAT_EQ(map.getLoadFactor(), 0.0f);

    for (uintptr_t k : {1u, 2u, 3u}) {
        map.put(key(k), value(k));
    }
    EXPECT_EQ(map.getNumCollisions(), 0) << "chains of one entry";
    EXPECT_FLOAT_EQ(map.getAvgUsedBucketCharge(), 1.0f);

    for (uintptr_t k : {12u, 23u, 14u}) {  // chain of 3 in bucket 1, of 2 in bucket 3
        map.put(key(k), value(k));
    }
    // A chain longer than one counts with all its entries, not just those behind the head: 3 from
    // bucket 1 and 2 from bucket 3 make 5, while the lone entry in bucket 2 adds nothing.
    EXPECT_EQ(map.getNumCollisions(), 5);
    // Six entries over the three buckets in use give 2. Empty buckets are left out of the average.
    EXPECT_FLOAT_EQ(map.getAvgUsedBucketCharge(), 2.0f);
    // getLoadFactor reports how full the table is now, not the limit passed to the constructor,
    // which was 0 here.
    EXPECT_FLOAT_EQ(map.getLoadFactor(), 6.0f / 11.0f);
}

TEST(PointerHashMap, ZeroLoadFactorOrTinyTablesNeverGrow) {
    struct Case {
        int capacity;
        float loadFactor;
    } cases[] = {{0, 0.75f}, {11, 0.0f}, {1, 0.75f}, {50000, 0.0f}};
    // A threshold of 0 means no growth. One bucket at 0.75 gives 0.75, which is cut to 0, so tiny
    // tables end up there as well as those with load factor 0. In the one-bucket maps all 200 keys
    // share a chain and are still found.
    for (const Case& c : cases) {
        PointerHashMap<void> map(c.capacity, c.loadFactor);
        int capacity = map.getCapacity();
        EXPECT_EQ(capacity, c.capacity == 0 ? 1 : c.capacity);
        for (uintptr_t k = 1; k <= 200; k++) {
            map.put(key(k), key(k));
        }
        EXPECT_EQ(map.getCapacity(), capacity);
        EXPECT_EQ(map.size(), 200);
        EXPECT_EQ(map.get(key(77)), key(77));
    }
}

TEST(HashSizing, ThresholdAndGrowthArithmetic) {
    // The product is cut to an integer: 23 * 0.75 = 17.25 becomes 17. Negative and NaN factors
    // give 0, which stands for a table that does not grow.
    struct Case {
        int capacity;
        float loadFactor;
        int threshold;
    } cases[] = {
        {11, 0.75f, 8}, {23, 0.75f, 17}, {47, 0.75f, 35}, {1, 0.75f, 0}, {11, 0.0f, 0},
        {1000000, 0.75f, 750000}, {10000, 0.75f, 7500}, {11, -1.0f, 0}, {11, NAN, 0},
        {INT_MAX, 4.0f, INT_MAX},  // beyond the int range: saturates
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HashSizing::threshold(c.capacity, c.loadFactor), c.threshold) << c.capacity << " " << c.loadFactor;
    }
    EXPECT_EQ(HashSizing::grownCapacity(11), 23);
    EXPECT_EQ(HashSizing::grownCapacity(1000000), 2000001);
    // (INT_MAX - 1) / 2 is 1073741823, and twice that plus 1 is exactly INT_MAX, the largest
    // capacity that can still be reached by growing.
    EXPECT_EQ(HashSizing::grownCapacity((INT_MAX - 1) / 2), INT_MAX);
    EXPECT_EQ(HashSizing::grownCapacity((INT_MAX - 1) / 2 + 1), 0) << "would overflow: stop growing";
    // Pointer keys hash by their low 32 bits, taken unsigned.
    EXPECT_EQ(HashSizing::bucketOf(HashSizing::pointerHash(key(0xFFFFFFFFu)), 11), static_cast<int>(0xFFFFFFFFu % 11));
    // The top bit is set, so a signed remainder would be -2 and index before the array. Taken
    // unsigned, the result is 2.
    EXPECT_EQ(HashSizing::bucketOf(0x80000000u, 11), static_cast<int>(0x80000000u % 11));
}

// The tables pick buckets through a reciprocal taken once per capacity; it must give the
// remainder exactly, also at the ends of both ranges, or entries land in other chains.
TEST(HashSizing, BucketThroughTheReciprocalIsTheRemainder) {
    const int capacities[] = {1, 2, 3, 11, 23, 47, 95, 10000, 50000, 500000, 1000000, 2000001,
                              65536, 65537, (INT_MAX - 1) / 2, INT_MAX - 1, INT_MAX};
    std::mt19937 random(7);
    for (int capacity : capacities) {
        uint64_t reciprocal = HashSizing::reciprocal(capacity);
        // The chosen hashes sit where a rounded reciprocal would slip first: the ends of the
        // 32-bit range, the sign bit, and just around multiples of the capacity. For 11 those last
        // ones are 11, 10 and 21, with remainders 0, 10 and 10. Twice INT_MAX minus 1 still fits
        // in 32 bits.
        std::vector<uint32_t> hashes = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu,
                                        static_cast<uint32_t>(capacity), static_cast<uint32_t>(capacity) - 1u,
                                        static_cast<uint32_t>(capacity) * 2u - 1u};
        for (int i = 0; i < 20000; i++) {
            hashes.push_back(static_cast<uint32_t>(random()));
        }
        for (uint32_t hash : hashes) {
            ASSERT_EQ(HashSizing::bucketOf(hash, capacity, reciprocal), HashSizing::bucketOf(hash, capacity))
                << "hash " << hash << " capacity " << capacity;
        }
    }
}

// ---- Randomized comparison against the standard library ----

template <typename Apply>
void randomOperations(uint32_t seed, int operations, Apply apply) {
    // Draws an operation from 0 to 9 and two keys from 8 to 4800 in steps of 8. With just 600
    // keys, hits, replacements and collisions are frequent. The compiler chooses the order in
    // which the three arguments are drawn, so callers must not count on one exact sequence. A
    // failed ASSERT inside the callback leaves only that call, and the loop goes on.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> op(0, 9);
    std::uniform_int_distribution<uintptr_t> k(1, 600);
    for (int i = 0; i < operations; i++) {
        apply(op(random), k(random) * 8, k(random) * 8, i);
    }
}

TEST(PointerHashMap, MatchesAStandardMapUnderRandomOperations) {
    PointerHashMap<int> map(11, 0.75f);
    std::unordered_map<void*, int*> reference;
    // Of the ten operation numbers, four put, two get, two remove and two change a key. The
    // surplus of puts keeps the map filled enough to grow.
    randomOperations(20240611, 20000, [&](int op, uintptr_t a, uintptr_t b, int i) {
        if (op < 4) {
            // Using i + 1 makes each value non-null and different from earlier ones, so a stale
            // value cannot pass for the current one and null means an absent key.
            int* v = value(i + 1);
            auto it = reference.find(key(a));
            int* expected = it == reference.end() ? nullptr : it->second;
            ASSERT_EQ(map.put(key(a), v), expected);
            reference[key(a)] = v;
        } else if (op < 6) {
            auto it = reference.find(key(a));
            ASSERT_EQ(map.get(key(a)), it == reference.end() ? nullptr : it->second);
        } else if (op < 8) {
            auto it = reference.find(key(a));
            int* expected = it == reference.end() ? nullptr : it->second;
            ASSERT_EQ(map.remove(key(a)), expected);
            reference.erase(key(a));
        } else {
            auto it = reference.find(key(a));
            int* expected = it == reference.end() ? nullptr : it->second;
            ASSERT_EQ(map.changeKey(key(a), key(b)), expected);
            if (expected != nullptr) {
                // Erase comes before the store because a and b may be the same key: in the other
                // order the erase would drop the entry just written. If b was already present, its
                // old value is overwritten, as the map is expected to do.
                reference.erase(key(a));
                reference[key(b)] = expected;
            }
        }
        ASSERT_EQ(map.size(), static_cast<int>(reference.size()));
    });
    std::unordered_map<void*, int*> walked;
    PHMIterator<int>* it = map.getPHMIterator();
    while (PHMEntry<int>* entry = it->nextPHMEntry()) {
        // emplace reports false when the key was already seen, which exposes an entry linked into
        // two places.
        EXPECT_TRUE(walked.emplace(entry->getKey(), entry->getValue()).second) << "each key once";
    }
    delete it;
    EXPECT_EQ(walked, reference);
}

// ---- HashMap ----

// A key compared by content; counts its hashCode calls. Its hash is spread over all 32
// bits (negative as an int) unless a small fixed hash is given.
struct Name {
    int id;
    int fixedHash;
    static int s_hashCalls;

    // Two names are equal when their ids are, whatever their hashes. Names with the same id in one
    // map must therefore be given the same fixed hash, or a lookup would search the wrong bucket.
    explicit Name(int id, int fixedHash = -1) : id(id), fixedHash(fixedHash) {}
    int hashCode() {
        s_hashCalls++;
        // The product is formed unsigned, where wrapping is well defined, and only then turned
        // into an int. Id 1 already gives -1640531535, so negative hash codes reach the map
        // without a special case.
        return fixedHash >= 0 ? fixedHash : static_cast<int>(static_cast<uint32_t>(id) * 2654435761u);
    }
    bool equals(Name* other) { return id == other->id; }
};
int Name::s_hashCalls = 0;

// Returns the ids, not the hash codes that decide the order, so expected lists have to be worked
// out from the fixed hashes.
template <typename K, typename V>
std::vector<int> idsInOrder(HashMap<K, V>& map) {
    std::vector<int> ids;
    HMIterator<K, V>* it = map.getHMIterator();
    while (HMEntry<K, V>* entry = it->nextHMEntry()) {
        ids.push_back(entry->getKey()->id);
    }
    delete it;
    return ids;
}

TEST(HashMap, FollowsTheSharedOrderAndGrowthRules) {
    // Hash codes 1, 12, 2 in 11 buckets iterate 2, 12, 1, as pointer keys do.
    HashMap<Name, int> map(11, 0.75f);
    Name a(100, 1), b(200, 12), c(300, 2);
    map.put(&a, value(1));
    map.put(&b, value(2));
    map.put(&c, value(3));
    EXPECT_EQ(idsInOrder(map), (std::vector<int>{300, 200, 100}));

    // The map stores pointers to the keys, so each key is allocated on its own. Names held
    // directly in the vector would move when it grows and leave the map with stale pointers.
    std::vector<std::unique_ptr<Name>> keys;
    for (int i = 0; i < 5; i++) {
        keys.emplace_back(new Name(i, 100 + i));
        map.put(keys.back().get(), value(10 + i));
    }
    EXPECT_EQ(map.getCapacity(), 11);
    // The 9th distinct key grows the table; every key's hashCode is asked again (8
    // calls) besides the one lookup of the new key.
    Name ninth(9, 109);
    // Set back right before the put, so the count covers just this one call: a single hash for the
    // new key and one for each of the 8 entries being rehashed.
    Name::s_hashCalls = 0;
    map.put(&ninth, value(9));
    EXPECT_EQ(map.getCapacity(), 23);
    EXPECT_EQ(Name::s_hashCalls, 1 + 8);
    EXPECT_EQ(map.size(), 9);
    // A different object with the same id and hash as c, so the lookup must succeed by content
    // after the growth.
    Name probe(300, 2);
    EXPECT_EQ(map.get(&probe), value(3));
}

TEST(HashMap, PutOfAnEqualKeyReplacesOnlyTheValue) {
    HashMap<Name, int> map(11, 0.75f);
    // Neither name has a fixed hash, so both derive the same one from id 7 and meet in one bucket.
    Name first(7), equal(7);
    EXPECT_EQ(map.put(&first, value(1)), nullptr);
    EXPECT_EQ(map.put(&equal, value(2)), value(1));
    EXPECT_EQ(map.put(&equal, value(2)), value(2));
    EXPECT_EQ(map.size(), 1);
    HMIterator<Name, int>* it = map.getHMIterator();
    HMEntry<Name, int>* entry = it->nextHMEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->getKey(), &first) << "the entry keeps the key object it was made with";
    EXPECT_EQ(entry->getValue(), value(2));
    delete it;
    EXPECT_EQ(map.get(&equal), value(2));
    EXPECT_EQ(map.remove(&equal), value(2));
    EXPECT_TRUE(map.isEmpty());
}

TEST(HashMap, EntriesAreRecycledThroughTheMapsPool) {
    HashMap<Name, int> map(11, 0.75f);
    Name a(1), b(2), c(3);
    map.put(&a, value(1));
    HMIterator<Name, int>* it = map.getHMIterator();
    // The entry belongs to the map and outlives the iterator. After the remove below its address
    // is only compared, to recognise the entry when it is used again.
    HMEntry<Name, int>* entryOfA = it->nextHMEntry();
    delete it;
    map.remove(&a);
    map.put(&b, value(2));
    it = map.getHMIterator();
    EXPECT_EQ(it->nextHMEntry(), entryOfA) << "a removed entry is reused";
    delete it;

    map.clear();
    EXPECT_TRUE(map.isEmpty());
    map.put(&c, value(3));
    it = map.getHMIterator();
    HMEntry<Name, int>* entryOfC = it->nextHMEntry();
    EXPECT_EQ(entryOfC, entryOfA) << "clear gives the entries back to the pool";
    EXPECT_EQ(entryOfC->getKey(), &c);
    EXPECT_EQ(it->nextHMEntry(), nullptr);
    delete it;
}

TEST(HashMap, ClearHandsEachOwnedKeyOverOnceInTheWalkOrder) {
    // Keys the map owns, freed by the clear alone: the sanitizer build sees a key freed
    // twice or left behind. Hash codes 1, 12, 2 in 11 buckets walk 2, 12, 1.
    HashMap<Name, int> map(11, 0.75f);
    map.put(new Name(100, 1), value(1));
    map.put(new Name(200, 12), value(2));
    map.put(new Name(300, 2), value(3));
    std::vector<int> freed;
    // This form of clear passes each key to the callback, which may delete it. The map must
    // therefore be finished with a key, its hash included, by the time it hands the key over.
    map.clear([&freed](Name* key) {
        freed.push_back(key->id);
        delete key;
    });
    EXPECT_EQ(freed, (std::vector<int>{300, 200, 100}));
    EXPECT_TRUE(map.isEmpty());
    EXPECT_EQ(map.getCapacity(), 11);
    // Has the id and hash of a key that was just deleted, so an entry left in bucket 1 would be
    // compared with it and show up here.
    Name again(100, 1);
    EXPECT_EQ(map.get(&again), nullptr);
    map.put(&again, value(4));
    EXPECT_EQ(map.get(&again), value(4));
}

TEST(HashMap, ChangeKeyAndIteratorRemove) {
    HashMap<Name, int> map(11, 0.75f);
    // Hashes 1, 12 and 23 put a, b and c in bucket 1, while d is alone in bucket 4. The name moved
    // has no fixed hash, so its place in the walk is not spelled out and the test checks only how
    // many entries were seen.
    Name a(1, 1), b(2, 12), c(3, 23), d(4, 4), moved(5);
    map.put(&a, value(1));
    map.put(&b, nullptr);
    map.put(&c, value(3));
    map.put(&d, value(4));
    EXPECT_EQ(map.changeKey(&b, &moved), nullptr) << "a null value is removed, not moved";
    EXPECT_EQ(map.size(), 3);
    EXPECT_EQ(map.changeKey(&d, &moved), value(4));
    EXPECT_EQ(map.get(&d), nullptr);
    EXPECT_EQ(map.get(&moved), value(4));

    // Remove the chain head (c) and the last entry (a) of bucket 1 while walking.
    std::vector<int> seen;
    HMIterator<Name, int>* it = map.getHMIterator();
    while (it->hasNext()) {
        HMEntry<Name, int>* entry = it->nextHMEntry();
        seen.push_back(entry->getKey()->id);
        if (entry->getKey()->id != 5) {
            // getLastReturned gives the value, not the entry, even when the step was made with
            // nextHMEntry. It is read before remove, while the entry is still in the map.
            EXPECT_EQ(it->getLastReturned(), entry->getValue());
            it->remove();
        }
    }
    delete it;
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(idsInOrder(map), (std::vector<int>{5}));
}

TEST(HashMap, WorksWithTheLibraryStringKeys) {
    // The same 16 characters stand twice in a row, so first and second have equal content at
    // different addresses, and no terminator separates them: the length passed in marks the end.
    // The 9 characters of other spell java/lang, a mere prefix, which must not match.
    char bytes[] = "java/lang/Stringjava/lang/String";
    bytekiln::String first, second, other;
    first.initInstance(bytes, 16);
    second.initInstance(bytes + 16, 16);
    other.initInstance(bytes, 9);
    HashMap<bytekiln::String, void> map(11, 0.75f);
    EXPECT_EQ(map.put(&first, bytes), nullptr);
    EXPECT_EQ(map.get(&second), bytes) << "equal content, other object";
    EXPECT_EQ(map.get(&other), nullptr);
    EXPECT_EQ(map.put(&second, bytes + 1), bytes);
    EXPECT_EQ(map.size(), 1);
}

// ---- PointerHashSet ----

template <typename T>
std::vector<uintptr_t> membersInOrder(PointerHashSet<T>& set) {
    std::vector<uintptr_t> members;
    // The set keeps this iterator and hands out the same one each time, so it is not deleted here.
    // Calling this helper in the middle of another walk over the same set would restart that walk.
    PHSIterator<T>* it = set.getSinglePHSIterator();
    while (it->hasNext()) {
        members.push_back(number(it->next()));
    }
    return members;
}

TEST(PointerHashSet, AddContainsRemoveInTheSharedOrder) {
    PointerHashSet<int> set(11, 0.75f);
    EXPECT_TRUE(set.add(value(1)));
    EXPECT_TRUE(set.add(value(12)));
    EXPECT_TRUE(set.add(value(2)));
    EXPECT_FALSE(set.add(value(12))) << "a member is not added again";
    EXPECT_EQ(set.size(), 3);
    EXPECT_EQ(membersInOrder(set), (std::vector<uintptr_t>{2, 12, 1}));
    EXPECT_TRUE(set.contains(value(12)));
    EXPECT_FALSE(set.contains(value(23)));
    set.remove(value(23));  // absent: nothing
    set.remove(value(12));
    EXPECT_EQ(membersInOrder(set), (std::vector<uintptr_t>{2, 1}));
    // Two members are left, so these seven bring the count to 9. The last of them finds 8 present
    // and triggers the growth.
    for (uintptr_t m = 100; m < 107; m++) {
        set.add(value(m));
    }
    EXPECT_EQ(set.getCapacity(), 23) << "the 9th member grew the set";
    set.clear();
    EXPECT_TRUE(set.isEmpty());
    EXPECT_EQ(set.getCapacity(), 23);
    EXPECT_EQ(membersInOrder(set), std::vector<uintptr_t>{});
}

TEST(PointerHashSet, TakingTheSingleIteratorAgainRestartsTheWalk) {
    PointerHashSet<int> set(11, 0.75f);
    for (uintptr_t m : {1u, 2u, 3u}) {
        set.add(value(m));
    }
    PHSIterator<int>* outer = set.getSinglePHSIterator();
    EXPECT_EQ(number(outer->next()), 3u);
    EXPECT_EQ(number(outer->next()), 2u);
    // Fetching the iterator has a side effect: it resets the one that outer already points to.
    // Nested walks over one set are therefore not possible.
    PHSIterator<int>* again = set.getSinglePHSIterator();
    EXPECT_EQ(again, outer) << "one iterator per set";
    EXPECT_EQ(number(outer->next()), 3u) << "the walk started over";
}

TEST(PointerHashSet, IteratorRemoveAndEntryReuse) {
    PointerHashSet<int> set(11, 0.75f);
    // Members 1, 12 and 23 chain up in bucket 1 as 23, 12, 1, and 5 is alone in bucket 5. Removing
    // both ends of the chain during the walk must leave 12 linked and reachable.
    for (uintptr_t m : {1u, 12u, 23u, 5u}) {
        set.add(value(m));
    }
    PHSIterator<int>* it = set.getSinglePHSIterator();
    std::vector<uintptr_t> seen;
    while (it->hasNext()) {
        int* member = it->next();
        seen.push_back(number(member));
        EXPECT_EQ(it->getLastReturned(), member);
        if (number(member) == 23 || number(member) == 1) {  // head and tail of one chain
            it->remove();
        }
    }
    EXPECT_EQ(seen, (std::vector<uintptr_t>{5, 23, 12, 1}));
    EXPECT_EQ(membersInOrder(set), (std::vector<uintptr_t>{5, 12}));
    EXPECT_EQ(set.size(), 2);
    EXPECT_TRUE(set.add(value(23)));
    EXPECT_TRUE(set.contains(value(23)));
}

// ---- OptHashTable ----

// An allocation-like record: a key and one link, which the pool's free list and the
// table's chains share.
struct Item {
    void* objectId;
    Item* link;
    int payload;

    void* getTableKey() const { return objectId; }
    void setTableKey(void* key) { objectId = key; }
    Item* getTableLink() const { return link; }
    void setTableLink(Item* next) { link = next; }
};

std::vector<uintptr_t> itemKeysInOrder(OptHashTable<void*, Item>& table) {
    std::vector<uintptr_t> keys;
    OptHashTable<void*, Item>::Iterator* it = table.getIterator();
    while (it->hasNext()) {
        keys.push_back(number(it->next()->objectId));
    }
    // Going past the end gives null, which lets other tests loop on next alone.
    EXPECT_EQ(it->next(), nullptr);
    delete it;
    return keys;
}

TEST(OptHashTable, PutGetRemoveInTheSharedOrder) {
    OptHashTable<void*, Item> table(11, 0.75f);
    Item items[3] = {{key(1), nullptr, 0}, {key(12), nullptr, 0}, {key(2), nullptr, 0}};
    for (Item& item : items) {
        EXPECT_EQ(table.put(&item), nullptr);
    }
    EXPECT_EQ(itemKeysInOrder(table), (std::vector<uintptr_t>{2, 12, 1}));
    EXPECT_EQ(table.get(key(12)), &items[1]);
    EXPECT_EQ(table.get(key(23)), nullptr);
    EXPECT_EQ(items[1].link, &items[0]) << "the chain runs through the items";

    EXPECT_EQ(table.remove(key(12)), &items[1]);
    // After a remove the link still points into the chain, so it says nothing about membership and
    // must not be followed. An item replaced by put is different: its link is cleared.
    EXPECT_EQ(items[1].link, &items[0]) << "remove leaves the link as it was";
    EXPECT_EQ(table.remove(key(12)), nullptr);
    EXPECT_EQ(table.size(), 2);
    EXPECT_EQ(itemKeysInOrder(table), (std::vector<uintptr_t>{2, 1}));
}

TEST(OptHashTable, PutOfAChainedKeyReplacesTheItemInPlace) {
    OptHashTable<void*, Item> table(11, 0.75f);
    Item a{key(1), nullptr, 1}, b{key(12), nullptr, 2}, c{key(23), nullptr, 3};
    table.put(&a);
    table.put(&b);
    table.put(&c);  // chain 23, 12, 1
    // Has the same key as b, which sits in the middle, so both neighbours have to be joined to the
    // new item: c must point to it, and it must point to a.
    Item replacement{key(12), reinterpret_cast<Item*>(0x10), 4};  // a stale link gets overwritten
    EXPECT_EQ(table.put(&replacement), &b);
    EXPECT_EQ(b.link, nullptr) << "the old item no longer lies in the table";
    EXPECT_EQ(table.get(key(12)), &replacement);
    EXPECT_EQ(table.size(), 3);
    EXPECT_EQ(c.link, &replacement);
    EXPECT_EQ(replacement.link, &a) << "same position in the chain";
    OptHashTable<void*, Item>::Iterator* it = table.getIterator();
    std::vector<int> payloads;
    while (Item* item = it->next()) {
        payloads.push_back(item->payload);
    }
    delete it;
    EXPECT_EQ(payloads, (std::vector<int>{3, 4, 1}));
}

TEST(OptHashTable, ChangeKeyMovesAnItem) {
    OptHashTable<void*, Item> table(11, 0.75f);
    Item a{key(1), nullptr, 1};
    table.put(&a);
    // The item is moved from bucket 1 to bucket 5 and its own key field is rewritten. No new item
    // is made, so the pointer returned is the one that was put.
    EXPECT_EQ(table.changeKey(key(1), key(5)), &a);
    EXPECT_EQ(a.objectId, key(5));
    EXPECT_EQ(table.get(key(1)), nullptr);
    EXPECT_EQ(table.get(key(5)), &a);
    EXPECT_EQ(table.changeKey(key(1), key(6)), nullptr);
    EXPECT_EQ(table.size(), 1);
}

TEST(OptHashTable, TheAllocationTableGrowsOnceAtThreeQuartersOfAMillion) {
    const int capacity = 1000000;
    const int full = 750000;
    OptHashTable<void*, Item> table(capacity, 0.75f);
    // Object ids as the VM hands them out: 16-byte aligned addresses in one heap.
    std::vector<Item> items(full + 1);
    // The low 32 bits of this base are zero, so the low halves of the ids are simply 16 * i, from
    // 0 to 12,000,000.
    const uintptr_t heap = 0x7f0000000000u;
    for (int i = 0; i <= full; i++) {
        items[i] = Item{key(heap + 16 * static_cast<uintptr_t>(i)), nullptr, i};
    }
    for (int i = 0; i < full; i++) {
        ASSERT_EQ(table.put(&items[i]), nullptr);
    }
    EXPECT_EQ(table.getCapacity(), capacity);
    // The table holds 750,000 items, exactly its threshold, so this put grows it to 2,000,001
    // buckets before the item goes in.
    EXPECT_EQ(table.put(&items[full]), nullptr);
    EXPECT_EQ(table.getCapacity(), 2 * capacity + 1);
    EXPECT_EQ(table.size(), full + 1);
    for (int i = 0; i <= full; i++) {
        ASSERT_EQ(table.get(items[i].objectId), &items[i]) << i;
    }
    // Taking out each item one by one shows that the growth lost none of them and linked none
    // twice: the table ends up empty.
    for (int i = 0; i <= full; i++) {
        ASSERT_EQ(table.remove(items[i].objectId), &items[i]) << i;
    }
    EXPECT_TRUE(table.isEmpty());
    EXPECT_EQ(itemKeysInOrder(table), std::vector<uintptr_t>{});
}

// ---- Randomized comparisons of the other containers ----

TEST(HashMap, MatchesAStandardMapUnderRandomOperations) {
    // Two distinct key objects per id, so equal keys that are different objects meet.
    std::vector<std::unique_ptr<Name>> names;
    // Positions 2 * id and 2 * id + 1 hold the two objects for an id. The vector is declared
    // before the map, so the keys outlive it.
    for (int id = 0; id <= 601; id++) {
        names.emplace_back(new Name(id));
        names.emplace_back(new Name(id));
    }
    // Turns a random key back into an id and lets the parity of i pick the object. For k = 8 and i
    // = 3 this is names[3], the second object of id 1.
    auto name = [&](uintptr_t k, int i) { return names[(k / 8) * 2 + (i & 1)].get(); };
    HashMap<Name, int> map(11, 0.75f);
    std::unordered_map<int, int*> reference;
    randomOperations(7, 20000, [&](int op, uintptr_t a, uintptr_t b, int i) {
        Name* ka = name(a, i);
        auto it = reference.find(ka->id);
        int* expected = it == reference.end() ? nullptr : it->second;
        if (op < 4) {
            ASSERT_EQ(map.put(ka, value(i + 1)), expected);
            reference[ka->id] = value(i + 1);
        } else if (op < 6) {
            ASSERT_EQ(map.get(ka), expected);
        } else if (op < 8) {
            ASSERT_EQ(map.remove(ka), expected);
            reference.erase(ka->id);
        } else {
            // The opposite parity makes kb a different object from ka even when a equals b, which
            // covers changing a key to an equal one.
            Name* kb = name(b, i + 1);
            ASSERT_EQ(map.changeKey(ka, kb), expected);
            if (expected != nullptr) {
                reference.erase(ka->id);
                reference[kb->id] = expected;
            }
        }
        ASSERT_EQ(map.size(), static_cast<int>(reference.size()));
    });
    std::unordered_map<int, int*> walked;
    HMIterator<Name, int>* it = map.getHMIterator();
    while (HMEntry<Name, int>* entry = it->nextHMEntry()) {
        EXPECT_TRUE(walked.emplace(entry->getKey()->id, entry->getValue()).second) << "each key once";
    }
    delete it;
    EXPECT_EQ(walked, reference);
}

TEST(PointerHashSet, MatchesAStandardSetUnderRandomOperations) {
    PointerHashSet<int> set(11, 0.75f);
    std::unordered_set<int*> reference;
    randomOperations(11, 20000, [&](int op, uintptr_t a, uintptr_t, int) {
        int* member = value(a);
        // Four operation numbers add, three look up and three remove. insert reports whether the
        // member was new, which is just what add returns.
        if (op < 4) {
            ASSERT_EQ(set.add(member), reference.insert(member).second);
        } else if (op < 7) {
            ASSERT_EQ(set.contains(member), reference.count(member) == 1);
        } else {
            set.remove(member);
            reference.erase(member);
        }
        ASSERT_EQ(set.size(), static_cast<int>(reference.size()));
    });
    std::unordered_set<int*> walked;
    PHSIterator<int>* it = set.getSinglePHSIterator();
    while (it->hasNext()) {
        EXPECT_TRUE(walked.insert(it->next()).second) << "each member once";
    }
    EXPECT_EQ(walked, reference);
}

TEST(OptHashTable, MatchesAStandardMapUnderRandomOperationsWithPooledItems) {
    // Items come from the pool and go back to it when they leave the table, as the
    // allocation records do; one link serves both.
    TableInstancePool<Item> pool;
    OptHashTable<void*, Item> table(11, 0.75f);
    std::unordered_map<void*, Item*> reference;
    // An item may go back only after the table has let go of it, since the pool's free list uses
    // the same link as the chains. Null is accepted so that callers can pass on the result of a
    // miss.
    auto giveBack = [&](Item* item) {
        if (item != nullptr) {
            pool.freeInstance(item);
        }
    };
    randomOperations(13, 30000, [&](int op, uintptr_t a, uintptr_t b, int i) {
        auto it = reference.find(key(a));
        Item* expected = it == reference.end() ? nullptr : it->second;
        if (op < 4) {
            Item* item = pool.getInstance(false);
            // The key has to be set before the put, because the table reads it from the item to
            // find the bucket.
            item->objectId = key(a);
            item->payload = i;
            Item* old = table.put(item);
            ASSERT_EQ(old, expected);
            reference[key(a)] = item;
            giveBack(old);
        } else if (op < 6) {
            ASSERT_EQ(table.get(key(a)), expected);
        } else if (op < 8) {
            ASSERT_EQ(table.remove(key(a)), expected);
            reference.erase(key(a));
            giveBack(expected);
        } else {
            auto displaced = reference.find(key(b));
            // Moving an item onto a key that is already taken pushes out the item there, and
            // changeKey returns only the moved one. The displaced item has to be looked up
            // beforehand or it would be lost to the pool. With a equal to b nothing is displaced.
            Item* lost = (expected != nullptr && a != b && displaced != reference.end()) ? displaced->second : nullptr;
            ASSERT_EQ(table.changeKey(key(a), key(b)), expected);
            if (expected != nullptr) {
                reference.erase(key(a));
                reference[key(b)] = expected;
                ASSERT_EQ(expected->objectId, key(b));
            }
            if (lost != nullptr) {
                // A cleared link shows that the displaced item has left its chain. This has to be
                // checked before giving it back, as the pool may then write its own link there.
                ASSERT_EQ(lost->link, nullptr);
                giveBack(lost);
            }
        }
        ASSERT_EQ(table.size(), static_cast<int>(reference.size()));
    });
    std::unordered_map<void*, Item*> walked;
    OptHashTable<void*, Item>::Iterator* it = table.getIterator();
    while (Item* item = it->next()) {
        EXPECT_TRUE(walked.emplace(item->objectId, item).second) << "each key once";
    }
    delete it;
    EXPECT_EQ(walked, reference);
}

}  // namespace
