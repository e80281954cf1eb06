#include "base/LowArena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

struct Record : LowArenaObject {
    long long value = 0;
    char payload[40] = {};
};

TEST(LowArena, EveryBlockLiesBelowFourGigabytes) {
    std::vector<void*> blocks;
    for (size_t size : {1u, 16u, 17u, 1024u, 1025u, 100000u, 4u << 20}) {
        void* block = LowArena::allocate(size);
        EXPECT_TRUE(LowArena::fitsIdentifier(block)) << size;
        EXPECT_TRUE(LowArena::contains(block)) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << size;
        EXPECT_GT(reinterpret_cast<uintptr_t>(block), 1u);
        std::memset(block, 0xAB, size);
        blocks.push_back(block);
    }
    for (void* block : blocks) {
        LowArena::release(block);
    }
}

TEST(LowArena, RecordsWithTheArenaBaseGetLowAddresses) {
    Record* single = new Record;
    Record* many = new Record[100];
    EXPECT_TRUE(LowArena::contains(single));
    EXPECT_TRUE(LowArena::contains(many));
    EXPECT_TRUE(LowArena::fitsIdentifier(&many[99]));
    delete single;
    delete[] many;
}

TEST(LowArena, FreedBlocksOfTheSameClassAreReused) {
    void* first = LowArena::allocate(48);
    LowArena::release(first);
    void* second = LowArena::allocate(40);  // same 48-byte class
    EXPECT_EQ(first, second);
    LowArena::release(second);
}

TEST(LowArena, DistinctLiveBlocksNeverOverlapAcrossThreads) {
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 5000;
    std::vector<std::vector<uintptr_t>> seen(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &seen] {
            std::vector<void*> mine;
            for (int i = 0; i < PER_THREAD; ++i) {
                void* block = LowArena::allocate(24 + (i % 7) * 16);
                std::memset(block, t, 24);
                mine.push_back(block);
                seen[t].push_back(reinterpret_cast<uintptr_t>(block));
            }
            for (void* block : mine) {
                LowArena::release(block);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Blocks of one thread were all live at once, so they must be distinct.
    for (const auto& addresses : seen) {
        EXPECT_EQ(std::set<uintptr_t>(addresses.begin(), addresses.end()).size(), addresses.size());
    }
}

TEST(LowArenaDeathTest, ReleasingABlockTwiceEndsTheProcess) {
    void* block = LowArena::allocate(32);
    LowArena::release(block);
    EXPECT_DEATH(LowArena::release(block), "released twice");
}

}  // namespace
