/*
 * Supplies the pooling and the identity of float constants, while ConstantNumeric stores, reads,
 * writes and compares the 32 bits. getInstance tags and resets an object from the shared pool, and
 * freeInstance puts it back.
 */
#include "structures/ConstantFloatInfo_bk.h"

namespace bytekiln {

const char* const ConstantFloatInfo::CLASS_NAME = "ConstantFloatInfo";
InstancePool<ConstantFloatInfo>* ConstantFloatInfo::instancePool = nullptr;

ConstantFloatInfo* ConstantFloatInfo::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ConstantFloatInfo>();
    }
    ConstantFloatInfo* constant = instancePool->getInstance();
    constant->setExactTag(TAG);
    // Needed on every call: an object given back through freeInstance may still hold the bits of
    // its last use.
    constant->initInstance();
    return constant;
}

void ConstantFloatInfo::initInstance() {
    ConstantNumeric::initInstance();
}

const char* ConstantFloatInfo::tiClassName() const {
    return CLASS_NAME;
}

bool ConstantFloatInfo::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || ConstantNumeric::instanceOf(name);
}

void ConstantFloatInfo::freeInstance() {
    instancePool->freeInstance(this);
}

int ConstantFloatInfo::getTag() {
    return TAG;
}

const char* ConstantFloatInfo::getTagVerbose() {
    return CONSTANT_FLOAT_VERBOSE;
}

}  // namespace bytekiln
