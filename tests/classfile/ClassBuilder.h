#ifndef VELKOR_TESTS_CLASSBUILDER_H
#define VELKOR_TESTS_CLASSBUILDER_H

// Builds class-file bytes by hand, for the cases that javac never produces (bad
// lengths, unknown tags, Synthetic attributes, a Long in the last pool slot...).

#include <cstdint>
#include <string>
#include <vector>

namespace classbuilder {

// Big-endian byte sequence.
struct Bytes {
    std::vector<char> data;

    Bytes& u1(uint32_t v) {
        data.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    Bytes& u2(uint32_t v) { return u1(v >> 8).u1(v); }
    Bytes& u4(uint32_t v) { return u2(v >> 16).u2(v); }
    Bytes& raw(const std::vector<char>& bytes) {
        data.insert(data.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Bytes& raw(const Bytes& bytes) { return raw(bytes.data); }
    Bytes& text(const std::string& s) {
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    size_t size() const { return data.size(); }
};

// An attribute with a name (index into the pool) and a body; declaredLength, when
// set, replaces the true body length in the header.
inline Bytes attribute(int nameIndex, const Bytes& body, int64_t declaredLength = -1) {
    Bytes b;
    b.u2(nameIndex).u4(declaredLength >= 0 ? static_cast<uint32_t>(declaredLength)
                                           : static_cast<uint32_t>(body.size()));
    return b.raw(body);
}

// A list of attributes with its U2 count.
inline Bytes attributes(const std::vector<Bytes>& list) {
    Bytes b;
    b.u2(static_cast<uint32_t>(list.size()));
    for (const Bytes& a : list) {
        b.raw(a);
    }
    return b;
}

struct Handler {
    int startPc, endPc, handlerPc, catchType;
};

inline Bytes codeBody(int maxStack, int maxLocals, const std::vector<char>& code, const std::vector<Handler>& handlers,
                      const std::vector<Bytes>& nested) {
    Bytes b;
    b.u2(maxStack).u2(maxLocals).u4(static_cast<uint32_t>(code.size())).raw(code);
    b.u2(static_cast<uint32_t>(handlers.size()));
    for (const Handler& h : handlers) {
        b.u2(h.startPc).u2(h.endPc).u2(h.handlerPc).u2(h.catchType);
    }
    return b.raw(attributes(nested));
}

// A class file assembled piece by piece; every piece is optional.
class ClassBuilder {
public:
    int utf8(const std::string& s) {
        _pool.u1(1).u2(static_cast<uint32_t>(s.size())).text(s);
        return next(1);
    }
    int classRef(const std::string& name) {
        int nameIndex = utf8(name);
        _pool.u1(7).u2(nameIndex);
        return next(1);
    }
    int integer(uint32_t bits) {
        _pool.u1(3).u4(bits);
        return next(1);
    }
    int floating(uint32_t bits) {
        _pool.u1(4).u4(bits);
        return next(1);
    }
    int longValue(uint64_t bits) {
        _pool.u1(5).u4(static_cast<uint32_t>(bits >> 32)).u4(static_cast<uint32_t>(bits));
        return next(2);
    }
    int doubleValue(uint64_t bits) {
        _pool.u1(6).u4(static_cast<uint32_t>(bits >> 32)).u4(static_cast<uint32_t>(bits));
        return next(2);
    }
    // Any bytes as one constant taking the given number of slots (unknown tags...).
    int rawConstant(const Bytes& bytes, int slots) {
        _pool.raw(bytes);
        return next(slots);
    }

    ClassBuilder& version(int minor, int major) {
        _minor = minor;
        _major = major;
        return *this;
    }
    ClassBuilder& header(int accessFlags, int thisClass, int superClass, const std::vector<int>& interfaces = {}) {
        _access = accessFlags;
        _this = thisClass;
        _super = superClass;
        _interfaces = interfaces;
        return *this;
    }
    ClassBuilder& field(int access, int name, int descriptor, const std::vector<Bytes>& attrs = {}) {
        ++_fieldCount;
        _fields.u2(access).u2(name).u2(descriptor).raw(attributes(attrs));
        return *this;
    }
    ClassBuilder& method(int access, int name, int descriptor, const std::vector<Bytes>& attrs = {}) {
        ++_methodCount;
        _methods.u2(access).u2(name).u2(descriptor).raw(attributes(attrs));
        return *this;
    }
    ClassBuilder& classAttribute(const Bytes& attr) {
        _classAttributes.push_back(attr);
        return *this;
    }
    // Replaces the constant-pool count that the slots used would give.
    ClassBuilder& constantPoolCount(int count) {
        _poolCountOverride = count;
        return *this;
    }

    // The bytes up to and including the interfaces.
    Bytes head() const {
        Bytes b;
        b.u4(0xCAFEBABE).u2(_minor).u2(_major);
        b.u2(_poolCountOverride >= 0 ? _poolCountOverride : _nextSlot).raw(_pool);
        b.u2(_access).u2(_this).u2(_super).u2(static_cast<uint32_t>(_interfaces.size()));
        for (int i : _interfaces) {
            b.u2(i);
        }
        return b;
    }
    std::vector<char> build() const {
        Bytes b = head();
        b.u2(_fieldCount).raw(_fields).u2(_methodCount).raw(_methods).raw(attributes(_classAttributes));
        return b.data;
    }

private:
    int next(int slots) {
        int index = _nextSlot;
        _nextSlot += slots;
        return index;
    }

    Bytes _pool;
    int _nextSlot = 1;
    int _poolCountOverride = -1;
    int _minor = 0, _major = 52;
    int _access = 0x21, _this = 0, _super = 0;
    std::vector<int> _interfaces;
    int _fieldCount = 0, _methodCount = 0;
    Bytes _fields, _methods;
    std::vector<Bytes> _classAttributes;
};

}  // namespace classbuilder

#endif
