/*
 * Reads, writes and identifies instructions with a two-byte operand, while the inline code in the
 * header does the pooling. The one-argument getInstance starts the operand at 0 until read or the
 * setter fills it.
 */
#include "bytecode/ImmediateShortInstruction_bk.h"

#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const ImmediateShortInstruction::CLASS_NAME = "ImmediateShortInstruction";
InstancePool<ImmediateShortInstruction>* ImmediateShortInstruction::instancePool = nullptr;

ImmediateShortInstruction* ImmediateShortInstruction::getInstance(int opcode) {
    return getInstance(opcode, 0);
}

const char* ImmediateShortInstruction::tiClassName() const {
    return CLASS_NAME;
}

bool ImmediateShortInstruction::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AbstractInstruction::instanceOf(name);
}

void ImmediateShortInstruction::read(DataInput* in) {
    AbstractInstruction::read(in);
    // A user of a signed operand has to narrow it: the bytes FF 38 arrive as 65336, which is -200
    // as a short.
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
