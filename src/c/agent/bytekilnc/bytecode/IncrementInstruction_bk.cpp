/*
 * Handles an instruction with two operands of equal width, a local index kept by the base class
 * and a constant kept here. Objects come from the pool, and both read and write let the base class
 * deal with the index before they touch the constant.
 */
#include "bytecode/IncrementInstruction_bk.h"

namespace bytekiln {

const char* const IncrementInstruction::CLASS_NAME = "IncrementInstruction";
InstancePool<IncrementInstruction>* IncrementInstruction::instancePool = nullptr;

IncrementInstruction* IncrementInstruction::getInstance(int opcode, bool wide) {
    return getInstance(opcode, wide, 0, 0);
}

IncrementInstruction* IncrementInstruction::getInstance(int opcode, bool wide, int index, int constant) {
    IncrementInstruction* instruction = pool()->getInstance();
    instruction->initInstance(opcode, wide, index, constant);
    return instruction;
}

const char* IncrementInstruction::tiClassName() const {
    return CLASS_NAME;
}

bool IncrementInstruction::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || ImmediateByteInstruction::instanceOf(name);
}

void IncrementInstruction::freeInstance() {
    instancePool->freeInstance(this);
}

int IncrementInstruction::getSize() {
    // The opcode and two operands of one byte each, or of two bytes each when wide. The wide
    // prefix is not counted in the 5.
    return isWide() ? 5 : 3;
}

void IncrementInstruction::read(DataInput* in) {
    ImmediateByteInstruction::read(in);
    // The constant follows the index in the code, so this line must stay after the base read.
    _incrementConst = readOperand(in);
}

void IncrementInstruction::write(DataOutput* out) {
    ImmediateByteInstruction::write(out);
    writeOperand(out, _incrementConst);
}

void IncrementInstruction::setIncrementConst(int constant) {
    _incrementConst = constant;
}

}  // namespace bytekiln
