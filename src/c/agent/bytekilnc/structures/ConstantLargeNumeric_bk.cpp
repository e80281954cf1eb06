/*
 * Stores, reads, writes, compares and prints the two 32-bit words that long and double constants
 * share. The words are never joined into one 64-bit value here. Subclasses supply the tag through
 * getTag, which write and debug text depend on for telling the two kinds apart.
 */
#include "structures/ConstantLargeNumeric_bk.h"

#include "io/Log_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

#include <cstdio>

namespace bytekiln {

const char* const ConstantLargeNumeric::CLASS_NAME = "ConstantLargeNumeric";

const char* ConstantLargeNumeric::tiClassName() const {
    return CLASS_NAME;
}

bool ConstantLargeNumeric::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || CPInfo::instanceOf(name);
}

// Words that are swapped or equal collide: 1 and 2 give 3 either way, and any equal pair gives 0.
// equals settles such cases.
int ConstantLargeNumeric::hashCode() {
    return _highBytes ^ _lowBytes;
}

// The tag byte must already be consumed; the high word comes first, as in write.
void ConstantLargeNumeric::read(DataInput* in) {
    _highBytes = in->readS4();
    _lowBytes = in->readS4();
}

void ConstantLargeNumeric::write(DataOutput* out) {
    out->putByte(static_cast<char>(getTag()));
    out->putInt(_highBytes);
    out->putInt(_lowBytes);
}

const char* ConstantLargeNumeric::getVerbose() {
    std::snprintf(numericBuffer, sizeof numericBuffer, "high %x low %x",
                  static_cast<unsigned int>(_highBytes), static_cast<unsigned int>(_lowBytes));
    // The text lives in numericBuffer, so later formatting into that buffer replaces it.
    return numericBuffer;
}

bool ConstantLargeNumeric::equals(Object* other) {
    // Comes before the cast, which is valid only for another large number.
    if (!hasSameTag(other)) {
        return false;
    }
    ConstantLargeNumeric* that = static_cast<ConstantLargeNumeric*>(other);
    return that->_highBytes == _highBytes && that->_lowBytes == _lowBytes;
}

int ConstantLargeNumeric::getHighBytes() {
    return _highBytes;
}

void ConstantLargeNumeric::setHighBytes(int bytes) {
    _highBytes = bytes;
}

int ConstantLargeNumeric::getLowBytes() {
    return _lowBytes;
}

void ConstantLargeNumeric::setLowBytes(int bytes) {
    _lowBytes = bytes;
}

const char* ConstantLargeNumeric::getFormattedHighBytes() {
    return printBytes(_highBytes);
}

const char* ConstantLargeNumeric::getFormattedLowBytes() {
    return printBytes(_lowBytes);
}

void ConstantLargeNumeric::debug(char* prefix) {
    Log::debug("%s %s with high_bytes %d and lowBytes %d", prefix, getTagVerbose(), _highBytes, _lowBytes);
}

void ConstantLargeNumeric::initInstance() {
    CPInfo::initInstance();
    _highBytes = 0;
    _lowBytes = 0;
}

}  // namespace bytekiln
