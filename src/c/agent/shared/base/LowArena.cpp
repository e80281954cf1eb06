#include "base/LowArena.h"

#include "base/MessageUtil.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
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

constexpr uint64_t FOUR_GB = uint64_t(1) << 32;
constexpr size_t HEADER = 16;           // keeps every block 16-byte aligned
constexpr size_t SMALL_STEP = 16;
constexpr size_t SMALL_LIMIT = 1024;    // up to here size classes are 16 bytes apart
constexpr int SMALL_CLASSES = SMALL_LIMIT / SMALL_STEP;
constexpr int LARGE_CLASSES = 32;       // powers of two above SMALL_LIMIT
constexpr size_t COMMIT_STEP = size_t(4) << 20;
// Pages of small blocks are faulted in this many bytes at a time, ahead of the blocks.
constexpr size_t PREFAULT_STEP = size_t(256) << 10;

// Free blocks of a size class form a stack kept in bundles: the block on top heads a
// bundle and holds the addresses of up to bundleCapacity() more free blocks under it, so
// taking a block reads the head (hot) instead of the block taken, whose line a list link
// would have to fetch before the next block could be found. The order is a plain stack's.
// Every arena address fits in 32 bits.
struct FreeBundle {
    FreeBundle* next;  // the bundle under this one
    uint32_t held;
    uint32_t blocks[1];  // held addresses, the newest last; as many as the block has room for
};
constexpr size_t BUNDLE_HEAD = offsetof(FreeBundle, blocks);
constexpr size_t MOST_HELD = 64;  // keeps the part a sanitizer build unpoisons small

struct BlockHeader {
    uint32_t sizeClass;
    uint32_t magic;
};
constexpr uint32_t LIVE_MAGIC = 0x564c4b41;  // "VLKA"
constexpr uint32_t FREE_MAGIC = 0x564c4b46;  // "VLKF"

// The arena's address space: a first region below 2 GB, reserved at first use, and a
// second one wherever below 4 GB is free once the first is full. At start-up the VM has
// not yet placed its heap, and a 32-bit heap goes just below 4 GB: space between 2 and
// 4 GB taken then would cost the user's program its shortest compressed references.
struct Region {
    char* base;
    size_t reserved;
    size_t committed;
    size_t used;
    size_t prefaulted;  // the pages below this offset have been faulted in
};
#if UINTPTR_MAX == 0xFFFFFFFFu
// Every address of a 32-bit process fits an identifier, and the VM's heap needs one long
// free stretch of the little address space there is: the arena takes its space in pieces
// as it grows, never the largest gap.
constexpr bool WHOLE_SPACE_FITS = true;
constexpr int MAX_REGIONS = 64;
constexpr size_t PIECE = size_t(64) << 20;
#else
constexpr bool WHOLE_SPACE_FITS = false;
constexpr int MAX_REGIONS = 2;
constexpr size_t PIECE = 0;
#endif
constexpr uint64_t TWO_GB = uint64_t(1) << 31;

std::mutex s_lock;
Region s_regions[MAX_REGIONS] = {};
std::atomic<int> s_regionCount{0}; // written under the lock, read by contains() without it
bool s_reservedAtStart = false; // the first region has been asked for (it may have failed)
size_t s_live = 0;   // bytes of the blocks handed out and not released, headers counted
size_t s_limit = 0;  // 0: the reservation is the only bound
FreeBundle* s_free[SMALL_CLASSES + LARGE_CLASSES] = {};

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

size_t bundleCapacity(int sizeClass) {
    size_t room = (classBytes(sizeClass) - BUNDLE_HEAD) / sizeof(uint32_t);
    return room < MOST_HELD ? room : MOST_HELD;
}

size_t bundleBytes(int sizeClass) {
    return BUNDLE_HEAD + bundleCapacity(sizeClass) * sizeof(uint32_t);
}

