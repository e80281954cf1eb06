#include "support/Bytekiln_bk.h"

#include "base/VelkorAssert.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace bytekiln {

void* bget(int size) {
    VELKOR_ASSERT(size >= 0);
    void* block = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
    VELKOR_ASSERT(block != nullptr);
    return block;
}

void brel(void* block) {
    std::free(block);
}

char* bgrow(char* block, int length, int* capacity, int n) {
    long long needed = static_cast<long long>(length) + n;
    if (needed <= *capacity) {
        return block;
    }
    long long grown = 2LL * *capacity;
    if (grown < needed) {
        grown = needed;
    }
    if (grown > INT_MAX) {
        grown = INT_MAX;
    }
    VELKOR_ASSERT(needed <= grown);
    char* bytes = static_cast<char*>(bget(static_cast<int>(grown)));
    if (length > 0) {
        std::memcpy(bytes, block, static_cast<size_t>(length));
    }
    brel(block);
    *capacity = static_cast<int>(grown);
    return bytes;
}

bool eq_nt_str(const char* text, const char* counted, int length) {
    if (length < 0) {
        return false;
    }
    size_t n = static_cast<size_t>(length);
    // strnlen never looks past length + 1 bytes of text, and counted is read only
    // for the length it declares.
    if (::strnlen(text, n + 1) != n) {
        return false;
    }
    return n == 0 || std::memcmp(text, counted, n) == 0;
}

}  // namespace bytekiln

extern "C" __attribute__((visibility("default"))) void initBytekiln() {}
