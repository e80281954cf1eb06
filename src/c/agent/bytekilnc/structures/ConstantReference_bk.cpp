/*
 * Holds the pair of pool indexes behind a member reference and gives it identity: equality and
 * both hashes work on the tag or index numbers, without following them to the names. Each setter
 * calls noteValueChange before it stores its index.
 */
#include "structures/ConstantReference_bk.h"

#include "io/Log_bk.h"
#include "structures/ClassFile_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const ConstantReference::CLASS_NAME = "ConstantReference";

const char* ConstantReference::tiClassName() const {
    return CLASS_NAME;
}

bool ConstantReference::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || CPInfo::instanceOf(name);
}

int ConstantReference::hashCode() {
    // Symmetric: indexes 3 and 5 give 6 in either order.
    return _classIndex ^ _nameAndTypeIndex;
}

const char* ConstantReference::getVerbose() {
    // Needs the class file set beforehand, since the index is resolved in its pool.
    return getClassFile()->getConstantPoolEntryName(_classIndex);
}

uint32_t ConstantReference::indexHash() {
    // The cast precedes the shift, so a class index from 32768 up doesn't overflow a signed int; 3
    // and 5 give 196613.
    return (static_cast<uint32_t>(_classIndex) << 16) ^ static_cast<uint32_t>(_nameAndTypeIndex);
}

bool ConstantReference::equals(Object* other) {
    // The tag test keeps a Fieldref from equalling a Methodref with the same indexes, and must
    // precede the cast.
    if (!hasSameTag(other)) {
        return false;
    }
    ConstantReference* that = static_cast<ConstantReference*>(other);
    return that->_classIndex == _classIndex && that->_nameAndTypeIndex == _nameAndTypeIndex;
}

int ConstantReference::getClassIndex() {
    return _classIndex;
}

void ConstantReference::setClassIndex(int index) {
    noteValueChange();
    _classIndex = index;
}

int ConstantReference::getNameAndTypeIndex() {
    return _nameAndTypeIndex;
}

void ConstantReference::setNameAndTypeIndex(int index) {
    noteValueChange();
    _nameAndTypeIndex = index;
}

void ConstantReference::debug(char* prefix) {
    Log::debug("%s %s with class_index %d and name_and_type_index %d", prefix, getTagVerbose(), _classIndex,
               _nameAndTypeIndex);
}

void ConstantReference::initInstance() {
    CPInfo::initInstance();
    noteValueChange();
    _classIndex = 0;
    _nameAndTypeIndex = 0;
}

}  // namespace bytekiln
