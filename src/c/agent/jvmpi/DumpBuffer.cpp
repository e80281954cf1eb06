/*
 * Keeps one run of bytes, from _start to _end, inside a private page mapping. The put methods go
 * through extend, which has reserve enlarge the mapping before _end moves; prepend works at the
 * other side by lowering _start. The bounds are offsets and not pointers, because growth may move
 * the mapping. Once _error is set, later writes change nothing, so a caller can write a long run
 * and test hasError once at the end.
 */
#include "DumpBuffer.h"

#include "VelkorJvmpi.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace {

// Pages of their own, so that a dump of gigabytes gives its memory back to the system at
// once. POSIX grows the mapping in place where it can; Windows moves it.
#ifdef _WIN32
void* mapPages(size_t length) {
    return VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void unmapPages(void* base, size_t) {
    // MEM_RELEASE demands a size of 0 and frees the whole reservation, which is why the length is
    // ignored here.
    VirtualFree(base, 0, MEM_RELEASE);
}

void* remapPages(void* base, size_t oldLength, size_t newLength) {
    void* moved = mapPages(newLength);
    // The old pages are freed only after the copy; when the allocation fails they stay valid and
    // still belong to the buffer.
    if (moved != nullptr) {
        std::memcpy(moved, base, oldLength);
        unmapPages(base, oldLength);
    }
    return moved;
}
#else
void* mapPages(size_t length) {
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapping == MAP_FAILED ? nullptr : mapping;
}

void unmapPages(void* base, size_t length) {
    munmap(base, length);
}

void* remapPages(void* base, size_t oldLength, size_t newLength) {
    void* mapping = mremap(base, oldLength, newLength, MREMAP_MAYMOVE);
    return mapping == MAP_FAILED ? nullptr : mapping;
}
#endif

constexpr size_t PAGE = 4096;
constexpr size_t MINIMUM_MAPPING = 64 * 1024;

size_t roundToPages(size_t length) {
    // Rounds up: 1 becomes 4096, 4096 stays 4096 and 0 stays 0.
    return (length + PAGE - 1) / PAGE * PAGE;
}

}  // namespace

DumpBuffer::DumpBuffer(size_t frontGap)
    : _base(nullptr), _mapped(0), _start(roundToPages(frontGap)), _end(_start), _error(false) {
    // A frontGap of 100 gives _start 4096 and a mapping of 4096 + 65536 = 69632 bytes.
    size_t length = roundToPages(_start + MINIMUM_MAPPING);
    void* mapping = mapPages(length);
    if (mapping == nullptr) {
        _error = true;
        // With both offsets at 0, size() is 0 although there is no mapping.
        _start = _end = 0;
        return;
    }
    _base = static_cast<char*>(mapping);
    _mapped = length;
}

DumpBuffer::~DumpBuffer() {
    if (_base != nullptr) {
        unmapPages(_base, _mapped);
    }
}

bool DumpBuffer::reserve(size_t additional) {
    if (_error) {
        return false;
    }
    // _end never exceeds _mapped, so this subtraction cannot wrap, whereas _end + additional
    // could; that sum is checked separately below.
    if (additional <= _mapped - _end) {
        return true;
    }
    size_t needed = _end + additional;
    if (needed < _end) {
        _error = true;
        return false;
    }
    size_t length = _mapped;
    while (length < needed) {
        if (length > SIZE_MAX / 2) {
            _error = true;
            return false;
        }
        // Doubling keeps the number of remappings small: a mapping of 69632 bytes that needs
        // 150000 goes to 139264 and then 278528.
        length *= 2;
    }
    void* mapping = remapPages(_base, _mapped, length);
    if (mapping == nullptr) {
        _error = true;
        return false;
    }
    _base = static_cast<char*>(mapping);
    _mapped = length;
    return true;
}

unsigned char* DumpBuffer::extend(size_t length) {
    if (!reserve(length)) {
        return nullptr;
    }
    // The pointer holds only until the next call that may grow the buffer, since the mapping can
    // move.
    unsigned char* at = reinterpret_cast<unsigned char*>(_base + _end);
    _end += length;
    return at;
}

void DumpBuffer::storeBigEndian(unsigned char* at, uint64_t value, int width) {
    for (int i = width - 1; i >= 0; i--) {
        // Filled from the last byte back: 0x1234 with width 2 gives 0x12, 0x34. Bits above the
        // width are dropped.
        at[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
}

void DumpBuffer::storeID(unsigned char* at, uint64_t id) {
    // Narrowing to pointer width first matters on a 32-bit big-endian host, where copying from the
    // 64-bit value would start with its upper half.
    uintptr_t value = static_cast<uintptr_t>(id);
    memcpy(at, &value, JVMPI_DUMP_ID_SIZE);
}

void DumpBuffer::putBigEndian(uint64_t value, int width) {
    unsigned char* at = extend(static_cast<size_t>(width));
    if (at != nullptr) {
        storeBigEndian(at, value, width);
    }
}

void DumpBuffer::putU1(unsigned int value) {
    putBigEndian(value, 1);
}

void DumpBuffer::putU2(unsigned int value) {
    putBigEndian(value, 2);
}

void DumpBuffer::putU4(uint32_t value) {
    putBigEndian(value, 4);
}

void DumpBuffer::putID(uint64_t id) {
    unsigned char* at = extend(JVMPI_DUMP_ID_SIZE);
    if (at != nullptr) {
        storeID(at, id);
    }
}

void DumpBuffer::putBytes(const void* data, size_t length) {
    unsigned char* at = extend(length);
    if (at != nullptr && length > 0) {
        memcpy(at, data, length);
    }
}

void DumpBuffer::prepend(const void* data, size_t length) {
    if (_error || length == 0) {
        return;
    }
    if (length > _start) {
        // With a gap of 4096 and 5000 bytes to place, 904 are lacking, so the content moves up one
        // page; _start goes to 8192 and then down to 3192.
        size_t shift = roundToPages(length - _start);
        if (!reserve(shift)) {
            return;
        }
        memmove(_base + _start + shift, _base + _start, _end - _start);
        _start += shift;
        _end += shift;
    }
    _start -= length;
    memcpy(_base + _start, data, length);
}
