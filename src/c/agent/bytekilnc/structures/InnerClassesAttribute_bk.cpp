/*
 * Holds the table of inner class entries that belongs to a class, as an array of pointers with its
 * count. Reading, writing and releasing the table are left to StructureTable, while this class
 * keeps the array and count together and reports the length. Objects are pooled, and a table still
 * held from an earlier use is released when getInstance resets the object.
 */
#include "structures/InnerClassesAttribute_bk.h"

#include "io/Log_bk.h"
#include "structures/InnerClassesEntry_bk.h"
#include "structures/StructureTable_bk.h"

namespace bytekiln {

const char* const InnerClassesAttribute::CLASS_NAME = "InnerClassesAttribute";
const char* const InnerClassesAttribute::ATTRIBUTE_NAME = "InnerClasses";
InstancePool<InnerClassesAttribute>* InnerClassesAttribute::instancePool = nullptr;

InnerClassesAttribute* InnerClassesAttribute::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<InnerClassesAttribute>();
    }
    InnerClassesAttribute* attribute = instancePool->getInstance();
    attribute->initInstance();
    return attribute;
}

void InnerClassesAttribute::initInstance() {
    if (isInitialized() && _classes != nullptr) {
        // Needs the old count, so it has to run before the two fields are cleared.
        StructureTable::release(_classes, _classesCount);
    }
    _classes = nullptr;
    _classesCount = 0;
    AttributeInfo::initInstance();
}

const char* InnerClassesAttribute::tiClassName() const {
    return CLASS_NAME;
}

bool InnerClassesAttribute::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AttributeInfo::instanceOf(name);
}

void InnerClassesAttribute::read(DataInput* in) {
    // The array arrives through the last argument and its count through the result, so both fields
    // are set by one call.
    _classesCount = StructureTable::read(in, AbstractStructure::getClassFile(), InnerClassesEntry::SIZE, "inner classes", &_classes);
}

void InnerClassesAttribute::write(DataOutput* out) {
    AttributeInfo::write(out);
    StructureTable::write(out, _classes, _classesCount, nullptr);
}

void InnerClassesAttribute::freeInstance() {
    instancePool->freeInstance(this);
}

unsigned int InnerClassesAttribute::getAttributeLength() {
    // The two bytes are the count field, so an empty table still has length 2; each class adds the
    // size of one entry in the file.
    return 2 + InnerClassesEntry::SIZE * static_cast<unsigned int>(_classesCount);
}

int InnerClassesAttribute::getClasses(InnerClassesEntry*** array) {
    *array = _classes;
    // The caller sees the attribute's own array, so changes made to its slots show up in what
    // write puts out.
    return _classesCount;
}

void InnerClassesAttribute::setClasses(InnerClassesEntry** array, int count) {
    if (_classes != array) {
        // Gives back the old array alone, not the entries it points to. Entries that the caller
        // does not carry over into the new array remain the caller's to release.
        brel(_classes);
    }
    _classes = array;
    _classesCount = count;
}

void InnerClassesAttribute::debug(char* prefix) {
    Log::debug("%s InnerClasses attribute with %d classes", prefix, _classesCount);
}

}  // namespace bytekiln
