/*
 * Supplies the pooling and the identity of long constants; the two words and all work on them stay
 * in ConstantLargeNumeric. getInstance creates the pool when first called, then tags and resets
 * each object it hands out.
 */
#include "structures/ConstantLongInfo_bk.h"

namespace bytekiln {

const char* const ConstantLongInfo::CLASS_NAME = "ConstantLongInfo";
InstancePool<ConstantLongInfo>* ConstantLongInfo::instancePool = nullptr;

ConstantLongInfo* ConstantLongInfo::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ConstantLongInfo>();
    }
    ConstantLongInfo* constant = instancePool->getInstance();
    constant->setExactTag(TAG);
    constant->initInstance();
    return constant;
}

// Zeroes both words through the parent, so a reused object starts as the value 0.
void ConstantLongInfo::initInstance() {
    ConstantLargeNumeric::initInstance();
}

const char* ConstantLongInfo::tiClassName() const {
    return CLASS_NAME;
}

bool ConstantLongInfo::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || ConstantLargeNumeric::instanceOf(name);
}

void ConstantLongInfo::freeInstance() {
    instancePool->freeInstance(this);
}

int ConstantLongInfo::getTag() {
    return TAG;
}

const char* ConstantLongInfo::getTagVerbose() {
    return CONSTANT_LONG_VERBOSE;
}

}  // namespace bytekiln
