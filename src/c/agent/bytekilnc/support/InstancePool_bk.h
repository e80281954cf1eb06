#ifndef BYTEKILN_INSTANCEPOOL_BK_H
#define BYTEKILN_INSTANCEPOOL_BK_H

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace bytekiln {

// Stack of reusable objects: the most recently freed one comes out first. Taking an
// object does not initialise it; the pooled class's initInstance does that. A pool never
// shrinks while it lives.
//
// The free objects are kept in an array rather than chained through the objects: a loop
// that takes many in a row then finds each next one without waiting for the previous
// one's memory, and can fetch the objects ahead of use. Below the objects lie RESERVED
// null slots, so that the slot under the top and the one a fetch looks ahead to always
// lie inside the array; an empty pool shares a static array of those alone.
//
// Objects are made with a plain default-initialising new: a class with a
// constructor runs it once, a plain record (a hash entry) is raw
// storage. Deletion goes through the type's destructor (virtual for Object).
template <class T>
class InstancePool {
public:
    InstancePool() : _base(NONE), _top(NONE + RESERVED), _end(NONE + RESERVED) {}

    ~InstancePool() {
        for (T** at = _base + RESERVED; at != _top; ++at) {
            delete *at;
        }
        if (_base != NONE) {
            std::free(_base);
        }
    }

    InstancePool(const InstancePool&) = delete;
    InstancePool& operator=(const InstancePool&) = delete;

    // The most recently freed object, or a new one when the pool is empty.
    T* getInstance() {
        if (_top[-1] == nullptr) {
            return new T;
        }
        return takeHeld(_top);
    }

    // Neither destroys nor checks the object; giving one back twice is a caller error.
    // Should the array not grow, the object is deleted instead of kept.
    void freeInstance(T* instance) {
        if (__builtin_expect(_top == _end, 0) && !grow()) {
            delete instance;
            return;
        }
        *_top++ = instance;
    }

    // Exchanges the free objects of two pools.
    void swapObjects(InstancePool& other) {
        T** base = _base;
        T** top = _top;
        T** end = _end;
        _base = other._base;
        _top = other._top;
        _end = other._end;
        other._base = base;
        other._top = top;
        other._end = end;
    }

    // For a loop that takes many objects in a row: the place above the most recently
    // freed object, which the loop keeps in a local of its own, where it stays in a
    // register, and takes from with takeHeld; meanwhile nothing else may use the pool,
    // until release gives the place back. The objects come out as from getInstance.
    T** hold() { return _top; }
    void release(T** top) { _top = top; }
    // The same for a loop that gives many objects back in a row: having reserved room for
    // them, it puts them at its held place with putHeld.
    static void putHeld(T**& top, T* instance) { *top++ = instance; }
    // Room for n more objects without growing (the array grows as freeInstance would grow
    // it, or to the room asked for if that is more); false, with the array as it was, when
    // no memory could be had.
    bool reserve(size_t n) { return static_cast<size_t>(_end - _top) >= n || grow(n); }
    // Whether any object lies under the held place.
    static bool hasHeld(T** top) { return top[-1] != nullptr; }
    // The object under the held place, which must be there (hasHeld).
    static T* takeHeld(T**& top) {
        T* instance = *--top;
        // Objects go out one after another: start fetching one a few ahead now (a
        // reserved null slot is harmless).
        __builtin_prefetch(top[-PREFETCH_DISTANCE], 1);
        return instance;
    }

private:
    static const int PREFETCH_DISTANCE = 4;
    static const int RESERVED = PREFETCH_DISTANCE;
    static const size_t FIRST_CAPACITY = 64;

    // Twice the room (the reserved slots come along), or room for more objects if asked;
    // false, with the array as it was, when no memory could be had.
    __attribute__((noinline)) bool grow(size_t more = 1) {
        size_t used = static_cast<size_t>(_top - _base);
        size_t capacity = used < FIRST_CAPACITY ? FIRST_CAPACITY : 2 * used;
        capacity = capacity - used < more ? used + more : capacity;
        T** array = static_cast<T**>(std::malloc(capacity * sizeof(T*)));
        if (array == nullptr) {
            return false;
        }
        std::memcpy(array, _base, used * sizeof(T*));
        if (_base != NONE) {
            std::free(_base);
        }
        _base = array;
        _top = array + used;
        _end = array + capacity;
        return true;
    }

    static T* NONE[RESERVED];  // the array of every empty pool that never had room

    T** _base;  // the array, RESERVED nulls first
    T** _top;   // above the most recently freed object
    T** _end;   // the end of the array's room
};

template <class T>
T* InstancePool<T>::NONE[InstancePool<T>::RESERVED] = {};

// A pool held over a loop that takes or gives back many objects in a row (see
// InstancePool::hold), its place in a member of a local that stays in a register: each
// step is then one load or store, where through the pool it loads and stores the pool's
// top, which the next step waits for. The pool may be null (not made yet: nothing then
// comes out of it or goes back to it). Nothing else may use a held pool.
template <class T>
class HeldPool {
public:
    explicit HeldPool(InstancePool<T>* pool) : _pool(pool), _top(nullptr) { hold(); }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;

    void hold() {
        if (_pool != nullptr) {
            _top = _pool->hold();
        }
    }
    void release() {
        if (_pool != nullptr) {
            _pool->release(_top);
        }
    }
    // Room for n puts (see InstancePool::reserve).
    bool reserve(size_t n) {
        if (_pool == nullptr) {
            return true;
        }
        release();
        bool reserved = _pool->reserve(n);
        hold();
        return reserved;
    }
    void put(T* instance) { InstancePool<T>::putHeld(_top, instance); }
    // What the pool's getInstance gives: the most recently freed object, else a new one.
    T* take() { return _pool != nullptr && InstancePool<T>::hasHeld(_top) ? InstancePool<T>::takeHeld(_top) : new T; }

private:
    InstancePool<T>* const _pool;
    T** _top;
};

}  // namespace bytekiln

#endif
