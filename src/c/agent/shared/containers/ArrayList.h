#ifndef VELKOR_ARRAYLIST_H
#define VELKOR_ARRAYLIST_H

#include "base/VelkorAssert.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

// Growable array of values or pointers. The list owns its array, never what pointer
// elements point to. Growth is by half the capacity plus one, so appending is
// amortised constant time; get() does no bounds check (the caller's duty).
template <typename T>
class ArrayList {
public:
    static const int INITIAL_CAPACITY = 100;

    ArrayList() : _items(allocate(INITIAL_CAPACITY)), _capacity(INITIAL_CAPACITY), _size(0) {}
    ~ArrayList() {
        if constexpr (BYTEWISE) {
            std::free(_items);
        } else {
            delete[] _items;
        }
    }

    ArrayList(const ArrayList&) = delete;
    ArrayList& operator=(const ArrayList&) = delete;

    int size() const { return _size; }
    int getCapacity() const { return _capacity; }

    // Grows to max(capacity * 3 / 2 + 1, n) when the capacity is below n.
    void ensureCapacity(int n) {
        if (_capacity < n) {
            grow(n);
        }
    }

    void add(T value) {
        VELKOR_ASSERT(_size < INT_MAX);
        ensureCapacity(_size + 1);
        _items[_size++] = std::move(value);
    }

    T get(int index) const { return _items[index]; }

    // The array itself, valid until the next growth.
    T* getArray() { return _items; }

    // Keeps the array and its capacity.
    void clear() { _size = 0; }
    // Drops the elements from index n on; keeps the array and its capacity.
    void truncate(int n) {
        VELKOR_ASSERT(n >= 0 && n <= _size);
        _size = n;
    }

    // The capacity that growth for a request of n picks: capacity * 3 / 2 + 1, or n when
    // that is larger. Computed in 64 bits so that a capacity near INT_MAX saturates at
    // INT_MAX instead of wrapping negative.
    static int grownCapacity(int capacity, int n) {
        int64_t grown = static_cast<int64_t>(capacity) * 3 / 2 + 1;
        if (grown > INT_MAX) {
            grown = INT_MAX;
        }
        return grown > n ? static_cast<int>(grown) : n;
    }

private:
    // Elements that are their bytes (pointers, numbers) grow in place through realloc: a
    // list of a hundred thousand records then keeps its pages, where a copy would fault
    // in fresh ones and write every element again at each step.
    static constexpr bool BYTEWISE = std::is_trivial<T>::value;

    static T* allocate(int capacity) {
        if constexpr (BYTEWISE) {
            void* items = std::malloc(sizeof(T) * static_cast<size_t>(capacity));
            if (items == nullptr) {
                throw std::bad_alloc();
            }
            return static_cast<T*>(items);
        } else {
            return new T[capacity];
        }
    }

    void grow(int n) {
        int newCapacity = grownCapacity(_capacity, n);
        if constexpr (BYTEWISE) {
            void* items = std::realloc(_items, sizeof(T) * static_cast<size_t>(newCapacity));
            if (items == nullptr) {
                throw std::bad_alloc();  // as new would; the list is unchanged
            }
            _items = static_cast<T*>(items);
        } else {
            T* items = new T[newCapacity];
            for (int i = 0; i < _size; i++) {
                items[i] = std::move(_items[i]);
            }
            delete[] _items;
            _items = items;
        }
        _capacity = newCapacity;
    }

    T* _items;      // _capacity elements, the first _size in use
    int _capacity;
    int _size;
};

#endif
