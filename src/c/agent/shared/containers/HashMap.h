#ifndef VELKOR_HASHMAP_H
#define VELKOR_HASHMAP_H

#include "containers/InstancePool.h"
#include "containers/PointerHashMap.h"
#include "base/VelkorAssert.h"

#include <cstdint>

template <typename K, typename V> class HashMap;

// One key of a HashMap; bare memory when new, filled by initialize. Entries come from
// and go back to their map's pool. A pooled entry is in no chain, so its pool link is
// its chain link (three pointers, not four).
template <typename K, typename V>
class HMEntry {
public:
    void initialize(K* key, V* value, HMEntry<K, V>* next) {
        _key = key;
        _value = value;
        _next = next;
    }

    K* getKey() const { return _key; }
    V* getValue() const { return _value; }
    V* setValue(V* value) {
        V* old = _value;
        _value = value;
        return old;
    }
    HMEntry<K, V>* getNextInstance() const { return _next; }
    void setNextInstance(HMEntry<K, V>* next) { _next = next; }

private:
    friend class HashMap<K, V>;

    K* _key;
    V* _value;
    HMEntry<K, V>* _next;  // chain link, or pool link while pooled
};

template <typename K, typename V> class HMIterator;

// Chained hash map whose keys are objects compared by their own hashCode() → int and
// equals(K*) → bool (plain or virtual); equals is called on the searched-for key with
// the chained key as argument. Neither keys nor values are owned. hashCode is called
// afresh whenever a bucket is chosen, also for every key during growth.
template <typename K, typename V>
class HashMap {
public:
    HashMap(int capacity, float loadFactor) : _chains(capacity, loadFactor), _entryPool(new InstancePool<HMEntry<K, V>>) {}

    // Deletes the chained entries, the bucket array and the pool with the entries it
    // holds; keys and values are untouched.
    ~HashMap() {
        _chains.clear([](HMEntry<K, V>* entry) { delete entry; });
        delete _entryPool;
    }

    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;

    int size() const { return _chains.size(); }
    bool isEmpty() const { return _chains.size() == 0; }
    int getCapacity() const { return _chains.getCapacity(); }

    V* get(K* key) const {
        HMEntry<K, V>* entry = locate(key).entry;
        return entry != nullptr ? entry->_value : nullptr;
    }

    // For a key equal to one present: replaces only the value (the entry keeps the key
    // object it was made with) and returns the old one. Otherwise adds the key and
    // returns null.
    V* put(K* key, V* value) {
        uint32_t hash = hashOf(key);
        HMEntry<K, V>* entry = locate(key, hash).entry;
        if (entry != nullptr) {
            return entry->setValue(value);
        }
        entry = _entryPool->getInstance(false);
        entry->initialize(key, value, nullptr);
        _chains.addNew(entry, hash);
        return nullptr;
    }

    // Returns the key's entry to the pool and its value to the caller; null when absent.
    V* remove(K* key) { return removeAt(locate(key)); }

    // A key whose value is null is removed and not added again.
    V* changeKey(K* oldKey, K* newKey) {
        V* value = remove(oldKey);
        if (value != nullptr) {
            put(newKey, value);
        }
        return value;
    }

    // Returns every entry to the pool; the capacity stays.
    void clear() {
        InstancePool<HMEntry<K, V>>* pool = _entryPool;
        _chains.clear([pool](HMEntry<K, V>* entry) { pool->freeInstance(entry); });
    }

    // As clear, but hands each key to freeKey once its entry is gone: for a map that
    // owns its keys. Values are untouched.
    template <typename FreeKey>
    void clear(FreeKey freeKey) {
        InstancePool<HMEntry<K, V>>* pool = _entryPool;
        _chains.clear([pool, &freeKey](HMEntry<K, V>* entry) {
            K* key = entry->_key;
            pool->freeInstance(entry);
            freeKey(key);
        });
    }

    // A new iterator before the first entry; the caller deletes it.
    HMIterator<K, V>* getHMIterator() { return new HMIterator<K, V>(this); }

    // Statistics for tuning only, as for PointerHashMap.
    float getLoadFactor() const { return _chains.getLoadFactor(); }
    float getAvgUsedBucketCharge() const { return _chains.getAvgUsedBucketCharge(); }
    int getNumCollisions() const { return _chains.getNumCollisions(); }

private:
    friend class HMIterator<K, V>;

    static uint32_t hashOf(K* key) { return static_cast<uint32_t>(key->hashCode()); }

    struct Links {
        static HMEntry<K, V>* next(const HMEntry<K, V>* entry) { return entry->_next; }
        static void setNext(HMEntry<K, V>* entry, HMEntry<K, V>* next) { entry->_next = next; }
        static uint32_t hash(const HMEntry<K, V>* entry) { return hashOf(entry->_key); }
    };
    using Chains = HashChains<HMEntry<K, V>, Links>;

    typename Chains::Position locate(K* key) const { return locate(key, hashOf(key)); }
    typename Chains::Position locate(K* key, uint32_t hash) const {
        return _chains.locate(hash, [key](const HMEntry<K, V>* entry) { return key->equals(entry->_key); });
    }

    V* removeAt(const typename Chains::Position& position) {
        if (position.entry == nullptr) {
            return nullptr;
        }
        _chains.unlink(position);
        V* value = position.entry->_value;
        _entryPool->freeInstance(position.entry);
        return value;
    }

    // Removes this very entry (by identity) from the bucket of its key's hashCode.
    void removeEntry(HMEntry<K, V>* target) {
        typename Chains::Position position =
            _chains.locate(Links::hash(target), [target](const HMEntry<K, V>* entry) { return entry == target; });
        VELKOR_ASSERT(position.entry != nullptr);
        removeAt(position);
    }

    Chains _chains;                            // buckets, capacity, count, threshold, load factor
    InstancePool<HMEntry<K, V>>* _entryPool;   // owned
};

// Walks a map from the highest bucket down, each chain from its head. Valid while the
// map does not grow; removing the entry last returned through remove() is safe.
template <typename K, typename V>
class HMIterator {
public:
    explicit HMIterator(HashMap<K, V>* map) : _map(map), _cursor(&map->_chains) {}

    void reset() { _cursor.reset(); }
    bool hasNext() { return _cursor.hasNext(); }

    // The next value, or null at the end.
    V* next() {
        HMEntry<K, V>* entry = _cursor.next();
        return entry != nullptr ? entry->getValue() : nullptr;
    }

    // The next entry (key and value), or null at the end.
    HMEntry<K, V>* nextHMEntry() { return _cursor.next(); }

    // The value of the entry returned last.
    V* getLastReturned() const { return _cursor.lastReturned()->getValue(); }

    // Removes the entry returned last; the walk goes on with the entry after it.
    void remove() {
        _map->removeEntry(_cursor.lastReturned());
        _cursor.forgetLastReturned();
    }

private:
    HashMap<K, V>* _map;
    HashChainCursor<HMEntry<K, V>, typename HashMap<K, V>::Links> _cursor;
};

#endif
