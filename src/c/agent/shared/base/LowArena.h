#ifndef VELKOR_LOWARENA_H
#define VELKOR_LOWARENA_H

#include <cstddef>
#include <cstdint>

// Memory for every record whose address becomes a 4-byte identifier on the wire or in
// a snapshot. The arena reserves address space below 4 GB and commits it as it fills, so
// each such address fits in 32 bits: first the largest free stretch below 2 GB, and when
// that is full the largest one left below 4 GB (the VM has placed its heap by then).
// Freed blocks are kept per size class and reused; nothing is returned to the system.
// It never hands out an address that does not fit.
class LowArena {
public:
    // For records no operation can refuse: when the reservation is exhausted the agent
    // says so and ends.
    static void* allocate(size_t size);
    // For records that grow with the user's program (heap-dump items): null when the
    // block would leave less than keepFree bytes for the records that cannot be refused,
    // and the caller refuses its operation.
    static void* tryAllocate(size_t size, size_t keepFree = 0);
    static void release(void* block);

    // release() of each block in order (null ones skipped), many under one lock.
    static void releaseSeveral(void* const* blocks, int count);
    static const int RELEASE_BATCH = 64;  // blocks freed per lock

    // Caps the bytes of live blocks, so tests can run the arena full; 0 lifts the cap.
    static void setUsageLimit(size_t bytes);
    // Bytes a block of this size takes from the arena, its header included.
    static size_t getBlockFootprint(size_t size);

    // Whether the block lies inside the arena (and so fits in an identifier).
    static bool contains(const void* address);
    static bool fitsIdentifier(const void* address) {
        return (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)) >> 32) == 0;
    }

    // Bytes reserved and bytes handed out so far (for tests and diagnostics).
    static size_t getReservedBytes();
    static size_t getUsedBytes();
    // Bytes that blocks may still take (the limit counted, freed blocks free), reserving at first use.
    static size_t getAvailableBytes();
    // Bytes of the blocks handed out and not released.
    static size_t getLiveBytes();
};

// Base of every record allocated with plain `new` whose address can become an identifier.
struct LowArenaObject {
    static void* operator new(size_t size) { return LowArena::allocate(size); }
    static void* operator new[](size_t size) { return LowArena::allocate(size); }
    static void operator delete(void* block) { LowArena::release(block); }
    static void operator delete[](void* block) { LowArena::release(block); }
};

#endif
