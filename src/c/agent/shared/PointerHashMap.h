#ifndef VELKOR_POINTERHASHMAP_H
#define VELKOR_POINTERHASHMAP_H

#include "VelkorAssert.h"

#include <climits>
#include <cstdint>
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
};

template <typename T> class PointerHashMap;
template <typename T> class PHMIterator;

// One key of a PointerHashMap. Allocated by itself when a key is added, deleted when
// it is removed.
template <typename T>
class PHMEntry {
public:
    void initialize(void* key, T* value, PHMEntry<T>* next) {
        _key = key;
        _value = value;
        _next = next;
        _nextInstance = nullptr;
    }

    void* getKey() const { return _key; }
    T* getValue() const { return _value; }
    T* setValue(T* value) {
        T* old = _value;
        _value = value;
        return old;
    }
    PHMEntry<T>* getNextInstance() const { return _nextInstance; }
    void setNextInstance(PHMEntry<T>* next) { _nextInstance = next; }

private:
    friend class PointerHashMap<T>;
    friend class PHMIterator<T>;

    void* _key;                  // the key and its own hash
    T* _value;
    PHMEntry<T>* _next;          // chain link
    PHMEntry<T>* _nextInstance;  // instance pool link
};

// Chained hash map from a pointer-sized key, which is its own hash, to a pointer to T.
// Owns its entries, never its values (except through deleteValues). T may be void
// (a map of untyped values); deleteValues is then unavailable.
template <typename T>
class PointerHashMap {
public:
    PointerHashMap(int capacity, float loadFactor)
        : _capacity(HashSizing::initialCapacity(capacity)),
          _count(0),
          _threshold(HashSizing::threshold(_capacity, loadFactor)),
          _loadFactor(loadFactor) {
        _buckets = new PHMEntry<T>*[_capacity]();
    }

    ~PointerHashMap() {
        clear();
        delete[] _buckets;
    }

    PointerHashMap(const PointerHashMap&) = delete;
    PointerHashMap& operator=(const PointerHashMap&) = delete;

    int size() const { return _count; }
    bool isEmpty() const { return _count == 0; }
    int getCapacity() const { return _capacity; }

    T* get(void* key) const {
        PHMEntry<T>* entry = find(key);
        return entry != nullptr ? entry->_value : nullptr;
    }

    // For a key present: replaces its value and returns the old one. Otherwise adds
    // the key at the head of its chain (growing first when the threshold is reached)
    // and returns null.
    T* put(void* key, T* value) {
        PHMEntry<T>* entry = find(key);
        if (entry != nullptr) {
            return entry->setValue(value);
        }
        VELKOR_ASSERT(_count < INT_MAX);
        if (HashSizing::mustGrow(_count, _threshold)) {
            rehash();
        }
        int index = HashSizing::bucketOf(HashSizing::pointerHash(key), _capacity);
        entry = new PHMEntry<T>;
        entry->initialize(key, value, _buckets[index]);
        _buckets[index] = entry;
        _count++;
        return nullptr;
    }

    // Deletes the key's entry and returns its value; null when absent.
    T* remove(void* key) {
        int index = HashSizing::bucketOf(HashSizing::pointerHash(key), _capacity);
        PHMEntry<T>* previous = nullptr;
        for (PHMEntry<T>* entry = _buckets[index]; entry != nullptr; entry = entry->_next) {
            if (entry->_key == key) {
                return unlink(index, previous, entry);
            }
            previous = entry;
        }
        return nullptr;
    }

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
        for (int index = _capacity - 1; index >= 0; index--) {
            PHMEntry<T>* entry = _buckets[index];
            _buckets[index] = nullptr;
            while (entry != nullptr) {
                PHMEntry<T>* next = entry->_next;
                delete entry;
                entry = next;
            }
        }
        _count = 0;
    }

    // As clear, but deletes each value before its entry.
    template <typename U = T>
    void deleteValues() {
        static_assert(!std::is_void<U>::value, "a map of untyped values cannot delete them");
        for (int index = _capacity - 1; index >= 0; index--) {
            PHMEntry<T>* entry = _buckets[index];
            _buckets[index] = nullptr;
            while (entry != nullptr) {
                PHMEntry<T>* next = entry->_next;
                delete static_cast<U*>(entry->_value);
                delete entry;
                entry = next;
            }
        }
        _count = 0;
    }

    // A new iterator before the first entry; the caller deletes it.
    PHMIterator<T>* getPHMIterator() { return new PHMIterator<T>(this); }

    // Statistics for tuning. The load is the present one, not the configured factor;
    // the average charge of an empty map is 0/0 (not a number).
    float getLoadFactor() const { return static_cast<float>(_count) / static_cast<float>(_capacity); }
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
            for (PHMEntry<T>* entry = _buckets[index]; entry != nullptr; entry = entry->_next) {
                length++;
            }
            if (length > 1) {
                collisions += length;
            }
        }
        return collisions;
    }

