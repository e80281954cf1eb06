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
    LOOKUP_SWITCH,
    // The quick step's own refinements, which it notes as sites: a return (no operands)
    // and an invoke of a short operand (the interface call is one by its form).
    RETURN,
    INVOKE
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
        case INVALID:
        case TABLE_SWITCH:
        case LOOKUP_SWITCH:
            return -1;
        default:  // the table holds no other form
            __builtin_unreachable();
    }
}

struct Forms {
    constexpr Forms() : of(), operands(), narrowInPlace(), quick() {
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
        for (int opcode = 0; opcode < 256; ++opcode) {
            quick[opcode] = of[opcode];
        }
        for (int opcode = 172; opcode <= 177; ++opcode) {
            quick[opcode] = RETURN;
        }
        for (int opcode = 182; opcode <= 184; ++opcode) {
            quick[opcode] = INVOKE;
        }
        quick[OpcodesUtil::WIDE] = INVALID;
    }
    Form of[256];
    signed char operands[2][256];  // by wide prefix, then opcode
    // The decoder's quick step, which never follows a wide prefix: the narrow operand
    // bytes, and -1 also for the wide prefix, whose successor takes the general step.
    signed char narrowInPlace[256];
    // The groups that the quick step's switch on the opcode spells out: of, with the
    // returns and invokes apart, and the wide prefix, which it leaves to the general
    // step, as invalid. The sites are told by it.
    Form quick[256];
};

constexpr Forms FORMS;

Form formOf(int opcode) {
    return FORMS.of[opcode & 0xFF];
}

// A return or an invoke, whatever came before it.
bool isSite(int opcode) {
    Form form = FORMS.quick[opcode & 0xFF];
    return form == RETURN || form == INVOKE || form == INTERFACE_CALL;
}

// The pools of the instruction classes that the quick step takes, fetched once for a
// method's code: the commonest four, and iinc's and invokeinterface's, which are many in
// loops and in calls through interfaces.
struct Pools {
    Pools()
        : simple(SimpleInstruction::pool()),
          immediateByte(ImmediateByteInstruction::pool()),
          immediateShort(ImmediateShortInstruction::pool()),
          branch(BranchInstruction::pool()),
          increment(IncrementInstruction::pool()),
          interfaceCall(InvokeInterfaceInstruction::pool()) {}
    InstancePool<SimpleInstruction>* simple;
    InstancePool<ImmediateByteInstruction>* immediateByte;
    InstancePool<ImmediateShortInstruction>* immediateShort;
    InstancePool<BranchInstruction>* branch;
    InstancePool<IncrementInstruction>* increment;
    InstancePool<InvokeInterfaceInstruction>* interfaceCall;
};

// The free objects of the commonest four, held over a run of the quick step in locals of its
// own, where their places stay in registers: the instructions come out as from the pools
// themselves, which nothing else uses meanwhile and which get their places back at the end.
// The pools are the ones the decode fetched for the method, so that a run, of which a
// method has one more for each instruction that the general step takes, starts with
// four loads rather than asking every class for its pool again.
struct HeldPools {
    explicit HeldPools(const Pools& pools)
        : from(pools),
          simple(pools.simple->hold()),
          immediateByte(pools.immediateByte->hold()),
          immediateShort(pools.immediateShort->hold()),
          branch(pools.branch->hold()) {}
    HeldPools(const HeldPools&) = delete;
    HeldPools& operator=(const HeldPools&) = delete;

    void release() {
        from.simple->release(simple);
        from.immediateByte->release(immediateByte);
        from.immediateShort->release(immediateShort);
        from.branch->release(branch);
    }

    const Pools& from;
    SimpleInstruction** simple;
    ImmediateByteInstruction** immediateByte;
    ImmediateShortInstruction** immediateShort;
    BranchInstruction** branch;
};

