/*
 * Reads and writes an instruction's single operand after the base class has handled its own part,
 * in the width the wide flag selects, so that flag must be right before read is called.
 */
#include "bytecode/ImmediateByteInstruction_bk.h"

#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const ImmediateByteInstruction::CLASS_NAME = "ImmediateByteInstruction";
InstancePool<ImmediateByteInstruction>* ImmediateByteInstruction::instancePool = nullptr;

ImmediateByteInstruction* ImmediateByteInstruction::getInstance(int opcode, bool wide) {
    return getInstance(opcode, wide, 0);
}

const char* ImmediateByteInstruction::tiClassName() const {
    return CLASS_NAME;
}

bool ImmediateByteInstruction::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AbstractInstruction::instanceOf(name);
}

void ImmediateByteInstruction::read(DataInput* in) {
    AbstractInstruction::read(in);
    _immediateByte = readOperand(in);
}

void ImmediateByteInstruction::write(DataOutput* out) {
    AbstractInstruction::write(out);
    writeOperand(out, _immediateByte);
}

int ImmediateByteInstruction::readOperand(DataInput* in) {
    return _wide ? in->readUnsignedShort() : in->readUnsignedByte();
}

void ImmediateByteInstruction::writeOperand(DataOutput* out, int value) {
    if (_wide) {
        out->writeShort(value);
    } else {
        // The cast keeps the low eight bits: 255 and -1 both go out as 0xFF.
        out->writeByte(static_cast<char>(value));
    }
}

// Stored unmasked: -1 stays -1 here, but reads back as 255 after a narrow write.
void ImmediateByteInstruction::setImmediateByte(int value) {
    _immediateByte = value;
}

// Also moves getSize between 2 and 3, so offsets already laid out for later instructions go stale.
void ImmediateByteInstruction::setWide(bool wide) {
    _wide = wide;
}

}  // namespace bytekiln