private:
    friend class PHMIterator<T>;

    PHMEntry<T>* find(void* key) const {
        int index = HashSizing::bucketOf(HashSizing::pointerHash(key), _capacity);
        for (PHMEntry<T>* entry = _buckets[index]; entry != nullptr; entry = entry->_next) {
            if (entry->_key == key) {
                return entry;
            }
        }
        return nullptr;
    }

    T* unlink(int index, PHMEntry<T>* previous, PHMEntry<T>* entry) {
        if (previous == nullptr) {
            _buckets[index] = entry->_next;
        } else {
            previous->_next = entry->_next;
        }
        _count--;
        T* value = entry->_value;
        delete entry;
        return value;
    }

    // Removes this very entry (by identity), as the iterator asks.
    void removeEntry(PHMEntry<T>* target) {
        int index = HashSizing::bucketOf(HashSizing::pointerHash(target->_key), _capacity);
        PHMEntry<T>* previous = nullptr;
        for (PHMEntry<T>* entry = _buckets[index]; entry != nullptr; entry = entry->_next) {
            if (entry == target) {
                unlink(index, previous, entry);
                return;
            }
            previous = entry;
        }
        VELKOR_ASSERT(!"iterator entry not in its bucket");
    }

    void rehash() {
        int newCapacity = HashSizing::grownCapacity(_capacity);
        if (newCapacity == 0) {
            _threshold = 0;
            return;
        }
        PHMEntry<T>** buckets = new PHMEntry<T>*[newCapacity]();
        for (int index = _capacity - 1; index >= 0; index--) {
            PHMEntry<T>* entry = _buckets[index];
            while (entry != nullptr) {
                PHMEntry<T>* next = entry->_next;
                int target = HashSizing::bucketOf(HashSizing::pointerHash(entry->_key), newCapacity);
                entry->_next = buckets[target];
                buckets[target] = entry;
                entry = next;
            }
        }
        delete[] _buckets;
        _buckets = buckets;
        _capacity = newCapacity;
        _threshold = HashSizing::threshold(newCapacity, _loadFactor);
    }

    PHMEntry<T>** _buckets;  // _capacity chain heads
    int _capacity;           // at least 1
    int _count;
    int _threshold;          // _count at which a new key grows the table; 0: never
    float _loadFactor;
};

// Walks a map from the highest bucket down, each chain from its head. Valid while the
// map does not grow; removing the entry last returned through remove() is safe.
template <typename T>
class PHMIterator {
public:
    explicit PHMIterator(PointerHashMap<T>* map) : _map(map) { reset(); }

    void reset() {
        _bucketIndex = _map->_capacity;
        _nextEntry = nullptr;
        _lastReturned = nullptr;
    }

    bool hasNext() {
        while (_nextEntry == nullptr && _bucketIndex > 0) {
            _bucketIndex--;
            _nextEntry = _map->_buckets[_bucketIndex];
        }
        return _nextEntry != nullptr;
    }

    T* next() {
        PHMEntry<T>* entry = nextPHMEntry();
        return entry != nullptr ? entry->_value : nullptr;
    }

    PHMEntry<T>* nextPHMEntry() {
        if (!hasNext()) {
            return nullptr;
        }
        _lastReturned = _nextEntry;
        _nextEntry = _nextEntry->_next;
        return _lastReturned;
    }

    // The value of the entry that next or nextPHMEntry returned last.
    T* getLastReturned() const {
        VELKOR_ASSERT(_lastReturned != nullptr);
        return _lastReturned->_value;
    }

    // Removes the entry last returned; the walk goes on with the entry after it.
    void remove() {
        VELKOR_ASSERT(_lastReturned != nullptr);
        _map->removeEntry(_lastReturned);
        _lastReturned = nullptr;
    }

private:
    PointerHashMap<T>* _map;
    int _bucketIndex;            // the bucket to look at next, counting down
    PHMEntry<T>* _nextEntry;     // what next() returns, or null
    PHMEntry<T>* _lastReturned;  // what next() returned last, or null
};

#endif
