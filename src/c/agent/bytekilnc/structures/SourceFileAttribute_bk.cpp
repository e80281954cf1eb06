/*
 * Carries a single constant pool index, the one of the source file's name, between the class file
 * and a pooled attribute. The name itself is not looked up here.
 */
#include "structures/SourceFileAttribute_bk.h"

#include "io/Log_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const SourceFileAttribute::CLASS_NAME = "SourceFileAttribute";
const char* const SourceFileAttribute::ATTRIBUTE_NAME = "SourceFile";
InstancePool<SourceFileAttribute>* SourceFileAttribute::instancePool = nullptr;

SourceFileAttribute* SourceFileAttribute::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<SourceFileAttribute>();
    }
    SourceFileAttribute* attribute = instancePool->getInstance();
    attribute->initInstance();
    return attribute;
}

void SourceFileAttribute::initInstance() {
    // Clears the index of the earlier use. Zero is not a valid constant pool index, so it has to
    // be set or read before the attribute is written.
    _sourcefileIndex = 0;
    AttributeInfo::initInstance();
}

const char* SourceFileAttribute::tiClassName() const {
    return CLASS_NAME;
}

bool SourceFileAttribute::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AttributeInfo::instanceOf(name);
}

// Reads the two bytes of content only; the attribute's name and length must be consumed before.
void SourceFileAttribute::read(DataInput* in) {
    _sourcefileIndex = in->readU2();
}

void SourceFileAttribute::write(DataOutput* out) {
    AttributeInfo::write(out);
    out->putShort(_sourcefileIndex);
}

void SourceFileAttribute::freeInstance() {
    instancePool->freeInstance(this);
}

unsigned int SourceFileAttribute::getAttributeLength() {
    // Always one U2, matching the single putShort in write.
    return 2;
}

int SourceFileAttribute::getSourcefileIndex() {
    return _sourcefileIndex;
}

void SourceFileAttribute::setSourcefileIndex(int index) {
    _sourcefileIndex = index;
}

void SourceFileAttribute::debug(char* prefix) {
    Log::debug("%s SourceFile attribute with sourcefile_index %d", prefix, _sourcefileIndex);
}

}  // namespace bytekiln
