/*
 * Implements a pooled constant that names a string literal by an index into the constant pool.
 * getInstance takes an object from the shared pool and resets it, read or setStringIndex then
 * gives it its index, and freeInstance hands it back. Equality and hash rest on that index, while
 * the text itself is looked up through the class file on request.
 */
#include "structures/ConstantStringInfo_bk.h"

#include "io/Log_bk.h"
#include "structures/ClassFile_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const ConstantStringInfo::CLASS_NAME = "ConstantStringInfo";
InstancePool<ConstantStringInfo>* ConstantStringInfo::instancePool = nullptr;

ConstantStringInfo* ConstantStringInfo::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ConstantStringInfo>();
    }
    ConstantStringInfo* constant = instancePool->getInstance();
    constant->setExactTag(TAG);
    constant->initInstance();
    return constant;
}

void ConstantStringInfo::initInstance() {
    CPInfo::initInstance();
    _stringIndex = 0;
}

const char* ConstantStringInfo::tiClassName() const {
    return CLASS_NAME;
}

bool ConstantStringInfo::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || CPInfo::instanceOf(name);
}

void ConstantStringInfo::freeInstance() {
    // Relies on getInstance having created the pool, which it does on first use.
    instancePool->freeInstance(this);
}

int ConstantStringInfo::getTag() {
    return TAG;
}

const char* ConstantStringInfo::getTagVerbose() {
    return CONSTANT_STRING_VERBOSE;
}

const char* ConstantStringInfo::getVerbose() {
    // The class file must be set before this is called, since the index has a meaning only within
    // its constant pool.
    return getClassFile()->getConstantPoolEntryName(_stringIndex);
}

int ConstantStringInfo::hashCode() {
    return _stringIndex;
}

bool ConstantStringInfo::equals(Object* other) {
    // The tag is compared first because the cast is valid only for a constant of this kind. Equal
    // constants share an index, so they also share a hash: index 5 hashes to 5.
    return hasSameTag(other) && static_cast<ConstantStringInfo*>(other)->_stringIndex == _stringIndex;
}

int ConstantStringInfo::getStringIndex() {
    return _stringIndex;
}

void ConstantStringInfo::setStringIndex(int index) {
    _stringIndex = index;
}

void ConstantStringInfo::debug(char* prefix) {
    Log::debug("%s %s with string_index %d", prefix, getTagVerbose(), _stringIndex);
}

}  // namespace bytekiln
