#include "support/String_bk.h"

#include <cstdint>
#include <cstring>

namespace bytekiln {

namespace {

// A byte as the hash takes it: signed, then as the 32-bit pattern of that value.
inline uint32_t byteAt(const char* characters, int i) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(characters[i])));
}

}  // namespace

const char* const String::CLASS_NAME = "String";
InstancePool<String>* String::instancePool = nullptr;

String* String::getInstance(char* characters, int length) {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<String>();
    }
    String* string = instancePool->getInstance();
    string->initInstance(characters, length);
    return string;
}

const char* String::tiClassName() const {
    return CLASS_NAME;
}

bool String::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || Object::instanceOf(name);
}

bool String::equalsUpToNul(const String* that) const {
    for (int i = 0; i < _length; ++i) {
        char c = _characters[i];
        if (c != that->_characters[i]) {
            return false;
        }
        if (c == '\0') {
            return true;
        }
    }
    return true;
}

int String::computeHash() {
    // Unsigned arithmetic wraps exactly like the 32-bit two's-complement hash
    // without the undefined behaviour of a signed overflow.
    // Locals, since the characters may alias the members: the loop then neither
    // reloads them nor stores the hash at every byte. A hash of 0 is not kept.
    const char* characters = _characters;
    int length = _length;
    // Eight, then four bytes a step with the powers of 31 (the same sum modulo 2^32):
    // the steps depend on each other through one multiplication instead of eight.
    constexpr uint32_t p2 = 31u * 31u;
    constexpr uint32_t p3 = p2 * 31u;
    constexpr uint32_t p4 = p3 * 31u;
    constexpr uint32_t p5 = p4 * 31u;
    constexpr uint32_t p6 = p5 * 31u;
    constexpr uint32_t p7 = p6 * 31u;
    constexpr uint32_t p8 = p7 * 31u;
    uint32_t hash = 0;
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        hash = hash * p8 + byteAt(characters, i) * p7 + byteAt(characters, i + 1) * p6 +
               byteAt(characters, i + 2) * p5 + byteAt(characters, i + 3) * p4 + byteAt(characters, i + 4) * p3 +
               byteAt(characters, i + 5) * p2 + byteAt(characters, i + 6) * 31u + byteAt(characters, i + 7);
    }
    for (; i + 4 <= length; i += 4) {
        hash = hash * (31u * 31u * 31u * 31u) + byteAt(characters, i) * (31u * 31u * 31u) +
               byteAt(characters, i + 1) * (31u * 31u) + byteAt(characters, i + 2) * 31u + byteAt(characters, i + 3);
    }
    for (; i < length; ++i) {
        hash = hash * 31u + byteAt(characters, i);
    }
    _hash = static_cast<int32_t>(hash);
    return static_cast<int32_t>(hash);
}

char* String::getChars() {
    return _characters;
}

int String::getLength() {
    return _length;
}

void String::freeInstance() {
    _characters = nullptr;
    instancePool->freeInstance(this);
}

}  // namespace bytekiln