// The instruction of a fixed-length form at offset, whose operands start at operand, from
// Pools or HeldPools. The offset is stored beside the other fields of each form, where the
// pool's reset of it is seen to be overwritten.
template <class P>
__attribute__((always_inline)) inline AbstractInstruction* decodeInPlace(P& pools, int opcode, Form form,
                                                                         const unsigned char* operand, bool wide,
                                                                         int offset) {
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

// Where a decode stands: the code position, where the next instruction goes in the
// list's array and the end of its room, and where the next site goes.
struct Cursor {
    int position;
    AbstractInstruction** at;
    AbstractInstruction** end;
    int* site;
};

// The longest operands of a narrow fixed-length instruction: with this many bytes and one
// more left, any of them lies wholly inside the code.
const int MAX_NARROW_OPERANDS = 4;

// One narrow instruction of the quick step, at offset into *next (a site noted by its
// index in array): the number of its operand bytes, which the caller has found inside
// the code, or -1, with nothing decoded, for what the general step takes: a wide prefix,
// a switch, an invalid opcode, an instruction of the rarer classes, or one whose pool
// is empty. Nothing here calls out, so that the run keeps the pools' places and all
// else it works with in registers; what it leaves costs a return to the caller, whose
// general step takes the instruction from the pool itself (or makes a new one).
template <bool NOTE_SITES>
__attribute__((always_inline)) inline int quickStep(HeldPools& pools, const unsigned char* bytes, int offset,
                                                   AbstractInstruction** next, AbstractInstruction** array,
                                                   int*& site) {
    int opcode = bytes[offset];
    const unsigned char* operand = bytes + offset + 1;
    // On the opcode itself rather than on its form in FORMS: one load less before the
    // jump is known, and the compiler tests the commonest low opcodes with branches. The
    // groups are those of FORMS.quick (the decoder's tests compare every opcode with the
    // stream's reading); the invalid opcodes, one range, are told apart among the rest.
    switch (opcode) {
        case 172: case 173: case 174: case 175: case 176: case 177:  // returns
            if (__builtin_expect(!InstancePool<SimpleInstruction>::hasHeld(pools.simple), 0)) {
                return -1;
            }
            if (NOTE_SITES) {
                *site++ = static_cast<int>(next - array);
            }
            *next = decodeInPlace(pools, opcode, NO_OPERANDS, operand, false, offset);
            return 0;
        case 16: case 18: case 21: case 22: case 23: case 24: case 25:  // a local or a byte
        case 54: case 55: case 56: case 57: case 58: case 169: case 188:
            if (__builtin_expect(!InstancePool<ImmediateByteInstruction>::hasHeld(pools.immediateByte), 0)) {
                return -1;
            }
            *next = decodeInPlace(pools, opcode, LOCAL_OR_BYTE, operand, false, offset);
            return 1;
        case 17: case 19: case 20: case 178: case 179: case 180: case 181:  // a short operand
        case 187: case 189: case 192: case 193:
            if (__builtin_expect(!InstancePool<ImmediateShortInstruction>::hasHeld(pools.immediateShort), 0)) {
                return -1;
            }
            *next = decodeInPlace(pools, opcode, SHORT_OPERAND, operand, false, offset);
            return 2;
        case 182: case 183: case 184:  // invokes of a short operand
            if (__builtin_expect(!InstancePool<ImmediateShortInstruction>::hasHeld(pools.immediateShort), 0)) {
                return -1;
            }
            if (NOTE_SITES) {
                *site++ = static_cast<int>(next - array);
            }
            *next = decodeInPlace(pools, opcode, SHORT_OPERAND, operand, false, offset);
            return 2;
        case 153: case 154: case 155: case 156: case 157: case 158: case 159: case 160:  // branches
        case 161: case 162: case 163: case 164: case 165: case 166: case 167: case 168: case 198: case 199:
            if (__builtin_expect(!InstancePool<BranchInstruction>::hasHeld(pools.branch), 0)) {
                return -1;
            }
            *next = decodeInPlace(pools, opcode, BRANCH, operand, false, offset);
            return 2;
        case 132: {  // iinc
            // Not held, unlike the four above: taken from the pool itself, without a call, so
            // that the loops' counters do not end the run.
            InstancePool<IncrementInstruction>* pool = pools.from.increment;
            IncrementInstruction** top = pool->hold();
            if (__builtin_expect(!InstancePool<IncrementInstruction>::hasHeld(top), 0)) {
                return -1;
            }
            IncrementInstruction* increment = IncrementInstruction::getInstance(top, opcode, false, operand[0],
                                                                                operand[1]);
            pool->release(top);
            increment->AbstractInstruction::setOffset(offset);
            *next = increment;
            return 2;
        }
        case 185: {  // invokeinterface, taken as iinc is
            InstancePool<InvokeInterfaceInstruction>* pool = pools.from.interfaceCall;
            InvokeInterfaceInstruction** top = pool->hold();
            if (__builtin_expect(!InstancePool<InvokeInterfaceInstruction>::hasHeld(top), 0)) {
                return -1;
            }
            if (NOTE_SITES) {
                *site++ = static_cast<int>(next - array);
            }
            InvokeInterfaceInstruction* call =
                InvokeInterfaceInstruction::getInstance(top, opcode, loadShort(operand), operand[2]);
            pool->release(top);
            call->AbstractInstruction::setOffset(offset);
            *next = call;
            return 4;
        }
        case 197:                      // multianewarray
        case OpcodesUtil::GOTO_W:
        case OpcodesUtil::JSR_W:
        case OpcodesUtil::TABLESWITCH:
        case OpcodesUtil::LOOKUPSWITCH:
        case OpcodesUtil::WIDE:
            return -1;
        default:  // no operands, or invalid
            if (__builtin_expect(opcode >= OpcodesUtil::FIRST_INVALID && opcode <= OpcodesUtil::LAST_INVALID, 0) ||
                __builtin_expect(!InstancePool<SimpleInstruction>::hasHeld(pools.simple), 0)) {
                return -1;
            }
            *next = decodeInPlace(pools, opcode, NO_OPERANDS, operand, false, offset);
            return 0;
    }
}

// The quick step over a run of narrow fixed-length instructions from the cursor on, up
// to the end of the code, an instruction that needs the general step, or the array
// full; the cursor then tells where. array is the list's, whose indexes the sites are.
// Out of line and calling nothing, so that the loop keeps what it works with in
// registers, none of it saved around calls.
template <bool NOTE_SITES>
__attribute__((noinline)) void decodeNarrowRun(const Pools& from, const unsigned char* bytes, int length,
                                               Cursor* cursor, AbstractInstruction** array) noexcept {
    HeldPools pools(from);
    int offset = cursor->position;
    AbstractInstruction** next = cursor->at;
    AbstractInstruction** end = cursor->end;
    int* site = cursor->site;
    // Stretches in which neither the end of the code nor the end of the array can come:
    // up to where the longest instruction still fits, and no further than one instruction
    // per byte fits the room.
    for (;;) {
        int room = static_cast<int>(end - next);
        int last = length - 1 - MAX_NARROW_OPERANDS;
        if (room - 1 < last - offset) {
            last = offset + room - 1;
        }
        if (offset > last) {
            break;
        }
        do {
            int operands = quickStep<NOTE_SITES>(pools, bytes, offset, next, array, site);
            if (operands < 0) {
                goto done;
            }
            ++next;
            offset += 1 + operands;
        } while (offset <= last);
    }
    // The last few bytes of the code, each instruction checked against the end.
    while (offset < length && next != end) {
        int operands = FORMS.narrowInPlace[bytes[offset]];
        // None (-1) lies inside the rest of the code, which is never empty here.
        if (static_cast<unsigned int>(operands) >= static_cast<unsigned int>(length - offset)) {
            break;
        }
        if (quickStep<NOTE_SITES>(pools, bytes, offset, next, array, site) < 0) {
            break;
        }
        ++next;
        offset += 1 + operands;
    }
done:
    pools.release();
    cursor->position = offset;
    cursor->at = next;
    cursor->site = site;
}

}  // namespace

