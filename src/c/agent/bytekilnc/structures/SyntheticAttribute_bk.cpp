/*
 * Backs a class file attribute that carries no body: reading takes nothing from the input, the
 * length is 0 and writing is left entirely to AttributeInfo. Instances are drawn from a pool made
 * on first use and return to it through freeInstance.
 */
#include "structures/SyntheticAttribute_bk.h"

#include "io/Log_bk.h"

namespace bytekiln {

const char* const SyntheticAttribute::CLASS_NAME = "SyntheticAttribute";
const char* const SyntheticAttribute::ATTRIBUTE_NAME = "Synthetic";
InstancePool<SyntheticAttribute>* SyntheticAttribute::instancePool = nullptr;

SyntheticAttribute* SyntheticAttribute::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<SyntheticAttribute>();
    }
    SyntheticAttribute* attribute = instancePool->getInstance();
    // The pool may hand out an object that was used before, so its state is set up again on every
    // take.
    attribute->initInstance();
    return attribute;
}

void SyntheticAttribute::initInstance() {
    AttributeInfo::initInstance();
}

const char* SyntheticAttribute::tiClassName() const {
    return CLASS_NAME;
}

bool SyntheticAttribute::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AttributeInfo::instanceOf(name);
}

void SyntheticAttribute::read(DataInput* in) {
    // Whatever length was declared, the body is empty.
}

void SyntheticAttribute::write(DataOutput* out) {
    AttributeInfo::write(out);
}

void SyntheticAttribute::freeInstance() {
    // Relies on the pool that getInstance made.
    instancePool->freeInstance(this);
}

unsigned int SyntheticAttribute::getAttributeLength() {
    return 0;
}

void SyntheticAttribute::debug(char* prefix) {
    Log::debug("%s Synthetic attribute", prefix);
}

}  // namespace bytekiln