// Under the lock.
void pushFree(int sizeClass, void* address) {
    FreeBundle* head = s_free[sizeClass];
    if (head != nullptr) {
        VELKOR_UNPOISON(head, bundleBytes(sizeClass));
        if (head->held < bundleCapacity(sizeClass)) {
            head->blocks[head->held++] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
            VELKOR_POISON(head, bundleBytes(sizeClass));
            return;
        }
        VELKOR_POISON(head, bundleBytes(sizeClass));
    }
    FreeBundle* bundle = static_cast<FreeBundle*>(address);
    VELKOR_UNPOISON(bundle, bundleBytes(sizeClass));
    bundle->next = head;
    bundle->held = 0;
    VELKOR_POISON(bundle, bundleBytes(sizeClass));
    s_free[sizeClass] = bundle;
}

// Under the lock: the most recently freed block of the class (its payload), or null.
char* popFree(int sizeClass) {
    FreeBundle* head = s_free[sizeClass];
    if (head == nullptr) {
        return nullptr;
    }
    VELKOR_UNPOISON(head, bundleBytes(sizeClass));
    char* block;
    if (head->held > 0) {
        block = reinterpret_cast<char*>(static_cast<uintptr_t>(head->blocks[--head->held]));
    } else {
        s_free[sizeClass] = head->next;
        block = reinterpret_cast<char*>(head);
    }
    VELKOR_POISON(head, bundleBytes(sizeClass));
    return block;
}

[[noreturn]] void exhausted(size_t size) {
    size_t reserved = 0;
    for (int i = 0; i < s_regionCount; i++) {
        reserved += s_regions[i].reserved;
    }
    MessageUtil::message("ERROR: The agent's record memory below 4 GB is exhausted (%zu bytes reserved, "
                         "%zu more requested). Exiting.", reserved, size);
    std::abort();
}

// Lowest address the arena uses: the first pages stay unmapped so that null and small
// offsets from it keep faulting.
constexpr uintptr_t LOWEST_ADDRESS = uintptr_t(1) << 24;
constexpr size_t SMALLEST_RESERVATION = size_t(32) << 20;
#ifdef _WIN32
constexpr size_t PAGE = 65536;  // reservations start on the allocation granularity
#else
constexpr size_t PAGE = 4096;
#endif

#ifdef _WIN32
// The largest stretch below the ceiling that the process's address space leaves free.
size_t largestFreeGap(uint64_t ceiling, uintptr_t* start) {
    size_t best = 0;
    uint64_t address = LOWEST_ADDRESS;
    MEMORY_BASIC_INFORMATION info;
    while (address < ceiling &&
           VirtualQuery(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &info, sizeof info) == sizeof info) {
        uint64_t base = reinterpret_cast<uintptr_t>(info.BaseAddress);
        uint64_t end = base + info.RegionSize;
        if (end > ceiling) {
            end = ceiling;
        }
        if (info.State == MEM_FREE) {
            uint64_t low = ((base > address ? base : address) + PAGE - 1) & ~uint64_t(PAGE - 1);
            if (end > low && end - low > best) {
                best = static_cast<size_t>(end - low);
                *start = static_cast<uintptr_t>(low);
            }
        }
        if (end <= address) {
            break;
        }
        address = end;
    }
    return best & ~(PAGE - 1);
}

void* reserveAddressSpace(void* hint, size_t size) {
    return VirtualAlloc(hint, size, MEM_RESERVE, PAGE_NOACCESS);
}

void releaseAddressSpace(void* base, size_t) {
    VirtualFree(base, 0, MEM_RELEASE);
}

