#ifndef VELKOR_KEYBLOCKS_H
#define VELKOR_KEYBLOCKS_H

#include <cstddef>

// Memory for the blocks that stay as long as their records: the method keys, one per
// method the agent has seen. A first rewrite of every class makes them by the hundred
// thousand, and from the system allocator each new one pushed the heap a little further,
// so that page after page of it was reached for the first time, each with a fault of its
// own, by whatever came next. Here they are cut from runs of 2 MB faulted in at once (on
// a large page where the system gives one). A released block is kept for the next one
// of its size; nothing goes back to the system. Blocks above a small size, and every
// block where such runs cannot be had, come from the system allocator.
class KeyBlocks {
public:
    // Never null: like operator new, it throws when no memory is left.
    static void* allocate(size_t size);
    static void release(void* block);

    // Whether the block was cut from a run (for tests).
    static bool isFromRun(const void* block);
};

#endif