ArrayList<AbstractInstruction*>* ByteCodeReader::readByteCode(char* code, int length) {
    return decode<false>(code, length, nullptr, 0, nullptr, nullptr);
}

ArrayList<AbstractInstruction*>* ByteCodeReader::readByteCode(char* code, int length, AbstractInstruction** prefix,
                                                              int prefixCount) {
    return decode<false>(code, length, prefix, prefixCount, nullptr, nullptr);
}

ArrayList<AbstractInstruction*>* ByteCodeReader::readByteCode(char* code, int length, AbstractInstruction** prefix,
                                                              int prefixCount, int* sites, int* siteCount) {
    return decode<true>(code, length, prefix, prefixCount, sites, siteCount);
}

template <bool NOTE_SITES>
ArrayList<AbstractInstruction*>* ByteCodeReader::decode(char* code, int length, AbstractInstruction** prefix,
                                                        int prefixCount, int* sites, int* siteCount) {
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
    const Pools pools;
    // The fixed-length instructions go straight into the list's array, which grows as by
    // add; the list's size is set again before anything else uses it.
    Cursor cursor = {0, nullptr, nullptr, sites};
    // After the list's size or array has changed: where the next one goes, and the room.
    auto reattach = [&]() {
        cursor.at = list->getArray() + list->size();
        cursor.end = list->getArray() + list->getCapacity();
    };
    // The array full: it grows as add would grow it.
    auto grow = [&]() {
        list->setSize(static_cast<int>(cursor.at - list->getArray()));
        list->ensureCapacity(list->size() + 1);
        reattach();
    };
    // The one just added to the list at index, when it is a site.
    auto noteSite = [&](int opcode, int index) {
        if (NOTE_SITES && isSite(opcode)) {
            *cursor.site++ = index;
        }
    };
    reattach();
    int& position = cursor.position;
    while (position < length) {
        decodeNarrowRun<NOTE_SITES>(pools, bytes, length, &cursor, list->getArray());
        if (position >= length) {
            break;
        }
        if (cursor.at == cursor.end && static_cast<unsigned int>(FORMS.narrowInPlace[bytes[position]]) <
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
                if (cursor.at == cursor.end) {
                    grow();
                }
                noteSite(opcode, static_cast<int>(cursor.at - list->getArray()));
                *cursor.at++ = instruction;
                position += 1 + operands;
                wide = opcode == OpcodesUtil::WIDE;
                continue;
            }
            // The rest go through a stream, made only then, which reports them as it
            // always has.
            list->setSize(static_cast<int>(cursor.at - list->getArray()));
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
            noteSite(opcode, list->size());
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
    if (in != nullptr) {
        in->close();
        source->freeInstance();
        in->freeInstance();
    }
    if (failed) {
        releaseDecoded(list, prefixCount);
        return nullptr;
    }
    list->setSize(static_cast<int>(cursor.at - list->getArray()));
    if (NOTE_SITES) {
        *siteCount = static_cast<int>(cursor.site - sites);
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
