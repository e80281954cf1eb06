#include "bytecode/ImmediateShortInstruction_bk.h"

#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const ImmediateShortInstruction::CLASS_NAME = "ImmediateShortInstruction";
InstancePool<ImmediateShortInstruction>* ImmediateShortInstruction::instancePool = nullptr;

ImmediateShortInstruction* ImmediateShortInstruction::getInstance(int opcode) {
    return getInstance(opcode, 0);
}

ImmediateShortInstruction* ImmediateShortInstruction::getInstance(int opcode, int value) {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ImmediateShortInstruction>();
    }
    ImmediateShortInstruction* instruction = instancePool->getInstance();
    instruction->initInstance(opcode, value);
    return instruction;
}

void ImmediateShortInstruction::initInstance(int opcode, int value) {
    AbstractInstruction::initInstance(opcode);
    _immediateShort = value;
}

const char* ImmediateShortInstruction::tiClassName() const {
    return CLASS_NAME;
}

bool ImmediateShortInstruction::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AbstractInstruction::instanceOf(name);
}

void ImmediateShortInstruction::freeInstance() {
    instancePool->freeInstance(this);
}

void ImmediateShortInstruction::read(DataInput* in) {
    AbstractInstruction::read(in);
    _immediateShort = in->readUnsignedShort();
}

void ImmediateShortInstruction::write(DataOutput* out) {
    AbstractInstruction::write(out);
    out->writeShort(_immediateShort);
}

void ImmediateShortInstruction::setImmediateShort(int value) {
    _immediateShort = value;
}

}  // namespace bytekiln
