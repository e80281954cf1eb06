#include "io/ByteCodeReader_bk.h"

#include "bytecode/BranchInstruction_bk.h"
#include "bytecode/ImmediateByteInstruction_bk.h"
#include "bytecode/ImmediateIntInstruction_bk.h"
#include "bytecode/ImmediateShortInstruction_bk.h"
#include "bytecode/IncrementInstruction_bk.h"
#include "bytecode/InvokeInterfaceInstruction_bk.h"
#include "bytecode/LookupSwitchInstruction_bk.h"
#include "bytecode/MultianewarrayInstruction_bk.h"
#include "bytecode/OpcodesUtil_bk.h"
#include "bytecode/SimpleInstruction_bk.h"
#include "bytecode/TableSwitchInstruction_bk.h"
#include "io/Log_bk.h"
#include "support/ByteArrayInputStream_bk.h"
#include "support/DataInputStream_bk.h"

namespace bytekiln {

ArrayList<AbstractInstruction*>* ByteCodeReader::readByteCode(char* code, int length) {
    return readByteCode(code, length, nullptr, 0);
}

ArrayList<AbstractInstruction*>* ByteCodeReader::readByteCode(char* code, int length, AbstractInstruction** prefix,
                                                              int prefixCount) {
    if (length < 0 || prefixCount < 0) {
        Log::error("invalid code length %d", length);
        return nullptr;
    }
    ByteArrayInputStream* bytes = ByteArrayInputStream::getInstance(code, length);
    DataInputStream* in = DataInputStream::getInstance(bytes);
    ArrayList<AbstractInstruction*>* list = ArrayList<AbstractInstruction*>::getInstance();
    for (int i = 0; i < prefixCount; ++i) {
        list->add(prefix[i]);
    }
    bool failed = false;
    bool wide = false;
    while (in->getBytesRead() < length) {
        AbstractInstruction* instruction = readNextInstruction(in, wide);
        if (instruction == nullptr) {
            failed = true;
            break;
        }
        list->add(instruction);
        if (in->isEndOfInput()) {
            Log::error("code ends inside the instruction at offset %d", instruction->getOffset());
            failed = true;
            break;
        }
        wide = instruction->getOpcode() == OpcodesUtil::WIDE;
    }
    in->close();
    bytes->freeInstance();
    in->freeInstance();
    if (failed) {
        releaseDecoded(list, prefixCount);
        return nullptr;
    }
    return list;
}

AbstractInstruction* ByteCodeReader::readNextInstruction(DataInputStream* in, bool wide) {
    int opcode = in->readUnsignedByte();
    if (in->isEndOfInput()) {
        Log::error("code ends before the instruction at offset %d", in->getBytesRead() - 1);
        return nullptr;
    }
    AbstractInstruction* instruction = createInstruction(opcode, wide);
    if (instruction == nullptr) {
        Log::error("invalid opcode %x", opcode);
        return nullptr;
    }
    instruction->read(static_cast<DataInput*>(in));
    return instruction;
}

AbstractInstruction* ByteCodeReader::createInstruction(int opcode, bool wide) {
    if (opcode >= OpcodesUtil::FIRST_INVALID && opcode <= OpcodesUtil::LAST_INVALID) {
        return nullptr;
    }
    switch (opcode) {
        case 16: case 18:
        case 21: case 22: case 23: case 24: case 25:
        case 54: case 55: case 56: case 57: case 58:
        case 169: case 188:
            return ImmediateByteInstruction::getInstance(opcode, wide);
        case 132:
            return IncrementInstruction::getInstance(opcode, wide);
        case 17: case 19: case 20:
        case 178: case 179: case 180: case 181: case 182: case 183: case 184:
        case 187: case 189: case 192: case 193:
            return ImmediateShortInstruction::getInstance(opcode);
        case 185:
            return InvokeInterfaceInstruction::getInstance(opcode);
        case 197:
            return MultianewarrayInstruction::getInstance(opcode);
        case OpcodesUtil::GOTO_W:
        case OpcodesUtil::JSR_W:
            return ImmediateIntInstruction::getInstance(opcode);
        case OpcodesUtil::TABLESWITCH:
            return TableSwitchInstruction::getInstance(opcode);
        case OpcodesUtil::LOOKUPSWITCH:
            return LookupSwitchInstruction::getInstance(opcode);
        default:
            break;
    }
    if ((opcode >= 153 && opcode <= 168) || opcode == 198 || opcode == 199) {
        return BranchInstruction::getInstance(opcode);
    }
    return SimpleInstruction::getInstance(opcode);
}

void ByteCodeReader::releaseDecoded(ArrayList<AbstractInstruction*>* list, int prefixCount) {
    while (list->size() > prefixCount) {
        list->removeTail()->freeInstance();
    }
    list->freeInstance();
}

}  // namespace bytekiln
