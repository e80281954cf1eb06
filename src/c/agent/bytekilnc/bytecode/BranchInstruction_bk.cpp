/*
 * Adds a 16-bit branch offset after the opcode, in pooled instances that the factories here fill
 * and mark as BRANCH.
 */
#include "bytecode/BranchInstruction_bk.h"

#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const BranchInstruction::CLASS_NAME = "BranchInstruction";
InstancePool<BranchInstruction>* BranchInstruction::instancePool = nullptr;

BranchInstruction* BranchInstruction::getInstance(int opcode) {
    return getInstance(opcode, 0);
}

BranchInstruction* BranchInstruction::getInstance(int opcode, int branchOffset) {
    return getInstance(pool(), opcode, branchOffset);
}

const char* BranchInstruction::tiClassName() const {
    return CLASS_NAME;
}

bool BranchInstruction::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AbstractInstruction::instanceOf(name);
}

void BranchInstruction::read(DataInput* in) {
    AbstractInstruction::read(in);
    // Comes after the base read, which derives the opcode's position from the byte count; these
    // two bytes would shift it.
    _branchOffset = in->readShort();
}

void BranchInstruction::write(DataOutput* out) {
    AbstractInstruction::write(out);
    out->writeShort(_branchOffset);
}

void BranchInstruction::setBranchOffset(int branchOffset) {
    // Keeps the full int unchecked: 40000 would be written as 0x9C40 and read back as -25536.
    _branchOffset = branchOffset;
}

}  // namespace bytekiln
