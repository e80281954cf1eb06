/*
 * Holds the list of constant pool indexes that name a method's declared exceptions, in an array
 * that the attribute owns. read allocates and fills the array, setExceptionIndexTable replaces it,
 * and write puts out the count followed by the indexes. freeInstance does not release the array
 * itself; the reset in getInstance does so when the object is used again.
 */
#include "structures/ExceptionsAttribute_bk.h"

#include "io/Log_bk.h"
#include "structures/ClassFile_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

#include <cstdint>

namespace bytekiln {

const char* const ExceptionsAttribute::CLASS_NAME = "ExceptionsAttribute";
const char* const ExceptionsAttribute::ATTRIBUTE_NAME = "Exceptions";
InstancePool<ExceptionsAttribute>* ExceptionsAttribute::instancePool = nullptr;

static const unsigned int INDEX_SIZE = 2;

ExceptionsAttribute* ExceptionsAttribute::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ExceptionsAttribute>();
    }
    ExceptionsAttribute* attribute = instancePool->getInstance();
    attribute->initInstance();
    return attribute;
}

void ExceptionsAttribute::initInstance() {
    // Releases the table left from the last use, which must happen before the pointer is cleared
    // below or the array would be lost.
    if (isInitialized()) {
        brel(_exceptionIndexTable);
    }
    _exceptionIndexTable = nullptr;
    _exceptionIndexTableCount = 0;
    AttributeInfo::initInstance();
}

const char* ExceptionsAttribute::tiClassName() const {
    return CLASS_NAME;
}

bool ExceptionsAttribute::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AttributeInfo::instanceOf(name);
}

void ExceptionsAttribute::read(DataInput* in) {
    ClassFile* classFile = AbstractStructure::getClassFile();
    unsigned int count = static_cast<unsigned int>(in->readU2());
    // Both checks come before the allocation, so a count that the input cannot hold allocates
    // nothing; 3 exceptions need 6 more bytes. On a failed check or a count of 0 the fields keep
    // their values, which after getInstance are null and 0.
    if (!classFile->checkInput(in) ||
        !classFile->checkAvailable(in, static_cast<uint64_t>(count) * INDEX_SIZE, "exceptions") || count == 0) {
        return;
    }
    // Sized by int and not by INDEX_SIZE, because each two-byte index is widened in memory.
    _exceptionIndexTable = static_cast<int*>(bget(static_cast<int>(count * sizeof(int))));
    for (unsigned int i = 0; i < count; ++i) {
        _exceptionIndexTable[i] = in->readU2();
    }
    // Set last, once every slot below it has been filled.
    _exceptionIndexTableCount = static_cast<int>(count);
}

void ExceptionsAttribute::write(DataOutput* out) {
    AttributeInfo::write(out);
    out->putShort(_exceptionIndexTableCount);
    for (int i = 0; i < _exceptionIndexTableCount; ++i) {
        out->putShort(_exceptionIndexTable[i]);
    }
}

void ExceptionsAttribute::freeInstance() {
    instancePool->freeInstance(this);
}

unsigned int ExceptionsAttribute::getAttributeLength() {
    // The count field plus the indexes at their size in the file: 3 exceptions give 2 + 2 * 3 = 8.
    return 2 + INDEX_SIZE * static_cast<unsigned int>(_exceptionIndexTableCount);
}

int ExceptionsAttribute::getExceptionIndexTable(int** table) {
    *table = _exceptionIndexTable;
    // The caller gets the attribute's own array and not a copy, so it must not release it.
    return _exceptionIndexTableCount;
}

void ExceptionsAttribute::setExceptionIndexTable(int* table, int count) {
    // When the same table is passed back, perhaps with another count, it has to survive, as it is
    // stored again below.
    if (_exceptionIndexTable != table) {
        brel(_exceptionIndexTable);
    }
    _exceptionIndexTable = table;
    _exceptionIndexTableCount = count;
}

void ExceptionsAttribute::debug(char* prefix) {
    Log::debug("%s Exception attribute with %d exceptions", prefix, _exceptionIndexTableCount);
}

}  // namespace bytekiln
