/*
 * Reads big-endian numbers, blocks and texts from a wrapped stream and keeps a running byte count.
 * Typed reads take their bytes straight from _array when initInstance found a plain byte-array
 * stream that still holds enough of them, and otherwise go through the wrapped stream's virtual
 * reads. Both ways advance the same _bytesRead, and a shortfall sets _endOfInput, which stays set
 * until the next initInstance. That call must therefore come before the first read; getInstance
 * makes it for pooled objects.
 */
#include "support/DataInputStream_bk.h"

#include "support/ByteArrayInputStream_bk.h"
#include "support/Bytekiln_bk.h"
#include "base/VelkorAssert.h"

#include <cstdint>

namespace bytekiln {

// initInstance compares this pointer, not the characters, so tiClassName has to return this very
// constant for the direct reads to be used.
const char* const DataInputStream::CLASS_NAME = "DataInputStream";
InstancePool<DataInputStream>* DataInputStream::instancePool = nullptr;

DataInputStream* DataInputStream::getInstance(InputStream* in) {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<DataInputStream>();
    }
    DataInputStream* stream = instancePool->getInstance();
    stream->initInstance(in);
    return stream;
}

void DataInputStream::initInstance(InputStream* in) {
    FilterInputStream::initInstance(in);
    _bytesRead = 0;
    _endOfInput = false;
    // Only the classes themselves: a subclass of either may read differently, and the
    // inline reads of DataInput would pass its overrides by.
    _array = in != nullptr && in->tiClassName() == ByteArrayInputStream::CLASS_NAME && tiClassName() == CLASS_NAME
                 ? static_cast<ByteArrayInputStream*>(in)
                 : nullptr;
}

const char* DataInputStream::tiClassName() const {
    return CLASS_NAME;
}

bool DataInputStream::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || FilterInputStream::instanceOf(name) ||
           DataInput::instanceOf(name);
}

int DataInputStream::read(char* b, int len) {
    return read(b, 0, len);
}

// A short or empty result is passed back without latching the end of input; only a positive one is
// counted.
int DataInputStream::read(char* b, int off, int len) {
    int done = _in->read(b, off, len);
    if (done > 0) {
        _bytesRead += done;
    }
    return done;
}

void DataInputStream::freeInstance() {
    instancePool->freeInstance(this);
}

void DataInputStream::readFully(char* b, int len) {
    readFully(b, 0, len);
}

void DataInputStream::readFully(char* b, int off, int len) {
    if (len < 0) {
        _endOfInput = true;
        return;
    }
    int done = 0;
    // The wrapped stream may deliver less than asked, so the rest is asked for again. With 10
    // bytes wanted and 6 left, 6 are stored and counted and the end is latched.
    while (done < len) {
        int chunk = _in->read(b, off + done, len - done);
        if (chunk <= 0) {
            _endOfInput = true;
            break;
        }
        done += chunk;
    }
    _bytesRead += done;
}

int DataInputStream::skipBytes(int n) {
    if (n < 0) {
        _endOfInput = true;
        return 0;
    }
    int done = 0;
    while (done < n) {
        int chunk = _in->skip(n - done);
        if (chunk <= 0) {
            _endOfInput = true;
            break;
        }
        done += chunk;
    }
    _bytesRead += done;
    return done;
}

unsigned int DataInputStream::readBigEndianFromStream(int n) {
    unsigned int value = 0;
    for (int i = 0; i < n; ++i) {
        unsigned int byte = 0xFF;
        // Tested before each byte: a byte 0xFF reads as -1 just like the end.
        if (_in->available() > 0) {
            byte = static_cast<unsigned int>(_in->read()) & 0xFF;
        } else {
            _endOfInput = true;
        }
        value = (value << 8) | byte;
    }
    // Missing bytes count too: with only 0x12 left, a two-byte read gives 0x12FF, latches the end
    // and adds 2.
    _bytesRead += n;
    return value;
}

bool DataInputStream::readBoolean() {
    return readBigEndian(1) != 0;
}

int DataInputStream::readByte() {
    return static_cast<signed char>(readBigEndian(1));
}

int DataInputStream::readUnsignedByte() {
    return static_cast<int>(readBigEndian(1));
}

short DataInputStream::readShort() {
    return static_cast<int16_t>(readBigEndian(2));
}

int DataInputStream::readUnsignedShort() {
    return static_cast<int>(readBigEndian(2));
}

int DataInputStream::readInt() {
    return static_cast<int32_t>(readBigEndian(4));
}

long long DataInputStream::readLong() {
    // Each half passes through uint32_t because a negative int would widen with one bits, and a
    // negative low half would then overwrite the high one.
    uint64_t high = static_cast<uint32_t>(readInt());
    uint64_t low = static_cast<uint32_t>(readInt());
    return static_cast<long long>((high << 32) | low);
}

char* DataInputStream::readUTF() {
    return readUTF(static_cast<DataInput*>(this));
}

char* DataInputStream::readUTF(DataInput* in) {
    int length = in->readUnsignedShort();
    // A missing prefix reads as 0xFFFF, and a latch left by an earlier read also leads to the
    // empty copy, even where the text itself would fit.
    if (in->isEndOfInput() || length > in->available()) {
        in->skipBytes(length);
        char* empty = static_cast<char*>(bget(1));
        empty[0] = '\0';
        return empty;
    }
    char* text = static_cast<char*>(bget(length + 1));
    in->readFully(text, 0, length);
    text[length] = '\0';
    return text;
}

int DataInputStream::getBytesRead() {
    return _bytesRead;
}

void DataInputStream::readUTF(char** chars, int* length) {
    int declared = readUnsignedShort();
    VELKOR_ASSERT(_array != nullptr || _in->instanceOf(ByteArrayInputStream::CLASS_NAME));
    ByteArrayInputStream* source = static_cast<ByteArrayInputStream*>(_in);
    int left = source->available();
    int viewed = declared;
    // With 10 bytes declared and 4 left, the view is 4 bytes long. readUnsignedShort has already
    // counted the prefix, so only the skipped bytes are added below, after chars has taken the
    // position that skip moves.
    if (viewed > left) {
        _endOfInput = true;
        viewed = left > 0 ? left : 0;
    }
    *length = viewed;
    *chars = source->getPos();
    _bytesRead += skip(viewed);
}

int DataInputStream::available() {
    int left = _in->available();
    return left > 0 ? left : 0;
}

bool DataInputStream::isEndOfInput() {
    return _endOfInput;
}

}  // namespace bytekiln
