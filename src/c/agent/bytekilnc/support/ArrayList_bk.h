#ifndef BYTEKILN_ARRAYLIST_BK_H
#define BYTEKILN_ARRAYLIST_BK_H

#include "support/Bytekiln_bk.h"
#include "support/InstancePool_bk.h"
#include "base/VelkorAssert.h"

#include <climits>
#include <cstring>

namespace bytekiln {

template <class T>
class ArrayList;

// Pooled list of pointers. It owns its element array (from bget), never the
// elements. A list taken from the pool keeps the capacity that earlier uses grew
// it to. get and removeTail do not check their index: callers stay within size().
template <class T>
class ArrayList<T*> final {
public:
    static inline InstancePool<ArrayList>* instancePool = nullptr;
    static const int INITIAL_CAPACITY = 100;

    ArrayList()
        : _items(static_cast<T**>(bget(INITIAL_CAPACITY * static_cast<int>(sizeof(T*))))),
          _capacity(INITIAL_CAPACITY),
          _size(0) {}

    ~ArrayList() { brel(_items); }

    ArrayList(const ArrayList&) = delete;
    ArrayList& operator=(const ArrayList&) = delete;

    static ArrayList* getInstance() {
        ArrayList* list = pool()->getInstance();
        list->initInstance();
        return list;
    }

    static ArrayList* getInstance(int capacity) {
        ArrayList* list = pool()->getInstance();
        list->initInstance(capacity);
        return list;
    }

    void initInstance() { _size = 0; }

    void initInstance(int capacity) {
        _size = 0;
        ensureCapacity(capacity);
    }

    int size() const { return _size; }
    int getCapacity() const { return _capacity; }

    void add(T* element) {
        ensureCapacity(_size + 1);
        _items[_size++] = element;
    }

    T* get(int index) const { return _items[index]; }

    T* removeTail() { return _items[--_size]; }

    // Valid until the next growth.
    T** getArray() const { return _items; }

    // For a caller that has filled the array in place, within the capacity (add
    // reloads size and array on every call, as any store through an element pointer
    // might have changed them).
    void setSize(int size) {
        VELKOR_ASSERT(size >= 0 && size <= _capacity);
        _size = size;
    }

    void clear() { _size = 0; }

    // Grows by half plus one, or straight to the request when that is more.
    void ensureCapacity(int requested) {
        if (_capacity >= requested) {
            return;
        }
        long long grown = static_cast<long long>(_capacity) * 3 / 2 + 1;
        if (grown < requested) {
            grown = requested;
        }
        VELKOR_ASSERT(grown <= INT_MAX / static_cast<long long>(sizeof(T*)));
        int capacity = static_cast<int>(grown);
        T** items = static_cast<T**>(bget(capacity * static_cast<int>(sizeof(T*))));
        if (_size > 0) {
            std::memcpy(items, _items, static_cast<size_t>(_size) * sizeof(T*));
        }
        brel(_items);
        _items = items;
        _capacity = capacity;
    }

    // Back to the pool with its element array; the elements are not touched.
    virtual void freeInstance() { pool()->freeInstance(this); }

    // End of a list that its owner constructed in memory from bget (never of one
    // taken with getInstance).
    void doDelete() {
        this->~ArrayList();
        brel(this);
    }

private:
    static InstancePool<ArrayList>* pool() {
        if (instancePool == nullptr) {
            instancePool = new InstancePool<ArrayList>();
        }
        return instancePool;
    }

    T** _items;  // capacity slots from bget
    int _capacity;
    int _size;  // elements at 0 .. size-1
};

}  // namespace bytekiln

#endif
