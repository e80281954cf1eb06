#ifndef VELKOR_POINTERHASHMAP_H
#define VELKOR_POINTERHASHMAP_H

#include "base/VelkorAssert.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// Sizing and bucket rules shared by the agent's chained hash containers (PointerHashMap,
// HashMap, PointerHashSet, OptHashTable). Their iteration order reaches the GUI and
// snapshots, so every container sizes, grows and picks buckets exactly this way:
// a capacity of 0 becomes 1; the threshold is capacity * load factor in single
// precision, truncated; a new key first grows the table to 2 * capacity + 1 when the
// threshold is above 0 and reached; the bucket is the 32-bit hash, unsigned, modulo
// the capacity.
struct HashSizing {
    static int initialCapacity(int capacity) {
        VELKOR_ASSERT(capacity >= 0);
        return capacity == 0 ? 1 : capacity;
    }

    // 0 (never grow) for a load factor of 0, a negative one or NaN; a product beyond
    // the int range saturates instead of being converted out of range.
    static int threshold(int capacity, float loadFactor) {
        float product = static_cast<float>(capacity) * loadFactor;
        if (!(product > 0.0f)) {
            return 0;
        }
        if (product >= 2147483648.0f) {
            return INT_MAX;
        }
        return static_cast<int>(product);
    }

    // The capacity after one growth step, or 0 when 2 * capacity + 1 does not fit
    // in an int (the table then stops growing and its chains lengthen).
    static int grownCapacity(int capacity) {
        if (capacity > (INT_MAX - 1) / 2) {
            return 0;
        }
        return 2 * capacity + 1;
    }

    static bool mustGrow(int count, int threshold) { return threshold > 0 && count >= threshold; }

    static uint32_t pointerHash(const void* key) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
    }

    static int bucketOf(uint32_t hash, int capacity) {
        return static_cast<int>(hash % static_cast<uint32_t>(capacity));
    }

    // The same remainder without a division, for a capacity whose reciprocal was taken
    // once: exact for every 32-bit hash and capacity (a 64-bit reciprocal keeps the
    // error below one unit of the remainder).
    static uint64_t reciprocal(int capacity) { return UINT64_MAX / static_cast<uint32_t>(capacity) + 1; }

    static int bucketOf(uint32_t hash, int capacity, uint64_t reciprocal) {
        uint64_t fraction = reciprocal * hash;
#ifdef __SIZEOF_INT128__
        return static_cast<int>((static_cast<unsigned __int128>(fraction) * static_cast<uint32_t>(capacity)) >> 64);
#else
        // The high word of the 64 x 32-bit product, in halves (cannot overflow).
        uint64_t high = (fraction >> 32) * static_cast<uint32_t>(capacity);
        uint64_t low = (fraction & 0xFFFFFFFFu) * static_cast<uint32_t>(capacity);
        return static_cast<int>((high + (low >> 32)) >> 32);
#endif
    }
};

// The chains, counts and growth shared by the agent's hash containers. Entry is the
// chained type; Links reaches its chain link and hash:
//     static Entry* next(const Entry*);  static void setNext(Entry*, Entry*);
//     static uint32_t hash(const Entry*);
// The chains own nothing but the bucket array; freeing entries is the container's.
template <typename Entry, typename Links>
class HashChains {
public:
    // Where a lookup ended: the matching entry (or null) with its predecessor in the
    // chain (null at the head).
    struct Position {
        int index;
        Entry* previous;
        Entry* entry;
    };

    HashChains(int capacity, float loadFactor)
        : _capacity(HashSizing::initialCapacity(capacity)),
          _count(0),
          _threshold(HashSizing::threshold(_capacity, loadFactor)),
          _loadFactor(loadFactor),
          _reciprocal(HashSizing::reciprocal(_capacity)) {
        _buckets = new Entry*[_capacity]();
    }
    ~HashChains() { delete[] _buckets; }

    HashChains(const HashChains&) = delete;
    HashChains& operator=(const HashChains&) = delete;

