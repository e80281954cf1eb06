#include "records/KeyBlocks.h"

#include <cstdint>
#include <mutex>
#include <new>

// The sanitizers must see every block's release to find a use after it, so their builds
// take each block from the system.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELKOR_KEY_RUNS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELKOR_KEY_RUNS 0
#endif
#endif
#if !defined(VELKOR_KEY_RUNS)
#if defined(_WIN32)
#define VELKOR_KEY_RUNS 0
#else
#define VELKOR_KEY_RUNS 1
#endif
#endif

#if VELKOR_KEY_RUNS
#include <sys/mman.h>
#endif

namespace {

// Each block is headed by a word that says where it came from: the size class of a block
// cut from a run, or SYSTEM.
constexpr size_t HEADER = 8;
constexpr uint64_t SYSTEM = ~uint64_t(0);

void* fromSystem(size_t size) {
    char* block = new char[HEADER + size];
    *reinterpret_cast<uint64_t*>(block) = SYSTEM;
    return block + HEADER;
}

#if VELKOR_KEY_RUNS

constexpr size_t STEP = 16;          // blocks, header included, in steps of this
constexpr size_t LARGEST = 1024;     // bytes of the largest block cut from a run
constexpr size_t CLASSES = LARGEST / STEP;
constexpr size_t RUN = size_t(2) << 20;

std::mutex s_lock;
char* s_next = nullptr;  // the free part of the current run
char* s_end = nullptr;
void* s_free[CLASSES];   // released blocks of each class, linked through their first word
bool s_noRuns = false;   // the system gave no run once: every block from it from then on

struct RunRange {
    const char* start;
    const char* end;
};
// Only for isFromRun: the runs in the order they were made.
constexpr int TRACKED_RUNS = 64;
RunRange s_runs[TRACKED_RUNS];
int s_runCount = 0;

// Under the lock: a new run, aligned to its size so that it can be one large page.
bool newRun() {
    if (s_noRuns) {
        return false;
    }
    void* mapped = mmap(nullptr, 2 * RUN, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        s_noRuns = true;
        return false;
    }
    char* start = static_cast<char*>(mapped);
    char* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + RUN - 1) & ~(RUN - 1));
    if (aligned > start) {
        munmap(start, static_cast<size_t>(aligned - start));
    }
    char* tail = aligned + RUN;
    char* mappedEnd = start + 2 * RUN;
    if (tail < mappedEnd) {
        munmap(tail, static_cast<size_t>(mappedEnd - tail));
    }
#ifdef MADV_HUGEPAGE
    madvise(aligned, RUN, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    // One call faults in the whole run; a kernel that does not know it leaves the pages
    // to fault one by one.
    madvise(aligned, RUN, MADV_POPULATE_WRITE);
#endif
    s_next = aligned;
    s_end = aligned + RUN;
    if (s_runCount < TRACKED_RUNS) {
        s_runs[s_runCount++] = RunRange{aligned, aligned + RUN};
    }
    return true;
}

#endif

}  // namespace

void* KeyBlocks::allocate(size_t size) {
#if VELKOR_KEY_RUNS
    if (size <= LARGEST - HEADER) {
        size_t k = (size + HEADER - 1) / STEP;
        {
            std::lock_guard<std::mutex> hold(s_lock);
            char* block = static_cast<char*>(s_free[k]);
            if (block != nullptr) {
                s_free[k] = *reinterpret_cast<void**>(block + HEADER);
            } else {
                size_t bytes = (k + 1) * STEP;
                if (static_cast<size_t>(s_end - s_next) < bytes && !newRun()) {
                    block = nullptr;
                } else {
                    block = s_next;
                    s_next += bytes;
                }
            }
            if (block != nullptr) {
                *reinterpret_cast<uint64_t*>(block) = k;
                return block + HEADER;
            }
        }
    }
#endif
    return fromSystem(size);
}

void KeyBlocks::release(void* block) {
    if (block == nullptr) {
        return;
    }
    char* head = static_cast<char*>(block) - HEADER;
    uint64_t k = *reinterpret_cast<uint64_t*>(head);
    if (k == SYSTEM) {
        delete[] head;
        return;
    }
#if VELKOR_KEY_RUNS
    std::lock_guard<std::mutex> hold(s_lock);
    *reinterpret_cast<void**>(block) = s_free[k];
    s_free[k] = head;
#endif
}

bool KeyBlocks::isFromRun(const void* block) {
#if VELKOR_KEY_RUNS
    const char* at = static_cast<const char*>(block);
    std::lock_guard<std::mutex> hold(s_lock);
    for (int i = 0; i < s_runCount; ++i) {
        if (at >= s_runs[i].start && at < s_runs[i].end) {
            return true;
        }
    }
#else
    (void)block;
#endif
    return false;
}
