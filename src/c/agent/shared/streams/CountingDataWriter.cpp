#include "streams/CountingDataWriter.h"

#include <cstdint>

CountingDataWriter::CountingDataWriter() : _byteCount(0) {}

int CountingDataWriter::mdSend(const void* data, int count) {
    // Wraps instead of overflowing for more than 2 GB.
    _byteCount = static_cast<int>(static_cast<uint32_t>(_byteCount) + static_cast<uint32_t>(count));
    return count;
}