    int size() const { return _count; }
    int getCapacity() const { return _capacity; }
    Entry* head(int index) const { return _buckets[index]; }

    // The first entry of the hash's chain that matches, walking from the head.
    template <typename Match>
    Position locate(uint32_t hash, Match matches) const {
        int index = HashSizing::bucketOf(hash, _capacity, _reciprocal);
        Entry* previous = nullptr;
        for (Entry* entry = _buckets[index]; entry != nullptr; entry = Links::next(entry)) {
            if (matches(entry)) {
                return Position{index, previous, entry};
            }
            previous = entry;
        }
        return Position{index, previous, nullptr};
    }

    // Links a new entry, whose hash is given, at the head of its chain, growing the
    // table first when due.
    void addNew(Entry* entry, uint32_t hash) {
        VELKOR_ASSERT(_count < INT_MAX);
        if (HashSizing::mustGrow(_count, _threshold)) {
            rehash();
        }
        int index = HashSizing::bucketOf(hash, _capacity, _reciprocal);
        Links::setNext(entry, _buckets[index]);
        _buckets[index] = entry;
        _count++;
    }

    // Unlinks a located entry; its own link is left as it was.
    void unlink(const Position& position) {
        setSuccessor(position, Links::next(position.entry));
        _count--;
    }

    // The replacement takes the located entry's place in its chain.
    void replace(const Position& position, Entry* replacement) {
        Links::setNext(replacement, Links::next(position.entry));
        setSuccessor(position, replacement);
    }

    // Unlinks every entry, from the highest bucket down and each chain from its head,
    // handing each to free as the walk passes it. The capacity stays.
    template <typename Free>
    void clear(Free free) {
        if (_count == 0) {
            return;  // every chain is empty already
        }
        for (int index = _capacity - 1; index >= 0; index--) {
            Entry* entry = _buckets[index];
            _buckets[index] = nullptr;
            while (entry != nullptr) {
                Entry* next = Links::next(entry);
                free(entry);
                entry = next;
            }
        }
        _count = 0;
    }

    // As clear, but a large table hands its entries to free in ascending address order.
    // Freed in bucket order, a million small blocks land scattered over the heap, and the
    // allocator's next merge of its free blocks (charged to the next large allocation,
    // such as a bucket array) walks them with a cache miss each; freed in address order,
    // neighbours merge while still in cache and the next fill gets its blocks in order.
    // The order comes from a bitmap of the addresses, one bit per place an entry can
    // start at, kept in the emptied bucket array. When the entries lie too far apart for
    // it, or there is no memory to gather them, the order is the chains'.
    template <typename Free>
    void clearInAddressOrder(Free free) {
        int count = _count;
        if (count < ADDRESS_ORDER_MIN_COUNT) {
            clear(free);
            return;
        }
        Entry** gathered = static_cast<Entry**>(std::malloc(sizeof(Entry*) * static_cast<size_t>(count)));
        if (gathered == nullptr) {
            clear(free);
            return;
        }
        uintptr_t low = UINTPTR_MAX;
        uintptr_t high = 0;
        unlinkAllInto(gathered, &low, &high);
        size_t words = ((high - low) / PLACE) / WORD_BITS + 1;
        if (words * sizeof(uintptr_t) > sizeof(Entry*) * static_cast<size_t>(_capacity)) {
            for (int index = 0; index < count; index++) {
                free(gathered[index]);
            }
            std::free(gathered);
            return;
        }
        unsigned char* bitmap = reinterpret_cast<unsigned char*>(_buckets);
        for (int index = 0; index < count; index++) {
            size_t place = (reinterpret_cast<uintptr_t>(gathered[index]) - low) / PLACE;
            setWord(bitmap, place / WORD_BITS, word(bitmap, place / WORD_BITS) | (uintptr_t(1) << (place % WORD_BITS)));
        }
        // Before the entries, so that its own release does not merge them here
        std::free(gathered);
        for (size_t index = 0; index < words; index++) {
            for (uintptr_t set = word(bitmap, index); set != 0; set &= set - 1) {
                size_t place = index * WORD_BITS + static_cast<size_t>(__builtin_ctzll(set));
                free(reinterpret_cast<Entry*>(low + place * PLACE));
            }
            setWord(bitmap, index, 0);  // all bits zero: the null chain heads again
        }
    }

