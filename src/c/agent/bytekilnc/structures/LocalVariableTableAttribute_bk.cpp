/*
 * Holds the rows that describe a method's local variables, and leaves reading, writing and
 * releasing the array to StructureTable. getInstance gives an attribute with an empty table, which
 * read or setLocalVariableTable then fills. initInstance runs at each reuse and is where the rows
 * of the earlier use go back, so freeInstance itself only returns the attribute to its pool.
 */
#include "structures/LocalVariableTableAttribute_bk.h"

#include "io/Log_bk.h"
#include "structures/LocalVariableTableEntry_bk.h"
#include "structures/StructureTable_bk.h"

namespace bytekiln {

const char* const LocalVariableTableAttribute::CLASS_NAME = "LocalVariableTableAttribute";
const char* const LocalVariableTableAttribute::ATTRIBUTE_NAME = "LocalVariableTable";
InstancePool<LocalVariableTableAttribute>* LocalVariableTableAttribute::instancePool = nullptr;

LocalVariableTableAttribute* LocalVariableTableAttribute::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<LocalVariableTableAttribute>();
    }
    LocalVariableTableAttribute* attribute = instancePool->getInstance();
    attribute->initInstance();
    return attribute;
}

void LocalVariableTableAttribute::initInstance() {
    // Only an attribute that has been in use can have rows to give back. The base initInstance
    // comes last, so that this test still sees the state of the earlier use.
    if (isInitialized() && _localVariableTable != nullptr) {
        StructureTable::release(_localVariableTable, _localVariableTableCount, _spareTable);
    }
    _localVariableTable = nullptr;
    _localVariableTableCount = 0;
    AttributeInfo::initInstance();
}

const char* LocalVariableTableAttribute::tiClassName() const {
    return CLASS_NAME;
}

bool LocalVariableTableAttribute::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AttributeInfo::instanceOf(name);
}

void LocalVariableTableAttribute::read(DataInput* in) {
    _localVariableTableCount =
        StructureTable::readFixed(in, AbstractStructure::getClassFile(), "local variable table", &_localVariableTable,
                                  &_spareTable);
}

void LocalVariableTableAttribute::write(DataOutput* out) {
    // The base part has to come first, as the name and length precede the table in the class file.
    AttributeInfo::write(out);
    StructureTable::write(out, _localVariableTable, _localVariableTableCount, nullptr);
}

void LocalVariableTableAttribute::writeExact(OutputRun& run) {
    writeHeader(run, LocalVariableTableAttribute::getAttributeLength());
    StructureTable::writeTo(run, _localVariableTable, _localVariableTableCount, nullptr);
}

void LocalVariableTableAttribute::freeInstance() {
    instancePool->freeInstance(this);
}

unsigned int LocalVariableTableAttribute::getAttributeLength() {
    // Counts the U2 row count and the rows, but not the attribute's name and length fields: 3 rows
    // give 2 + 10 * 3 = 32.
    return 2 + LocalVariableTableEntry::SIZE * static_cast<unsigned int>(_localVariableTableCount);
}

// The caller shares the array with the attribute, so changes to its elements show up in what is
// written.
int LocalVariableTableAttribute::getLocalVariableTable(LocalVariableTableEntry*** array) {
    *array = _localVariableTable;
    return _localVariableTableCount;
}

void LocalVariableTableAttribute::setLocalVariableTable(LocalVariableTableEntry** array, int count) {
    if (_localVariableTable != array) {
        // Releases the array alone. Rows that are not carried over into the new array are left for
        // the caller to free.
        brel(_localVariableTable);
    }
    _localVariableTable = array;
    _localVariableTableCount = count;
}

void LocalVariableTableAttribute::debug(char* prefix) {
    Log::debug("%s LocalVariableTable attribute with %d entries", prefix, _localVariableTableCount);
}

}  // namespace bytekiln
