#include "records/KeyBlocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Held {
    unsigned char* block;
    size_t size;
    unsigned char fill;
};

void fill(const Held& held) {
    std::memset(held.block, held.fill, held.size);
}

bool intact(const Held& held) {
    for (size_t i = 0; i < held.size; ++i) {
        if (held.block[i] != held.fill) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Blocks of every size around the steps and the largest cut from a run, and enough of
// them to fill more than one run: each holds its whole size, aligned for a key, and no
// block's bytes reach another's.
TEST(KeyBlocks, EveryBlockHoldsItsWholeSizeApartFromEveryOther) {
    const size_t sizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 24, 40, 48, 56, 100, 1000, 1008, 1009, 1016, 1017, 4096, 70000};
    std::vector<Held> held;
    unsigned char next = 1;
    // About 5 MB of small blocks: the current run ends and others follow.
    for (int round = 0; round < 2600; ++round) {
        for (size_t size : sizes) {
            if (size > 1024 && round % 100 != 0) {
                continue;
            }
            Held one{static_cast<unsigned char*>(KeyBlocks::allocate(size)), size, next};
            next = static_cast<unsigned char>(next % 251 + 1);
            ASSERT_NE(one.block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(one.block) % alignof(void*), 0u) << size;
            fill(one);
            held.push_back(one);
        }
    }
    for (const Held& one : held) {
        ASSERT_TRUE(intact(one)) << "a block of " << one.size << " bytes was overwritten";
    }
    for (const Held& one : held) {
        KeyBlocks::release(one.block);
    }
    KeyBlocks::release(nullptr);
}

// A released block serves the next request of its size class, most recently released
// first; blocks above the largest class never come from a run.
TEST(KeyBlocks, AReleasedBlockServesTheNextRequestOfItsSize) {
    void* large = KeyBlocks::allocate(2000);
    EXPECT_FALSE(KeyBlocks::isFromRun(large));
    KeyBlocks::release(large);

    void* first = KeyBlocks::allocate(100);
    void* second = KeyBlocks::allocate(100);
    if (!KeyBlocks::isFromRun(first)) {
        // Builds that watch every release, or a system without runs: all from the system.
        EXPECT_FALSE(KeyBlocks::isFromRun(second));
        KeyBlocks::release(first);
        KeyBlocks::release(second);
        return;
    }
    KeyBlocks::release(first);
    KeyBlocks::release(second);
    EXPECT_EQ(KeyBlocks::allocate(104), second) << "same class, released last";
    EXPECT_EQ(KeyBlocks::allocate(97), first);
    void* other = KeyBlocks::allocate(40);
    EXPECT_NE(other, first);
    EXPECT_NE(other, second);
    KeyBlocks::release(first);
    KeyBlocks::release(second);
    KeyBlocks::release(other);
}