    float getLoadFactor() const { return static_cast<float>(_count) / static_cast<float>(_capacity); }

    // Entries per non-empty bucket: 0/0, not a number, for an empty table.
    float getAvgUsedBucketCharge() const {
        int used = 0;
        for (int index = 0; index < _capacity; index++) {
            if (_buckets[index] != nullptr) {
                used++;
            }
        }
        return static_cast<float>(_count) / static_cast<float>(used);
    }

    // The summed lengths of all chains longer than one entry.
    int getNumCollisions() const {
        int collisions = 0;
        for (int index = 0; index < _capacity; index++) {
            int length = 0;
            for (Entry* entry = _buckets[index]; entry != nullptr; entry = Links::next(entry)) {
                length++;
            }
            if (length > 1) {
                collisions += length;
            }
        }
        return collisions;
    }

private:
    // Below this many entries the bucket order costs the allocator little.
    static const int ADDRESS_ORDER_MIN_COUNT = 4096;
    // Entries are at least this far apart and aligned to it: one bitmap bit per place.
    static const size_t PLACE = alignof(Entry);
    static const size_t WORD_BITS = sizeof(uintptr_t) * CHAR_BIT;

    // The bucket array's bytes as bitmap words, copied so as not to read pointers as
    // integers.
    static uintptr_t word(const unsigned char* bitmap, size_t index) {
        uintptr_t value;
        std::memcpy(&value, bitmap + index * sizeof(uintptr_t), sizeof(uintptr_t));
        return value;
    }

    static void setWord(unsigned char* bitmap, size_t index, uintptr_t value) {
        std::memcpy(bitmap + index * sizeof(uintptr_t), &value, sizeof(uintptr_t));
    }

    // Empties every chain, each entry's address into entries (room for _count), and
    // widens [low, high] to take them in.
    void unlinkAllInto(Entry** entries, uintptr_t* low, uintptr_t* high) {
        int gathered = 0;
        for (int index = _capacity - 1; index >= 0; index--) {
            Entry* entry = _buckets[index];
            if (entry == nullptr) {
                continue;
            }
            _buckets[index] = nullptr;
            for (; entry != nullptr; entry = Links::next(entry)) {
                uintptr_t address = reinterpret_cast<uintptr_t>(entry);
                *low = address < *low ? address : *low;
                *high = address > *high ? address : *high;
                entries[gathered++] = entry;
            }
        }
        VELKOR_ASSERT(gathered == _count);
        _count = 0;
    }

    void setSuccessor(const Position& position, Entry* successor) {
        if (position.previous == nullptr) {
            _buckets[position.index] = successor;
        } else {
            Links::setNext(position.previous, successor);
        }
    }

    // To 2 * capacity + 1 buckets, walking the old buckets from the highest down and
    // each chain from its head, each entry to the head of its new chain.
    void rehash() {
        int newCapacity = HashSizing::grownCapacity(_capacity);
        if (newCapacity == 0) {
            _threshold = 0;
            return;
        }
        Entry** buckets = new Entry*[newCapacity]();
        uint64_t reciprocal = HashSizing::reciprocal(newCapacity);
        for (int index = _capacity - 1; index >= 0; index--) {
            Entry* entry = _buckets[index];
            while (entry != nullptr) {
                Entry* next = Links::next(entry);
                int target = HashSizing::bucketOf(Links::hash(entry), newCapacity, reciprocal);
                Links::setNext(entry, buckets[target]);
                buckets[target] = entry;
                entry = next;
            }
        }
        delete[] _buckets;
        _buckets = buckets;
        _capacity = newCapacity;
        _reciprocal = reciprocal;
        _threshold = HashSizing::threshold(newCapacity, _loadFactor);
    }

