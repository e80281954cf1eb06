#ifndef VELKOR_OPTHASHTABLE_H
#define VELKOR_OPTHASHTABLE_H

#include "containers/PointerHashMap.h"
#include "base/VelkorAssert.h"

#include <cstdint>
#include <type_traits>

// Intrusive chained hash table: the items are the caller's objects and carry their key
// and chain link themselves, so the table of live objects (hundreds of thousands of
// items) allocates nothing per item. The table owns no items. Sizing, growth, bucket
// choice and iteration order are those of PointerHashMap; the key, pointer-sized
// (a pointer or an integer), is its own hash.
//
// T provides, with Link being T or a base class of T:
//     K getTableKey() const;        void setTableKey(K key);
//     Link* getTableLink() const;   void setTableLink(Link* next);
// The link is the same one TableInstancePool chains free records through, so one
// record type serves both and is in at most one of them at a time.
template <typename K, typename T>
class OptHashTable {
    struct Links;
    using Chains = HashChains<T, Links>;

public:
    // Walks the items from the highest bucket down, each chain from its head. Valid
    // while the table does not change.
    class Iterator {
    public:
        explicit Iterator(OptHashTable* table) : _cursor(&table->_chains) {}

        void reset() { _cursor.reset(); }
        bool hasNext() { return _cursor.hasNext(); }
        // The next item, or null at the end.
        T* next() { return _cursor.next(); }

    private:
        HashChainCursor<T, Links> _cursor;
    };

    OptHashTable(int capacity, float loadFactor) : _chains(capacity, loadFactor) {}

    // Frees only the bucket array.
    ~OptHashTable() = default;

    OptHashTable(const OptHashTable&) = delete;
    OptHashTable& operator=(const OptHashTable&) = delete;

    int size() const { return _chains.size(); }
    bool isEmpty() const { return _chains.size() == 0; }
    int getCapacity() const { return _chains.getCapacity(); }

    T* get(K key) const { return locate(key).entry; }

    // An item with the same key already chained is replaced in place (same chain
    // position), unlinked (its link cleared) and returned to the caller, who owns it.
    // Otherwise the item goes to the head of its chain (after growth, when due) and
    // null is returned. An item already in the table must not be put again.
    T* put(T* item) {
        K key = item->getTableKey();
        typename Chains::Position position = locate(key);
        if (position.entry == nullptr) {
            _chains.addNew(item, hashOf(key));
            return nullptr;
        }
        VELKOR_ASSERT(position.entry != item);
        _chains.replace(position, item);
        position.entry->setTableLink(nullptr);
        return position.entry;
    }

    // Unlinks the item with that key and returns it (its link left as it was), or null.
    T* remove(K key) {
        typename Chains::Position position = locate(key);
        if (position.entry != nullptr) {
            _chains.unlink(position);
        }
        return position.entry;
    }

    // Moves an item to a new key (the VM moved the object). An item already chained
    // under the new key is displaced as by put.
    T* changeKey(K oldKey, K newKey) {
        T* item = remove(oldKey);
        if (item != nullptr) {
            item->setTableKey(newKey);
            put(item);
        }
        return item;
    }

    // A new iterator before the first item; the caller deletes it.
    Iterator* getIterator() { return new Iterator(this); }

private:
    static_assert(sizeof(K) <= sizeof(uintptr_t), "keys are pointer-sized");

    static uint32_t hashOf(K key) {
        if constexpr (std::is_pointer<K>::value) {
            return HashSizing::pointerHash(key);
        } else {
            return static_cast<uint32_t>(key);
        }
    }

    struct Links {
        static T* next(const T* item) { return static_cast<T*>(item->getTableLink()); }
        static void setNext(T* item, T* next) { item->setTableLink(next); }
        static uint32_t hash(const T* item) { return hashOf(item->getTableKey()); }
    };

    typename Chains::Position locate(K key) const {
        return _chains.locate(hashOf(key), [key](const T* item) { return item->getTableKey() == key; });
    }

    Chains _chains;  // buckets, capacity, count, threshold and load factor
};

#endif
