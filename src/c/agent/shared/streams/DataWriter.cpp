/*
 * Turns typed values into bytes in one buffer and hands them in blocks to the subclass's mdSend.
 * The typed writes end in writeBuffered, which flushes when a value does not fit; flush() and
 * oversized blocks leave through sendPacket, which adds the framing. Blocks are cut where the
 * buffer fills, so a record may span packets.
 */
#include "streams/DataWriter.h"

#include "base/VelkorAssert.h"

#include <cstdint>
#include <cstring>

DataWriter::DataWriter()
    : _buffer(new char[BUFFER_SIZE]), _bufferUsed(0), _writePacketSize(false), _error(false) {}

DataWriter::~DataWriter() {
    delete[] _buffer;
}

void DataWriter::writeByte(unsigned char v) {
    writeBuffered(&v, 1);
}

void DataWriter::writeU2(short v) {
    // A length of 40000 arrives as -25536; the unsigned cast restores its bits, sent as 9C 40.
    uint16_t value = static_cast<uint16_t>(v);
    unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    writeBuffered(bytes, 2);
}

void DataWriter::writeU4(int v) {
    uint32_t value = static_cast<uint32_t>(v);
    unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                              static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    writeBuffered(bytes, 4);
}

void DataWriter::writeJLong(long long v) {
    uint64_t value = static_cast<uint64_t>(v);
    writeU4(static_cast<int>(static_cast<uint32_t>(value >> 32)));
    writeU4(static_cast<int>(static_cast<uint32_t>(value)));
}

void DataWriter::writeID(const void* p) {
    uintptr_t address = reinterpret_cast<uintptr_t>(p);
    // Identifiers are 4 bytes on the wire and in snapshots; a record outside the low
    // arena would be sent as a different record's identifier.
    VELKOR_ASSERT((static_cast<uint64_t>(address) >> 32) == 0);
    uint32_t id = static_cast<uint32_t>(address);
    writeBuffered(&id, 4);
}

void DataWriter::writeString(const char* s) {
    if (s == nullptr) {
        writeU2(0);
        return;
    }
    writeString(s, static_cast<int>(std::strlen(s) & 0xFFFF));
}

void DataWriter::writeString(const char* s, int n) {
    if (s == nullptr || n <= 0) {
        writeU2(0);
        return;
    }
    // Prefix and body share the cut length: 65541 becomes 5, and 65536 becomes 0, which sends the
    // prefix alone.
    int length = n & 0xFFFF;
    writeU2(static_cast<short>(length));
    writeBuffered(s, length);
}

void DataWriter::writeBuffered(const void* data, int count) {
    if (count <= 0) {
        return;
    }
    // With 16380 bytes waiting, a write of 10 flushes first, while one of 4 fills the buffer
    // exactly and stays until the next write or flush.
    if (count > BUFFER_SIZE - _bufferUsed) {
        flush();
        if (count > BUFFER_SIZE) {
            sendPacket(data, count);
            return;
        }
    }
    std::memcpy(_buffer + _bufferUsed, data, static_cast<size_t>(count));
    _bufferUsed += count;
}

void DataWriter::flush() {
    if (_bufferUsed > 0) {
        sendPacket(_buffer, _bufferUsed);
        _bufferUsed = 0;
    }
}

void DataWriter::setWritePacketSize(bool on) {
    // Waiting bytes must leave under the old mode, before the 0 byte that takes the place of a
    // next packet's 1.
    flush();
    if (_writePacketSize && !on) {
        unsigned char end = 0;
        mdSend(&end, 1);
    }
    _writePacketSize = on;
}

// Bypasses the buffer, so a direct caller must flush() first to keep the order. In packet mode 300
// bytes follow the header 01 00 00 01 2C.
void DataWriter::sendPacket(const void* data, int count) {
    if (_writePacketSize) {
        unsigned char start = 1;
        mdSend(&start, 1);
        uint32_t length = static_cast<uint32_t>(count);
        unsigned char bytes[4] = {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                                  static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
        mdSend(bytes, 4);
    }
    mdSend(data, count);
}
