/*
 * Serves reads out of a caller's array through indexes for position, mark and end. Reads and skips
 * move the position forward, stopping at the end, and reset moves it back to the mark. The array
 * is neither copied nor released here, so it must stay alive while the stream is in use.
 */
#include "support/ByteArrayInputStream_bk.h"

#include "support/Bytekiln_bk.h"
#include "base/VelkorAssert.h"

#include <cstddef>
#include <cstring>

namespace bytekiln {

const char* const ByteArrayInputStream::CLASS_NAME = "ByteArrayInputStream";
InstancePool<ByteArrayInputStream>* ByteArrayInputStream::instancePool = nullptr;

ByteArrayInputStream* ByteArrayInputStream::getInstance(char* data, int length) {
    return getInstance(data, 0, length);
}

ByteArrayInputStream* ByteArrayInputStream::getInstance(char* data, int offset, int length) {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ByteArrayInputStream>();
    }
    ByteArrayInputStream* stream = instancePool->getInstance();
    stream->initInstance(data, offset, length);
    return stream;
}

void ByteArrayInputStream::initInstance(char* data, int length) {
    initInstance(data, 0, length);
}

void ByteArrayInputStream::initInstance(char* data, int offset, int length) {
    // A negative length reads as no data, so that available() is never negative.
    if (length < 0) {
        length = 0;
    }
    VELKOR_ASSERT(!isBadBlock(offset, length));
    _data = data;
    _position = offset;
    // A reset() without an earlier mark() therefore returns to the offset, not to index 0 of the
    // array.
    _mark = offset;
    // An index, not a length: offset 10 and length 5 give 15, and available() starts at 5.
    _count = offset + length;
}

const char* ByteArrayInputStream::tiClassName() const {
    return CLASS_NAME;
}

bool ByteArrayInputStream::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || InputStream::instanceOf(name);
}

int ByteArrayInputStream::read() {
    if (_position >= _count) {
        return -1;
    }
    // Sign-extended: 0x7F gives 127 but 0x80 gives -128, so a caller that wants 0 to 255 must mask
    // the result.
    return static_cast<signed char>(_data[_position++]);
}

int ByteArrayInputStream::read(char* b, int off, int len) {
    VELKOR_ASSERT(!(b == NULL));
    if (isBadBlock(off, len)) {
        velkorAssertFailed(__FILE__, __LINE__, "!((off < 0) || (len < 0) || ((off + len) < 0))");
    }
    // Tested before the length, so a read of 0 bytes gives -1 at the end of the data but 0 before
    // it.
    if (_position >= _count) {
        return -1;
    }
    int left = _count - _position;
    // A short read is normal: with 2 bytes left, a request for 5 copies 2 and returns 2.
    if (len > left) {
        len = left;
    }
    if (len <= 0) {
        return 0;
    }
    std::memcpy(b + off, _data + _position, static_cast<size_t>(len));
    _position += len;
    return len;
}

int ByteArrayInputStream::skip(int n) {
    int left = _count - _position;
    if (n > left) {
        n = left;
    }
    // A negative request moves nothing, so skip cannot go backwards.
    if (n < 0) {
        return 0;
    }
    _position += n;
    return n;
}

int ByteArrayInputStream::available() {
    return _count - _position;
}

void ByteArrayInputStream::close() {}

void ByteArrayInputStream::mark(int) {
    // The read limit is ignored, as the whole array stays reachable however far reading goes.
    _mark = _position;
}

void ByteArrayInputStream::reset() {
    _position = _mark;
}

bool ByteArrayInputStream::markSupported() {
    return true;
}

void ByteArrayInputStream::freeInstance() {
    instancePool->freeInstance(this);
}

void ByteArrayInputStream::ensureOpen() {}

}  // namespace bytekiln
