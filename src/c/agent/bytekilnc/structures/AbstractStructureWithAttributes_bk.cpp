/*
 * Keeps a structure's attribute list as an array of pointers and a count, and reads, searches,
 * measures, writes and releases it. Reading tests the announced count against the input before it
 * takes an array, then stores the array and the number of places filled. A place can be null where
 * an attribute was skipped, so code that walks the list has to allow for that. Writing and
 * releasing are left to StructureTable.
 */
#include "structures/AbstractStructureWithAttributes_bk.h"

#include "structures/AttributeInfo_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/StructureTable_bk.h"

namespace bytekiln {

const char* const AbstractStructureWithAttributes::CLASS_NAME = "AbstractStructureWithAttributes";

// An attribute is at least its name index and its length.
static const unsigned int SMALLEST_ATTRIBUTE = 6;

const char* AbstractStructureWithAttributes::tiClassName() const {
    return CLASS_NAME;
}

bool AbstractStructureWithAttributes::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AbstractStructure::instanceOf(name);
}

// Passes along the same spare store from which readAttributes takes its arrays.
void AbstractStructureWithAttributes::releaseAttributes() {
    StructureTable::release(_attributes, _attributesCount, _spareAttributes);
}

int AbstractStructureWithAttributes::getAttributes(AttributeInfo*** array) {
    *array = _attributes;
    return _attributesCount;
}

void AbstractStructureWithAttributes::setAttributes(AttributeInfo** array, int count) {
    // Handing back the current array with another count must not free it. Otherwise the old array
    // goes, but not the attributes it points to.
    if (_attributes != array) {
        brel(_attributes);
    }
    _attributes = array;
    _attributesCount = count;
}

// Gives the first match in list order. The attribute's own class name is compared, so a subclass
// with another name is not found under its parent's.
AttributeInfo* AbstractStructureWithAttributes::findAttribute(const char* className) {
    for (int i = 0; i < _attributesCount; ++i) {
        if (_attributes[i] != nullptr && classNameEquals(className, _attributes[i]->tiClassName())) {
            return _attributes[i];
        }
    }
    return nullptr;
}

void AbstractStructureWithAttributes::readAttributes(DataInput* in) {
    ClassFile* classFile = AbstractStructure::getClassFile();
    unsigned int count = static_cast<unsigned int>(in->readU2());
    // A count of 3 needs at least 18 bytes left. Testing this first keeps a damaged count from
    // claiming a large array.
    if (!classFile->checkInput(in) ||
        !classFile->checkAvailable(in, static_cast<uint64_t>(count) * SMALLEST_ATTRIBUTE, "attributes")) {
        return;
    }
    if (count == 0) {
        return;
    }
    AttributeInfo** array = _spareAttributes.take(count);
    unsigned int read = 0;
    while (read < count && !classFile->isError()) {
        AttributeInfo* attribute = AttributeInfo::createOrSkip(in, classFile);
        // Null alone is ambiguous, a skipped attribute or a failed one; the error flag tells them
        // apart. If the third of five fails with null, read stays at 2 and those two are still
        // stored below.
        if (attribute == nullptr && classFile->isError()) {
            break;
        }
        // With attributes skipped the list keeps an empty place for each.
        array[read++] = attribute;
    }
    // A structure read takes its list fresh from its pool, with none to give back.
    if (_attributes == nullptr) {
        _attributes = array;
        _attributesCount = static_cast<int>(read);
        return;
    }
    // Called directly: no class overrides it.
    AbstractStructureWithAttributes::setAttributes(array, static_cast<int>(read));
}

void AbstractStructureWithAttributes::writeAttributes(DataOutput* out) {
    StructureTable::write(out, _attributes, _attributesCount, "attribute %d is null");
}

void AbstractStructureWithAttributes::writeAttributesTo(OutputRun& run) {
    StructureTable::writeTo(run, _attributes, _attributesCount, "attribute %d is null");
}

// Summed afresh on each call, so a changed list shows in the next result.
unsigned int AbstractStructureWithAttributes::getTotalAttributesLength() {
    unsigned int total = 0;
    for (int i = 0; i < _attributesCount; ++i) {
        if (_attributes[i] != nullptr) {
            total += _attributes[i]->getAttributeLength();
        }
    }
    return total;
}

}  // namespace bytekiln
