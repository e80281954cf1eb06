#ifndef VELKOR_INSTANCEPOOL_H
#define VELKOR_INSTANCEPOOL_H

#include "base/LowArena.h"
#include "base/LowArenaStock.h"
#include "base/VelkorAssert.h"

#include <new>
#include <type_traits>

// Recycles objects made and dropped at a high rate. Free objects are chained through
// a link of their own, so a warm pool costs no allocation and no memory beyond that
// link. T provides getNextInstance() and setNextInstance(T*). A new object is made
// with `new T` (so T's own operator new, e.g. the low arena's, applies; a type without
// a constructor comes back as bare memory); a recycled one comes back with the field
// values it had when freed. Either way the caller initialises it. For records of the
// low arena the memory of new objects comes from a stock taken several blocks per arena
// lock; the stock's spare blocks are neither objects nor free objects of the pool.
template <typename T>
class InstancePool {
public:
    InstancePool() : _freeList(nullptr), _count(0), _stock(nullptr) {}

    // Deletes every free object held; objects handed out are the caller's.
    ~InstancePool() {
        while (_freeList != nullptr) {
            T* next = _freeList->getNextInstance();
            delete _freeList;
            _freeList = next;
        }
        delete _stock;
    }

    InstancePool(const InstancePool&) = delete;
    InstancePool& operator=(const InstancePool&) = delete;

    // The most recently freed object; when none: null if onlyPooled, else a new T.
    T* getInstance(bool onlyPooled) {
        if (_freeList != nullptr) {
            T* object = _freeList;
            _freeList = object->getNextInstance();
            _count--;
            return object;
        }
        return onlyPooled ? nullptr : make();
    }

    // The object must not be in use any more. Only freeing the same object twice in a
    // row is caught; a deeper double free is the caller's error.
    void freeInstance(T* object) {
        VELKOR_ASSERT(object != nullptr && object != _freeList);
        object->setNextInstance(_freeList);
        _freeList = object;
        _count++;
    }

    // Pre-fills the pool to n free objects.
    void ensureCapacity(int n) {
        while (_count < n) {
            freeInstance(make());
        }
    }

private:
    // A new object, as `new T` makes it.
    T* make() {
        if constexpr (std::is_base_of<LowArenaObject, T>::value) {
            if (_stock == nullptr) {
                _stock = new LowArenaStock(sizeof(T));
            }
            return ::new (_stock->take()) T;
        } else {
            return new T;
        }
    }

    T* _freeList;  // first free object, chained through getNextInstance()
    int _count;    // free objects held
    LowArenaStock* _stock;  // null until the first new record of the arena
};

#endif
