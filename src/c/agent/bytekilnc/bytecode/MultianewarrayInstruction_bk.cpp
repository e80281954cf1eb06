/*
 * Adds a one-byte dimension count to the two-byte class index held by the base class. An object
 * from the pool starts with both at 0, and read or the setters supply the real values. The count
 * follows the index in the code, so read and write call the base class first.
 */
#include "bytecode/MultianewarrayInstruction_bk.h"

#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const MultianewarrayInstruction::CLASS_NAME = "MultianewarrayInstruction";
InstancePool<MultianewarrayInstruction>* MultianewarrayInstruction::instancePool = nullptr;

MultianewarrayInstruction* MultianewarrayInstruction::getInstance(int opcode) {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<MultianewarrayInstruction>();
    }
    MultianewarrayInstruction* instruction = instancePool->getInstance();
    instruction->initInstance(opcode);
    return instruction;
}

void MultianewarrayInstruction::initInstance(int opcode) {
    // Clears the index left from an earlier use, since this form takes no index from the caller.
    ImmediateShortInstruction::initInstance(opcode, 0);
    _dimensions = 0;
}

const char* MultianewarrayInstruction::tiClassName() const {
    return CLASS_NAME;
}

bool MultianewarrayInstruction::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || ImmediateShortInstruction::instanceOf(name);
}

void MultianewarrayInstruction::freeInstance() {
    // Without this override the object would land in the base class's pool.
    instancePool->freeInstance(this);
}

int MultianewarrayInstruction::getSize() {
    // Opcode, two index bytes and one dimension byte.
    return 4;
}

void MultianewarrayInstruction::read(DataInput* in) {
    ImmediateShortInstruction::read(in);
    _dimensions = in->readUnsignedByte();
}

void MultianewarrayInstruction::write(DataOutput* out) {
    ImmediateShortInstruction::write(out);
    out->writeByte(static_cast<char>(_dimensions));
}

void MultianewarrayInstruction::setDimensions(int dimensions) {
    // Stored unchecked, while write emits only the low byte: 300 would go out as 44. Callers keep
    // it within 0 to 255.
    _dimensions = dimensions;
}

}  // namespace bytekiln
