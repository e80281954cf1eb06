#ifndef BYTEKILN_CONSTANTPOOLMAP_BK_H
#define BYTEKILN_CONSTANTPOOLMAP_BK_H

#include <cstdint>

namespace bytekiln {

class CPInfo;

// A class file's constant-pool index map: constant -> pool index, found by an equal
// constant (the searched one's equals, and the same indexHash). An equal constant put
// again replaces the index and the entry keeps the constant it has. Neither constants
// nor indexes are owned.
//
// A class file fills it with every constant of its pool before its first lookup and
// empties it for the next class, so both steps stay cheap: open addressing over one
// array of entries with their hash codes (no entry per allocation), and emptying only
// starts a new generation, in which the entries of the earlier ones count as free.
class ConstantPoolMap {
public:
    ConstantPoolMap();
    ~ConstantPoolMap();
    ConstantPoolMap(const ConstantPoolMap&) = delete;
    ConstantPoolMap& operator=(const ConstantPoolMap&) = delete;

    int size() const { return _count; }
    int getCapacity() const { return _mask + 1; }
    // The index stored for an equal constant, or -1.
    int get(CPInfo* constant);
    void put(CPInfo* constant, int index);
    void remove(CPInfo* constant);
    // Room for this many more constants without growing on the way.
    void reserve(int more);
    // Every entry gone; a large table that the last use filled only thinly is given up.
    void clear();

private:
    struct Entry {
        CPInfo* key;          // null: removed (while the entry's generation is current)
        uint32_t hash;
        int index;
        uint32_t generation;  // the entry is free unless this is the map's generation
    };

    static uint32_t hashOf(CPInfo* constant);
    // The multiplication mixes into the high bits; they are folded down to the table's.
    uint32_t slotOf(uint32_t hash) const { return (hash ^ (hash >> 16)) & static_cast<uint32_t>(_mask); }
    // The entry of an equal constant, or the free entry that ends its probe run; *reusable
    // gets the first removed entry on the way (null when none).
    Entry* find(CPInfo* constant, uint32_t hash, Entry** reusable);
    void allocate(int capacity);
    // Twice the entries when they fill half the table; the removed ones are dropped.
    void rehash(int capacity);

    Entry* _table;  // bget, capacity a power of two
    int _mask;      // capacity - 1
    int _count;     // constants in the map
    int _used;      // entries of this generation, removed ones included
    uint32_t _generation;
};

}  // namespace bytekiln

#endif