bool commitPages(char* base, size_t size) {
    return VirtualAlloc(base, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void prefaultPages(char*, size_t) {}
#else
// The largest stretch below the ceiling that no mapping of the process covers, from the
// process's map; 0 when the map cannot be read.
size_t largestFreeGap(uint64_t ceiling, uintptr_t* start) {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) {
        return 0;
    }
    uintptr_t previousEnd = LOWEST_ADDRESS;
    size_t best = 0;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long low = 0;
        unsigned long high = 0;
        if (std::sscanf(line, "%lx-%lx", &low, &high) != 2) {
            continue;
        }
        if (low >= ceiling) {
            break;  // the map is sorted by address
        }
        if (low > previousEnd && low - previousEnd > best) {
            best = low - previousEnd;
            *start = previousEnd;
        }
        if (high > previousEnd) {
            previousEnd = high;
        }
        // A line longer than the buffer: skip its rest.
        while (std::strchr(line, '\n') == nullptr && std::fgets(line, sizeof line, maps) != nullptr) {
        }
    }
    std::fclose(maps);
    if (previousEnd < ceiling && ceiling - previousEnd > best) {
        best = ceiling - previousEnd;
        *start = previousEnd;
    }
    return best & ~(PAGE - 1);
}

void* reserveAddressSpace(void* hint, size_t size, int extraFlags = 0) {
    void* region = mmap(hint, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | extraFlags, -1, 0);
    return region == MAP_FAILED ? nullptr : region;
}

void releaseAddressSpace(void* base, size_t size) {
    munmap(base, size);
}

bool commitPages(char* base, size_t size) {
    return mprotect(base, size, PROT_READ | PROT_WRITE) == 0;
}

// Records are small and written as soon as they are handed out, so without this every
// fiftieth or so would stop at a page fault of its own; one call that faults in a run of
// pages costs a fraction of that. Only an optimisation: a kernel that does not know the
// call refuses it, and the pages then fault one by one as before.
void prefaultPages(char* base, size_t size) {
#ifdef MADV_POPULATE_WRITE
    static bool s_refused = false;  // under the lock
    if (!s_refused && madvise(base, size, MADV_POPULATE_WRITE) != 0) {
        s_refused = errno == EINVAL;
    }
#else
    (void)base;
    (void)size;
#endif
}
#endif

bool adopt(void* region, size_t size, uint64_t ceiling) {
    if (region == nullptr) {
        return false;
    }
    uint64_t low = reinterpret_cast<uintptr_t>(region);
    if (low < LOWEST_ADDRESS || low + size > ceiling) {
        releaseAddressSpace(region, size);
        return false;
    }
#if !defined(_WIN32) && defined(MADV_HUGEPAGE)
    // Records are small, many and written once at their first use: on pages of 4 KB a
    // first rewrite of every class spends about a tenth of its time reaching fresh pages
    // (faults, and misses of the translation caches), where large pages take one fault per
    // 2 MB. A system that does not give them ignores the advice.
    madvise(region, size, MADV_HUGEPAGE);
#endif
    int index = s_regionCount.load(std::memory_order_relaxed);
    s_regions[index] = Region{static_cast<char*>(region), size, 0, 0, 0};
    s_regionCount.store(index + 1, std::memory_order_release);
    return true;
}

// Reserves as large a region below the ceiling as the address space offers: the largest
// free stretch of the process's map, asked for by address (another thread may take part
// of it meanwhile, so smaller sizes follow), then MAP_32BIT's first 2 GB as a last resort.
bool reserveBelow(uint64_t ceiling, size_t needed = 0) {
    if (WHOLE_SPACE_FITS) {
        size_t piece = needed > PIECE ? (needed + PAGE - 1) & ~(PAGE - 1) : PIECE;
        return adopt(reserveAddressSpace(nullptr, piece), piece, ceiling);
    }
    uintptr_t start = 0;
    size_t gap = largestFreeGap(ceiling, &start);
    for (size_t size = gap; size >= SMALLEST_RESERVATION; size = (size / 2) & ~(PAGE - 1)) {
        // Within the gap, the top end keeps the low addresses free for whatever asks
        // for them by MAP_32BIT.
        uintptr_t hint = start + (gap - size);
        if (adopt(reserveAddressSpace(reinterpret_cast<void*>(hint), size), size, ceiling)) {
            return true;
        }
    }
#ifdef MAP_32BIT
    for (size_t size = size_t(1) << 31; size >= SMALLEST_RESERVATION; size /= 2) {
        if (adopt(reserveAddressSpace(nullptr, size, MAP_32BIT), size, ceiling)) {
            return true;
        }
    }
#endif
    return false;
}

