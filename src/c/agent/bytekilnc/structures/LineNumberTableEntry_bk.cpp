/*
 * Turns rows of a LineNumberTable into pooled objects and back, each row being a code offset
 * followed by a line number. A single row comes through create and a DataInput, while createAll
 * decodes a whole block of raw bytes straight into an array. Both ways tie the entry to its class
 * file and overwrite both values, which matters because the pool hands out used entries as they
 * were left.
 */
#include "structures/LineNumberTableEntry_bk.h"

#include "io/Log_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const LineNumberTableEntry::CLASS_NAME = "LineNumberTableEntry";
// Made by whichever of getInstance and createAll runs first.
InstancePool<LineNumberTableEntry>* LineNumberTableEntry::instancePool = nullptr;

LineNumberTableEntry* LineNumberTableEntry::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<LineNumberTableEntry>();
    }
    LineNumberTableEntry* entry = instancePool->getInstance();
    entry->initInstance();
    return entry;
}

LineNumberTableEntry* LineNumberTableEntry::create(DataInput* in, ClassFile* classFile) {
    LineNumberTableEntry* entry = getInstance();
    entry->AbstractStructure::setClassFile(classFile);
    // Called directly: the object came from this class's own pool.
    entry->LineNumberTableEntry::read(in);
    return entry;
}

void LineNumberTableEntry::createAll(const unsigned char* bytes, unsigned int count, ClassFile* classFile,
                                     LineNumberTableEntry** array) {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<LineNumberTableEntry>();
    }
    InstancePool<LineNumberTableEntry>* pool = instancePool;
    // With count 2, bytes 0 to 3 fill array[0] and bytes 4 to 7 fill array[1]. A count of 0 leaves
    // the array untouched. The array needs room for count pointers, as nothing is checked here.
    for (unsigned int i = 0; i < count; ++i, bytes += SIZE) {
        LineNumberTableEntry* entry = pool->getInstance();
        // What initInstance and setClassFile do, without a call each.
        entry->AbstractStructure::initInstance();
        entry->AbstractStructure::setClassFile(classFile);
        entry->_startPc = loadShort(bytes);
        entry->_lineNumber = loadShort(bytes + 2);
        array[i] = entry;
    }
}

void LineNumberTableEntry::initInstance() {
    AbstractStructure::initInstance();
}

const char* LineNumberTableEntry::tiClassName() const {
    // Must be this very pointer, not an equal string: writeTo compares addresses to decide whether
    // it can put the values out directly.
    return CLASS_NAME;
}

bool LineNumberTableEntry::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AbstractStructure::instanceOf(name);
}

// The field order here is repeated in write, writeTo and createAll, and SIZE is the sum of the
// widths; a change to one has to be made in all.
void LineNumberTableEntry::read(DataInput* in) {
    _startPc = in->readU2();
    _lineNumber = in->readU2();
}

void LineNumberTableEntry::write(DataOutput* out) {
    out->putShorts(_startPc, _lineNumber);
}

void LineNumberTableEntry::freeInstance() {
    instancePool->freeInstance(this);
}

int LineNumberTableEntry::getStartPc() {
    return _startPc;
}

void LineNumberTableEntry::setStartPc(int value) {
    _startPc = value;
}

int LineNumberTableEntry::getLineNumber() {
    return _lineNumber;
}

void LineNumberTableEntry::setLineNumber(int value) {
    _lineNumber = value;
}

void LineNumberTableEntry::debug(char* prefix) {
    Log::debug("%s LineNumberTable entry with start_pc %d, line_number %d", prefix, _startPc, _lineNumber);
}

}  // namespace bytekiln
