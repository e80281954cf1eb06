/*
 * Gives the eight-byte constant handled by ConstantLargeNumeric its identity as a Double: class
 * name, tag, verbose name and a pool of its own to come from and return to. The value itself is
 * left to the base class.
 */
#include "structures/ConstantDoubleInfo_bk.h"

namespace bytekiln {

const char* const ConstantDoubleInfo::CLASS_NAME = "ConstantDoubleInfo";
InstancePool<ConstantDoubleInfo>* ConstantDoubleInfo::instancePool = nullptr;

ConstantDoubleInfo* ConstantDoubleInfo::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ConstantDoubleInfo>();
    }
    ConstantDoubleInfo* constant = instancePool->getInstance();
    constant->setExactTag(TAG);
    // A pooled object can still carry its previous value, so it is reset before being handed out.
    constant->initInstance();
    return constant;
}

void ConstantDoubleInfo::initInstance() {
    ConstantLargeNumeric::initInstance();
}

const char* ConstantDoubleInfo::tiClassName() const {
    return CLASS_NAME;
}

bool ConstantDoubleInfo::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || ConstantLargeNumeric::instanceOf(name);
}

void ConstantDoubleInfo::freeInstance() {
    instancePool->freeInstance(this);
}

int ConstantDoubleInfo::getTag() {
    return TAG;
}

const char* ConstantDoubleInfo::getTagVerbose() {
    return CONSTANT_DOUBLE_VERBOSE;
}

}  // namespace bytekiln
