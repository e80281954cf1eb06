/*
 * Maps constants to pool indexes in one open-addressed table with linear probing. get, put and
 * remove all go through find, which follows a run of entries until it meets an equal constant or a
 * free entry. Keys are borrowed pointers: while in the map a constant must stay alive and keep its
 * value, since its hash is stored and its equals is still called.
 */
#include "structures/ConstantPoolMap_bk.h"

#include "structures/CPInfo_bk.h"
#include "support/Bytekiln_bk.h"
#include "base/VelkorAssert.h"

#include <climits>
#include <cstring>

namespace bytekiln {

// Small enough for most classes' pools; beyond LARGE_TABLE a table that a class
// used thinly is given back, so that small classes do not probe a scattered one.
static const int INITIAL_CAPACITY = 64;
static const int LARGE_TABLE = 4096;

ConstantPoolMap::ConstantPoolMap() : _table(nullptr), _mask(0), _count(0), _used(0), _generation(1) {
    allocate(INITIAL_CAPACITY);
}

ConstantPoolMap::~ConstantPoolMap() {
    brel(_table);
}

// Overwrites _table without releasing it, so callers free or save the old one. Zeroed entries have
// generation 0, which differs from the current 1, so they all start free.
void ConstantPoolMap::allocate(int capacity) {
    VELKOR_ASSERT(capacity > 0 && (capacity & (capacity - 1)) == 0 &&
                  capacity <= INT_MAX / static_cast<int>(sizeof(Entry)));
    _table = static_cast<Entry*>(bget(capacity * static_cast<int>(sizeof(Entry))));
    std::memset(static_cast<void*>(_table), 0, static_cast<size_t>(capacity) * sizeof(Entry));
    _mask = capacity - 1;
    _generation = 1;
    _count = 0;
    _used = 0;
}

uint32_t ConstantPoolMap::hashOf(CPInfo* constant) {
    // Spreads the constants' small hash codes (indexes, often) over the whole table.
    return constant->indexHash() * 0x9E3779B1u;
}

ConstantPoolMap::Entry* ConstantPoolMap::find(CPInfo* constant, uint32_t hash, Entry** reusable) {
    *reusable = nullptr;
    uint32_t slot = slotOf(hash);
    for (;;) {
        Entry* entry = &_table[slot];
        // Checked before the key is touched, as a key from an earlier generation may point to a
        // constant that is gone. The loop ends because put keeps at least half the table free.
        if (entry->generation != _generation) {
            return entry;
        }
        if (entry->key == nullptr) {
            if (*reusable == nullptr) {
                *reusable = entry;
            }
        } else if (entry->hash == hash && constant->equals(entry->key)) {
            return entry;
        }
        slot = (slot + 1) & static_cast<uint32_t>(_mask);
    }
}

int ConstantPoolMap::get(CPInfo* constant) {
    Entry* reusable = nullptr;
    Entry* entry = find(constant, hashOf(constant), &reusable);
    return entry->generation == _generation ? entry->index : -1;
}

void ConstantPoolMap::put(CPInfo* constant, int index) {
    uint32_t hash = hashOf(constant);
    Entry* reusable = nullptr;
    Entry* entry = find(constant, hash, &reusable);
    if (entry->generation == _generation) {
        entry->index = index;
        return;
    }
    if (reusable != nullptr) {
        // A removed entry is still counted in _used, so only a fresh one raises it.
        entry = reusable;
    } else {
        ++_used;
    }
    entry->key = constant;
    entry->hash = hash;
    entry->index = index;
    entry->generation = _generation;
    ++_count;
    // With 64 entries the 33rd used one triggers this. If all 33 hold constants the table grows to
    // 128; if only 20 do, it stays at 64 and _used drops to 20.
    if (2 * _used > _mask + 1) {
        rehash(2 * _count > _mask + 1 ? 2 * (_mask + 1) : _mask + 1);
    }
}

void ConstantPoolMap::remove(CPInfo* constant) {
    Entry* reusable = nullptr;
    Entry* entry = find(constant, hashOf(constant), &reusable);
    if (entry->generation == _generation) {
        // The generation stays current so that probes continue past this entry to constants stored
        // behind it.
        entry->key = nullptr;
        --_count;
    }
}

void ConstantPoolMap::rehash(int capacity) {
    Entry* old = _table;
    int oldCapacity = _mask + 1;
    // Saved before allocate resets _generation, or the live entries could not be recognised.
    uint32_t oldGeneration = _generation;
    allocate(capacity);
    for (int i = 0; i < oldCapacity; ++i) {
        Entry& moved = old[i];
        if (moved.generation != oldGeneration || moved.key == nullptr) {
            continue;
        }
        uint32_t slot = slotOf(moved.hash);
        while (_table[slot].generation == _generation) {
            slot = (slot + 1) & static_cast<uint32_t>(_mask);
        }
        _table[slot] = moved;
        _table[slot].generation = _generation;
        ++_count;
        ++_used;
    }
    brel(old);
}

void ConstantPoolMap::reserve(int more) {
    // Counts removed entries too, since they take up room until a rehash. With none used, 100 more
    // need 200, so 64 grows to 256.
    long long needed = 2LL * (static_cast<long long>(_used) + (more > 0 ? more : 0));
    int capacity = _mask + 1;
    if (needed <= capacity) {
        return;
    }
    while (capacity < needed && capacity <= INT_MAX / 2 / static_cast<int>(sizeof(Entry))) {
        capacity *= 2;
    }
    rehash(capacity);
}

void ConstantPoolMap::clear() {
    int capacity = _mask + 1;
    // A table of 8192 holding fewer than 1024 constants shrinks to 64; one of 4096 is kept.
    if (capacity > LARGE_TABLE && _count < capacity / 8) {
        brel(_table);
        allocate(INITIAL_CAPACITY);
        return;
    }
    _count = 0;
    _used = 0;
    if (++_generation == 0) {
        // After 2^32 generations the oldest entries would count as current again.
        std::memset(static_cast<void*>(_table), 0, static_cast<size_t>(capacity) * sizeof(Entry));
        _generation = 1;
    }
}

}  // namespace bytekiln
