/*
 * Handles the opcode part of decoding and encoding: read notes where the opcode stood, write emits
 * it, and BranchInstruction calls each before its own operand.
 */
#include "bytecode/AbstractInstruction_bk.h"

#include "bytecode/OpcodesUtil_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const AbstractInstruction::CLASS_NAME = "AbstractInstruction";

const char* AbstractInstruction::tiClassName() const {
    return CLASS_NAME;
}

bool AbstractInstruction::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || Object::instanceOf(name);
}

const char* AbstractInstruction::getOpcodeVerbose() {
    const char* verbose = OpcodesUtil::getVerbose(_opcode);
    return verbose != nullptr ? verbose : "invalid opcode";
}

void AbstractInstruction::read(DataInput* in) {
    // With 6 bytes consumed, the opcode was the sixth, at offset 5; operands must still be unread.
    _offset = in->getBytesRead() - 1;
}

void AbstractInstruction::write(DataOutput* out) {
    out->writeByte(static_cast<char>(_opcode));
}

}  // namespace bytekiln