void reserveFirst() {
    s_reservedAtStart = true;
    if (!reserveBelow(TWO_GB) && !reserveBelow(FOUR_GB)) {
        MessageUtil::message("ERROR: Could not reserve record memory below 4 GB (%s). Exiting.",
                             std::strerror(errno));
        std::abort();
    }
}

// The second region, once the first is full; false when there is none to be had.
bool reserveMore(size_t needed) {
    return s_regionCount < MAX_REGIONS && reserveBelow(FOUR_GB, needed);
}

size_t totalReserved() {
    size_t reserved = 0;
    for (int i = 0; i < s_regionCount; i++) {
        reserved += s_regions[i].reserved;
    }
    return reserved;
}

// Bytes that blocks may still take: the reservation (or the limit) less the live blocks;
// freed blocks count as free.
size_t available() {
    if (!s_reservedAtStart) {
        reserveFirst();
    }
    size_t reserved = totalReserved();
    size_t bound = s_limit != 0 && s_limit < reserved ? s_limit : reserved;
    return s_live < bound ? bound - s_live : 0;
}

// A fresh block from the newest region, or null when the reservation is exhausted.
char* carveFrom(Region& region, size_t bytes) {
    if (bytes > region.reserved - region.used) {
        return nullptr;
    }
    size_t needed = region.used + bytes;
    if (needed > region.committed) {
        size_t target = (needed + COMMIT_STEP - 1) / COMMIT_STEP * COMMIT_STEP;
        if (target > region.reserved) {
            target = region.reserved;
        }
        if (!commitPages(region.base + region.committed, target - region.committed)) {
            return nullptr;
        }
        VELKOR_POISON(region.base + region.committed, target - region.committed);
        region.committed = target;
    }
    // A large block may never be touched whole (nor need its pages at once): only runs of
    // small ones are faulted in ahead.
    if (bytes < PREFAULT_STEP && needed > region.prefaulted) {
        size_t from = region.used & ~(PAGE - 1);
        from = from > region.prefaulted ? from : region.prefaulted;
        size_t to = (needed + PREFAULT_STEP - 1) / PREFAULT_STEP * PREFAULT_STEP;
        to = to < region.committed ? to : region.committed;
        prefaultPages(region.base + from, to - from);
        region.prefaulted = to;
    }
    char* block = region.base + region.used;
    region.used = needed;
    return block;
}

char* carve(size_t bytes) {
    if (!s_reservedAtStart) {
        reserveFirst();
    }
    char* block = carveFrom(s_regions[s_regionCount - 1], bytes);
    if (block == nullptr && reserveMore(bytes)) {
        block = carveFrom(s_regions[s_regionCount - 1], bytes);
    }
    return block;
}

// Under the lock: a block of the class with its header, freed ones first, or null when
// it would leave less than keepFree bytes (or the reservation is exhausted).
char* takeBlock(int sizeClass, size_t keepFree) {
    size_t bytes = HEADER + classBytes(sizeClass);
    size_t left = available();
    if (bytes > left || left - bytes < keepFree) {
        if (!reserveMore(bytes)) {
            return nullptr;
        }
        left = available();
        if (bytes > left || left - bytes < keepFree) {
            return nullptr;
        }
    }
    char* block = popFree(sizeClass);
    if (block != nullptr) {
        block -= HEADER;
    } else {
        block = carve(bytes);
        if (block == nullptr) {
            return nullptr;
        }
    }
    s_live += bytes;
    return block;
}

// Outside the lock: marks a taken block live for a record of the size.
void* handOut(char* block, int sizeClass, size_t size) {
    VELKOR_UNPOISON(block, HEADER + size);
    BlockHeader* header = reinterpret_cast<BlockHeader*>(block);
    header->sizeClass = static_cast<uint32_t>(sizeClass);
    header->magic = LIVE_MAGIC;
    VELKOR_POISON(block, HEADER);
    return block + HEADER;
}

