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
#include "support/Bytekiln_bk.h"
#include "support/DataInputStream_bk.h"

#include <cstdint>
#include <initializer_list>

namespace bytekiln {

namespace {

// How an opcode's operands are laid out, which also says the instruction's class.
enum Form : unsigned char {
    INVALID,
    NO_OPERANDS,
    LOCAL_OR_BYTE,
    INCREMENT,
    SHORT_OPERAND,
    INTERFACE_CALL,
    MULTI_ARRAY,
    BRANCH,
    WIDE_BRANCH,
    TABLE_SWITCH,
    LOOKUP_SWITCH
};

// Operand bytes after the opcode; -1 where they are not fixed (switches) or none exist.
constexpr int operandBytes(Form form, bool wide) {
    switch (form) {
        case NO_OPERANDS:
            return 0;
        case LOCAL_OR_BYTE:
            return wide ? 2 : 1;
        case INCREMENT:
            return wide ? 4 : 2;
        case SHORT_OPERAND:
        case BRANCH:
            return 2;
        case MULTI_ARRAY:
            return 3;
        case INTERFACE_CALL:
        case WIDE_BRANCH:
            return 4;
        default:
            return -1;
    }
}

struct Forms {
    constexpr Forms() : of(), operands(), narrowInPlace() {
        for (int opcode = 0; opcode < 256; ++opcode) {
            of[opcode] = NO_OPERANDS;
        }
        for (int opcode = OpcodesUtil::FIRST_INVALID; opcode <= OpcodesUtil::LAST_INVALID; ++opcode) {
            of[opcode] = INVALID;
        }
        for (int opcode : {16, 18, 21, 22, 23, 24, 25, 54, 55, 56, 57, 58, 169, 188}) {
            of[opcode] = LOCAL_OR_BYTE;
        }
        of[132] = INCREMENT;
        for (int opcode : {17, 19, 20, 178, 179, 180, 181, 182, 183, 184, 187, 189, 192, 193}) {
            of[opcode] = SHORT_OPERAND;
        }
        of[185] = INTERFACE_CALL;
        of[197] = MULTI_ARRAY;
        for (int opcode = 153; opcode <= 168; ++opcode) {
            of[opcode] = BRANCH;
        }
        of[198] = BRANCH;
        of[199] = BRANCH;
        of[OpcodesUtil::GOTO_W] = WIDE_BRANCH;
        of[OpcodesUtil::JSR_W] = WIDE_BRANCH;
        of[OpcodesUtil::TABLESWITCH] = TABLE_SWITCH;
        of[OpcodesUtil::LOOKUPSWITCH] = LOOKUP_SWITCH;
        for (int opcode = 0; opcode < 256; ++opcode) {
            operands[0][opcode] = static_cast<signed char>(operandBytes(of[opcode], false));
            operands[1][opcode] = static_cast<signed char>(operandBytes(of[opcode], true));
            narrowInPlace[opcode] = operands[0][opcode];
        }
        narrowInPlace[OpcodesUtil::WIDE] = -1;
    }
    Form of[256];
    signed char operands[2][256];  // by wide prefix, then opcode
    // The decoder's quick step, which never follows a wide prefix: the narrow operand
    // bytes, and -1 also for the wide prefix, whose successor takes the general step.
    signed char narrowInPlace[256];
};

constexpr Forms FORMS;

Form formOf(int opcode) {
    return FORMS.of[opcode & 0xFF];
}

// The pools of the commonest instruction classes, fetched once for a method's code.
struct Pools {
    Pools()
        : simple(SimpleInstruction::pool()),
          immediateByte(ImmediateByteInstruction::pool()),
          immediateShort(ImmediateShortInstruction::pool()),
          branch(BranchInstruction::pool()) {}
    InstancePool<SimpleInstruction>* simple;
    InstancePool<ImmediateByteInstruction>* immediateByte;
    InstancePool<ImmediateShortInstruction>* immediateShort;
    InstancePool<BranchInstruction>* branch;
};

// The instruction of a fixed-length form at offset, whose operands start at operand. The
// offset is stored beside the other fields of each form, where the pool's reset of it is
// seen to be overwritten.
inline AbstractInstruction* decodeInPlace(const Pools& pools, int opcode, Form form, const unsigned char* operand,
                                          bool wide, int offset) {
    AbstractInstruction* instruction;
    switch (form) {
        case NO_OPERANDS:
            instruction = SimpleInstruction::getInstance(pools.simple, opcode);
            instruction->AbstractInstruction::setOffset(offset);
            return instruction;
        case LOCAL_OR_BYTE:
            instruction = ImmediateByteInstruction::getInstance(pools.immediateByte, opcode, wide,
                                                                wide ? loadShort(operand) : operand[0]);
            instruction->AbstractInstruction::setOffset(offset);
            return instruction;
        case INCREMENT:
            instruction = wide ? IncrementInstruction::getInstance(opcode, true, loadShort(operand),
                                                                   loadShort(operand + 2))
                               : IncrementInstruction::getInstance(opcode, false, operand[0], operand[1]);
            break;
        case SHORT_OPERAND:
            instruction =
                ImmediateShortInstruction::getInstance(pools.immediateShort, opcode, loadShort(operand));
            instruction->AbstractInstruction::setOffset(offset);
            return instruction;
        case INTERFACE_CALL:
            instruction = InvokeInterfaceInstruction::getInstance(opcode, loadShort(operand), operand[2]);
            break;
        case MULTI_ARRAY: {
            MultianewarrayInstruction* multi = MultianewarrayInstruction::getInstance(opcode);
            multi->MultianewarrayInstruction::setImmediateShort(loadShort(operand));
            multi->MultianewarrayInstruction::setDimensions(operand[2]);
            instruction = multi;
            break;
        }
        case BRANCH:
            instruction = BranchInstruction::getInstance(pools.branch, opcode,
                                                         static_cast<int16_t>(loadShort(operand)));
            instruction->AbstractInstruction::setOffset(offset);
            return instruction;
        case WIDE_BRANCH:
            instruction = ImmediateIntInstruction::getInstance(opcode, static_cast<int32_t>(loadInt(operand)));
            break;
        default:  // the forms of no fixed length never come here
            __builtin_unreachable();
    }
    instruction->AbstractInstruction::setOffset(offset);
    return instruction;
}

// The quick step over a run of narrow fixed-length instructions from *position on, into
// the array at *at up to end. Stops at the end of the code, at an instruction that
// needs the general step, or with the array full; *position and *at then tell where.
// Out of line, so that the loop keeps what it works with in registers.
__attribute__((noinline)) void decodeNarrowRun(const unsigned char* bytes, int length, int* position,
                                               AbstractInstruction*** at, AbstractInstruction** end) {
    const Pools pools;
    int offset = *position;
    AbstractInstruction** next = *at;
    while (offset < length && next != end) {
        int opcode = bytes[offset];
        int operands = FORMS.narrowInPlace[opcode];
        // None (-1) lies inside the rest of the code, which is never empty here.
        if (static_cast<unsigned int>(operands) >= static_cast<unsigned int>(length - offset)) {
            break;
        }
        *next++ = decodeInPlace(pools, opcode, FORMS.of[opcode], bytes + offset + 1, false, offset);
        offset += 1 + operands;
    }
    *position = offset;
    *at = next;
}

}  // namespace

ArrayList<AbstractInstruction*>* ByteCodeReader::readByteCode(char* code, int length) {
    return readByteCode(code, length, nullptr, 0);
}

ArrayList<AbstractInstruction*>* ByteCodeReader::readByteCode(char* code, int length, AbstractInstruction** prefix,
                                                              int prefixCount) {
    if (length < 0 || prefixCount < 0) {
        Log::error("invalid code length %d", length);
        return nullptr;
    }
    ArrayList<AbstractInstruction*>* list = ArrayList<AbstractInstruction*>::getInstance();
    for (int i = 0; i < prefixCount; ++i) {
        list->add(prefix[i]);
    }
    // Instructions of a fixed length that lie wholly inside the code are decoded straight
    // from the bytes.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(code);
    ByteArrayInputStream* source = nullptr;
    DataInputStream* in = nullptr;
    bool failed = false;
    int position = 0;
    const Pools pools;
    // The fixed-length instructions go straight into the list's array, which grows as by
    // add; the list's size is set again before anything else uses it.
    AbstractInstruction** at = nullptr;
    AbstractInstruction** end = nullptr;
    // After the list's size or array has changed: where the next one goes, and the room.
    auto reattach = [&]() {
        at = list->getArray() + list->size();
        end = list->getArray() + list->getCapacity();
    };
    // The array full: it grows as add would grow it.
    auto grow = [&]() {
        list->setSize(static_cast<int>(at - list->getArray()));
        list->ensureCapacity(list->size() + 1);
        reattach();
    };
    reattach();
    while (position < length) {
        decodeNarrowRun(bytes, length, &position, &at, end);
        if (position >= length) {
            break;
        }
        if (at == end && static_cast<unsigned int>(FORMS.narrowInPlace[bytes[position]]) <
                             static_cast<unsigned int>(length - position)) {
            // Full, with a quick one next.
            grow();
            continue;
        }
        // The general step: a wide prefix and the instruction after it (the quick step
        // has never decoded a prefix, so the first one here is narrow), a switch, an
        // invalid opcode or an instruction cut by the end.
        bool wide = false;
        do {
            int opcode = bytes[position];
            int operands = FORMS.operands[wide ? 1 : 0][opcode];
            if (operands >= 0 && operands < length - position) {
                AbstractInstruction* instruction =
                    decodeInPlace(pools, opcode, FORMS.of[opcode], bytes + position + 1, wide, position);
                if (at == end) {
                    grow();
                }
                *at++ = instruction;
                position += 1 + operands;
                wide = opcode == OpcodesUtil::WIDE;
                continue;
            }
            // The rest go through a stream, made only then, which reports them as it
            // always has.
            list->setSize(static_cast<int>(at - list->getArray()));
            if (in == nullptr) {
                source = ByteArrayInputStream::getInstance(code, length);
                in = DataInputStream::getInstance(source);
            }
            in->skipBytes(position - in->getBytesRead());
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
            position = in->getBytesRead();
            wide = instruction->getOpcode() == OpcodesUtil::WIDE;
            reattach();
        } while (wide && position < length);
        if (failed) {
            break;
        }
    }
    if (!failed) {
        list->setSize(static_cast<int>(at - list->getArray()));
    }
    if (in != nullptr) {
        in->close();
        source->freeInstance();
        in->freeInstance();
    }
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
    switch (formOf(opcode)) {
        case INVALID:
            return nullptr;
        case LOCAL_OR_BYTE:
            return ImmediateByteInstruction::getInstance(opcode, wide);
        case INCREMENT:
            return IncrementInstruction::getInstance(opcode, wide);
        case SHORT_OPERAND:
            return ImmediateShortInstruction::getInstance(opcode);
        case INTERFACE_CALL:
            return InvokeInterfaceInstruction::getInstance(opcode);
        case MULTI_ARRAY:
            return MultianewarrayInstruction::getInstance(opcode);
        case WIDE_BRANCH:
            return ImmediateIntInstruction::getInstance(opcode);
        case TABLE_SWITCH:
            return TableSwitchInstruction::getInstance(opcode);
        case LOOKUP_SWITCH:
            return LookupSwitchInstruction::getInstance(opcode);
        case BRANCH:
            return BranchInstruction::getInstance(opcode);
        default:
            return SimpleInstruction::getInstance(opcode);
    }
}

void ByteCodeReader::releaseDecoded(ArrayList<AbstractInstruction*>* list, int prefixCount) {
    while (list->size() > prefixCount) {
        list->removeTail()->freeInstance();
    }
    list->freeInstance();
}

}  // namespace bytekiln
