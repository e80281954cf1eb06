/*
 * Gathers written bytes in one growing buffer and passes them on as a block write, a copy or the
 * buffer itself. The writes here make room first, then store and advance the count; growing may
 * move the buffer, so an address taken from it earlier is then stale. Having no buffer, with
 * capacity and count 0, is a valid state that the next non-empty write ends.
 */
#include "support/ByteArrayOutputStream_bk.h"

#include "support/Bytekiln_bk.h"
#include "base/VelkorAssert.h"

#include <cstddef>
#include <cstring>

namespace bytekiln {

const char* const ByteArrayOutputStream::CLASS_NAME = "ByteArrayOutputStream";
InstancePool<ByteArrayOutputStream>* ByteArrayOutputStream::instancePool = nullptr;

ByteArrayOutputStream::~ByteArrayOutputStream() {
    brel(_buffer);
}

ByteArrayOutputStream* ByteArrayOutputStream::getInstance() {
    return getInstance(DEFAULT_CAPACITY);
}

ByteArrayOutputStream* ByteArrayOutputStream::getInstance(int size) {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ByteArrayOutputStream>();
    }
    ByteArrayOutputStream* stream = instancePool->getInstance();
    stream->initInstance(size);
    return stream;
}

void ByteArrayOutputStream::initInstance(int size) {
    VELKOR_ASSERT(size >= 0);
    // Reinitialising a stream that still has a buffer would otherwise leak it; brel accepts null.
    brel(_buffer);
    _buffer = static_cast<char*>(bget(size));
    _capacity = size;
    _count = 0;
}

const char* ByteArrayOutputStream::tiClassName() const {
    return CLASS_NAME;
}

bool ByteArrayOutputStream::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || OutputStream::instanceOf(name);
}

void ByteArrayOutputStream::makeRoom(int n) {
    // Unchanged when n more bytes fit. With 30 of 32 bytes used, 5 more double the capacity to 64,
    // while 100 more need 130 and get exactly that.
    _buffer = bgrow(_buffer, _count, &_capacity, n);
}

void ByteArrayOutputStream::write(char c) {
    makeRoom(1);
    _buffer[_count++] = c;
}

void ByteArrayOutputStream::write(const char* b, int off, int len) {
    VELKOR_ASSERT(b != NULL);
    if (isBadBlock(off, len)) {
        velkorAssertFailed(__FILE__, __LINE__, "!((off < 0) || (len < 0) || ((off + len) < 0))");
    }
    // Leaves early so that a stream without a buffer never hands memcpy a null address.
    if (len == 0) {
        return;
    }
    makeRoom(len);
    std::memcpy(_buffer + _count, b + off, static_cast<size_t>(len));
    _count += len;
}

void ByteArrayOutputStream::close() {}

void ByteArrayOutputStream::freeInstance() {
    // The pooled object is not destroyed, so its buffer is released here, and cleared so that the
    // next initInstance does not release it again.
    brel(_buffer);
    _buffer = nullptr;
    _capacity = 0;
    _count = 0;
    instancePool->freeInstance(this);
}

void ByteArrayOutputStream::ensureOpen() {}

void ByteArrayOutputStream::writeTo(OutputStream* out) {
    // A stream whose buffer was taken has none until it grows again, and the other
    // stream's block write refuses a null block even of no bytes.
    static const char noBytes[1] = {0};
    out->write(_buffer != nullptr ? _buffer : noBytes, 0, _count);
}

void ByteArrayOutputStream::reset() {
    // Buffer and capacity stay, so refilling needs no new block until the old size is exceeded.
    _count = 0;
}

int ByteArrayOutputStream::toByteArray(char** out) {
    // Even for no bytes this is a real block that the caller has to release.
    char* bytes = static_cast<char*>(bget(_count));
    if (_count > 0) {
        std::memcpy(bytes, _buffer, static_cast<size_t>(_count));
    }
    *out = bytes;
    return _count;
}

int ByteArrayOutputStream::takeByteArray(char** out) {
    if (_buffer == nullptr) {
        _buffer = static_cast<char*>(bget(0));
    }
    *out = _buffer;
    int count = _count;
    // The caller owns the block now: keeping the pointer would release it twice, and keeping the
    // capacity would let the next write store through null.
    _buffer = nullptr;
    _capacity = 0;
    _count = 0;
    return count;
}

int ByteArrayOutputStream::size() {
    return _count;
}

}  // namespace bytekiln
