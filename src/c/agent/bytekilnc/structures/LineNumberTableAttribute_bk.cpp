/*
 * Holds the rows that map code offsets to source lines, and leaves the work on the array to
 * StructureTable. An attribute comes from the pool with an empty table, gets its rows from read or
 * setLineNumberTable, and is written by write or writeExact. The rows stay with it until a later
 * initInstance releases them.
 */
#include "structures/LineNumberTableAttribute_bk.h"

#include "io/Log_bk.h"
#include "structures/LineNumberTableEntry_bk.h"
#include "structures/StructureTable_bk.h"

namespace bytekiln {

const char* const LineNumberTableAttribute::CLASS_NAME = "LineNumberTableAttribute";
const char* const LineNumberTableAttribute::ATTRIBUTE_NAME = "LineNumberTable";
InstancePool<LineNumberTableAttribute>* LineNumberTableAttribute::instancePool = nullptr;

LineNumberTableAttribute* LineNumberTableAttribute::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<LineNumberTableAttribute>();
    }
    LineNumberTableAttribute* attribute = instancePool->getInstance();
    attribute->initInstance();
    return attribute;
}

void LineNumberTableAttribute::initInstance() {
    // The release needs the old table and count, so it comes before both are cleared. Without the
    // clearing, the next reuse would release the same rows again.
    if (isInitialized() && _lineNumberTable != nullptr) {
        StructureTable::release(_lineNumberTable, _lineNumberTableCount, _spareTable);
    }
    _lineNumberTable = nullptr;
    _lineNumberTableCount = 0;
    AttributeInfo::initInstance();
}

const char* LineNumberTableAttribute::tiClassName() const {
    return CLASS_NAME;
}

bool LineNumberTableAttribute::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AttributeInfo::instanceOf(name);
}

// Takes in the table alone: the attribute's name and length must already be consumed, and the
// class file must be set, since it is passed on for the rows.
void LineNumberTableAttribute::read(DataInput* in) {
    _lineNumberTableCount =
        StructureTable::readFixed(in, AbstractStructure::getClassFile(), "line number table", &_lineNumberTable,
                                  &_spareTable);
}

void LineNumberTableAttribute::write(DataOutput* out) {
    AttributeInfo::write(out);
    StructureTable::write(out, _lineNumberTable, _lineNumberTableCount, nullptr);
}

void LineNumberTableAttribute::writeExact(OutputRun& run) {
    // The qualified call skips virtual dispatch, so a subclass with a length of its own would get
    // a wrong header here.
    writeHeader(run, LineNumberTableAttribute::getAttributeLength());
    StructureTable::writeTo(run, _lineNumberTable, _lineNumberTableCount, nullptr);
}

void LineNumberTableAttribute::freeInstance() {
    instancePool->freeInstance(this);
}

unsigned int LineNumberTableAttribute::getAttributeLength() {
    // The 2 is the U2 row count before the rows: 3 rows give 2 + 4 * 3 = 14, an empty table gives
    // 2.
    return 2 + LineNumberTableEntry::SIZE * static_cast<unsigned int>(_lineNumberTableCount);
}

// Hands out the attribute's own array, not a copy.
int LineNumberTableAttribute::getLineNumberTable(LineNumberTableEntry*** array) {
    *array = _lineNumberTable;
    return _lineNumberTableCount;
}

void LineNumberTableAttribute::setLineNumberTable(LineNumberTableEntry** array, int count) {
    // Setting the same array again, for instance with a smaller count after dropping rows in
    // place, must not release it.
    if (_lineNumberTable != array) {
        brel(_lineNumberTable);
    }
    _lineNumberTable = array;
    _lineNumberTableCount = count;
}

void LineNumberTableAttribute::debug(char* prefix) {
    Log::debug("%s LineNumberTable attribute with %d entries", prefix, _lineNumberTableCount);
}

}  // namespace bytekiln
