/*
 * Hands out arena blocks from an array refilled only when empty, and returns the leftovers last
 * block first.
 */
#include "base/LowArenaStock.h"

#include "base/LowArena.h"

LowArenaStock::LowArenaStock(size_t size) : _size(size), _next(0), _count(0), _batch(1) {}

LowArenaStock::~LowArenaStock() {
    void* reversed[MOST];
    int count = 0;
    for (int i = _count; i > _next; i--) {
        reversed[count++] = _blocks[i - 1];
    }
    LowArena::releaseSeveral(reversed, count);
}

void LowArenaStock::refill() {
    _count = LowArena::allocateSeveral(_size, _blocks, _batch);
    _next = 0;
    // 1, 2, 4 and so on up to 32, the array's size.
    if (_batch < MOST) {
        _batch *= 2;
    }
}