    Entry** _buckets;     // _capacity chain heads
    int _capacity;        // at least 1
    int _count;           // entries chained
    int _threshold;       // _count at which a new key grows the table; 0: never
    float _loadFactor;    // kept for the threshold after growth
    uint64_t _reciprocal; // of _capacity, for the bucket of a hash
};

// A walk over HashChains from the highest bucket down, each chain from its head. Valid
// while the chains do not grow; unlinking the entry last returned is safe.
template <typename Entry, typename Links>
class HashChainCursor {
public:
    explicit HashChainCursor(const HashChains<Entry, Links>* chains) : _chains(chains) { reset(); }

    void reset() {
        _bucketIndex = _chains->getCapacity();
        _nextEntry = nullptr;
        _lastReturned = nullptr;
    }

    // Advances to the next entry without consuming it.
    bool hasNext() {
        while (_nextEntry == nullptr && _bucketIndex > 0) {
            _bucketIndex--;
            _nextEntry = _chains->head(_bucketIndex);
        }
        return _nextEntry != nullptr;
    }

    Entry* next() {
        if (!hasNext()) {
            return nullptr;
        }
        _lastReturned = _nextEntry;
        _nextEntry = Links::next(_nextEntry);
        return _lastReturned;
    }

    Entry* lastReturned() const {
        VELKOR_ASSERT(_lastReturned != nullptr);
        return _lastReturned;
    }

    void forgetLastReturned() { _lastReturned = nullptr; }

private:
    const HashChains<Entry, Links>* _chains;
    int _bucketIndex;       // the bucket to look at next, counting down
    Entry* _nextEntry;      // what next() returns, or null
    Entry* _lastReturned;   // what next() returned last, or null
};

template <typename T> class PointerHashMap;
template <typename T> class PHMIterator;

// One key of a PointerHashMap. Allocated by itself when a key is added, deleted when
// it is removed. An entry sits either in a chain or in a pool's free list, never in
// both, so its pool link is its chain link: three pointers make the same heap block as
// a standard map's node, a third smaller than four.
template <typename T>
class PHMEntry {
public:
    void initialize(void* key, T* value, PHMEntry<T>* next) {
        _key = key;
        _value = value;
        _next = next;
    }

    void* getKey() const { return _key; }
    T* getValue() const { return _value; }
    T* setValue(T* value) {
        T* old = _value;
        _value = value;
        return old;
    }
    PHMEntry<T>* getNextInstance() const { return _next; }
    void setNextInstance(PHMEntry<T>* next) { _next = next; }

private:
    friend class PointerHashMap<T>;

    void* _key;          // the key and its own hash
    T* _value;
    PHMEntry<T>* _next;  // chain link, or instance pool link while pooled
};

// Chained hash map from a pointer-sized key, which is its own hash, to a pointer to T.
// Owns its entries, never its values (except through deleteValues). T may be void
// (a map of untyped values); deleteValues is then unavailable.
template <typename T>
class PointerHashMap {
public:
    PointerHashMap(int capacity, float loadFactor) : _chains(capacity, loadFactor) {}

    // Deletes every entry; values are untouched.
    ~PointerHashMap() { clear(); }

    PointerHashMap(const PointerHashMap&) = delete;
    PointerHashMap& operator=(const PointerHashMap&) = delete;

    int size() const { return _chains.size(); }
    bool isEmpty() const { return _chains.size() == 0; }
    int getCapacity() const { return _chains.getCapacity(); }

    T* get(void* key) const {
        PHMEntry<T>* entry = locate(key).entry;
        return entry != nullptr ? entry->_value : nullptr;
    }

    // For a key present: replaces its value and returns the old one. Otherwise adds
    // the key at the head of its chain (growing first when the threshold is reached)
    // and returns null.
    T* put(void* key, T* value) {
        PHMEntry<T>* entry = locate(key).entry;
        if (entry != nullptr) {
            return entry->setValue(value);
        }
        entry = new PHMEntry<T>;
        entry->initialize(key, value, nullptr);
        _chains.addNew(entry, HashSizing::pointerHash(key));
        return nullptr;
    }

