/*
 * Supplies the alignment that switch instructions need: zero to three filler bytes after the
 * opcode, so that what follows starts at a multiple of four. The filler depends on where the
 * instruction stands, so read and write work it out from the stream's byte count, which must
 * therefore run from the start of the method's code. tableFits lets subclasses check a table's
 * size before they read it.
 */
#include "bytecode/PaddedInstruction_bk.h"

#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const PaddedInstruction::CLASS_NAME = "PaddedInstruction";
InstancePool<PaddedInstruction>* PaddedInstruction::instancePool = nullptr;

PaddedInstruction* PaddedInstruction::getInstance(int opcode) {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<PaddedInstruction>();
    }
    PaddedInstruction* instruction = instancePool->getInstance();
    instruction->initInstance(opcode);
    return instruction;
}

void PaddedInstruction::initInstance(int opcode) {
    AbstractInstruction::initInstance(opcode);
}

const char* PaddedInstruction::tiClassName() const {
    return CLASS_NAME;
}

bool PaddedInstruction::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AbstractInstruction::instanceOf(name);
}

void PaddedInstruction::freeInstance() {
    instancePool->freeInstance(this);
}

int PaddedInstruction::getSize() {
    // The opcode alone; the padding varies with the position and is left to getPaddedSize.
    return 1;
}

void PaddedInstruction::read(DataInput* in) {
    AbstractInstruction::read(in);
    in->skipBytes(paddingBytes(in->getBytesRead()));
}

void PaddedInstruction::write(DataOutput* out) {
    AbstractInstruction::write(out);
    // The padding is worked out once, before the loop, because each byte written moves the
    // position it depends on.
    for (int padding = paddingBytes(out->getBytesWritten()); padding > 0; --padding) {
        out->writeByte(0);
    }
}

int PaddedInstruction::getPaddedSize(int offset) {
    // The offset is that of the opcode, and the padding starts one byte later. At offset 4 it is 3
    // bytes, at offset 3 none. getSize is virtual, so a subclass's table is included.
    return getSize() + paddingBytes(offset + 1);
}

int PaddedInstruction::paddingBytes(int position) {
    unsigned int remainder = static_cast<unsigned int>(position) & 3u;
    // Position 5 leaves 1 and needs 3 bytes; an aligned position needs none, not 4.
    return remainder == 0 ? 0 : static_cast<int>(4 - remainder);
}

bool PaddedInstruction::tableFits(DataInput* in, long long entries, int entrySize) {
    int left = in->available();
    // The product is formed in 64 bits: 536870912 entries of 8 bytes would wrap to 0 in 32 bits
    // and seem to fit.
    if (!in->isEndOfInput() && entries >= 0 && entries * entrySize <= left) {
        return true;
    }
    in->skipBytes(left);
    // Going one byte past what is left makes the input register its end, which is how the failure
    // reaches the code that reads on.
    in->skipBytes(1);
    return false;
}

}  // namespace bytekiln
