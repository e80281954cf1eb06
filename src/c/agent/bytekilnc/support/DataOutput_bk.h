#ifndef BYTEKILN_DATAOUTPUT_BK_H
#define BYTEKILN_DATAOUTPUT_BK_H

#include "support/ByteArrayOutputStream_bk.h"
#include "support/Bytekiln_bk.h"

#include <cstdint>
#include <cstring>

namespace bytekiln {

// What every structure of the library writes itself to: big-endian numbers, byte
// blocks and length-prefixed texts, with a count of the bytes written.
class DataOutput {
public:
    static const char* const CLASS_NAME;

    virtual const char* tiClassName() const;
    // True only for "DataOutput".
    virtual bool instanceOf(const char* name);

    virtual void write(char c) = 0;
    virtual void write(const char* b, int len) = 0;
    virtual void write(const char* b, int off, int len) = 0;
    virtual void writeBoolean(bool v) = 0;
    virtual void writeByte(char v) = 0;
    // The low 16 bits, most significant first.
    virtual void writeShort(int v) = 0;
    virtual void writeInt(int v) = 0;
    virtual void writeLong(long long v) = 0;
    // A terminated text of at most 65535 bytes, after its two-byte length.
    virtual void writeUTF(const char* s) = 0;
    virtual int getBytesWritten() = 0;
    // len (0 .. 65535) as two bytes, then the len bytes of b.
    virtual void writeUTF(const char* b, int len) = 0;

    // The same writes as writeByte, writeShort, writeInt, write(b, off, len) and
    // writeUTF(b, len), for the structures' writes of a whole class: where the output
    // appends straight to a plain byte-array stream they skip the virtual calls
    // (two per number) that dominate writing a class file. Anything the direct path
    // would refuse goes the virtual way, so errors are the same.
    void putByte(char v) {
        if (_direct != nullptr) {
            *claim(1) = v;
        } else {
            writeByte(v);
        }
    }
    void putShort(int v) {
        if (_direct != nullptr) {
            storeShort(claim(2), v);
        } else {
            writeShort(v);
        }
    }
    void putInt(int v) {
        if (_direct != nullptr) {
            storeInt(claim(4), v);
        } else {
            writeInt(v);
        }
    }
    void putBytes(const char* b, int off, int len) {
        if (_direct != nullptr && b != nullptr && !isBadBlock(off, len)) {
            if (len > 0) {
                std::memcpy(claim(len), b + off, static_cast<size_t>(len));
            }
        } else {
            write(b, off, len);
        }
    }
    void putUTF(const char* b, int len) {
        if (isDirectUTF(b, len)) {
            storeUTF(claim(2 + len), b, len);
        } else {
            writeUTF(b, len);
        }
    }
    // A fixed-size run of writes (a table entry, a constant) made room for at once:
    // the same as writeShort for each value in turn, or writeByte and then those.
    template <class... Shorts>
    void putShorts(Shorts... values) {
        if (_direct != nullptr) {
            storeShorts(claim(2 * static_cast<int>(sizeof...(values))), values...);
        } else {
            (writeShort(values), ...);
        }
    }
    template <class... Shorts>
    void putByteShorts(char first, Shorts... values) {
        if (_direct != nullptr) {
            char* bytes = claim(1 + 2 * static_cast<int>(sizeof...(values)));
            bytes[0] = first;
            storeShorts(bytes + 1, values...);
        } else {
            writeByte(first);
            (writeShort(values), ...);
        }
    }
    // writeByte(first), then writeUTF(b, len): a Utf8 constant.
    void putByteUTF(char first, const char* b, int len) {
        if (isDirectUTF(b, len)) {
            char* bytes = claim(3 + len);
            bytes[0] = first;
            storeUTF(bytes + 1, b, len);
        } else {
            writeByte(first);
            writeUTF(b, len);
        }
    }

protected:
    DataOutput() : _bytesWritten(0), _direct(nullptr) {}
    ~DataOutput() = default;

    // Room for n more bytes at the end of the direct stream, counted as written.
    char* claim(int n) {
        _bytesWritten += n;
        return _direct->extend(n);
    }
    static void storeShorts(char*) {}
    template <class... Shorts>
    static void storeShorts(char* bytes, int v, Shorts... rest) {
        storeShort(bytes, v);
        storeShorts(bytes + 2, rest...);
    }
    // Texts the direct path takes; the virtual writeUTF refuses the others.
    bool isDirectUTF(const char* b, int len) const {
        return _direct != nullptr && len >= 0 && len <= 0xFFFF && (b != nullptr || len == 0);
    }
    static void storeUTF(char* bytes, const char* b, int len) {
        storeShort(bytes, len);
        if (len > 0) {
            std::memcpy(bytes + 2, b, static_cast<size_t>(len));
        }
    }

    int _bytesWritten;
    // The stream the put functions append to directly; null where every write must
    // take its virtual call (set only by an implementation whose own typed writes
    // are exactly such appends).
    ByteArrayOutputStream* _direct;
};

}  // namespace bytekiln

#endif
