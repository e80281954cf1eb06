// The library's block pair bget/brel: a block holds every byte asked for (0 included),
// blocks in use never share bytes, a released block may serve a later request only when
// it is large enough, blocks cross threads in either direction, and a thread that ends
// keeps none of them.
#include "support/Bytekiln_bk.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace bytekiln;

namespace {

// Around the bounds of the small size classes (24 usable bytes, then 16-byte steps up
// to 279), of the medium ones (powers of two from 512 to 8192) and beyond them.
const int kSizes[] = {0,   1,   7,   8,    9,    16,   23,   24,   25,   39,   40,
                      41,  100, 263, 264,  265,  279,  280,  281,  511,  512,  513,
                      1000, 1024, 4095, 4096, 4097, 8191, 8192, 8193, 1 << 17};

struct Held {
    unsigned char* block;
    int size;
    unsigned char mark;
};

// Takes `rounds` blocks of every size (in the order given), each filled with a mark of
// its own.
std::vector<Held> take(const std::vector<int>& sizes, int rounds, unsigned char firstMark) {
    std::vector<Held> held;
    for (int round = 0; round < rounds; ++round) {
        for (int size : sizes) {
            unsigned char mark = static_cast<unsigned char>(firstMark + held.size());
            unsigned char* block = static_cast<unsigned char*>(bget(size));
            std::fill(block, block + size, mark);
            held.push_back({block, size, mark});
        }
    }
    return held;
}

// Every block still carries its own mark in every byte (a block handed out twice, or
// one too small for its neighbour's request, would have been overwritten), the system
// agrees it holds the size asked for, and no two are the same block.
void expectIntact(const std::vector<Held>& held) {
    std::set<unsigned char*> distinct;
    for (const Held& h : held) {
        ASSERT_NE(h.block, nullptr) << "size " << h.size;
        EXPECT_TRUE(distinct.insert(h.block).second) << "size " << h.size << " handed out twice";
        EXPECT_EQ(std::count(h.block, h.block + h.size, h.mark), h.size) << "size " << h.size;
#if defined(__GLIBC__)
        EXPECT_GE(malloc_usable_size(h.block), static_cast<size_t>(h.size)) << "size " << h.size;
#endif
    }
}

void release(const std::vector<Held>& held) {
    for (const Held& h : held) {
        brel(h.block);
    }
}

std::vector<int> sizes() {
    return std::vector<int>(std::begin(kSizes), std::end(kSizes));
}

// Only sizes that a thread may keep.
std::vector<int> smallSizes() {
    return {0, 8, 9, 24, 25, 40, 41, 100, 263, 264, 279, 512, 600, 3000, 8192};
}

std::vector<int> reversedSizes() {
    std::vector<int> sizes(std::begin(kSizes), std::end(kSizes));
    std::reverse(sizes.begin(), sizes.end());
    return sizes;
}

TEST(Blocks, ReleasedBlocksServeOnlyRequestsTheyHold) {
    struct Case {
        const char* name;
        std::vector<int> first, second;
        int rounds;  // 200 rounds release more small blocks than a thread keeps
    };
    const Case cases[] = {
        {"same order", sizes(), sizes(), 3},
        {"large released, small taken", sizes(), reversedSizes(), 3},
        {"small released, large taken", reversedSizes(), sizes(), 3},
        {"many of each", smallSizes(), {8192, 3000, 513, 279, 264, 100, 41, 40, 25, 24, 9, 8, 0}, 200},
        {"one class at its bound", {24, 24, 24}, {25, 24, 23}, 100},
        {"one medium class at its bound", {1024, 1024}, {1025, 1024, 1023}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Held> first = take(c.first, c.rounds, 1);
        expectIntact(first);
        release(first);
        std::vector<Held> second = take(c.second, c.rounds, 101);
        // Taken while the second set is held: the two may share blocks only through release.
        std::vector<Held> third = take(c.first, 1, 201);
        expectIntact(second);
        expectIntact(third);
        std::vector<Held> all(second);
        all.insert(all.end(), third.begin(), third.end());
        expectIntact(all);
        release(all);
    }
    for (int i = 0; i < 3; ++i) {
        brel(nullptr);
    }
}

TEST(Blocks, ABlockMayBeReleasedOnAnotherThreadThanTheOneThatTookIt) {
    struct Case {
        const char* name;
        bool takenOnWorker;  // else taken here and released on the worker
    };
    const Case cases[] = {{"taken on a worker, released here", true},
                          {"taken here, released on a worker", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Held> held;
        if (c.takenOnWorker) {
            std::thread([&held] { held = take(sizes(), 20, 1); }).join();
            expectIntact(held);
            release(held);
        } else {
            held = take(sizes(), 20, 1);
            std::thread([&held] { release(held); }).join();
        }
        // Whichever thread kept them, every block comes back to one owner at a time.
        std::vector<Held> here = take(reversedSizes(), 20, 7);
        std::vector<Held> there;
        std::thread([&there] { there = take(sizes(), 20, 9); }).join();
        std::vector<Held> all(here);
        all.insert(all.end(), there.begin(), there.end());
        expectIntact(all);
        release(all);
    }
}

#if defined(__GLIBC__)

size_t bytesInUse() {
    return mallinfo2().uordblks;
}

// Blocks a thread-end hook registered after the library's releases.
pthread_key_t lateHook;
void releaseLate(void* held) {
    std::vector<Held>* blocks = static_cast<std::vector<Held>*>(held);
    release(*blocks);
    release(take(smallSizes(), 20, 3));
    delete blocks;
}

TEST(Blocks, AThreadThatEndsKeepsNoBlocks) {
    // The library's own thread-end hook exists before the late one below.
    brel(bget(8));
    ASSERT_EQ(pthread_key_create(&lateHook, releaseLate), 0);
    // The system's first thread of a process sets up memory of its own that stays.
    std::thread([] { release(take(smallSizes(), 200, 1)); }).join();
    struct Case {
        const char* name;
        bool releasedAtThreadEnd;
    };
    const Case cases[] = {{"released while the thread runs", false},
                          {"released after the library's thread-end hook ran", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = bytesInUse();
        std::thread([&c] {
            std::vector<Held> held = take(smallSizes(), 200, 1);
            release(take(smallSizes(), 1, 2));
            if (c.releasedAtThreadEnd) {
                pthread_setspecific(lateHook, new std::vector<Held>(held));
            } else {
                release(held);
            }
        }).join();
        // The system's own per-thread bins move a few bytes either way; what a thread
        // keeps of these blocks would be tens of kilobytes.
        EXPECT_LT(bytesInUse(), before + 2048);
    }
    pthread_key_delete(lateHook);
}

#endif

}  // namespace