    // Deletes the key's entry and returns its value; null when absent.
    T* remove(void* key) { return removeAt(locate(key)); }

    // A key whose value is null is removed and not added again.
    T* changeKey(void* oldKey, void* newKey) {
        T* value = remove(oldKey);
        if (value != nullptr) {
            put(newKey, value);
        }
        return value;
    }

    // Deletes every entry; values are untouched and the capacity stays.
    void clear() {
        _chains.clearInAddressOrder([](PHMEntry<T>* entry) { delete entry; });
    }

    // As clear, but deletes each value before its entry.
    template <typename U = T>
    void deleteValues() {
        static_assert(!std::is_void<U>::value, "a map of untyped values cannot delete them");
        _chains.clear([](PHMEntry<T>* entry) {
            delete static_cast<U*>(entry->_value);
            delete entry;
        });
    }

    // A new iterator before the first entry; the caller deletes it.
    PHMIterator<T>* getPHMIterator() { return new PHMIterator<T>(this); }

    // Statistics for tuning only. The load is the present one, not the configured
    // factor; the average charge of an empty map is not a number.
    float getLoadFactor() const { return _chains.getLoadFactor(); }
    float getAvgUsedBucketCharge() const { return _chains.getAvgUsedBucketCharge(); }
    int getNumCollisions() const { return _chains.getNumCollisions(); }

private:
    friend class PHMIterator<T>;

    struct Links {
        static PHMEntry<T>* next(const PHMEntry<T>* entry) { return entry->_next; }
        static void setNext(PHMEntry<T>* entry, PHMEntry<T>* next) { entry->_next = next; }
        static uint32_t hash(const PHMEntry<T>* entry) { return HashSizing::pointerHash(entry->_key); }
    };
    using Chains = HashChains<PHMEntry<T>, Links>;

    typename Chains::Position locate(void* key) const {
        return _chains.locate(HashSizing::pointerHash(key), [key](const PHMEntry<T>* entry) { return entry->_key == key; });
    }

    T* removeAt(const typename Chains::Position& position) {
        if (position.entry == nullptr) {
            return nullptr;
        }
        _chains.unlink(position);
        T* value = position.entry->_value;
        delete position.entry;
        return value;
    }

    // Removes this very entry (by identity), as the iterator asks.
    void removeEntry(PHMEntry<T>* target) {
        typename Chains::Position position =
            _chains.locate(Links::hash(target), [target](const PHMEntry<T>* entry) { return entry == target; });
        VELKOR_ASSERT(position.entry != nullptr);
        removeAt(position);
    }

    Chains _chains;  // buckets, capacity, count, threshold and load factor
};

// Walks a map from the highest bucket down, each chain from its head (newest first).
// Valid while the map does not grow; removing the entry last returned through
// remove() is safe, any other change during the walk is not.
template <typename T>
class PHMIterator {
public:
    explicit PHMIterator(PointerHashMap<T>* map) : _map(map), _cursor(&map->_chains) {}

    void reset() { _cursor.reset(); }
    bool hasNext() { return _cursor.hasNext(); }

    // The next value, or null at the end.
    T* next() {
        PHMEntry<T>* entry = _cursor.next();
        return entry != nullptr ? entry->getValue() : nullptr;
    }

    // The next entry (key and value), or null at the end.
    PHMEntry<T>* nextPHMEntry() { return _cursor.next(); }

    // The value of the entry returned last.
    T* getLastReturned() const { return _cursor.lastReturned()->getValue(); }

    // Removes the entry returned last; the walk goes on with the entry after it.
    void remove() {
        _map->removeEntry(_cursor.lastReturned());
        _cursor.forgetLastReturned();
    }

private:
    PointerHashMap<T>* _map;
    HashChainCursor<PHMEntry<T>, typename PointerHashMap<T>::Links> _cursor;
};

#endif
