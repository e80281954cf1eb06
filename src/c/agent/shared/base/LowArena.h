#ifndef VELKOR_LOWARENA_H
#define VELKOR_LOWARENA_H

#include <cstddef>
#include <cstdint>

// Memory for every record whose address becomes a 4-byte identifier on the wire or in
// a snapshot. The arena reserves address space below 4 GB once and commits it as it
// fills, so each such address fits in 32 bits. Freed blocks are kept per size class
// and reused; nothing is returned to the system. When the reservation is exhausted
// the agent says so and ends: it never hands out an address that does not fit.
class LowArena {
public:
    static void* allocate(size_t size);
    static void release(void* block);

    // Whether the block lies inside the arena (and so fits in an identifier).
    static bool contains(const void* address);
    static bool fitsIdentifier(const void* address) {
        return (reinterpret_cast<uintptr_t>(address) >> 32) == 0;
    }

    // Bytes reserved and bytes handed out so far (for tests and diagnostics).
    static size_t getReservedBytes();
    static size_t getUsedBytes();
};

// Base of every record allocated with plain `new` whose address can become an identifier.
struct LowArenaObject {
    static void* operator new(size_t size) { return LowArena::allocate(size); }
    static void* operator new[](size_t size) { return LowArena::allocate(size); }
    static void operator delete(void* block) { LowArena::release(block); }
    static void operator delete[](void* block) { LowArena::release(block); }
};

#endif
