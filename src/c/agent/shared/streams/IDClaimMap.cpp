#include "streams/IDClaimMap.h"

#include "base/VelkorAssert.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#ifndef _WIN32
#include <sys/mman.h>
#endif

IDClaimMap::IDClaimMap()
    : _claims(allocateClaims(INITIAL_CAPACITY)),
      _mask(INITIAL_CAPACITY - 1),
      _shift(64 - 6),
      _count(0),
      _growAt(INITIAL_CAPACITY / 4 * 3) {
    static_assert(INITIAL_CAPACITY == 1 << 6, "the shift follows the capacity");
}

IDClaimMap::~IDClaimMap() {
    std::free(_claims);
}

// Zeroed memory is a table of empty places. A large table is asked for in huge pages
// where the system offers them: claims land all over it, and taking it a small page at
// a time costs more in faults than filling it.
IDClaimMap::Claim* IDClaimMap::allocateClaims(size_t capacity) {
    void* memory = nullptr;
#ifndef _WIN32
    size_t bytes = capacity * sizeof(Claim);
    if (bytes >= HUGE_PAGE) {
        if (posix_memalign(&memory, HUGE_PAGE, bytes) != 0) {
            memory = nullptr;
        } else {
#ifdef MADV_HUGEPAGE
            madvise(memory, bytes, MADV_HUGEPAGE);
#endif
            std::memset(memory, 0, bytes);
        }
    } else
#endif
    {
        // Large pages on Windows need a privilege that a VM's process rarely holds.
        memory = std::calloc(capacity, sizeof(Claim));
    }
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<Claim*>(memory);
}

void IDClaimMap::claim(void* id, void* newPointer, int kind) {
    uintptr_t key = reinterpret_cast<uintptr_t>(id);
    VELKOR_ASSERT(key != 0);
    size_t place = placeOf(key);
    for (; _claims[place].id != 0; place = (place + 1) & _mask) {
        if (_claims[place].id == key) {
            _claims[place].newPointer = newPointer;
            _claims[place].kind = static_cast<uint32_t>(kind);
            return;
        }
    }
    VELKOR_ASSERT(_count < INT_MAX);
    if (_count >= _growAt) {
        grow();
        for (place = placeOf(key); _claims[place].id != 0; place = (place + 1) & _mask) {
        }
    }
    _claims[place] = Claim{key, newPointer, static_cast<uint32_t>(_count), static_cast<uint32_t>(kind)};
    _count++;
}

// Doubles the table and puts every claim at its place in the larger one; kept at most
// three quarters full so that a probe meets an empty place soon.
void IDClaimMap::grow() {
    size_t oldCapacity = _mask + 1;
    VELKOR_ASSERT(oldCapacity <= SIZE_MAX / 2 / sizeof(Claim));
    size_t capacity = oldCapacity * 2;
    Claim* old = _claims;
    _claims = allocateClaims(capacity);
    _mask = capacity - 1;
    _shift--;
    size_t growAt = capacity / 4 * 3;
    _growAt = growAt > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(growAt);
    for (size_t index = 0; index < oldCapacity; index++) {
        if (old[index].id != 0) {
            size_t place = placeOf(old[index].id);
            while (_claims[place].id != 0) {
                place = (place + 1) & _mask;
            }
            _claims[place] = old[index];
        }
    }
    std::free(old);
}
