/*
 * Represents a class by the index of its name, with the text looked up in the class file whenever
 * it is needed. Hash and equality use the index alone, not the text behind it. Resetting or
 * setting the index also notes a value change, which makes the class file stop offering the notes
 * it took of the pool earlier.
 */
#include "structures/ConstantClassInfo_bk.h"

#include "io/Log_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const ConstantClassInfo::CLASS_NAME = "ConstantClassInfo";
InstancePool<ConstantClassInfo>* ConstantClassInfo::instancePool = nullptr;

ConstantClassInfo* ConstantClassInfo::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ConstantClassInfo>();
    }
    ConstantClassInfo* constant = instancePool->getInstance();
    // The mark gives the exact class of the constant without a virtual call, the way ClassFile
    // recognises its Utf8 constants.
    constant->setExactTag(TAG);
    constant->initInstance();
    return constant;
}

void ConstantClassInfo::initInstance() {
    CPInfo::initInstance();
    noteValueChange();
    _nameIndex = 0;
}

const char* ConstantClassInfo::tiClassName() const {
    return CLASS_NAME;
}

bool ConstantClassInfo::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || CPInfo::instanceOf(name);
}

void ConstantClassInfo::freeInstance() {
    instancePool->freeInstance(this);
}

int ConstantClassInfo::getTag() {
    return TAG;
}

const char* ConstantClassInfo::getTagVerbose() {
    return CONSTANT_CLASS_VERBOSE;
}

const char* ConstantClassInfo::getVerbose() {
    return getName();
}

int ConstantClassInfo::hashCode() {
    return _nameIndex;
}

bool ConstantClassInfo::equals(Object* other) {
    // The tag is compared first because the cast relies on it. Constants with name indexes 5 and 9
    // are unequal even when both slots hold the same text.
    return hasSameTag(other) && static_cast<ConstantClassInfo*>(other)->_nameIndex == _nameIndex;
}

int ConstantClassInfo::getNameIndex() {
    return _nameIndex;
}

void ConstantClassInfo::setNameIndex(int index) {
    noteValueChange();
    // This changes both hashCode and equals, so a constant already registered in the class file's
    // index map no longer matches the key it was entered under.
    _nameIndex = index;
}

char* ConstantClassInfo::getName() {
    ConstantUtf8Info* name = getClassFile()->getConstantPoolUtf8Entry(_nameIndex);
    return name != nullptr ? name->getString() : nullptr;
}

int ConstantClassInfo::getNameLength() {
    ConstantUtf8Info* name = getClassFile()->getConstantPoolUtf8Entry(_nameIndex);
    return name != nullptr ? name->getStringLength() : 0;
}

void ConstantClassInfo::debug(char* prefix) {
    Log::debug("%s %s with name_index %d", prefix, getTagVerbose(), _nameIndex);
}

}  // namespace bytekiln
