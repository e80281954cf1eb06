#include "PointerHashMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

// A map of untyped values must compile with every member that it can use.
template class PointerHashMap<void>;

namespace {

// Small integers as pointer keys make bucket choice and so iteration order predictable.
void* key(uintptr_t k) { return reinterpret_cast<void*>(k); }
int* value(uintptr_t v) { return reinterpret_cast<int*>(v); }
uintptr_t number(const void* p) { return reinterpret_cast<uintptr_t>(p); }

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
            EXPECT_EQ(map.put(key(k), value(k + 100)), nullptr);
        }
        EXPECT_EQ(keysInOrder(map), c.order);
    }
}

TEST(PointerHashMap, GrowsBeforeInsertingTheKeyThatReachesTheThreshold) {
    PointerHashMap<int> map(11, 0.75f);
    // Distinct key count -> capacity after inserting it.
    std::vector<int> capacities;
    for (uintptr_t k = 1; k <= 40; k++) {
        map.put(key(k * 16), value(k));
        capacities.push_back(map.getCapacity());
    }
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(capacities[i], 11) << "key " << i + 1;
    }
    for (int i = 8; i < 17; i++) {
        EXPECT_EQ(capacities[i], 23) << "key " << i + 1;
    }
    for (int i = 17; i < 35; i++) {  // threshold of 47 is 35
        EXPECT_EQ(capacities[i], 47) << "key " << i + 1;
    }
    EXPECT_EQ(capacities[35], 95);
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
    map.put(key(23 * 11), value(2));  // 253: bucket 0 of 11, bucket 0 of 23
    for (uintptr_t k = 1; k <= 6; k++) {
        map.put(key(k), value(10 + k));
    }
    std::vector<uintptr_t> before = keysInOrder(map);
    EXPECT_EQ(std::vector<uintptr_t>(before.end() - 2, before.end()), (std::vector<uintptr_t>{253, 0}));
    map.put(key(7), value(17));  // 9th key grows
    std::vector<uintptr_t> after = keysInOrder(map);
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
    EXPECT_EQ(map.get(key(16)), nullptr) << "same bucket, other key";

    EXPECT_EQ(map.changeKey(key(5), key(6)), value(51));
    EXPECT_EQ(map.get(key(5)), nullptr);
    EXPECT_EQ(map.get(key(6)), value(51));
    EXPECT_EQ(map.changeKey(key(99), key(100)), nullptr) << "absent key";
    EXPECT_EQ(map.get(key(100)), nullptr);

    map.put(key(7), nullptr);
    EXPECT_EQ(map.size(), 2);
    EXPECT_EQ(map.changeKey(key(7), key(8)), nullptr) << "a null value is removed, not moved";
    EXPECT_EQ(map.size(), 1);
    EXPECT_EQ(keysInOrder(map), (std::vector<uintptr_t>{6}));

    EXPECT_EQ(map.remove(key(6)), value(51));
    EXPECT_EQ(map.remove(key(6)), nullptr);
    EXPECT_TRUE(map.isEmpty());
}

TEST(PointerHashMap, RemovesFromHeadMiddleAndTailOfAChain) {
    for (uintptr_t victim : {0u, 11u, 22u}) {
        PointerHashMap<int> map(11, 0.75f);
        for (uintptr_t k : {0u, 11u, 22u}) {  // chain 22, 11, 0
            map.put(key(k), value(k + 1));
        }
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
        if (number(v) % 2 == 0 || number(v) == 23) {  // heads, a middle and a lone entry
            it->remove();
        }
    }
    delete it;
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
    it = map.getPHMIterator();
    EXPECT_TRUE(it->hasNext());
    EXPECT_TRUE(it->hasNext()) << "hasNext does not consume";
    EXPECT_EQ(it->next(), value(40));
    EXPECT_EQ(it->next(), nullptr);
    EXPECT_EQ(it->nextPHMEntry(), nullptr);
    it->reset();
    PHMEntry<int>* entry = it->nextPHMEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->getKey(), key(4));
    EXPECT_EQ(entry->getValue(), value(40));
    delete it;
}

struct Counted {
    static int s_live;
    Counted() { s_live++; }
    ~Counted() { s_live--; }
};
int Counted::s_live = 0;

TEST(PointerHashMap, ClearLeavesValuesAndDeleteValuesDeletesThem) {
    PointerHashMap<Counted> map(3, 0.75f);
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

TEST(PointerHashMap, Statistics) {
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
    EXPECT_EQ(map.getNumCollisions(), 5);
    EXPECT_FLOAT_EQ(map.getAvgUsedBucketCharge(), 2.0f);
    EXPECT_FLOAT_EQ(map.getLoadFactor(), 6.0f / 11.0f);
}

TEST(PointerHashMap, ZeroLoadFactorOrTinyTablesNeverGrow) {
    struct Case {
        int capacity;
        float loadFactor;
    } cases[] = {{0, 0.75f}, {11, 0.0f}, {1, 0.75f}, {50000, 0.0f}};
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
    EXPECT_EQ(HashSizing::grownCapacity((INT_MAX - 1) / 2), INT_MAX);
    EXPECT_EQ(HashSizing::grownCapacity((INT_MAX - 1) / 2 + 1), 0) << "would overflow: stop growing";
    // Pointer keys hash by their low 32 bits, taken unsigned.
    EXPECT_EQ(HashSizing::bucketOf(HashSizing::pointerHash(key(0xFFFFFFFFu)), 11), static_cast<int>(0xFFFFFFFFu % 11));
    EXPECT_EQ(HashSizing::bucketOf(0x80000000u, 11), static_cast<int>(0x80000000u % 11));
}

// ---- Randomized comparison against the standard library ----

template <typename Apply>
void randomOperations(uint32_t seed, int operations, Apply apply) {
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
    randomOperations(20240611, 20000, [&](int op, uintptr_t a, uintptr_t b, int i) {
        if (op < 4) {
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
                reference.erase(key(a));
                reference[key(b)] = expected;
            }
        }
        ASSERT_EQ(map.size(), static_cast<int>(reference.size()));
    });
    std::unordered_map<void*, int*> walked;
    PHMIterator<int>* it = map.getPHMIterator();
    while (PHMEntry<int>* entry = it->nextPHMEntry()) {
        EXPECT_TRUE(walked.emplace(entry->getKey(), entry->getValue()).second) << "each key once";
    }
    delete it;
    EXPECT_EQ(walked, reference);
}

}  // namespace
