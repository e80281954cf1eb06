/*
 * Adds a count and a filler byte to the two-byte index that the base class holds. The pooled
 * object is set up by initInstance, and read and write both go through index, count and filler in
 * that order.
 */
#include "bytecode/InvokeInterfaceInstruction_bk.h"

#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const InvokeInterfaceInstruction::CLASS_NAME = "InvokeInterfaceInstruction";
InstancePool<InvokeInterfaceInstruction>* InvokeInterfaceInstruction::instancePool = nullptr;

InvokeInterfaceInstruction* InvokeInterfaceInstruction::getInstance(int opcode) {
    return getInstance(opcode, 0, 0);
}

InvokeInterfaceInstruction* InvokeInterfaceInstruction::getInstance(int opcode, int index, int count) {
    InvokeInterfaceInstruction* instruction = pool()->getInstance();
    instruction->initInstance(opcode, index, count);
    return instruction;
}

const char* InvokeInterfaceInstruction::tiClassName() const {
    return CLASS_NAME;
}

bool InvokeInterfaceInstruction::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || ImmediateShortInstruction::instanceOf(name);
}

void InvokeInterfaceInstruction::freeInstance() {
    // The override matters: the inherited freeInstance would put this object into the pool of
    // ImmediateShortInstruction.
    instancePool->freeInstance(this);
}

int InvokeInterfaceInstruction::getSize() {
    return 5;
}

void InvokeInterfaceInstruction::read(DataInput* in) {
    ImmediateShortInstruction::read(in);
    _count = in->readUnsignedByte();
    // The filler has to be consumed although its value is unused, or the next instruction would be
    // read one byte early.
    in->readUnsignedByte();
}

void InvokeInterfaceInstruction::write(DataOutput* out) {
    ImmediateShortInstruction::write(out);
    // The cast keeps the low byte, so a count of 200 goes out as C8 and is read back as 200.
    out->writeByte(static_cast<char>(_count));
    out->writeByte(0);
}

void InvokeInterfaceInstruction::setCount(int count) {
    _count = count;
}

}  // namespace bytekiln
