#include "base/LowArena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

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

// Single allocations from the arena's present state, then given back so that the state
// is as before (the last one first, the first one on top).
std::vector<void*> singleAllocations(size_t size, int count) {
    std::vector<void*> blocks;
    for (int i = 0; i < count; i++) {
        blocks.push_back(LowArena::allocate(size));
    }
    for (int i = count; i > 0; i--) {
        LowArena::release(blocks[i - 1]);
    }
    return blocks;
}

// Freed blocks are kept in bundles of a size class's capacity (1 at 16 bytes, 13 at 64,
// at most 64), so the counts cross bundles; a batch release must take blocks back
// exactly as the single calls do.
TEST(LowArena, BatchReleaseTakesBlocksBackInTheOrderOfSingleCalls) {
    // Some freed blocks of every size first, so that reuse and fresh blocks both show.
    for (size_t size : {16u, 64u, 200u, 3000u}) {
        std::vector<void*> freed;
        for (int i = 0; i < 100; i++) {
            freed.push_back(LowArena::allocate(size));
        }
        for (size_t i = 0; i < freed.size(); i += 2) {
            LowArena::release(freed[i]);
        }
        for (size_t i = 1; i < freed.size(); i += 2) {
            LowArena::release(freed[i]);
        }
    }
    size_t live = LowArena::getLiveBytes();
    for (size_t size : {16u, 64u, 200u, 3000u}) {
        for (int count : {1, 2, 14, 65, 150}) {
            SCOPED_TRACE(testing::Message() << size << " bytes, " << count << " blocks");
            std::vector<void*> expected = singleAllocations(size, count);
            std::vector<void*> batch;
            for (int i = 0; i < count; i++) {
                batch.push_back(LowArena::allocate(size));
            }
            ASSERT_EQ(expected, batch);
            for (void* block : batch) {
                std::memset(block, 0x5A, size);
            }
            std::vector<void*> reversed(batch.rbegin(), batch.rend());
            reversed.insert(reversed.begin() + count / 2, nullptr);  // skipped
            LowArena::releaseSeveral(reversed.data(), static_cast<int>(reversed.size()));
            EXPECT_EQ(expected, singleAllocations(size, count)) << "released in order, the state is as before";
            EXPECT_EQ(live, LowArena::getLiveBytes());
        }
    }
}

TEST(LowArenaDeathTest, ABlockTwiceInABatchEndsTheProcessBeforeAnyIsFreed) {
    void* blocks[3] = {LowArena::allocate(32), LowArena::allocate(32), nullptr};
    blocks[2] = blocks[0];
    EXPECT_DEATH(LowArena::releaseSeveral(blocks, 3), "released twice");
    LowArena::releaseSeveral(blocks, 2);
}

TEST(LowArenaDeathTest, ReleasingABlockTwiceEndsTheProcess) {
    void* block = LowArena::allocate(32);
    LowArena::release(block);
    EXPECT_DEATH(LowArena::release(block), "released twice");
}

#ifdef __linux__
// Whether the page holding the address is backed by memory (faulted in).
bool resident(const void* address) {
    uintptr_t page = reinterpret_cast<uintptr_t>(address) & ~uintptr_t(sysconf(_SC_PAGESIZE) - 1);
    unsigned char state = 0;
    return mincore(reinterpret_cast<void*>(page), 1, &state) == 0 && (state & 1) != 0;
}

// Runs of small blocks get their pages ahead of use, but a large block is address space
// until its owner writes to it: the arena hands out blocks of a gigabyte that are never
// touched whole.
TEST(LowArena, PagesAreFaultedInAheadOfSmallBlocksButNotForALargeOne) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<void*> blocks;
    int ahead = 0;
    const int count = 512;  // half a megabyte: runs into a second step of the fault-in
    for (int i = 0; i < count; i++) {
        char* block = static_cast<char*>(LowArena::allocate(1000));
        blocks.push_back(block);
        ahead += resident(block + page) ? 1 : 0;
    }
#ifdef MADV_POPULATE_WRITE
    void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, probe);
    bool supported = madvise(probe, page, MADV_POPULATE_WRITE) == 0;
    munmap(probe, page);
    if (supported) {
        EXPECT_GE(ahead, count * 9 / 10) << "the page after a fresh small block is there before it is written";
    }
#endif
    const size_t large = size_t(64) << 20;
    char* block = static_cast<char*>(LowArena::allocate(large));
    int touched = 0;
    // From well past the run of small blocks before it, whose pages the large one may share.
    for (size_t offset = large / 16; offset < large; offset += large / 16) {
        touched += resident(block + offset) ? 1 : 0;
    }
    EXPECT_EQ(0, touched) << "a large block is not faulted in";
    LowArena::release(block);
    for (void* small : blocks) {
        LowArena::release(small);
    }
}
#endif

}  // namespace

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LOWARENA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LOWARENA_TEST_ASAN 1
#endif

// The address sanitizer keeps its shadow right above 2 GB, so only a plain build can
// show the reservation reaching past what MAP_32BIT covers.
#ifndef LOWARENA_TEST_ASAN
// The first region stays below 2 GB, leaving the space up to 4 GB to the VM's heap at
// start-up; once the first is full, the arena grows into what is left below 4 GB.
TEST(LowArena, StartsBelowTwoGigabytesAndGrowsPastThemWhenFull) {
    LowArena::release(LowArena::allocate(16));
    size_t first = LowArena::getReservedBytes();
    EXPECT_LE(first, size_t(2) << 30);
    std::vector<void*> blocks;
    bool grew = false;
    // Address space only: the blocks are committed, never touched.
    for (int i = 0; i < 8 && !grew; i++) {
        void* block = LowArena::tryAllocate(size_t(1) << 30);
        if (block == nullptr) {
            break;
        }
        blocks.push_back(block);
        EXPECT_TRUE(LowArena::fitsIdentifier(block));
        grew = reinterpret_cast<uintptr_t>(block) >= (uintptr_t(1) << 31);
    }
    EXPECT_TRUE(grew) << "reserved " << LowArena::getReservedBytes();
    EXPECT_GT(LowArena::getReservedBytes(), first);
    for (void* block : blocks) {
        LowArena::release(block);
    }
}
#endif

TEST(LowArena, RefusableBlocksFailCleanlyWhenTheArenaIsFullAndFreedBlocksCountAsFree) {
    const size_t keepFree = 4096;
    void* first = LowArena::tryAllocate(100, keepFree);
    ASSERT_NE(nullptr, first);
    LowArena::setUsageLimit(LowArena::getLiveBytes() + keepFree + LowArena::getBlockFootprint(100));
    void* second = LowArena::tryAllocate(100, keepFree);
    EXPECT_NE(nullptr, second) << "one more block fits under the limit";
    EXPECT_EQ(nullptr, LowArena::tryAllocate(100, keepFree)) << "the next one would eat into the memory kept free";
    void* third = LowArena::tryAllocate(100);
    EXPECT_NE(nullptr, third) << "blocks that keep nothing free may still use it";
    LowArena::release(third);
    LowArena::release(second);
    void* again = LowArena::tryAllocate(100, keepFree);
    EXPECT_EQ(second, again) << "a released block is free again";
    LowArena::setUsageLimit(0);
    LowArena::release(again);
    LowArena::release(first);
}

}  // namespace
