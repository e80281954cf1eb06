/*
 * Hooks installed once stay in place for the rest of the process, and a flag switched by the
 * probe's lifetime decides whether they count. Flag and maximum are static, shared by all threads
 * and probes, so probes must not overlap: a second one resets the first's maximum and, when
 * destroyed, stops its recording.
 */
#ifndef VELKOR_TESTS_ALLOCATIONPROBE_H
#define VELKOR_TESTS_ALLOCATIONPROBE_H

// The largest single allocation made while a probe records, taken from the
// sanitizer allocator's hooks. Without AddressSanitizer nothing is recorded and
// available() is false.

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define VELKOR_ALLOCATION_PROBE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELKOR_ALLOCATION_PROBE 1
#endif
#endif

#ifdef VELKOR_ALLOCATION_PROBE
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

class AllocationProbe {
public:
    static bool available() {
#ifdef VELKOR_ALLOCATION_PROBE
        return installed();
#else
        return false;
#endif
    }

    AllocationProbe() {
        available();
        // Cleared before the flag goes up; the other way round, an allocation landing in between
        // would be lost.
        largest().store(0);
        recording().store(true);
    }
    ~AllocationProbe() {
        recording().store(false);
    }

    size_t largestAllocation() const {
        return largest().load();
    }

private:
    static std::atomic<bool>& recording() {
        static std::atomic<bool> value(false);
        return value;
    }
    static std::atomic<size_t>& largest() {
        static std::atomic<size_t> value(0);
        return value;
    }
#ifdef VELKOR_ALLOCATION_PROBE
    static void onMalloc(const volatile void*, size_t size) {
        if (recording().load(std::memory_order_relaxed)) {
            size_t seen = largest().load(std::memory_order_relaxed);
            // A failed exchange reloads seen: with size 64 and seen 16, another thread storing 100
            // ends the loop and 100 stays.
            while (size > seen && !largest().compare_exchange_weak(seen, size)) {
            }
        }
    }
    static void onFree(const volatile void*) {}
    static bool installed() {
        static bool done = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
        return done;
    }
#endif
};

#endif
