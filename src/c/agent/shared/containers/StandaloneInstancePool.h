#ifndef VELKOR_STANDALONEINSTANCEPOOL_H
#define VELKOR_STANDALONEINSTANCEPOOL_H

#include <cstddef>
#include <vector>

// Object pool for types without a link field of their own: free objects are kept in a
// vector. New objects are made with T's constructor.
template <typename T>
class StandaloneInstancePool {
public:
    StandaloneInstancePool() = default;

    // Deletes every free object held.
    ~StandaloneInstancePool() {
        for (T* object : _freeObjects) {
            delete object;
        }
    }

    StandaloneInstancePool(const StandaloneInstancePool&) = delete;
    StandaloneInstancePool& operator=(const StandaloneInstancePool&) = delete;

    // The most recently freed object; when none: null if onlyPooled, else a new T.
    T* getInstance(bool onlyPooled) {
        if (!_freeObjects.empty()) {
            T* object = _freeObjects.back();
            _freeObjects.pop_back();
            return object;
        }
        return onlyPooled ? nullptr : new T();
    }

    void freeInstance(T* object) { _freeObjects.push_back(object); }

    // Pre-fills the pool to n free objects.
    void ensureCapacity(int n) {
        while (n > 0 && _freeObjects.size() < static_cast<size_t>(n)) {
            _freeObjects.push_back(new T());
        }
    }

private:
    std::vector<T*> _freeObjects;  // owned
};

#endif
