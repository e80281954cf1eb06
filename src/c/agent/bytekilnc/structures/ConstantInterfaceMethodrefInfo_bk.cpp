/*
 * Hands out, identifies and takes back the constants for methods of interfaces. Objects circulate
 * between getInstance, which tags them 11 and resets them, and freeInstance, which returns them to
 * the shared pool. Their contents are handled by ConstantReference.
 */
#include "structures/ConstantInterfaceMethodrefInfo_bk.h"

namespace bytekiln {

const char* const ConstantInterfaceMethodrefInfo::CLASS_NAME = "ConstantInterfaceMethodrefInfo";
InstancePool<ConstantInterfaceMethodrefInfo>* ConstantInterfaceMethodrefInfo::instancePool = nullptr;

ConstantInterfaceMethodrefInfo* ConstantInterfaceMethodrefInfo::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ConstantInterfaceMethodrefInfo>();
    }
    ConstantInterfaceMethodrefInfo* constant = instancePool->getInstance();
    constant->setExactTag(TAG);
    constant->initInstance();
    return constant;
}

void ConstantInterfaceMethodrefInfo::initInstance() {
    ConstantReference::initInstance();
}

const char* ConstantInterfaceMethodrefInfo::tiClassName() const {
    return CLASS_NAME;
}

// Tries the class's own name first and then asks the parent, so any name ConstantReference accepts
// is accepted here too.
bool ConstantInterfaceMethodrefInfo::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || ConstantReference::instanceOf(name);
}

void ConstantInterfaceMethodrefInfo::freeInstance() {
    instancePool->freeInstance(this);
}

int ConstantInterfaceMethodrefInfo::getTag() {
    return TAG;
}

const char* ConstantInterfaceMethodrefInfo::getTagVerbose() {
    return CONSTANT_INTERFACE_METHODREF_VERBOSE;
}

}  // namespace bytekiln
