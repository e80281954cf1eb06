#include "streams/IDClaimMap.h"

#include "base/VelkorAssert.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace {

const int INITIAL_SHIFT = 6;
const size_t HUGE_PAGE = 2 << 20;

// Zeroed memory is a table of empty places. A large table is mapped straight from the
// system, whose fresh pages are zero already (no pass over it to clear it), in huge pages
// where the system offers them: claims land all over it, and taking it a small page at a
// time costs more in faults than filling it.
void* allocateZeroed(size_t bytes) {
    void* memory = nullptr;
#ifndef _WIN32
    if (bytes >= HUGE_PAGE) {
        size_t mapped = bytes + HUGE_PAGE;
        void* region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED) {
            throw std::bad_alloc();
        }
        uintptr_t start = reinterpret_cast<uintptr_t>(region);
        uintptr_t aligned = (start + HUGE_PAGE - 1) & ~static_cast<uintptr_t>(HUGE_PAGE - 1);
        if (aligned > start) {
            munmap(region, aligned - start);
        }
        size_t tail = (start + mapped) - (aligned + bytes);
        if (tail > 0) {
            munmap(reinterpret_cast<void*>(aligned + bytes), tail);
        }
        memory = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
        madvise(memory, bytes, MADV_HUGEPAGE);
#endif
        return memory;
    }
#endif
    // Large pages on Windows need a privilege that a VM's process rarely holds.
    memory = std::calloc(1, bytes);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void releaseZeroed(void* memory, size_t bytes) {
#ifndef _WIN32
    if (bytes >= HUGE_PAGE) {
        munmap(memory, bytes);
        return;
    }
#endif
    std::free(memory);
}

} // namespace

template <typename Key>
IDClaimMap::Table<Key>::Table()
    : _claims(static_cast<Claim*>(allocateZeroed((size_t(1) << INITIAL_SHIFT) * sizeof(Claim)))),
      _mask((size_t(1) << INITIAL_SHIFT) - 1),
      _shift(64 - INITIAL_SHIFT),
      _count(0),
      _growAt((size_t(1) << INITIAL_SHIFT) / 4 * 3) {}

template <typename Key>
IDClaimMap::Table<Key>::~Table() {
    releaseZeroed(_claims, (_mask + 1) * sizeof(Claim));
}

template <typename Key>
bool IDClaimMap::Table<Key>::put(Key id, void* newPointer, uint32_t kind, uint32_t order) {
    size_t place = placeOf(id);
    for (; _claims[place].id != 0; place = (place + 1) & _mask) {
        if (_claims[place].id == id) {
            _claims[place].newPointer = newPointer;
            _claims[place].tag = (_claims[place].tag & ~KIND_MASK) | kind;
            return false;
        }
    }
    if (_count >= _growAt) {
        grow();
        for (place = placeOf(id); _claims[place].id != 0; place = (place + 1) & _mask) {
        }
    }
    _claims[place].id = id;
    _claims[place].tag = (order << KIND_BITS) | kind;
    _claims[place].newPointer = newPointer;
    _count++;
    return true;
}

// Doubles the table and puts every claim at its place in the larger one; kept at most
// three quarters full so that a probe meets an empty place soon.
template <typename Key>
void IDClaimMap::Table<Key>::grow() {
    size_t oldCapacity = _mask + 1;
    VELKOR_ASSERT(oldCapacity <= SIZE_MAX / 2 / sizeof(Claim));
    size_t capacity = oldCapacity * 2;
    Claim* old = _claims;
    _claims = static_cast<Claim*>(allocateZeroed(capacity * sizeof(Claim)));
    _mask = capacity - 1;
    _shift--;
    _growAt = capacity / 4 * 3;
    for (size_t index = 0; index < oldCapacity; index++) {
        if (old[index].id != 0) {
            size_t place = placeOf(old[index].id);
            while (_claims[place].id != 0) {
                place = (place + 1) & _mask;
            }
            _claims[place] = old[index];
        }
    }
    releaseZeroed(old, oldCapacity * sizeof(Claim));
}

