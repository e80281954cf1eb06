/*
 * Handles a marker attribute that carries no data, so that its presence is the whole message.
 * getInstance takes an object from the shared pool and resets it through the base, read consumes
 * nothing, and write emits the base part alone.
 */
#include "structures/DeprecatedAttribute_bk.h"

#include "io/Log_bk.h"

namespace bytekiln {

const char* const DeprecatedAttribute::CLASS_NAME = "DeprecatedAttribute";
const char* const DeprecatedAttribute::ATTRIBUTE_NAME = "Deprecated";
InstancePool<DeprecatedAttribute>* DeprecatedAttribute::instancePool = nullptr;

DeprecatedAttribute* DeprecatedAttribute::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<DeprecatedAttribute>();
    }
    DeprecatedAttribute* attribute = instancePool->getInstance();
    attribute->initInstance();
    return attribute;
}

void DeprecatedAttribute::initInstance() {
    // There are no fields here to reset; one added to this class would have to be cleared at this
    // point, because objects are reused.
    AttributeInfo::initInstance();
}

const char* DeprecatedAttribute::tiClassName() const {
    return CLASS_NAME;
}

bool DeprecatedAttribute::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AttributeInfo::instanceOf(name);
}

void DeprecatedAttribute::read(DataInput* in) {
    // Whatever length was declared, the body is empty.
}

void DeprecatedAttribute::write(DataOutput* out) {
    AttributeInfo::write(out);
}

void DeprecatedAttribute::freeInstance() {
    instancePool->freeInstance(this);
}

unsigned int DeprecatedAttribute::getAttributeLength() {
    // Has to agree with write, which adds no bytes after the base part.
    return 0;
}

void DeprecatedAttribute::debug(char* prefix) {
    Log::debug("%s Deprecated attribute", prefix);
}

}  // namespace bytekiln
