#ifndef BYTEKILN_DATAINPUT_BK_H
#define BYTEKILN_DATAINPUT_BK_H

#include "support/ByteArrayInputStream_bk.h"
#include "support/Bytekiln_bk.h"

#include <cstddef>
#include <cstring>

namespace bytekiln {

// What every structure of the library reads itself from: big-endian numbers,
// byte blocks and length-prefixed texts, with a count of the bytes consumed.
//
// End of input: a read that the remaining data cannot satisfy latches
// isEndOfInput(); it then answers 0xFF bits for each missing byte and never
// touches anything beyond the data. Readers test isEndOfInput() before they use
// a value, and compare counts and lengths with available() before they allocate.
class DataInput {
public:
    static const char* const CLASS_NAME;

    virtual const char* tiClassName() const;
    // True only for "DataInput".
    virtual bool instanceOf(const char* name);

    virtual void readFully(char* b, int len) = 0;
    // Fills b[off, off + len) or, when the data ends first, what is left.
    virtual void readFully(char* b, int off, int len) = 0;
    virtual int skipBytes(int n) = 0;
    virtual bool readBoolean() = 0;
    // -128 .. 127.
    virtual int readByte() = 0;
    virtual int readUnsignedByte() = 0;
    virtual short readShort() = 0;
    virtual int readUnsignedShort() = 0;
    virtual int readInt() = 0;
    virtual long long readLong() = 0;
    // A new terminated bget copy of a length-prefixed text (the caller releases it).
    virtual char* readUTF() = 0;
    // Bytes consumed since the stream was initialised: the offset of the next byte.
    virtual int getBytesRead() = 0;
    // View of a length-prefixed text inside the input: not copied, not terminated.
    virtual void readUTF(char** chars, int* length) = 0;
    // Bytes still readable.
    virtual int available() = 0;
    // Latched when a read wanted more than was left; cleared only by initInstance.
    virtual bool isEndOfInput() = 0;

    // Inline forms of readUnsignedByte, readByte, readUnsignedShort, readInt,
    // isEndOfInput and available for the structures' read functions, which make
    // millions of them per second of class loading. Over a plain byte array they read
    // the bytes at hand without a virtual call; otherwise, and for every read the bytes
    // left cannot satisfy, they are the virtual calls themselves, so values, counts and
    // the end-of-input latch are always those of the virtual reads.
    int readU1() { return hasBytes(1) ? static_cast<int>(takeBigEndian(1)) : readUnsignedByte(); }
    int readS1() { return hasBytes(1) ? static_cast<signed char>(takeBigEndian(1)) : readByte(); }
    int readU2() { return hasBytes(2) ? static_cast<int>(takeBigEndian(2)) : readUnsignedShort(); }
    int readS4() { return hasBytes(4) ? static_cast<int>(takeBigEndian(4)) : readInt(); }
    // readFully(b, off, len).
    void readBytes(char* b, int off, int len) {
        if (_array != nullptr && len > 0 && _array->remaining() >= len) {
            std::memcpy(b + off, _array->take(len), static_cast<size_t>(len));
            _bytesRead += len;
            return;
        }
        readFully(b, off, len);
    }
    // readUTF(chars, length), the view of a text into the input.
    void viewUTF(char** chars, int* length) {
        if (hasBytes(2)) {
            const unsigned char* prefix = reinterpret_cast<const unsigned char*>(_array->getPos());
            int declared = loadShort(prefix);
            if (_array->remaining() - 2 >= declared) {
                _array->take(2);
                *chars = _array->getPos();
                *length = declared;
                _array->take(declared);
                _bytesRead += 2 + declared;
                return;
            }
        }
        readUTF(chars, length);
    }
    // The next n bytes, taken and counted, when the input is a plain byte array that
    // still holds them; otherwise null and nothing taken (the caller reads them one by one).
    const unsigned char* takeBytes(int n) {
        if (!hasBytes(n)) {
            return nullptr;
        }
        _bytesRead += n;
        return _array->take(n);
    }
    // The bytes left in an input over a plain byte array, not taken, with their number in
    // *count; null (and *count 0) for any other input.
    const unsigned char* peekBytes(int* count) {
        if (_array == nullptr) {
            *count = 0;
            return nullptr;
        }
        int remaining = _array->remaining();
        *count = remaining > 0 ? remaining : 0;
        return reinterpret_cast<const unsigned char*>(_array->getPos());
    }
    bool atEnd() { return _array != nullptr ? _endOfInput : isEndOfInput(); }
    int left() {
        if (_array == nullptr) {
            return available();
        }
        int remaining = _array->remaining();
        return remaining > 0 ? remaining : 0;
    }

protected:
    DataInput() : _bytesRead(0), _endOfInput(false), _array(nullptr) {}
    ~DataInput() = default;

    bool hasBytes(int n) const { return _array != nullptr && _array->remaining() >= n; }
    // The next n (1 .. 4) bytes, most significant first; only when hasBytes(n).
    unsigned int takeBigEndian(int n) {
        const unsigned char* bytes = _array->take(n);
        unsigned int value = 0;
        for (int i = 0; i < n; ++i) {
            value = (value << 8) | bytes[i];
        }
        _bytesRead += n;
        return value;
    }

    // The state of an implementation over bytes in memory, kept here so that the
    // inline reads above can use it.
    int _bytesRead;
    bool _endOfInput;  // a read wanted more than was left
    // Set by an implementation whose typed reads, end-of-input state and available()
    // are exactly those of big-endian reads of this stream's bytes, counted in
    // _bytesRead and latched in _endOfInput; null for any other.
    ByteArrayInputStream* _array;
};

}  // namespace bytekiln

#endif
