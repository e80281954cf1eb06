#ifndef VELKOR_LOWARENASTOCK_H
#define VELKOR_LOWARENASTOCK_H

#include <cstddef>

// Blocks of one size taken from the low arena several per lock, for a pool that makes
// records by the thousand (reading a call tree from a file makes a million nodes in a
// row). The blocks come in the order single allocate() calls would give them. The stock
// starts at one block and doubles with each refill, so an owner that makes few records
// holds few spare blocks; spares still held go back to the arena so that it hands them out
// first again, as if they had never been taken.
class LowArenaStock {
public:
    explicit LowArenaStock(size_t size);
    ~LowArenaStock();

    // A block of the size, as LowArena::allocate gives it.
    void* take() {
        if (_next == _count) {
            refill();
        }
        return _blocks[_next++];
    }

    LowArenaStock(const LowArenaStock&) = delete;
    LowArenaStock& operator=(const LowArenaStock&) = delete;

private:
    static const int MOST = 32;

    void refill();

    size_t _size;
    void* _blocks[MOST];  // spares: [_next, _count)
    int _next;
    int _count;
    int _batch;  // blocks the next refill asks for
};

#endif
