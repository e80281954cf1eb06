#ifndef VELKOR_IDCLAIMMAP_H
#define VELKOR_IDCLAIMMAP_H

#include "containers/PointerHashMap.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The claims of old identifiers while records are re-created from a stream: for each
// identifier the new address and the kind of the record that claimed it last. A snapshot
// or a heap dump claims one identifier per record, so the claims sit inline in one
// open-addressing table (linear probing, doubling) instead of one allocation per record.
//
// The loader sends the pairs to the GUI, which has always received them in the order of
// the agent's chained pointer map filled with the same claims; forEachPair rebuilds that
// order from the order in which identifiers were first claimed.
class IDClaimMap {
public:
    IDClaimMap();
    ~IDClaimMap();

    IDClaimMap(const IDClaimMap&) = delete;
    IDClaimMap& operator=(const IDClaimMap&) = delete;

    // Identifiers claimed (a repeated claim counts once).
    int size() const { return _count; }

    // A later claim of the same identifier replaces address and kind but keeps the
    // identifier's place in the pair order. The identifier is never null.
    void claim(void* id, void* newPointer, int kind);

    // The address of the latest claim, whatever its kind; null when unclaimed.
    void* get(void* id) const {
        const Claim* found = find(id);
        return found != nullptr ? found->newPointer : nullptr;
    }

    // The address of the latest claim when that claim has this kind, else null.
    void* resolve(void* id, int kind) const {
        const Claim* found = find(id);
        return found != nullptr && found->kind == static_cast<uint32_t>(kind) ? found->newPointer : nullptr;
    }

    // Calls visit(id, newPointer) for every pair, in the order in which a
    // PointerHashMap<void>(11, 0.75) given the same claims hands out its entries.
    template <typename Visit>
    void forEachPair(Visit visit) const;

private:
    struct Claim {
        uintptr_t id;       // 0: an empty place
        void* newPointer;
        uint32_t order;     // rank of the identifier's first claim
        uint32_t kind;
    };

    // A claim as an entry of the chained map whose order the pairs follow.
    struct OrderEntry {
        const Claim* claim;
        OrderEntry* next;
    };
    struct OrderLinks {
        static OrderEntry* next(const OrderEntry* entry) { return entry->next; }
        static void setNext(OrderEntry* entry, OrderEntry* next) { entry->next = next; }
        static uint32_t hash(const OrderEntry* entry) {
            return HashSizing::pointerHash(reinterpret_cast<void*>(entry->claim->id));
        }
    };

    static const int INITIAL_CAPACITY = 64;
    static const size_t HUGE_PAGE = 2 << 20;

    size_t placeOf(uintptr_t id) const {
        // Fibonacci hashing: record addresses share their low bits (alignment) and run
        // in sequence, the product spreads them over the high bits taken.
        return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> _shift);
    }

    const Claim* find(void* id) const {
        uintptr_t key = reinterpret_cast<uintptr_t>(id);
        for (size_t place = placeOf(key);; place = (place + 1) & _mask) {
            const Claim& claim = _claims[place];
            if (claim.id == key) {
                return key != 0 ? &claim : nullptr;
            }
            if (claim.id == 0) {
                return nullptr;
            }
        }
    }

    void grow();
    static Claim* allocateClaims(size_t capacity);

    Claim* _claims;    // _mask + 1 places, a power of two
    size_t _mask;
    int _shift;        // 64 - log2(capacity)
    int _count;        // identifiers claimed
    int _growAt;       // _count at which the next new identifier doubles the table
};

template <typename Visit>
void IDClaimMap::forEachPair(Visit visit) const {
    if (_count == 0) {
        return;
    }
    // The entries in the order of first claims: the chained map put them in this order
    // (a repeated claim replaced the value in place), so replaying the puts through the
    // same chains gives its buckets, growth and chain order exactly.
    std::vector<OrderEntry> entries(static_cast<size_t>(_count));
    for (size_t place = 0; place <= _mask; place++) {
        if (_claims[place].id != 0) {
            entries[_claims[place].order] = OrderEntry{&_claims[place], nullptr};
        }
    }
    HashChains<OrderEntry, OrderLinks> chains(11, 0.75f);
    for (OrderEntry& entry : entries) {
        chains.addNew(&entry, OrderLinks::hash(&entry));
    }
    HashChainCursor<OrderEntry, OrderLinks> cursor(&chains);
    while (const OrderEntry* entry = cursor.next()) {
        visit(reinterpret_cast<void*>(entry->claim->id), entry->claim->newPointer);
    }
}

#endif
