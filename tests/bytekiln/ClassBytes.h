#ifndef BYTEKILN_TEST_CLASSBYTES_H
#define BYTEKILN_TEST_CLASSBYTES_H

// Builds class-file bytes by hand, and runs the library's streams over them with
// the input in a heap block of exactly its size (so ASan sees any read past it).

#include "structures/ClassFile_bk.h"
#include "support/ByteArrayInputStream_bk.h"
#include "support/ByteArrayOutputStream_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataInputStream_bk.h"
#include "support/DataOutputStream_bk.h"

#include <cstring>
#include <string>
#include <vector>

namespace bytekiln_test {

typedef std::vector<unsigned char> Bytes;

class ByteBuilder {
public:
    ByteBuilder& u1(unsigned int v) {
        _bytes.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    ByteBuilder& u2(unsigned int v) { return u1(v >> 8).u1(v); }
    ByteBuilder& u4(unsigned int v) { return u2(v >> 16).u2(v); }
    ByteBuilder& raw(const std::string& text) {
        _bytes.insert(_bytes.end(), text.begin(), text.end());
        return *this;
    }
    ByteBuilder& raw(const Bytes& bytes) {
        _bytes.insert(_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const Bytes& bytes() const { return _bytes; }

private:
    Bytes _bytes;
};

// One constant with its tag, as it stands in a class file.
inline Bytes utf8(const std::string& text) {
    return ByteBuilder().u1(1).u2(static_cast<unsigned int>(text.size())).raw(text).bytes();
}
inline Bytes integer(unsigned int bits) { return ByteBuilder().u1(3).u4(bits).bytes(); }
inline Bytes floating(unsigned int bits) { return ByteBuilder().u1(4).u4(bits).bytes(); }
inline Bytes longConstant(unsigned int high, unsigned int low) { return ByteBuilder().u1(5).u4(high).u4(low).bytes(); }
inline Bytes doubleConstant(unsigned int high, unsigned int low) {
    return ByteBuilder().u1(6).u4(high).u4(low).bytes();
}
inline Bytes classRef(unsigned int name) { return ByteBuilder().u1(7).u2(name).bytes(); }
inline Bytes string(unsigned int text) { return ByteBuilder().u1(8).u2(text).bytes(); }
inline Bytes reference(unsigned int tag, unsigned int owner, unsigned int nameAndType) {
    return ByteBuilder().u1(tag).u2(owner).u2(nameAndType).bytes();
}
inline Bytes nameAndType(unsigned int name, unsigned int descriptor) {
    return ByteBuilder().u1(12).u2(name).u2(descriptor).bytes();
}

// A whole class: the given pool (count and constants), this and super class, and
// no interfaces, members or attributes.
inline Bytes classWithPool(unsigned int count, const std::vector<Bytes>& constants, unsigned int thisClass,
                           unsigned int superClass) {
    ByteBuilder builder;
    builder.u4(0xCAFEBABE).u2(0).u2(52).u2(count);
    for (const Bytes& constant : constants) {
        builder.raw(constant);
    }
    builder.u2(0x21).u2(thisClass).u2(superClass).u2(0).u2(0).u2(0).u2(0);
    return builder.bytes();
}

// Input streams over an exact-size copy of some bytes.
class Input {
public:
    explicit Input(const Bytes& bytes) : _length(static_cast<int>(bytes.size())) {
        _bytes = static_cast<char*>(bytekiln::bget(_length));
        if (_length > 0) {
            std::memcpy(_bytes, bytes.data(), bytes.size());
        }
        _array = bytekiln::ByteArrayInputStream::getInstance(_bytes, _length);
        _data = bytekiln::DataInputStream::getInstance(_array);
    }
    ~Input() {
        _data->close();
        _array->freeInstance();
        _data->freeInstance();
        bytekiln::brel(_bytes);
    }
    bytekiln::DataInputStream* data() { return _data; }
    char* bytes() { return _bytes; }

private:
    char* _bytes;
    int _length;
    bytekiln::ByteArrayInputStream* _array;
    bytekiln::DataInputStream* _data;
};

// Runs write on a fresh data output stream and returns what it wrote.
template <class Writer>
Bytes written(Writer write) {
    bytekiln::ByteArrayOutputStream* array = bytekiln::ByteArrayOutputStream::getInstance();
    bytekiln::DataOutputStream* data = bytekiln::DataOutputStream::getInstance(array);
    write(static_cast<bytekiln::DataOutput*>(data));
    data->close();
    char* out = nullptr;
    int n = array->toByteArray(&out);
    Bytes result(out, out + n);
    bytekiln::brel(out);
    array->freeInstance();
    data->freeInstance();
    return result;
}

}  // namespace bytekiln_test

#endif
