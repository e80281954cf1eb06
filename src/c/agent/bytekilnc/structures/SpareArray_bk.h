#ifndef BYTEKILN_SPAREARRAY_BK_H
#define BYTEKILN_SPAREARRAY_BK_H

#include "support/Bytekiln_bk.h"

namespace bytekiln {

// The pointer array of a pooled structure's table (its attributes, the rows of a line or
// local variable table) kept when the structure is taken again and gives its entries
// back: the next read of the same kind of table nearly always needs no more room, and
// takes the kept block instead of a new one from bget, its last one having gone back to
// brel just before. Only the block is kept, never the entries, and only while no one
// else can see it: the structure answers null for its table as before. A copy keeps
// none; the owner's destruction gives it back.
template <class T>
class SpareArray {
public:
    SpareArray() : _block(nullptr), _room(0) {}
    ~SpareArray() { brel(_block); }
    SpareArray(const SpareArray&) : SpareArray() {}
    SpareArray& operator=(const SpareArray&) { return *this; }

    // Keeps a bget array with room for at least room entries (as many as it held), in
    // place of the one kept before; an array without room goes back at once.
    void keep(T** array, int room) {
        if (room <= 0) {
            brel(array);
            return;
        }
        brel(_block);
        _block = array;
        _room = room;
    }

    // A bget array with room for count (> 0) entries, now the caller's: the kept one when
    // it is large enough, else a new block (the kept one goes back).
    T** take(unsigned int count) {
        T** block = _block;
        if (block != nullptr) {
            _block = nullptr;
            if (count <= static_cast<unsigned int>(_room)) {
                return block;
            }
            brel(block);
        }
        return static_cast<T**>(bget(static_cast<int>(count * sizeof(T*))));
    }

private:
    T** _block;  // bget, owned; null when none is kept
    int _room;   // entries the kept block holds at least
};

}  // namespace bytekiln

#endif
