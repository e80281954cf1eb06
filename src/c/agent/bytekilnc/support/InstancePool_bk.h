#ifndef BYTEKILN_INSTANCEPOOL_BK_H
#define BYTEKILN_INSTANCEPOOL_BK_H

namespace bytekiln {

// Free list of reusable objects, chained through each object's own link word
// (getNextInstance/setNextInstance). Taking an object does not initialise it; the
// pooled class's initInstance does that. A pool never shrinks while it lives.
//
// Objects are made with a plain default-initialising new: a class with a
// constructor runs it once, a plain record (hash entry, linked item) is raw
// storage. Deletion goes through the type's destructor (virtual for Object).
template <class T>
class InstancePool {
public:
    InstancePool() : _head(nullptr) {}

    ~InstancePool() {
        while (_head != nullptr) {
            T* next = static_cast<T*>(_head->getNextInstance());
            delete _head;
            _head = next;
        }
    }

    InstancePool(const InstancePool&) = delete;
    InstancePool& operator=(const InstancePool&) = delete;

    // The most recently freed object, or a new one when the pool is empty.
    T* getInstance() {
        if (_head == nullptr) {
            return new T;
        }
        T* instance = _head;
        _head = static_cast<T*>(instance->getNextInstance());
        // Loops take objects one after another, and the list runs through memory in the
        // order of earlier frees: start fetching the next one now (null is harmless).
        __builtin_prefetch(_head, 1);
        return instance;
    }

    // Neither destroys nor checks the object; giving one back twice is a caller error.
    void freeInstance(T* instance) {
        instance->setNextInstance(_head);
        _head = instance;
    }

    // Exchanges the free lists of two pools. A loop that takes many objects in a row can
    // take them from a pool of its own on the stack, whose head then stays in a register,
    // and give the rest back afterwards: they come out in the order this pool hands them.
    void swapObjects(InstancePool& other) {
        T* head = _head;
        _head = other._head;
        other._head = head;
    }

private:
    T* _head;  // null when the pool is empty; no count is kept
};

}  // namespace bytekiln

#endif
