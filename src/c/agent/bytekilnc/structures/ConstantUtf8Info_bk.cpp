/*
 * Keeps a text constant as a counted run of bytes, either a view of memory held elsewhere or a
 * copy that it releases itself. The setters, the reset and the destructor go through setText,
 * which drops an owned copy, forgets the cached attribute kind and rebuilds the key that hashCode
 * and equals use.
 */
#include "structures/ConstantUtf8Info_bk.h"

#include "io/Log_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

#include <cstring>

namespace bytekiln {

const char* const ConstantUtf8Info::CLASS_NAME = "ConstantUtf8Info";
InstancePool<ConstantUtf8Info>* ConstantUtf8Info::instancePool = nullptr;

ConstantUtf8Info::~ConstantUtf8Info() {
    // Setting no text is what releases an owned copy; a view is merely forgotten.
    setText(nullptr, 0, false);
}

ConstantUtf8Info* ConstantUtf8Info::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ConstantUtf8Info>();
    }
    ConstantUtf8Info* constant = instancePool->getInstance();
    constant->setExactTag(TAG);
    constant->initInstance();
    return constant;
}

void ConstantUtf8Info::initInstance() {
    CPInfo::initInstance();
    setText(nullptr, 0, false);
}

const char* ConstantUtf8Info::tiClassName() const {
    return CLASS_NAME;
}

bool ConstantUtf8Info::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || CPInfo::instanceOf(name);
}

void ConstantUtf8Info::freeOwningInstance() {
    // The flag and the pointer are cleared before the object returns to the pool, so that the
    // setText of its next use does not release the same copy again.
    brel(_text);
    _ownsText = false;
    _text = nullptr;
    instancePool->freeInstance(this);
}

int ConstantUtf8Info::getTag() {
    return TAG;
}

const char* ConstantUtf8Info::getTagVerbose() {
    return CONSTANT_UTF8_VERBOSE;
}

const char* ConstantUtf8Info::getVerbose() {
    return _text;
}

int ConstantUtf8Info::hashCode() {
    return _key.hashCode();
}

uint32_t ConstantUtf8Info::indexHash() {
    const char* text = _text;
    size_t length = _length > 0 ? static_cast<size_t>(_length) : 0;
    // Seeding with the length separates a text from the same text followed by zero bytes, which
    // the padding of the tail below could not tell apart.
    uint64_t hash = length * 0x9E3779B97F4A7C15ull;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        // Copied rather than loaded through a cast, because the text can start at any address.
        std::memcpy(&word, text + i, 8);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    // The last 1 to 7 bytes are padded with zeros to a full word. A text of 11 bytes takes one
    // pass of the loop and leaves 3 bytes for this step.
    if (i < length) {
        uint64_t word = 0;
        std::memcpy(&word, text + i, length - i);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    // Folds high bits into the low 32, which are all that the cast keeps.
    return static_cast<uint32_t>(hash ^ (hash >> 29));
}

bool ConstantUtf8Info::equals(Object* other) {
    return hasSameTag(other) && _key.equals(&static_cast<ConstantUtf8Info*>(other)->_key);
}

char* ConstantUtf8Info::getString() {
    return _text;
}

void ConstantUtf8Info::setString(char* text) {
    // A null text counts as length 0. Any other must stay alive for as long as the constant refers
    // to it.
    setText(text, text != nullptr ? static_cast<int>(std::strlen(text)) : 0, false);
}

void ConstantUtf8Info::takeString(char* copy) {
    // Unlike setString, this needs a text that is not null, as its length is taken at once.
    setText(copy, static_cast<int>(std::strlen(copy)), true);
}

void ConstantUtf8Info::debug(char* prefix) {
    // The precision limits the print to the counted bytes, since a view has no terminator to stop
    // at.
    Log::debug("%s %s with length %d (%.*s)", prefix, getTagVerbose(), _length, _length,
               _text != nullptr ? _text : "");
}

}  // namespace bytekiln
