/*
 * Handles instructions made of an opcode and a four-byte operand, using pooled objects instead of
 * a fresh allocation for each one. Both getInstance forms end in initInstance, which overwrites
 * the operand a reused object still carries. After that, read or the setter may replace it, write
 * sends it out, and freeInstance hands the object back.
 */
#include "bytecode/ImmediateIntInstruction_bk.h"

#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const ImmediateIntInstruction::CLASS_NAME = "ImmediateIntInstruction";
InstancePool<ImmediateIntInstruction>* ImmediateIntInstruction::instancePool = nullptr;

ImmediateIntInstruction* ImmediateIntInstruction::getInstance(int opcode) {
    return getInstance(opcode, 0);
}

ImmediateIntInstruction* ImmediateIntInstruction::getInstance(int opcode, int value) {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ImmediateIntInstruction>();
    }
    ImmediateIntInstruction* instruction = instancePool->getInstance();
    instruction->initInstance(opcode, value);
    return instruction;
}

void ImmediateIntInstruction::initInstance(int opcode, int value) {
    AbstractInstruction::initInstance(opcode);
    _immediateInt = value;
}

const char* ImmediateIntInstruction::tiClassName() const {
    return CLASS_NAME;
}

bool ImmediateIntInstruction::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AbstractInstruction::instanceOf(name);
}

void ImmediateIntInstruction::freeInstance() {
    // The pool pointer is not tested, because getInstance has already made the pool for an object
    // obtained through it.
    instancePool->freeInstance(this);
}

int ImmediateIntInstruction::getSize() {
    // One opcode byte and four operand bytes.
    return 5;
}

void ImmediateIntInstruction::read(DataInput* in) {
    AbstractInstruction::read(in);
    _immediateInt = in->readInt();
}

void ImmediateIntInstruction::write(DataOutput* out) {
    AbstractInstruction::write(out);
    out->writeInt(_immediateInt);
}

void ImmediateIntInstruction::setImmediateInt(int value) {
    _immediateInt = value;
}

}  // namespace bytekiln
