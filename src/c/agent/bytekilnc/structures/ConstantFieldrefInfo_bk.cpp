/*
 * Hands out, identifies and takes back field-reference constants. getInstance draws an object from
 * the class's one InstancePool, tags it 9 and resets it, and freeInstance returns it there. The
 * class adds no fields, so what a reference holds is left to ConstantReference.
 */
#include "structures/ConstantFieldrefInfo_bk.h"

namespace bytekiln {

const char* const ConstantFieldrefInfo::CLASS_NAME = "ConstantFieldrefInfo";
InstancePool<ConstantFieldrefInfo>* ConstantFieldrefInfo::instancePool = nullptr;

ConstantFieldrefInfo* ConstantFieldrefInfo::getInstance() {
    // The pool is made on first use; freeInstance dereferences it unchecked and so relies on this.
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ConstantFieldrefInfo>();
    }
    ConstantFieldrefInfo* constant = instancePool->getInstance();
    constant->setExactTag(TAG);
    constant->initInstance();
    return constant;
}

void ConstantFieldrefInfo::initInstance() {
    ConstantReference::initInstance();
}

const char* ConstantFieldrefInfo::tiClassName() const {
    return CLASS_NAME;
}

bool ConstantFieldrefInfo::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || ConstantReference::instanceOf(name);
}

void ConstantFieldrefInfo::freeInstance() {
    instancePool->freeInstance(this);
}

int ConstantFieldrefInfo::getTag() {
    return TAG;
}

const char* ConstantFieldrefInfo::getTagVerbose() {
    return CONSTANT_FIELDREF_VERBOSE;
}

}  // namespace bytekiln
