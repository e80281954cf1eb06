#include "support/Bytekiln_bk.h"

#include "base/VelkorAssert.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// A class file's many small arrays go back together when it is dropped, more than the
// system allocator's own per-thread bins hold, so most releases took its slow path. Each
// thread keeps a few released small blocks per size itself (a bounded budget); they are
// still plain system blocks, so one taken on one thread may be released on any other,
// and the system allocator's bookkeeping is never bypassed for good. The sanitizers must
// see every release to find a use after it, so their builds go straight to the system.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BYTEKILN_BLOCK_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define BYTEKILN_BLOCK_CACHE 0
#endif
#endif
#if !defined(BYTEKILN_BLOCK_CACHE)
#if defined(__GLIBC__)
#define BYTEKILN_BLOCK_CACHE 1
#else
#define BYTEKILN_BLOCK_CACHE 0
#endif
#endif

#if BYTEKILN_BLOCK_CACHE
#include <malloc.h>
#include <pthread.h>

#include <atomic>
#endif

namespace bytekiln {

namespace {

__attribute__((noinline)) void* fromSystem(int size) {
    VELKOR_ASSERT(size >= 0);
    void* block = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
    VELKOR_ASSERT(block != nullptr);
    return block;
}

}  // namespace

#if BYTEKILN_BLOCK_CACHE

namespace {

// Size class k holds blocks with at least 24 + 16k usable bytes: the smallest blocks the
// system allocator makes on a 64-bit host and its 16-byte steps, so that a block asked
// for at a class's size wastes nothing against asking for the exact size.
constexpr unsigned kSmallestBlock = 24;
constexpr unsigned kClassCount = 16;
constexpr unsigned kLargestBlock = kSmallestBlock + 16 * (kClassCount - 1);
// Bytes each class may keep per thread; small classes keep more blocks than large ones.
constexpr unsigned kClassBudget = 2048;
// Above them, medium classes of powers of two from 512 bytes hold a few blocks each:
// a class's code and constant arrays, the written bytes and the bookkeeping of
// insertions, which the system allocator serves on its slowest paths.
constexpr unsigned kSmallestMedium = 512;
constexpr unsigned kMediumShift = 9;
constexpr unsigned kMediumCount = 5;
constexpr unsigned kLargestMedium = kSmallestMedium << (kMediumCount - 1);
constexpr unsigned short kMediumRoom = 2;
constexpr unsigned kAllClasses = kClassCount + kMediumCount;

enum CacheState : unsigned char { kUnused, kLive, kRetired };

// Plain data, so that a thread reaches its cache without a guard. A class takes a
// released block while it has room; all rooms stay 0 until the thread's end is
// registered (on its first release) and again once the thread is retired.
struct BlockCache {
    void* heads[kAllClasses];  // each free block's first word links the next one
    unsigned short rooms[kAllClasses];
    CacheState state;
};

thread_local BlockCache t_cache;

// Blocks each class keeps at most per thread; small classes keep more than large ones.
constexpr unsigned short roomOf(unsigned k) {
    return k < kClassCount ? static_cast<unsigned short>(kClassBudget / (kSmallestBlock + 8 + 16 * k))
                           : kMediumRoom;
}

// The class's most recently kept block, or null.
inline void* takeKept(BlockCache* cache, unsigned k) {
    void* block = cache->heads[k];
    if (block != nullptr) {
        cache->heads[k] = *static_cast<void**>(block);
        ++cache->rooms[k];
    }
    return block;
}

// The class must have room.
inline void keep(BlockCache* cache, size_t k, void* block) {
    --cache->rooms[k];
    *static_cast<void**>(block) = cache->heads[k];
    cache->heads[k] = block;
}

void drain(BlockCache* cache) {
    for (unsigned k = 0; k < kAllClasses; ++k) {
        void* block = cache->heads[k];
        while (block != nullptr) {
            void* next = *static_cast<void**>(block);
            std::free(block);
            block = next;
        }
        cache->heads[k] = nullptr;
        cache->rooms[k] = 0;
    }
}

// After its last release the thread's blocks go straight back to the system: destructors
// that run later in the thread's end may still release blocks.
void retire(void* cache) {
    BlockCache* blocks = static_cast<BlockCache*>(cache);
    drain(blocks);
    blocks->state = kRetired;
}

struct ThreadExit {
    pthread_key_t key;
    std::atomic<bool> made;  // false again once the library is going away
    ThreadExit() : made(pthread_key_create(&key, retire) == 0) {}
};

// Made on first use, so that releases during other files' static set-up find it.
ThreadExit& threadExit() {
    static ThreadExit hook;
    return hook;
}

// Registers the thread's end; a thread whose end cannot be seen keeps no blocks.
void enlist(BlockCache* cache) {
    ThreadExit& hook = threadExit();
    if (hook.made.load(std::memory_order_acquire) && pthread_setspecific(hook.key, cache) == 0) {
        cache->state = kLive;
        for (unsigned k = 0; k < kAllClasses; ++k) {
            cache->rooms[k] = roomOf(k);
        }
    } else {
        cache->state = kRetired;
    }
}

// The thread that ends the process (or unloads the library) gives its blocks back too:
// its thread-exit hook does not run then, and no later thread end may call into code
// that is gone.
struct ProcessExit {
    ~ProcessExit() {
        retire(&t_cache);
        ThreadExit& hook = threadExit();
        if (hook.made.exchange(false, std::memory_order_acq_rel)) {
            pthread_key_delete(hook.key);
        }
    }
} s_processExit;

// A block of class k that found no room: the thread's first release registers it.
__attribute__((noinline)) void keepOrFree(void* block, unsigned k) {
    BlockCache* cache = &t_cache;
    if (cache->state == kUnused) {
        enlist(cache);
        if (cache->rooms[k] != 0) {
            keep(cache, k, block);
            return;
        }
    }
    std::free(block);
}

// Keeps a released block of class k while the class has room.
inline void keepOrFreeInClass(void* block, unsigned k) {
    BlockCache* cache = &t_cache;
    if (cache->rooms[k] == 0) {
        keepOrFree(block, k);
        return;
    }
    keep(cache, k, block);
}

// Blocks above the small classes; a negative size is refused by fromSystem.
__attribute__((noinline)) void* largerBlock(int size) {
    unsigned bytes = static_cast<unsigned>(size);
    if (bytes > kLargestMedium) {
        return fromSystem(size);
    }
    unsigned m = 32 - static_cast<unsigned>(__builtin_clz(bytes - 1)) - kMediumShift;
    void* block = takeKept(&t_cache, kClassCount + m);
    return block != nullptr ? block : fromSystem(static_cast<int>(kSmallestMedium << m));
}

__attribute__((noinline)) void releaseLarger(void* block, size_t usable) {
    if (usable < kSmallestMedium || usable >= 2ULL * kLargestMedium) {
        std::free(block);
        return;
    }
    unsigned m = 63 - static_cast<unsigned>(__builtin_clzll(usable)) - kMediumShift;
    keepOrFreeInClass(block, kClassCount + m);
}

}  // namespace

void* bget(int size) {
    unsigned bytes = static_cast<unsigned>(size);
    if (bytes > kLargestBlock) {
        return largerBlock(size);
    }
    // The class whose blocks all hold size bytes.
    unsigned k = (bytes + 7) >> 4;
    k -= (k != 0);
    void* block = takeKept(&t_cache, k);
    return block != nullptr ? block : fromSystem(static_cast<int>(kSmallestBlock + 16 * k));
}

void brel(void* block) {
    if (block == nullptr) {
        return;
    }
    // A block that the system made for some other size, or with more room than asked
    // for, joins the class its usable bytes fill; too small or large ones go back.
    size_t usable = malloc_usable_size(block);
    size_t k = (usable - kSmallestBlock) >> 4;
    if (k >= kClassCount) {
        releaseLarger(block, usable);
        return;
    }
    keepOrFreeInClass(block, static_cast<unsigned>(k));
}

#else

void* bget(int size) {
    return fromSystem(size);
}

void brel(void* block) {
    std::free(block);
}

#endif

char* bgrow(char* block, int length, int* capacity, int n) {
    long long needed = static_cast<long long>(length) + n;
    if (needed <= *capacity) {
        return block;
    }
    long long grown = 2LL * *capacity;
    if (grown < needed) {
        grown = needed;
    }
    if (grown > INT_MAX) {
        grown = INT_MAX;
    }
    VELKOR_ASSERT(needed <= grown);
    char* bytes = static_cast<char*>(bget(static_cast<int>(grown)));
    if (length > 0) {
        std::memcpy(bytes, block, static_cast<size_t>(length));
    }
    brel(block);
    *capacity = static_cast<int>(grown);
    return bytes;
}

bool eq_nt_str(const char* text, const char* counted, int length) {
    if (length < 0) {
        return false;
    }
    size_t n = static_cast<size_t>(length);
    // strnlen never looks past length + 1 bytes of text, and counted is read only
    // for the length it declares.
    if (::strnlen(text, n + 1) != n) {
        return false;
    }
    return n == 0 || std::memcmp(text, counted, n) == 0;
}

}  // namespace bytekiln

extern "C" __attribute__((visibility("default"))) void initBytekiln() {}
