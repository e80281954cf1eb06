/*
 * Hands out, identifies and takes back the constants for methods of classes. getInstance draws
 * from one pool for the whole class, tags the object 10 and resets it; freeInstance completes the
 * cycle. ConstantReference deals with what the reference holds.
 */
#include "structures/ConstantMethodrefInfo_bk.h"

namespace bytekiln {

const char* const ConstantMethodrefInfo::CLASS_NAME = "ConstantMethodrefInfo";
InstancePool<ConstantMethodrefInfo>* ConstantMethodrefInfo::instancePool = nullptr;

ConstantMethodrefInfo* ConstantMethodrefInfo::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ConstantMethodrefInfo>();
    }
    ConstantMethodrefInfo* constant = instancePool->getInstance();
    constant->setExactTag(TAG);
    constant->initInstance();
    return constant;
}

void ConstantMethodrefInfo::initInstance() {
    ConstantReference::initInstance();
}

const char* ConstantMethodrefInfo::tiClassName() const {
    return CLASS_NAME;
}

bool ConstantMethodrefInfo::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || ConstantReference::instanceOf(name);
}

// Returns the object for reuse, so the caller must not go on using it.
void ConstantMethodrefInfo::freeInstance() {
    instancePool->freeInstance(this);
}

int ConstantMethodrefInfo::getTag() {
    return TAG;
}

const char* ConstantMethodrefInfo::getTagVerbose() {
    return CONSTANT_METHODREF_VERBOSE;
}

}  // namespace bytekiln
