#ifndef VELKOR_RECORDSUPPORT_H
#define VELKOR_RECORDSUPPORT_H

#include "base/MessageUtil.h"

#include <cstddef>
#include <cstdint>

class DataReader;

// Helpers shared by the profiling records: reading counts and names from a file or the
// peer without trusting them, copying and formatting names into bounded buffers, and
// 64-bit sums that wrap instead of overflowing (values from a file can be anything).
class RecordSupport {
public:
    // A U4 count of at most max; above it fails the stream and gives 0, so nothing is
    // allocated for it and the loops that follow read nothing. A negative count reads as 0.
    static int readCount(DataReader* reader, int max);

    // A string owned by the caller (delete[]); the empty string when the stream failed.
    static char* readName(DataReader* reader);

    // An owned copy (delete[]); null for null.
    static char* copyName(const char* name);

    // A number in text from the user (a file, an option), read as atoi reads it (leading
    // white space, a sign, the digits up to the first other character, 0 for no digits), but
    // beyond int's range it gives the nearest end of the range, where atoi's is undefined.
    static int decimalValue(const char* text);

    // printf into a buffer of `size` bytes; a text that does not fit is cut at the last
    // whole UTF-8 character, so the peer never sees half a character. Returns the length.
    static int formatName(char* buffer, size_t size, const char* format, ...)
        VELKOR_PRINTF_FORMAT(3, 4);

    // A count summed in 64 bits as the U4 of the wire: a count beyond it stops at the
    // largest value instead of wrapping round to a small one.
    static unsigned int countToU4(uint64_t count) {
        return count > UINT32_MAX ? UINT32_MAX : static_cast<unsigned int>(count);
    }

    static int64_t addWrapping(int64_t a, int64_t b) {
        return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    }
    static int64_t subtractWrapping(int64_t a, int64_t b) {
        return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
    }
};

#endif
