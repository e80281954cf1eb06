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
// With a million records the table is far larger than the caches and nearly every claim
// lands on a line of its own; the cost is that one memory access. So a claim is 16 bytes
// (identifiers of 32 bits, which is what snapshots carry; wider ones, from the VM layer's
// dump records, have a table of their own), and the latest claims wait in a short queue
// while their lines are fetched, so that reading the next records overlaps the misses.
//
// The loader sends the pairs to the GUI, which has always received them in the order of
// the agent's chained pointer map filled with the same claims; forEachPair rebuilds that
// order from the order in which identifiers were first claimed. Each claim carries the
// number of its identifier's first claim beside its kind: a list of identifiers in that
// order, appended to on every new one, cost a loader about a third of its claims' time
// (its growth copies and fresh pages), where the number fills bits the kind leaves free.
class IDClaimMap {
public:
    // Identifiers are numbered in the bits of a claim that its kind leaves; those claimed
    // first after orderLimit others wait in a list of their own instead. Only a test asks
    // for a lower limit, to reach that list without half a billion claims.
    static constexpr uint32_t ORDER_LIMIT = (1u << 29) - 1;

    explicit IDClaimMap(uint32_t orderLimit = ORDER_LIMIT);
    ~IDClaimMap();

    IDClaimMap(const IDClaimMap&) = delete;
    IDClaimMap& operator=(const IDClaimMap&) = delete;

    // Identifiers claimed (a repeated claim counts once).
    int size() const {
        settle();
        return static_cast<int>(_identifiers);
    }

    // A later claim of the same identifier replaces address and kind but keeps the
    // identifier's place in the pair order. The identifier is never null.
    void claim(void* id, void* newPointer, int kind);

    // The address of the latest claim, whatever its kind; null when unclaimed.
    void* get(void* id) const {
        void* newPointer = nullptr;
        find(reinterpret_cast<uintptr_t>(id), &newPointer);
        return newPointer;
    }

    // The address of the latest claim when that claim has this kind, else null.
    void* resolve(void* id, int kind) const {
        void* newPointer = nullptr;
        return find(reinterpret_cast<uintptr_t>(id), &newPointer) == static_cast<uint32_t>(kind) ? newPointer
                                                                                               : nullptr;
    }

    // Calls visit(id, newPointer) for every pair, in the order in which a
    // PointerHashMap<void>(11, 0.75) given the same claims hands out its entries.
    template <typename Visit>
    void forEachPair(Visit visit) const;

private:
    static const uint32_t NO_KIND = 0;
    // A claim's tag: its kind in the low bits, the number of its identifier's first claim
    // above them.
    static constexpr int KIND_BITS = 3;
    static constexpr uint32_t KIND_MASK = (1u << KIND_BITS) - 1;

    // One open-addressing table of claims keyed by identifiers of one width.
    template <typename Key>
    class Table {
    public:
        struct Claim {
            Key id;  // 0: an empty place
            uint32_t tag;
            void* newPointer;
        };

        Table();
        ~Table();
        Table(const Table&) = delete;
        Table& operator=(const Table&) = delete;

        void prefetch(Key id) const { __builtin_prefetch(&_claims[placeOf(id)], 1); }
        // The kind of the claim of id (NO_KIND when none), its address in *newPointer.
        uint32_t find(Key id, void** newPointer) const {
            for (size_t place = placeOf(id);; place = (place + 1) & _mask) {
                const Claim& claim = _claims[place];
                if (claim.id == id) {
                    *newPointer = claim.newPointer;
                    return claim.tag & KIND_MASK;
                }
                if (claim.id == 0) {
                    return NO_KIND;
                }
            }
        }
        // True when id had no claim before: its claim then takes the number order.
        bool put(Key id, void* newPointer, uint32_t kind, uint32_t order);
        // Calls visit(claim) for every claim held, in no particular order.
        template <typename Visit>
        void forEachClaim(Visit visit) const {
            for (size_t place = 0; place <= _mask; place++) {
                if (_claims[place].id != 0) {
                    visit(_claims[place]);
                }
            }
        }

    private:
        size_t placeOf(Key id) const {
            // Fibonacci hashing: record addresses share their low bits (alignment) and run
            // in sequence, the product spreads them over the high bits taken.
            return static_cast<size_t>((static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> _shift);
        }
        void grow();

        Claim* _claims;  // _mask + 1 places, a power of two
        size_t _mask;
        int _shift;      // 64 - log2(capacity)
        size_t _count;   // identifiers held
        size_t _growAt;  // _count at which the next new identifier doubles the table
    };

    // Claims not yet in a table, oldest first from _stagedFirst; a power of two.
    static const unsigned STAGED = 8;

    static bool isWide(uintptr_t id) { return (static_cast<uint64_t>(id) >> 32) != 0; }

    uint32_t find(uintptr_t id, void** newPointer) const;
    void commitOldest();
    // Puts every queued claim into its table; the answers of the map stay the same.
    void settle() const;

    Table<uint32_t> _narrow;
    Table<uintptr_t>* _wide;             // made at the first identifier beyond 32 bits
    size_t _identifiers;                 // claimed so far; the number of the next new one
    uint32_t _orderLimit;                // identifiers numbered in their claims
    std::vector<uintptr_t> _laterClaims; // those after them, in the order of their first claims
    uintptr_t _stagedIds[STAGED];
    void* _stagedPointers[STAGED];
    uint32_t _stagedKinds[STAGED];
    unsigned _stagedFirst;
    unsigned _stagedCount;
};

template <typename Visit>
void IDClaimMap::forEachPair(Visit visit) const {
    settle();
    if (_identifiers == 0) {
        return;
    }
    // The entries in the order of first claims: the chained map put them in this order
    // (a repeated claim replaced the value in place), so replaying the puts through the
    // same chains gives its buckets, growth and chain order exactly.
    struct OrderEntry {
        uintptr_t id;
        void* newPointer;
        OrderEntry* next;
    };
    struct OrderLinks {
        static OrderEntry* next(const OrderEntry* entry) { return entry->next; }
        static void setNext(OrderEntry* entry, OrderEntry* next) { entry->next = next; }
        static uint32_t hash(const OrderEntry* entry) {
            return HashSizing::pointerHash(reinterpret_cast<void*>(entry->id));
        }
    };
    std::vector<OrderEntry> entries(_identifiers);
    auto place = [&entries, this](uintptr_t id, uint32_t tag, void* newPointer) {
        uint32_t order = tag >> KIND_BITS;
        if (order < _orderLimit) {
            entries[order] = OrderEntry{id, newPointer, nullptr};
        }
    };
    _narrow.forEachClaim([&place](const Table<uint32_t>::Claim& claim) { place(claim.id, claim.tag, claim.newPointer); });
    if (_wide != nullptr) {
        _wide->forEachClaim([&place](const Table<uintptr_t>::Claim& claim) { place(claim.id, claim.tag, claim.newPointer); });
    }
    for (size_t i = 0; i < _laterClaims.size(); i++) {
        OrderEntry& entry = entries[_orderLimit + i];
        entry.id = _laterClaims[i];
        find(_laterClaims[i], &entry.newPointer);
        entry.next = nullptr;
    }
    HashChains<OrderEntry, OrderLinks> chains(11, 0.75f);
    for (OrderEntry& entry : entries) {
        chains.addNew(&entry, OrderLinks::hash(&entry));
    }
    HashChainCursor<OrderEntry, OrderLinks> cursor(&chains);
    while (const OrderEntry* entry = cursor.next()) {
        visit(reinterpret_cast<void*>(entry->id), entry->newPointer);
    }
}

#endif
