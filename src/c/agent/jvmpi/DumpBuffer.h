#ifndef VELKOR_DUMPBUFFER_H
#define VELKOR_DUMPBUFFER_H

#include <cstddef>
#include <cstdint>

// Growable memory for dump records, written inside VM callbacks where the heap may be
// stopped: it grows by remapping pages (no copy through the C heap) and keeps an unused
// gap in front, so that a short head section made at the end can be placed before the
// long body without moving it. A failed growth latches an error and drops later writes.
class DumpBuffer {
public:
    explicit DumpBuffer(size_t frontGap = 0);
    ~DumpBuffer();

    void putU1(unsigned int value);
    void putU2(unsigned int value);   // big-endian
    void putU4(uint32_t value);       // big-endian
    void putBigEndian(uint64_t value, int width);
    void putID(uint64_t id);          // JVMPI_DUMP_ID_SIZE bytes, host order
    void putBytes(const void* data, size_t length);
    // Reserves length bytes at the end and returns them (null after an error).
    unsigned char* extend(size_t length);

    // The byte orders of putBigEndian and putID, for memory laid out earlier.
    static void storeBigEndian(unsigned char* at, uint64_t value, int width);
    static void storeID(unsigned char* at, uint64_t id);

    // Places data directly before the current content (into the gap, or by moving the
    // content when the gap is too small).
    void prepend(const void* data, size_t length);

    char* begin() const { return _base + _start; }
    char* end() const { return _base + _end; }
    size_t size() const { return _end - _start; }
    bool hasError() const { return _error; }

    DumpBuffer(const DumpBuffer&) = delete;
    DumpBuffer& operator=(const DumpBuffer&) = delete;

private:
    bool reserve(size_t additional);

    char* _base;      // the mapping
    size_t _mapped;   // its length
    size_t _start;    // first byte of the content
    size_t _end;      // one past the last byte
    bool _error;
};

#endif
