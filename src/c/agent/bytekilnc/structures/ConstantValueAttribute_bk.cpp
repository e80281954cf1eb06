/*
 * Reads, holds and writes an attribute whose body is a single constant pool index, used to give a
 * field its initial value. Objects come from a shared pool through getInstance, which clears the
 * index, and go back through freeInstance. The length reported is fixed and has to stay in step
 * with what write puts after the base part.
 */
#include "structures/ConstantValueAttribute_bk.h"

#include "io/Log_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const ConstantValueAttribute::CLASS_NAME = "ConstantValueAttribute";
const char* const ConstantValueAttribute::ATTRIBUTE_NAME = "ConstantValue";
InstancePool<ConstantValueAttribute>* ConstantValueAttribute::instancePool = nullptr;

ConstantValueAttribute* ConstantValueAttribute::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ConstantValueAttribute>();
    }
    ConstantValueAttribute* attribute = instancePool->getInstance();
    attribute->initInstance();
    return attribute;
}

void ConstantValueAttribute::initInstance() {
    _constantvalueIndex = 0;
    AttributeInfo::initInstance();
}

const char* ConstantValueAttribute::tiClassName() const {
    return CLASS_NAME;
}

bool ConstantValueAttribute::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AttributeInfo::instanceOf(name);
}

void ConstantValueAttribute::read(DataInput* in) {
    // Takes the body alone; the attribute's name and length are not read here.
    _constantvalueIndex = in->readU2();
}

void ConstantValueAttribute::write(DataOutput* out) {
    // The base part has to go first, as an attribute's name and length precede its body in a class
    // file.
    AttributeInfo::write(out);
    out->putShort(_constantvalueIndex);
}

void ConstantValueAttribute::freeInstance() {
    instancePool->freeInstance(this);
}

unsigned int ConstantValueAttribute::getAttributeLength() {
    // One U2, whatever the index is; the name and length fields are not counted.
    return 2;
}

int ConstantValueAttribute::getConstantvalueIndex() {
    return _constantvalueIndex;
}

void ConstantValueAttribute::setConstantvalueIndex(int index) {
    _constantvalueIndex = index;
}

void ConstantValueAttribute::debug(char* prefix) {
    Log::debug("%s ConstantValue attribute with constantvalue_index %d", prefix, _constantvalueIndex);
}

}  // namespace bytekiln
