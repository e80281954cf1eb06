#ifndef VELKOR_APPENDONLYLIST_H
#define VELKOR_APPENDONLYLIST_H

#include "base/VelkorAssert.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <type_traits>

// A list that only grows, read on any thread without a lock while one thread at a time
// appends (the caller serialises the appends). Elements never move: they live in blocks
// that double in size and are never given back before the list, so a reader may walk up
// to a size() it has read while the list grows. An element is visible to every thread
// that reads a size() counting it. Elements are plain values (pointers, numbers).
template <typename T>
class AppendOnlyList {
    static_assert(std::is_trivially_copyable<T>::value, "elements are copied without a lock");

public:
    AppendOnlyList() : _size(0) {
        for (std::atomic<T*>& block : _blocks) {
            block.store(nullptr, std::memory_order_relaxed);
        }
    }
    ~AppendOnlyList() {
        for (std::atomic<T*>& block : _blocks) {
            delete[] block.load(std::memory_order_relaxed);
        }
    }

    AppendOnlyList(const AppendOnlyList&) = delete;
    AppendOnlyList& operator=(const AppendOnlyList&) = delete;

    int size() const { return _size.load(std::memory_order_acquire); }

    // index below a size() read by this thread.
    T get(int index) const {
        int block = blockOf(index);
        return _blocks[block].load(std::memory_order_acquire)[index - firstIndexOf(block)];
    }

    void add(T value) {
        int index = _size.load(std::memory_order_relaxed);
        VELKOR_ASSERT(index < INT_MAX);
        int block = blockOf(index);
        T* elements = _blocks[block].load(std::memory_order_relaxed);
        if (elements == nullptr) {
            elements = new T[static_cast<size_t>(FIRST_BLOCK_SIZE) << block];
            _blocks[block].store(elements, std::memory_order_release);
        }
        elements[index - firstIndexOf(block)] = value;
        _size.store(index + 1, std::memory_order_release);
    }

private:
    static constexpr int FIRST_BLOCK_SIZE = 16;
    // Block k holds FIRST_BLOCK_SIZE << k elements; 28 blocks hold more than INT_MAX.
    static constexpr int BLOCKS = 28;

    // Block k begins at FIRST_BLOCK_SIZE * (2^k - 1).
    static int blockOf(int index) {
        unsigned int scaled = static_cast<unsigned int>(index) / FIRST_BLOCK_SIZE + 1;
        return 31 - __builtin_clz(scaled);
    }
    static int firstIndexOf(int block) { return FIRST_BLOCK_SIZE * ((1 << block) - 1); }

    std::atomic<T*> _blocks[BLOCKS];
    std::atomic<int> _size;
};

#endif
