#include "base/LowArena.h"

#include "base/MessageUtil.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELKOR_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELKOR_ASAN 1
#endif
#ifdef VELKOR_ASAN
#include <sanitizer/asan_interface.h>
#define VELKOR_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define VELKOR_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define VELKOR_POISON(address, size) ((void)(address), (void)(size))
#define VELKOR_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace {

constexpr uintptr_t FOUR_GB = uintptr_t(1) << 32;
constexpr size_t HEADER = 16;           // keeps every block 16-byte aligned
constexpr size_t SMALL_STEP = 16;
constexpr size_t SMALL_LIMIT = 1024;    // up to here size classes are 16 bytes apart
constexpr int SMALL_CLASSES = SMALL_LIMIT / SMALL_STEP;
constexpr int LARGE_CLASSES = 32;       // powers of two above SMALL_LIMIT
constexpr size_t COMMIT_STEP = size_t(4) << 20;

struct FreeBlock {
    FreeBlock* next;
};

struct BlockHeader {
    uint32_t sizeClass;
    uint32_t magic;
};
constexpr uint32_t LIVE_MAGIC = 0x564c4b41;  // "VLKA"
constexpr uint32_t FREE_MAGIC = 0x564c4b46;  // "VLKF"

std::mutex s_lock;
char* s_base = nullptr;
size_t s_reserved = 0;
size_t s_committed = 0;
size_t s_used = 0;
FreeBlock* s_free[SMALL_CLASSES + LARGE_CLASSES] = {};

int sizeClassOf(size_t size) {
    if (size <= SMALL_LIMIT) {
        return static_cast<int>((size == 0 ? 1 : (size + SMALL_STEP - 1) / SMALL_STEP)) - 1;
    }
    int shift = 11;  // 2048
    while ((size_t(1) << shift) < size) {
        ++shift;
    }
    return SMALL_CLASSES + (shift - 11);
}

size_t classBytes(int sizeClass) {
    if (sizeClass < SMALL_CLASSES) {
        return static_cast<size_t>(sizeClass + 1) * SMALL_STEP;
    }
    return size_t(1) << (11 + (sizeClass - SMALL_CLASSES));
}

[[noreturn]] void exhausted(size_t size) {
    MessageUtil::message("ERROR: The agent's record memory below 4 GB is exhausted (%zu bytes reserved, "
                         "%zu more requested). Exiting.", s_reserved, size);
    std::abort();
}

// Reserves as large a region below 4 GB as the address space offers.
void reserve() {
    for (size_t size = size_t(1) << 30; size >= (size_t(32) << 20); size /= 2) {
        void* region = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
        if (region == MAP_FAILED) {
            continue;
        }
        if (reinterpret_cast<uintptr_t>(region) + size > FOUR_GB) {
            munmap(region, size);
            continue;
        }
        s_base = static_cast<char*>(region);
        s_reserved = size;
        return;
    }
    MessageUtil::message("ERROR: Could not reserve record memory below 4 GB (%s). Exiting.", std::strerror(errno));
    std::abort();
}

char* carve(size_t bytes) {
    if (s_base == nullptr) {
        reserve();
    }
    if (bytes > s_reserved - s_used) {
        exhausted(bytes);
    }
    size_t needed = s_used + bytes;
    if (needed > s_committed) {
        size_t target = (needed + COMMIT_STEP - 1) / COMMIT_STEP * COMMIT_STEP;
        if (target > s_reserved) {
            target = s_reserved;
        }
        if (mprotect(s_base + s_committed, target - s_committed, PROT_READ | PROT_WRITE) != 0) {
            exhausted(bytes);
        }
        VELKOR_POISON(s_base + s_committed, target - s_committed);
        s_committed = target;
    }
    char* block = s_base + s_used;
    s_used = needed;
    return block;
}

}  // namespace

void* LowArena::allocate(size_t size) {
    if (size > (size_t(1) << 31)) {
        exhausted(size);
    }
    int sizeClass = sizeClassOf(size);
    size_t bytes = classBytes(sizeClass);
    char* block;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        FreeBlock* reused = s_free[sizeClass];
        if (reused != nullptr) {
            VELKOR_UNPOISON(reinterpret_cast<char*>(reused), sizeof(FreeBlock));
            s_free[sizeClass] = reused->next;
            block = reinterpret_cast<char*>(reused) - HEADER;
        } else {
            block = carve(HEADER + bytes);
        }
    }
    VELKOR_UNPOISON(block, HEADER + size);
    BlockHeader* header = reinterpret_cast<BlockHeader*>(block);
    header->sizeClass = static_cast<uint32_t>(sizeClass);
    header->magic = LIVE_MAGIC;
    VELKOR_POISON(block, HEADER);
    return block + HEADER;
}

void LowArena::release(void* address) {
    if (address == nullptr) {
        return;
    }
    char* block = static_cast<char*>(address) - HEADER;
    VELKOR_UNPOISON(block, HEADER);
    BlockHeader* header = reinterpret_cast<BlockHeader*>(block);
    if (!contains(address) || header->magic != LIVE_MAGIC) {
        MessageUtil::message("ERROR: Record memory released twice or not from the record arena.");
        std::abort();
    }
    header->magic = FREE_MAGIC;
    int sizeClass = static_cast<int>(header->sizeClass);
    VELKOR_POISON(block, HEADER + classBytes(sizeClass));
    VELKOR_UNPOISON(static_cast<char*>(address), sizeof(FreeBlock));
    std::lock_guard<std::mutex> guard(s_lock);
    FreeBlock* freed = static_cast<FreeBlock*>(address);
    freed->next = s_free[sizeClass];
    s_free[sizeClass] = freed;
    VELKOR_POISON(static_cast<char*>(address), sizeof(FreeBlock));
}

bool LowArena::contains(const void* address) {
    const char* p = static_cast<const char*>(address);
    return s_base != nullptr && p >= s_base && p < s_base + s_reserved;
}

size_t LowArena::getReservedBytes() {
    std::lock_guard<std::mutex> guard(s_lock);
    return s_reserved;
}

size_t LowArena::getUsedBytes() {
    std::lock_guard<std::mutex> guard(s_lock);
    return s_used;
}
