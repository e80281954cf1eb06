/*
 * Moves one exception handler, as four numbers, between class-file bytes and a pooled object.
 * Entries come from getInstance, with or without values, or from create, which also ties the entry
 * to its class file and reads it. The reset leaves the four numbers alone, so whoever takes a bare
 * entry must set them all before using it.
 */
#include "structures/ExceptionTableEntry_bk.h"

#include "io/Log_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const ExceptionTableEntry::CLASS_NAME = "ExceptionTableEntry";
InstancePool<ExceptionTableEntry>* ExceptionTableEntry::instancePool = nullptr;

ExceptionTableEntry* ExceptionTableEntry::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ExceptionTableEntry>();
    }
    ExceptionTableEntry* entry = instancePool->getInstance();
    // After this a reused entry can still hold the numbers of its last use.
    entry->initInstance();
    return entry;
}

ExceptionTableEntry* ExceptionTableEntry::getInstance(int startPc, int endPc, int handlerPc, int catchType) {
    // Takes a bare entry and overwrites all four numbers, so nothing stale remains. The class file
    // is not set here; a caller that needs it sets it afterwards.
    ExceptionTableEntry* entry = getInstance();
    entry->_startPc = startPc;
    entry->_endPc = endPc;
    entry->_handlerPc = handlerPc;
    entry->_catchType = catchType;
    return entry;
}

ExceptionTableEntry* ExceptionTableEntry::create(DataInput* in, ClassFile* classFile) {
    ExceptionTableEntry* entry = getInstance();
    // The qualified name binds to the base version directly, past any override.
    entry->AbstractStructure::setClassFile(classFile);
    // Called directly: the object came from this class's own pool.
    entry->ExceptionTableEntry::read(in);
    return entry;
}

void ExceptionTableEntry::initInstance() {
    AbstractStructure::initInstance();
}

const char* ExceptionTableEntry::tiClassName() const {
    return CLASS_NAME;
}

bool ExceptionTableEntry::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AbstractStructure::instanceOf(name);
}

void ExceptionTableEntry::read(DataInput* in) {
    // The four reads must keep this order, which is that of the file. A handler at 12 that covers
    // positions 0 to 9 and catches every class is stored as 0, 10, 12, 0.
    _startPc = in->readU2();
    _endPc = in->readU2();
    _handlerPc = in->readU2();
    _catchType = in->readU2();
}

void ExceptionTableEntry::write(DataOutput* out) {
    // Must mirror the order in read. Each number takes two bytes, so one outside 0 to 65535 would
    // not survive being written.
    out->putShorts(_startPc, _endPc, _handlerPc, _catchType);
}

void ExceptionTableEntry::freeInstance() {
    instancePool->freeInstance(this);
}

int ExceptionTableEntry::getStartPc() {
    return _startPc;
}

void ExceptionTableEntry::setStartPc(int value) {
    _startPc = value;
}

int ExceptionTableEntry::getEndPc() {
    return _endPc;
}

void ExceptionTableEntry::setEndPc(int value) {
    // The end is exclusive: it is the first position after the covered code.
    _endPc = value;
}

int ExceptionTableEntry::getHandlerPc() {
    return _handlerPc;
}

void ExceptionTableEntry::setHandlerPc(int value) {
    _handlerPc = value;
}

int ExceptionTableEntry::getCatchType() {
    return _catchType;
}

void ExceptionTableEntry::setCatchType(int value) {
    _catchType = value;
}

void ExceptionTableEntry::debug(char* prefix) {
    Log::debug("%s exception table entry with start_pc %d, end_pc %d, handler_pc %d, catch_type %d", prefix, _startPc,
               _endPc, _handlerPc, _catchType);
}

}  // namespace bytekiln
