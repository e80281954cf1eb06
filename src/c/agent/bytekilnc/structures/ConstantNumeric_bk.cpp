/*
 * Stores, reads, writes, compares and prints the single 32-bit word behind int and float
 * constants. The word is kept as raw bits, and the subclass's getTag tells how they are meant.
 */
#include "structures/ConstantNumeric_bk.h"

#include "io/Log_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

#include <cstdio>

namespace bytekiln {

const char* const ConstantNumeric::CLASS_NAME = "ConstantNumeric";

const char* ConstantNumeric::tiClassName() const {
    return CLASS_NAME;
}

bool ConstantNumeric::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || CPInfo::instanceOf(name);
}

int ConstantNumeric::hashCode() {
    return _bytes;
}

// Reads only the word; the tag byte that write puts before it must already be consumed.
void ConstantNumeric::read(DataInput* in) {
    _bytes = in->readS4();
}

void ConstantNumeric::write(DataOutput* out) {
    out->putByte(static_cast<char>(getTag()));
    out->putInt(_bytes);
}

const char* ConstantNumeric::getVerbose() {
    std::snprintf(numericBuffer, sizeof numericBuffer, "bytes %x", static_cast<unsigned int>(_bytes));
    return numericBuffer;
}

bool ConstantNumeric::equals(Object* other) {
    // The tag is checked before the cast, and it keeps an int and a float with the same bits
    // unequal although their hash codes match.
    return hasSameTag(other) && static_cast<ConstantNumeric*>(other)->_bytes == _bytes;
}

int ConstantNumeric::getBytes() {
    return _bytes;
}

void ConstantNumeric::setBytes(int bytes) {
    _bytes = bytes;
}

const char* ConstantNumeric::getFormattedBytes() {
    // Formats the raw bits, so a float of 1.0 appears as the word 0x3f800000.
    return printBytes(_bytes);
}

void ConstantNumeric::debug(char* prefix) {
    Log::debug("%s %s with bytes %d", prefix, getTagVerbose(), _bytes);
}

void ConstantNumeric::initInstance() {
    CPInfo::initInstance();
    _bytes = 0;
}

}  // namespace bytekiln
