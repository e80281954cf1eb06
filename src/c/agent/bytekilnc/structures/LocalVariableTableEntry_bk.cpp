/*
 * Turns rows of a LocalVariableTable into pooled objects and back, each row being five U2 values.
 * create reads one row through a DataInput, and createAll decodes a block of raw bytes into an
 * array in one pass. Name and descriptor are kept as constant pool indexes and are not resolved
 * here. The pool is shared by all entries and does not clear the values, so each way of making an
 * entry has to set all five.
 */
#include "structures/LocalVariableTableEntry_bk.h"

#include "io/Log_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const LocalVariableTableEntry::CLASS_NAME = "LocalVariableTableEntry";
InstancePool<LocalVariableTableEntry>* LocalVariableTableEntry::instancePool = nullptr;

LocalVariableTableEntry* LocalVariableTableEntry::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<LocalVariableTableEntry>();
    }
    LocalVariableTableEntry* entry = instancePool->getInstance();
    // This does not reset the five values: after a bare getInstance they may be those of another
    // variable until the setters have run.
    entry->initInstance();
    return entry;
}

LocalVariableTableEntry* LocalVariableTableEntry::create(DataInput* in, ClassFile* classFile) {
    LocalVariableTableEntry* entry = getInstance();
    entry->AbstractStructure::setClassFile(classFile);
    // Called directly: the object came from this class's own pool.
    entry->LocalVariableTableEntry::read(in);
    return entry;
}

void LocalVariableTableEntry::createAll(const unsigned char* bytes, unsigned int count, ClassFile* classFile,
                                        LocalVariableTableEntry** array) {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<LocalVariableTableEntry>();
    }
    InstancePool<LocalVariableTableEntry>* pool = instancePool;
    // Each row starts SIZE bytes after the last. For i = 2 bytes has moved on by 20, so that row's
    // descriptor index is loaded from offset 26.
    for (unsigned int i = 0; i < count; ++i, bytes += SIZE) {
        LocalVariableTableEntry* entry = pool->getInstance();
        // What initInstance and setClassFile do, without a call each.
        entry->AbstractStructure::initInstance();
        entry->AbstractStructure::setClassFile(classFile);
        entry->_startPc = loadShort(bytes);
        entry->_length = loadShort(bytes + 2);
        entry->_nameIndex = loadShort(bytes + 4);
        entry->_descriptorIndex = loadShort(bytes + 6);
        entry->_index = loadShort(bytes + 8);
        // Stored only once filled, so the array never points to a half-read row.
        array[i] = entry;
    }
}

void LocalVariableTableEntry::initInstance() {
    AbstractStructure::initInstance();
}

const char* LocalVariableTableEntry::tiClassName() const {
    // writeTo compares this pointer with CLASS_NAME by address, so a subclass that returns a
    // pointer of its own is sent through its virtual write instead.
    return CLASS_NAME;
}

bool LocalVariableTableEntry::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AbstractStructure::instanceOf(name);
}

void LocalVariableTableEntry::read(DataInput* in) {
    _startPc = in->readU2();
    _length = in->readU2();
    _nameIndex = in->readU2();
    _descriptorIndex = in->readU2();
    _index = in->readU2();
}

void LocalVariableTableEntry::write(DataOutput* out) {
    // Same order as read, and as the offsets 0, 2, 4, 6 and 8 in createAll.
    out->putShorts(_startPc, _length, _nameIndex, _descriptorIndex, _index);
}

void LocalVariableTableEntry::freeInstance() {
    instancePool->freeInstance(this);
}

int LocalVariableTableEntry::getStartPc() {
    return _startPc;
}

void LocalVariableTableEntry::setStartPc(int value) {
    _startPc = value;
}

// The length counts code bytes from the start offset, and the end is exclusive: start 4 and length
// 6 cover offsets 4 to 9.
int LocalVariableTableEntry::getLength() {
    return _length;
}

void LocalVariableTableEntry::setLength(int value) {
    _length = value;
}

int LocalVariableTableEntry::getNameIndex() {
    return _nameIndex;
}

void LocalVariableTableEntry::setNameIndex(int value) {
    _nameIndex = value;
}

int LocalVariableTableEntry::getDescriptorIndex() {
    return _descriptorIndex;
}

void LocalVariableTableEntry::setDescriptorIndex(int value) {
    _descriptorIndex = value;
}

// The variable's slot in the frame's local variables, not a constant pool index like the two
// values before it.
int LocalVariableTableEntry::getIndex() {
    return _index;
}

void LocalVariableTableEntry::setIndex(int value) {
    _index = value;
}

void LocalVariableTableEntry::debug(char* prefix) {
    Log::debug("%s LocalVariableTable entry with start_pc %d, length %d, name_index %d, descriptor_index %d", prefix,
               _startPc, _length, _nameIndex, _descriptorIndex);
}

}  // namespace bytekiln