IDClaimMap::IDClaimMap(uint32_t orderLimit)
    : _wide(nullptr), _identifiers(0), _orderLimit(orderLimit < ORDER_LIMIT ? orderLimit : ORDER_LIMIT),
      _stagedFirst(0), _stagedCount(0) {
    static_assert((STAGED & (STAGED - 1)) == 0, "the queue wraps by masking");
    static_assert(STAGED <= 16, "the queue's matches fit a mask");
    std::memset(_stagedIds, 0, sizeof _stagedIds);
    static_assert(sizeof(void*) != 8 || sizeof(Table<uint32_t>::Claim) == 16, "a claim fills a quarter line");
}

IDClaimMap::~IDClaimMap() {
    delete _wide;
}

void IDClaimMap::claim(void* id, void* newPointer, int kind) {
    uintptr_t key = reinterpret_cast<uintptr_t>(id);
    VELKOR_ASSERT(key != 0);
    VELKOR_ASSERT(kind != static_cast<int>(NO_KIND) && kind <= static_cast<int>(KIND_MASK));
    if (_stagedCount == STAGED) {
        commitOldest();
    }
    if (isWide(key)) {
        if (_wide == nullptr) {
            _wide = new Table<uintptr_t>();
        }
        _wide->prefetch(key);
    } else {
        _narrow.prefetch(static_cast<uint32_t>(key));
    }
    unsigned slot = (_stagedFirst + _stagedCount) & (STAGED - 1);
    _stagedIds[slot] = key;
    _stagedPointers[slot] = newPointer;
    _stagedKinds[slot] = static_cast<uint32_t>(kind);
    _stagedCount++;
}

uint32_t IDClaimMap::find(uintptr_t id, void** newPointer) const {
    if (id == 0) {
        return NO_KIND;
    }
    // The newest claim of id is the latest queued one, else the one in its table. Places
    // outside the queue hold 0, never an identifier, so all are compared without branches
    // and the newest match is the highest one counted from the oldest place.
    unsigned matches = 0;
    for (unsigned slot = 0; slot < STAGED; slot++) {
        matches |= static_cast<unsigned>(_stagedIds[slot] == id) << slot;
    }
    if (matches != 0) {
        unsigned byAge = ((matches >> _stagedFirst) | (matches << (STAGED - _stagedFirst))) & ((1u << STAGED) - 1);
        unsigned slot = (_stagedFirst + (31 - static_cast<unsigned>(__builtin_clz(byAge)))) & (STAGED - 1);
        *newPointer = _stagedPointers[slot];
        return _stagedKinds[slot];
    }
    if (isWide(id)) {
        return _wide != nullptr ? _wide->find(id, newPointer) : NO_KIND;
    }
    return _narrow.find(static_cast<uint32_t>(id), newPointer);
}

void IDClaimMap::commitOldest() {
    unsigned slot = _stagedFirst;
    uintptr_t id = _stagedIds[slot];
    // Every identifier from the limit on has the limit's number, and its place in the list.
    uint32_t order = _identifiers < _orderLimit ? static_cast<uint32_t>(_identifiers) : _orderLimit;
    bool first = isWide(id) ? _wide->put(id, _stagedPointers[slot], _stagedKinds[slot], order)
                            : _narrow.put(static_cast<uint32_t>(id), _stagedPointers[slot], _stagedKinds[slot], order);
    if (first) {
        VELKOR_ASSERT(_identifiers < static_cast<size_t>(INT_MAX));
        if (order == _orderLimit) {
            _laterClaims.push_back(id);
        }
        _identifiers++;
    }
    _stagedIds[slot] = 0;
    _stagedFirst = (_stagedFirst + 1) & (STAGED - 1);
    _stagedCount--;
}

void IDClaimMap::settle() const {
    // The map is only ever made by its reader, never as a constant object, and moving the
    // queue into the tables changes none of its answers.
    IDClaimMap* self = const_cast<IDClaimMap*>(this);
    while (self->_stagedCount > 0) {
        self->commitOldest();
    }
}
