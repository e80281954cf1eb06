#ifndef VELKOR_POINTERHASHSET_H
#define VELKOR_POINTERHASHSET_H

#include "containers/InstancePool.h"
#include "containers/PointerHashMap.h"
#include "base/VelkorAssert.h"

#include <cstdint>

template <typename T> class PointerHashSet;

// One member of a PointerHashSet; bare memory when new, filled by initialize.
template <typename T>
class PHSEntry {
public:
    void initialize(T* value, PHSEntry<T>* next) {
        _value = value;
        _next = next;
        _nextInstance = nullptr;
    }

    T* getValue() const { return _value; }
    T* setValue(T* value) {
        T* old = _value;
        _value = value;
        return old;
    }
    PHSEntry<T>* getNextInstance() const { return _nextInstance; }
    void setNextInstance(PHSEntry<T>* next) { _nextInstance = next; }

private:
    friend class PointerHashSet<T>;

    T* _value;                   // the member and its own hash
    PHSEntry<T>* _next;          // chain link
    PHSEntry<T>* _nextInstance;  // pool link
};

template <typename T> class PHSIterator;

// Set of pointers, each its own hash. The members are not owned; entries are recycled
// through the set's own pool. The set has a single iterator: taking it again restarts
// any walk under way, so a set is never walked by two loops at once.
template <typename T>
class PointerHashSet {
public:
    PointerHashSet(int capacity, float loadFactor)
        : _chains(capacity, loadFactor), _entryPool(new InstancePool<PHSEntry<T>>), _iterator(new PHSIterator<T>(this)) {}

    // Deletes the chained entries, the bucket array, the pool (with its entries) and
    // the iterator; the members are untouched.
    ~PointerHashSet() {
        _chains.clear([](PHSEntry<T>* entry) { delete entry; });
        delete _entryPool;
        delete _iterator;
    }

    PointerHashSet(const PointerHashSet&) = delete;
    PointerHashSet& operator=(const PointerHashSet&) = delete;

    int size() const { return _chains.size(); }
    bool isEmpty() const { return _chains.size() == 0; }
    int getCapacity() const { return _chains.getCapacity(); }

    bool contains(T* value) const { return locate(value).entry != nullptr; }

    // False, with no change, for a member; otherwise adds it and returns true.
    bool add(T* value) {
        if (locate(value).entry != nullptr) {
            return false;
        }
        PHSEntry<T>* entry = _entryPool->getInstance(false);
        entry->initialize(value, nullptr);
        _chains.addNew(entry, HashSizing::pointerHash(value));
        return true;
    }

    // Nothing when absent.
    void remove(T* value) { removeAt(locate(value)); }

    // Returns every entry to the pool; the capacity stays.
    void clear() {
        InstancePool<PHSEntry<T>>* pool = _entryPool;
        _chains.clear([pool](PHSEntry<T>* entry) { pool->freeInstance(entry); });
    }

    // The set's one iterator, reset; the caller does not delete it.
    PHSIterator<T>* getSinglePHSIterator() {
        _iterator->reset();
        return _iterator;
    }

private:
    friend class PHSIterator<T>;

    struct Links {
        static PHSEntry<T>* next(const PHSEntry<T>* entry) { return entry->_next; }
        static void setNext(PHSEntry<T>* entry, PHSEntry<T>* next) { entry->_next = next; }
        static uint32_t hash(const PHSEntry<T>* entry) { return HashSizing::pointerHash(entry->_value); }
    };
    using Chains = HashChains<PHSEntry<T>, Links>;

    typename Chains::Position locate(T* value) const {
        return _chains.locate(HashSizing::pointerHash(value), [value](const PHSEntry<T>* entry) { return entry->_value == value; });
    }

    void removeAt(const typename Chains::Position& position) {
        if (position.entry != nullptr) {
            _chains.unlink(position);
            _entryPool->freeInstance(position.entry);
        }
    }

    // Removes this very entry (by identity), as the iterator asks.
    void removeEntry(PHSEntry<T>* target) {
        typename Chains::Position position =
            _chains.locate(Links::hash(target), [target](const PHSEntry<T>* entry) { return entry == target; });
        VELKOR_ASSERT(position.entry != nullptr);
        removeAt(position);
    }

    Chains _chains;                        // buckets, capacity, count, threshold, load factor
    InstancePool<PHSEntry<T>>* _entryPool; // owned
    PHSIterator<T>* _iterator;             // the set's one iterator, owned
};

// Walks a set from the highest bucket down, each chain from its head. Valid while the
// set does not grow; removing the member last returned through remove() is safe.
template <typename T>
class PHSIterator {
public:
    explicit PHSIterator(PointerHashSet<T>* set) : _set(set), _cursor(&set->_chains) {}

    void reset() { _cursor.reset(); }
    bool hasNext() { return _cursor.hasNext(); }

    // The next member, or null at the end.
    T* next() {
        PHSEntry<T>* entry = _cursor.next();
        return entry != nullptr ? entry->getValue() : nullptr;
    }

    // The member returned last.
    T* getLastReturned() const { return _cursor.lastReturned()->getValue(); }

    // Removes the member returned last; the walk goes on with the member after it.
    void remove() {
        _set->removeEntry(_cursor.lastReturned());
        _cursor.forgetLastReturned();
    }

private:
    PointerHashSet<T>* _set;
    HashChainCursor<PHSEntry<T>, typename PointerHashSet<T>::Links> _cursor;
};

#endif
