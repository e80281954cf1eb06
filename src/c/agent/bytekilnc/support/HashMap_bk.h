#ifndef BYTEKILN_HASHMAP_BK_H
#define BYTEKILN_HASHMAP_BK_H

#include "support/Bytekiln_bk.h"
#include "support/HMEntry_bk.h"
#include "support/InstancePool_bk.h"
#include "base/VelkorAssert.h"

#include <climits>
#include <cstdint>

namespace bytekiln {

// Chained hash map of the class-file library (a class file's constant-pool index
// map). Keys provide hashCode() and an equals that the searched key answers for a
// stored key. Bucket = hash code taken unsigned modulo capacity; a new key first
// rehashes to 2 x capacity + 1 buckets when the threshold is above 0 and reached,
// then goes to the head of its chain. The map owns neither keys nor values.
template <class K, class V>
class HashMap {
public:
    typedef HMEntry<K, V> Entry;

    HashMap(int capacity, float loadFactor)
        : _table(nullptr),
          _capacity(capacity > 0 ? capacity : 1),
          _count(0),
          _threshold(0),
          _loadFactor(loadFactor),
          _entryPool(new InstancePool<Entry>()) {
        _table = newTable(_capacity);
        _threshold = thresholdFor(_capacity);
    }

    ~HashMap() {
        clear();
        brel(_table);
        delete _entryPool;
    }

    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;

    int size() const { return _count; }
    int getCapacity() const { return _capacity; }
    int getThreshold() const { return _threshold; }

    // The value stored under an equal key, or null.
    V* get(K* key) {
        Entry* entry = find(key, bucketOf(key));
        return entry != nullptr ? entry->getValue() : nullptr;
    }

    // Replaces the value of an equal key and returns the old one (the entry keeps
    // its key); otherwise adds an entry and returns null.
    V* put(K* key, V* value) {
        int index = bucketOf(key);
        Entry* entry = find(key, index);
        if (entry != nullptr) {
            return entry->setValue(value);
        }
        if (_threshold > 0 && _count >= _threshold) {
            rehash();
            index = bucketOf(key);
        }
        entry = _entryPool->getInstance();
        entry->initialize(key, value, _table[index]);
        _table[index] = entry;
        ++_count;
        return nullptr;
    }

    // Unlinks the entry of an equal key and returns its value; null when absent.
    V* remove(K* key) {
        int index = bucketOf(key);
        Entry* previous = nullptr;
        for (Entry* entry = _table[index]; entry != nullptr; entry = entry->getNext()) {
            if (key->equals(entry->getKey())) {
                if (previous == nullptr) {
                    _table[index] = entry->getNext();
                } else {
                    previous->setNext(entry->getNext());
                }
                --_count;
                V* value = entry->getValue();
                _entryPool->freeInstance(entry);
                return value;
            }
            previous = entry;
        }
        return nullptr;
    }

    // Every entry back to the entry pool; the capacity stays.
    void clear() {
        for (int i = 0; i < _capacity; ++i) {
            Entry* entry = _table[i];
            while (entry != nullptr) {
                Entry* next = entry->getNext();
                _entryPool->freeInstance(entry);
                entry = next;
            }
            _table[i] = nullptr;
        }
        _count = 0;
    }

    // 2 x capacity + 1 buckets; entries move from the highest old bucket down,
    // each to the head of its new chain.
    void rehash() {
        long long grown = 2LL * _capacity + 1;
        VELKOR_ASSERT(grown <= INT_MAX / static_cast<long long>(sizeof(Entry*)));
        int oldCapacity = _capacity;
        Entry** oldTable = _table;
        _capacity = static_cast<int>(grown);
        _table = newTable(_capacity);
        _threshold = thresholdFor(_capacity);
        for (int i = oldCapacity - 1; i >= 0; --i) {
            Entry* entry = oldTable[i];
            while (entry != nullptr) {
                Entry* next = entry->getNext();
                int index = bucketOf(entry->getKey());
                entry->setNext(_table[index]);
                _table[index] = entry;
                entry = next;
            }
        }
        brel(oldTable);
    }

private:
    int bucketOf(K* key) const {
        uint32_t hash = static_cast<uint32_t>(key->hashCode());
        return static_cast<int>(hash % static_cast<uint32_t>(_capacity));
    }

    Entry* find(K* key, int index) const {
        for (Entry* entry = _table[index]; entry != nullptr; entry = entry->getNext()) {
            if (key->equals(entry->getKey())) {
                return entry;
            }
        }
        return nullptr;
    }

    int thresholdFor(int capacity) const {
        double threshold = static_cast<double>(capacity) * _loadFactor;
        if (!(threshold > 0)) {
            return 0;
        }
        return threshold >= INT_MAX ? INT_MAX : static_cast<int>(threshold);
    }

    static Entry** newTable(int capacity) {
        VELKOR_ASSERT(capacity <= INT_MAX / static_cast<int>(sizeof(Entry*)));
        Entry** table = static_cast<Entry**>(bget(capacity * static_cast<int>(sizeof(Entry*))));
        for (int i = 0; i < capacity; ++i) {
            table[i] = nullptr;
        }
        return table;
    }

    Entry** _table;                    // capacity buckets from bget
    int _capacity;
    int _count;
    int _threshold;                    // capacity x load factor
    float _loadFactor;
    InstancePool<Entry>* _entryPool;   // owned, with the entries pooled in it
};

}  // namespace bytekiln

#endif
