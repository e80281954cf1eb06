/*
 * Writes big-endian numbers, blocks and texts to a wrapped stream and counts the bytes. Typed
 * writes pass through forward or forwardByte, which append to _array when the target is a plain
 * byte-array stream and call its virtual write otherwise. The inherited put functions use _direct
 * instead, and both paths add to the one _bytesWritten. initInstance sets all of this and must run
 * before the first write.
 */
#include "support/DataOutputStream_bk.h"

#include "base/VelkorAssert.h"

#include <cstdint>
#include <cstring>

namespace bytekiln {

const char* const DataOutputStream::CLASS_NAME = "DataOutputStream";
InstancePool<DataOutputStream>* DataOutputStream::instancePool = nullptr;

namespace {

// The largest length that the two-byte prefix of a text can hold.
const int MAX_UTF_LENGTH = 65535;

}  // namespace

DataOutputStream* DataOutputStream::getInstance(OutputStream* out) {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<DataOutputStream>();
    }
    DataOutputStream* stream = instancePool->getInstance();
    stream->initInstance(out);
    return stream;
}

// Both pointers are worked out anew on each call, because a pooled object would otherwise keep
// appending to the stream it wrapped before.
void DataOutputStream::initInstance(OutputStream* out) {
    FilterOutputStream::initInstance(out);
    _bytesWritten = 0;
    // Only the class itself: a subclass may write differently.
    _array = out != nullptr && out->tiClassName() == ByteArrayOutputStream::CLASS_NAME
                 ? static_cast<ByteArrayOutputStream*>(out)
                 : nullptr;
    // The put functions bypass this class's own writes, so only when they are these.
    _direct = tiClassName() == CLASS_NAME ? _array : nullptr;
}

const char* DataOutputStream::tiClassName() const {
    return CLASS_NAME;
}

bool DataOutputStream::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || FilterOutputStream::instanceOf(name) ||
           DataOutput::instanceOf(name);
}

void DataOutputStream::write(char c) {
    forwardByte(c);
}

// Blocks go to the wrapped stream's virtual write even when _array is set, and the full len is
// counted.
void DataOutputStream::write(const char* b, int len) {
    _out->write(b, len);
    _bytesWritten += len;
}

void DataOutputStream::write(const char* b, int off, int len) {
    _out->write(b, off, len);
    _bytesWritten += len;
}

void DataOutputStream::flush() {
    OutputStream* out = _out;
    VELKOR_ASSERT(out);
    out->flush();
}

void DataOutputStream::freeInstance() {
    instancePool->freeInstance(this);
}

void DataOutputStream::writeBoolean(bool v) {
    forwardByte(static_cast<char>(v ? 1 : 0));
}

void DataOutputStream::writeByte(char v) {
    forwardByte(v);
}

void DataOutputStream::writeShort(int v) {
    char bytes[2];
    storeShort(bytes, v);
    forward(bytes, 2);
}

void DataOutputStream::writeInt(int v) {
    char bytes[4];
    storeInt(bytes, v);
    forward(bytes, 4);
}

// The high half goes first: 0x0000000100000002 is written as the ints 1 and 2. writeInt counts
// each half, so nothing is added here.
void DataOutputStream::writeLong(long long v) {
    uint64_t bits = static_cast<uint64_t>(v);
    writeInt(static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
    writeInt(static_cast<int32_t>(static_cast<uint32_t>(bits)));
}

void DataOutputStream::writeUTF(const char* s) {
    writeUTF(s, static_cast<DataOutput*>(this));
}

int DataOutputStream::getBytesWritten() {
    return _bytesWritten;
}

void DataOutputStream::writeUTF(const char* b, int len) {
    VELKOR_ASSERT(len >= 0 && len <= MAX_UTF_LENGTH);
    writeShort(len);
    // An empty text ends after its prefix, so b is not used when len is 0.
    if (len > 0) {
        write(b, 0, len);
    }
}

// Moves the count alone; no byte reaches the stream.
void DataOutputStream::incCount(int n) {
    _bytesWritten += n;
}

int DataOutputStream::size() {
    return _bytesWritten;
}

int DataOutputStream::writeUTF(const char* s, DataOutput* out) {
    size_t n = std::strlen(s);
    VELKOR_ASSERT(n <= static_cast<size_t>(MAX_UTF_LENGTH));
    // The length goes out high byte first: 300 is 0x012C, so 0x01 and 0x2C precede the text and
    // the result is 302.
    out->write(static_cast<char>(n >> 8));
    out->write(static_cast<char>(n));
    if (n > 0) {
        out->write(s, 0, static_cast<int>(n));
    }
    return static_cast<int>(n) + 2;
}

}  // namespace bytekiln
