/*
 * Keeps a pair of constant-pool indexes, a name and a descriptor, and hands out the objects that
 * hold them from a shared pool. Equality and both hashes work on the index numbers, not on the
 * texts they lead to. initInstance and the setters call noteValueChange before they alter an
 * index, so code that depends on unchanged constants can notice.
 */
#include "structures/ConstantNameAndTypeInfo_bk.h"

#include "io/Log_bk.h"
#include "structures/ClassFile_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const ConstantNameAndTypeInfo::CLASS_NAME = "ConstantNameAndTypeInfo";
InstancePool<ConstantNameAndTypeInfo>* ConstantNameAndTypeInfo::instancePool = nullptr;

ConstantNameAndTypeInfo* ConstantNameAndTypeInfo::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ConstantNameAndTypeInfo>();
    }
    ConstantNameAndTypeInfo* constant = instancePool->getInstance();
    constant->setExactTag(TAG);
    constant->initInstance();
    return constant;
}

void ConstantNameAndTypeInfo::initInstance() {
    CPInfo::initInstance();
    // Resetting a reused object changes its value too, so it is noted like a setter call.
    noteValueChange();
    _nameIndex = 0;
    _descriptorIndex = 0;
}

const char* ConstantNameAndTypeInfo::tiClassName() const {
    return CLASS_NAME;
}

bool ConstantNameAndTypeInfo::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || CPInfo::instanceOf(name);
}

void ConstantNameAndTypeInfo::freeInstance() {
    instancePool->freeInstance(this);
}

int ConstantNameAndTypeInfo::getTag() {
    return TAG;
}

const char* ConstantNameAndTypeInfo::getTagVerbose() {
    return CONSTANT_NAME_AND_TYPE_VERBOSE;
}

// Follows the name index into the class file, so the constant must belong to one before this is
// called.
const char* ConstantNameAndTypeInfo::getVerbose() {
    return getClassFile()->getConstantPoolEntryName(_nameIndex);
}

int ConstantNameAndTypeInfo::hashCode() {
    return _nameIndex ^ _descriptorIndex;
}

uint32_t ConstantNameAndTypeInfo::indexHash() {
    // The cast precedes the shift because an index of 0x8000 or more would overflow a signed int.
    // With 16-bit indexes the halves do not overlap: name 1 and descriptor 2 give 0x10002, swapped
    // 0x20001, while hashCode gives 3 for both.
    return (static_cast<uint32_t>(_nameIndex) << 16) ^ static_cast<uint32_t>(_descriptorIndex);
}

bool ConstantNameAndTypeInfo::equals(Object* other) {
    if (!hasSameTag(other)) {
        return false;
    }
    ConstantNameAndTypeInfo* that = static_cast<ConstantNameAndTypeInfo*>(other);
    return that->_nameIndex == _nameIndex && that->_descriptorIndex == _descriptorIndex;
}

int ConstantNameAndTypeInfo::getNameIndex() {
    return _nameIndex;
}

void ConstantNameAndTypeInfo::setNameIndex(int index) {
    noteValueChange();
    _nameIndex = index;
}

int ConstantNameAndTypeInfo::getDescriptorIndex() {
    return _descriptorIndex;
}

void ConstantNameAndTypeInfo::setDescriptorIndex(int index) {
    noteValueChange();
    _descriptorIndex = index;
}

void ConstantNameAndTypeInfo::debug(char* prefix) {
    Log::debug("%s %s with name_index %d and descriptor_index %d", prefix, getTagVerbose(), _nameIndex,
               _descriptorIndex);
}

}  // namespace bytekiln
