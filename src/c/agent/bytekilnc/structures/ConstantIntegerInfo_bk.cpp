/*
 * Supplies the pooling and the identity of int constants and gives their bits an int view. The
 * value itself sits in ConstantNumeric, so getInt and setInt share it with getBytes and setBytes.
 */
#include "structures/ConstantIntegerInfo_bk.h"

namespace bytekiln {

const char* const ConstantIntegerInfo::CLASS_NAME = "ConstantIntegerInfo";
InstancePool<ConstantIntegerInfo>* ConstantIntegerInfo::instancePool = nullptr;

ConstantIntegerInfo* ConstantIntegerInfo::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ConstantIntegerInfo>();
    }
    ConstantIntegerInfo* constant = instancePool->getInstance();
    constant->setExactTag(TAG);
    constant->initInstance();
    return constant;
}

void ConstantIntegerInfo::initInstance() {
    ConstantNumeric::initInstance();
}

const char* ConstantIntegerInfo::tiClassName() const {
    return CLASS_NAME;
}

bool ConstantIntegerInfo::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || ConstantNumeric::instanceOf(name);
}

// Must follow a getInstance, which creates the pool.
void ConstantIntegerInfo::freeInstance() {
    instancePool->freeInstance(this);
}

int ConstantIntegerInfo::getTag() {
    return TAG;
}

const char* ConstantIntegerInfo::getTagVerbose() {
    return CONSTANT_INTEGER_VERBOSE;
}

// No conversion takes place: after setInt(-1) the stored word is 0xffffffff and this returns -1.
int ConstantIntegerInfo::getInt() {
    return getBytes();
}

void ConstantIntegerInfo::setInt(int value) {
    setBytes(value);
}

}  // namespace bytekiln
