#ifndef VELKOR_INSTANCEPOOL_H
#define VELKOR_INSTANCEPOOL_H

#include "base/VelkorAssert.h"

// Recycles objects made and dropped at a high rate. Free objects are chained through
// a link of their own, so a warm pool costs no allocation and no memory beyond that
// link. T provides getNextInstance() and setNextInstance(T*). A new object is made
// with `new T` (so T's own operator new, e.g. the low arena's, applies; a type without
// a constructor comes back as bare memory); a recycled one comes back with the field
// values it had when freed. Either way the caller initialises it.
template <typename T>
class InstancePool {
public:
    InstancePool() : _freeList(nullptr), _count(0) {}

    // Deletes every free object held; objects handed out are the caller's.
    ~InstancePool() {
        while (_freeList != nullptr) {
            T* next = _freeList->getNextInstance();
            delete _freeList;
            _freeList = next;
        }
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
        return onlyPooled ? nullptr : new T;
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
            freeInstance(new T);
        }
    }

private:
    T* _freeList;  // first free object, chained through getNextInstance()
    int _count;    // free objects held
};

#endif