// Outside the lock: the size class of a live block, which is now marked free; ends the
// agent when the block is not a live one of the arena.
int markReleased(void* address) {
    char* block = static_cast<char*>(address) - HEADER;
    VELKOR_UNPOISON(block, HEADER);
    BlockHeader* header = reinterpret_cast<BlockHeader*>(block);
    if (!LowArena::contains(address) || header->magic != LIVE_MAGIC) {
        MessageUtil::message("ERROR: Record memory released twice or not from the record arena.");
        std::abort();
    }
    header->magic = FREE_MAGIC;
    int sizeClass = static_cast<int>(header->sizeClass);
    VELKOR_POISON(block, HEADER + classBytes(sizeClass));
    return sizeClass;
}

}  // namespace

void* LowArena::allocate(size_t size) {
    void* block = tryAllocate(size);
    if (block == nullptr) {
        exhausted(size);
    }
    return block;
}

void* LowArena::tryAllocate(size_t size, size_t keepFree) {
    if (size > (size_t(1) << 31)) {
        return nullptr;
    }
    int sizeClass = sizeClassOf(size);
    char* block;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        block = takeBlock(sizeClass, keepFree);
    }
    return block == nullptr ? nullptr : handOut(block, sizeClass, size);
}

void LowArena::setUsageLimit(size_t bytes) {
    std::lock_guard<std::mutex> guard(s_lock);
    s_limit = bytes;
}

size_t LowArena::getBlockFootprint(size_t size) {
    return HEADER + classBytes(sizeClassOf(size));
}

void LowArena::release(void* address) {
    if (address == nullptr) {
        return;
    }
    int sizeClass = markReleased(address);
    std::lock_guard<std::mutex> guard(s_lock);
    s_live -= HEADER + classBytes(sizeClass);
    pushFree(sizeClass, address);
}

void LowArena::releaseSeveral(void* const* blocks, int count) {
    // The checks and marks first, so that a bad block ends the agent before any is freed.
    int sizeClasses[RELEASE_BATCH];
    for (int done = 0; done < count; done += RELEASE_BATCH) {
        int batch = count - done < RELEASE_BATCH ? count - done : RELEASE_BATCH;
        for (int i = 0; i < batch; i++) {
            sizeClasses[i] = blocks[done + i] != nullptr ? markReleased(blocks[done + i]) : -1;
        }
        size_t freed = 0;
        for (int i = 0; i < batch; i++) {
            freed += sizeClasses[i] >= 0 ? HEADER + classBytes(sizeClasses[i]) : 0;
        }
        std::lock_guard<std::mutex> guard(s_lock);
        s_live -= freed;
        for (int i = 0; i < batch; i++) {
            if (sizeClasses[i] >= 0) {
                pushFree(sizeClasses[i], blocks[done + i]);
            }
        }
    }
}

bool LowArena::contains(const void* address) {
    const char* p = static_cast<const char*>(address);
    int count = s_regionCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; i++) {
        if (p >= s_regions[i].base && p < s_regions[i].base + s_regions[i].reserved) {
            return true;
        }
    }
    return false;
}

size_t LowArena::getReservedBytes() {
    std::lock_guard<std::mutex> guard(s_lock);
    return totalReserved();
}

size_t LowArena::getAvailableBytes() {
    std::lock_guard<std::mutex> guard(s_lock);
    return available();
}

size_t LowArena::getLiveBytes() {
    std::lock_guard<std::mutex> guard(s_lock);
    return s_live;
}

size_t LowArena::getUsedBytes() {
    std::lock_guard<std::mutex> guard(s_lock);
    size_t used = 0;
    for (int i = 0; i < s_regionCount; i++) {
        used += s_regions[i].used;
    }
    return used;
}
