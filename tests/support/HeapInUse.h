#ifndef VELKOR_TEST_HEAPINUSE_H
#define VELKOR_TEST_HEAPINUSE_H

#include <cstddef>

// The bytes the whole program holds from the heap, as the sanitizer allocator counts them
// (AddressSanitizer and ThreadSanitizer builds). A test that frees what it made can show the
// heap back where it was, which also catches memory kept reachable (in a pool or a static)
// that the leak checker never reports. glibc's own figures count blocks parked in its
// per-thread caches as in use, so the other builds have no exact count: available() is false.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELKOR_HEAP_IN_USE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELKOR_HEAP_IN_USE 1
#endif
#endif

#ifdef VELKOR_HEAP_IN_USE
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

class HeapInUse {
public:
    static bool available() {
#ifdef VELKOR_HEAP_IN_USE
        return true;
#else
        return false;
#endif
    }

    // 0 where not available.
    static size_t bytes() {
#ifdef VELKOR_HEAP_IN_USE
        return __sanitizer_get_current_allocated_bytes();
#else
        return 0;
#endif
    }
};

#endif
