/*
 * Moves one row of an InnerClasses table between the class file and a pooled object. create draws
 * an entry from the shared pool, ties it to its class file and reads four U2 values, which write
 * puts out again in the same order. The values are held as plain ints and the setters store them
 * unchecked, so each must fit a U2 by the time write runs.
 */
#include "structures/InnerClassesEntry_bk.h"

#include "io/Log_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const InnerClassesEntry::CLASS_NAME = "InnerClassesEntry";
InstancePool<InnerClassesEntry>* InnerClassesEntry::instancePool = nullptr;

InnerClassesEntry* InnerClassesEntry::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<InnerClassesEntry>();
    }
    // A reused entry still holds the four values of its earlier use, so a caller that does not go
    // on to read must set all of them.
    InnerClassesEntry* entry = instancePool->getInstance();
    entry->initInstance();
    return entry;
}

InnerClassesEntry* InnerClassesEntry::create(DataInput* in, ClassFile* classFile) {
    InnerClassesEntry* entry = getInstance();
    entry->AbstractStructure::setClassFile(classFile);
    // Called directly: the object came from this class's own pool.
    entry->InnerClassesEntry::read(in);
    return entry;
}

void InnerClassesEntry::initInstance() {
    AbstractStructure::initInstance();
}

const char* InnerClassesEntry::tiClassName() const {
    return CLASS_NAME;
}

bool InnerClassesEntry::instanceOf(const char* name) {
    // An entry has two base classes, so both are asked; leaving one out would hide that side from
    // callers that test by name.
    return classNameEquals(name, CLASS_NAME) || AbstractStructure::instanceOf(name) || AccessFlags::instanceOf(name);
}

void InnerClassesEntry::read(DataInput* in) {
    _innerClassInfoIndex = in->readU2();
    _outerClassInfoIndex = in->readU2();
    _innerNameIndex = in->readU2();
    _innerClassAccessFlags = in->readU2();
}

void InnerClassesEntry::write(DataOutput* out) {
    out->putShorts(_innerClassInfoIndex, _outerClassInfoIndex, _innerNameIndex, _innerClassAccessFlags);
}

// Relies on the pool that the first getInstance makes. The entry may be handed out again
// afterwards, so no pointer to it should be kept.
void InnerClassesEntry::freeInstance() {
    instancePool->freeInstance(this);
}

int InnerClassesEntry::getInnerClassInfoIndex() {
    return _innerClassInfoIndex;
}

void InnerClassesEntry::setInnerClassInfoIndex(int value) {
    _innerClassInfoIndex = value;
}

// Zero is legal in the class file format and marks a class that is not a member of another, so
// test for it before a constant pool lookup.
int InnerClassesEntry::getOuterClassInfoIndex() {
    return _outerClassInfoIndex;
}

void InnerClassesEntry::setOuterClassInfoIndex(int value) {
    _outerClassInfoIndex = value;
}

// Zero here marks an anonymous class, which has no name to look up.
int InnerClassesEntry::getInnerNameIndex() {
    return _innerNameIndex;
}

void InnerClassesEntry::setInnerNameIndex(int value) {
    _innerNameIndex = value;
}

int InnerClassesEntry::getInnerClassAccessFlags() {
    return _innerClassAccessFlags;
}

void InnerClassesEntry::setInnerClassAccessFlags(int value) {
    _innerClassAccessFlags = value;
}

const char* InnerClassesEntry::getInnerClassFormattedAccessFlags() {
    return printAccessFlags(_innerClassAccessFlags);
}

const char* InnerClassesEntry::getInnerClassAccessFlagsVerbose() {
    return printAccessFlagsVerbose(_innerClassAccessFlags);
}

void InnerClassesEntry::debug(char* prefix) {
    Log::debug(
        "%s InnerClasses entry with inner_class_info_index %d, outer_class_info_index %d, inner_name_index %d, access "
        "flags %s",
        prefix, _innerClassInfoIndex, _outerClassInfoIndex, _innerNameIndex, getInnerClassAccessFlagsVerbose());
}

}  // namespace bytekiln
