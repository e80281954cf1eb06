#include "io/ByteCodeWriter_bk.h"

#include "bytecode/AbstractInstruction_bk.h"
#include "bytecode/BranchInstruction_bk.h"
#include "bytecode/ImmediateByteInstruction_bk.h"
#include "bytecode/ImmediateIntInstruction_bk.h"
#include "bytecode/ImmediateShortInstruction_bk.h"
#include "bytecode/IncrementInstruction_bk.h"
#include "bytecode/InvokeInterfaceInstruction_bk.h"
#include "bytecode/MultianewarrayInstruction_bk.h"
#include "bytecode/OpcodesUtil_bk.h"
#include "bytecode/SimpleInstruction_bk.h"
#include "support/ByteArrayOutputStream_bk.h"
#include "support/DataOutputStream_bk.h"
#include "support/Bytekiln_bk.h"

#include <cstdint>
#include <cstring>

namespace bytekiln {

namespace {

// Room for the whole code at once, with the most padding a switch can get; only a
// hint, the stream grows if it falls short.
int estimatedLength(ArrayList<AbstractInstruction*>* list) {
    long long length = 0;
    for (int i = 0; i < list->size(); ++i) {
        AbstractInstruction* instruction = list->get(i);
        length += instruction->getSize();
        int opcode = instruction->getOpcode();
        if (opcode == OpcodesUtil::TABLESWITCH || opcode == OpcodesUtil::LOOKUPSWITCH) {
            length += 3;
        }
    }
    const long long largestHint = 1 << 24;
    return static_cast<int>(length < largestHint ? length : largestHint);
}

// A local index, or the constant of an iinc, in the width the wide prefix chose.
char* putLocal(char* at, ImmediateByteInstruction* instruction, int value) {
    if (instruction->ImmediateByteInstruction::isWide()) {
        return storeShort(at, value);
    }
    at[0] = static_cast<char>(value);
    return at + 1;
}

// The bytes of an instruction of one of the marked classes (see ExactClass), as its write
// gives them, in at (room for MAX_MARKED); 0, with only the opcode at at[0], for any other
// class. When releasing, an instruction written here goes back to its pool at once,
// straight into its class's pool, as its freeInstance would put it (the dispatch on the
// mark is paid for already).
const unsigned int MAX_MARKED = 3;
// The most any other fixed-length class of the library's own writes (see encodeOther).
const unsigned int MAX_ENCODED = 5;

// The marked classes' pools, looked up once per list rather than through each class's
// static pointer per instruction (the compiler cannot tell that the links stored into
// released instructions leave those pointers as they are), and held between the
// instructions of other classes, whose release or writing may give objects to them (one
// of the marked classes made with new goes back to its class's pool).
struct HeldPools {
    HeldPool<SimpleInstruction> simple{SimpleInstruction::instancePool};
    HeldPool<ImmediateShortInstruction> immediateShort{ImmediateShortInstruction::instancePool};
    HeldPool<ImmediateByteInstruction> immediateByte{ImmediateByteInstruction::instancePool};
    HeldPool<BranchInstruction> branch{BranchInstruction::instancePool};

    void hold() {
        simple.hold();
        immediateShort.hold();
        immediateByte.hold();
        branch.hold();
    }
    void release() {
        simple.release();
        immediateShort.release();
        immediateByte.release();
        branch.release();
    }
    // Room in each for n instructions, so that the walk needs no check per release. A
    // list's instructions are mostly out of their pools while it lives: the room is
    // there already but for a list longer than any before.
    bool reserve(size_t n) {
        return simple.reserve(n) && immediateShort.reserve(n) && immediateByte.reserve(n) && branch.reserve(n);
    }
};

template <bool releasing>
inline int encodeInPlace(AbstractInstruction* instruction, char* at, HeldPools& pools) {
    // The commonest classes as their factories marked them (an unmarked one of those
    // classes writes itself).
    at[0] = static_cast<char>(instruction->AbstractInstruction::getOpcode());
    AbstractInstruction::ExactClass exactClass = instruction->getExactClass();
    // The commonest of all first, without the others' tests.
    if (exactClass == AbstractInstruction::ExactClass::SIMPLE) {
        if (releasing) {
            pools.simple.put(static_cast<SimpleInstruction*>(instruction));
        }
        return 1;
    }
    if (exactClass == AbstractInstruction::ExactClass::IMMEDIATE_SHORT) {
        ImmediateShortInstruction* operand = static_cast<ImmediateShortInstruction*>(instruction);
        storeShort(at + 1, operand->ImmediateShortInstruction::getImmediateShort());
        if (releasing) {
            pools.immediateShort.put(operand);
        }
        return 3;
    }
    switch (exactClass) {
        case AbstractInstruction::ExactClass::IMMEDIATE_BYTE: {
            ImmediateByteInstruction* local = static_cast<ImmediateByteInstruction*>(instruction);
            int length =
                static_cast<int>(putLocal(at + 1, local, local->ImmediateByteInstruction::getImmediateByte()) - at);
            if (releasing) {
                pools.immediateByte.put(local);
            }
            return length;
        }
        case AbstractInstruction::ExactClass::BRANCH: {
            BranchInstruction* branch = static_cast<BranchInstruction*>(instruction);
            storeShort(at + 1, branch->BranchInstruction::getBranchOffset());
            if (releasing) {
                pools.branch.put(branch);
            }
            return 3;
        }
        default:
            return 0;
    }
}

// The length encodeInPlace gives an instruction of a marked class; 0 for the others.
inline int markedLength(AbstractInstruction* instruction) {
    switch (instruction->getExactClass()) {
        case AbstractInstruction::ExactClass::SIMPLE:
            return 1;
        case AbstractInstruction::ExactClass::IMMEDIATE_SHORT:
        case AbstractInstruction::ExactClass::BRANCH:
            return 3;
        case AbstractInstruction::ExactClass::IMMEDIATE_BYTE:
            return static_cast<ImmediateByteInstruction*>(instruction)->ImmediateByteInstruction::getSize();
        default:
            return 0;
    }
}

// The bytes of an instruction of the library's less common fixed-length classes in at
// (room for MAX_ENCODED); 0 for any other class (a switch, a caller's own subclass, one
// of the marked classes unmarked), which writes itself.
int encodeOther(AbstractInstruction* instruction, char* at) {
    // Only the classes themselves: a subclass answers with its own name and may write
    // differently.
    const char* name = instruction->tiClassName();
    at[0] = static_cast<char>(instruction->AbstractInstruction::getOpcode());
    char* end = at + 1;
    if (name == IncrementInstruction::CLASS_NAME) {
        IncrementInstruction* increment = static_cast<IncrementInstruction*>(instruction);
        end = putLocal(end, increment, increment->IncrementInstruction::getImmediateByte());
        end = putLocal(end, increment, increment->IncrementInstruction::getIncrementConst());
    } else if (name == InvokeInterfaceInstruction::CLASS_NAME) {
        InvokeInterfaceInstruction* call = static_cast<InvokeInterfaceInstruction*>(instruction);
        end = storeShort(end, call->InvokeInterfaceInstruction::getImmediateShort());
        end[0] = static_cast<char>(call->InvokeInterfaceInstruction::getCount());
        end[1] = 0;
        end += 2;
    } else if (name == MultianewarrayInstruction::CLASS_NAME) {
        MultianewarrayInstruction* array = static_cast<MultianewarrayInstruction*>(instruction);
        end = storeShort(end, array->MultianewarrayInstruction::getImmediateShort());
        end[0] = static_cast<char>(array->MultianewarrayInstruction::getDimensions());
        end += 1;
    } else if (name == ImmediateIntInstruction::CLASS_NAME) {
        end = storeInt(end, static_cast<ImmediateIntInstruction*>(instruction)->ImmediateIntInstruction::getImmediateInt());
    } else {
        return 0;
    }
    return static_cast<int>(end - at);
}

}  // namespace

int ByteCodeWriter::writeByteCode(char** code, ArrayList<AbstractInstruction*>* list) {
    return writeByteCode(code, list, estimatedLength(list));
}

int ByteCodeWriter::writeByteCode(char** code, ArrayList<AbstractInstruction*>* list, int lengthHint) {
    return encode<false>(code, list, lengthHint);
}

int ByteCodeWriter::writeAndRelease(char** code, ArrayList<AbstractInstruction*>* list, int lengthHint) {
    return encode<true>(code, list, lengthHint);
}

template <bool releasing>
int ByteCodeWriter::encode(char** code, ArrayList<AbstractInstruction*>* list, int lengthHint) {
    // Releasing in the same walk spares a second pass over a list that is about to be
    // dropped; an instruction is released only once its bytes are in the buffer.
    HeldPools pools;
    AbstractInstruction* const* next = list->getArray();
    AbstractInstruction* const* end = next + list->size();
    if (releasing && !pools.reserve(static_cast<size_t>(list->size()))) {
        // Without memory for that room: the release after the write, where a pool deletes
        // what it cannot keep.
        pools.release();
        int length = encode<false>(code, list, lengthHint);
        for (; next != end; ++next) {
            (*next)->freeInstance();
        }
        return length;
    }
    Buffer buffer(lengthHint > 0 ? lengthHint : 0);
    while (next != end) {
        // Marked instructions straight into the buffer, in runs that fit even when every
        // one is of the longest of their classes.
        char* at = buffer.end();
        char* limit = buffer.limit();
        bool other = false;
        for (;;) {
            // Unsigned (at never passes limit), which divides by a multiply and a shift.
            size_t run = static_cast<size_t>(limit - at) / MAX_MARKED;
            if (run == 0 || next == end) {
                break;
            }
            AbstractInstruction* const* stop = static_cast<size_t>(end - next) < run ? end : next + run;
            for (; next != stop; ++next) {
                int length = encodeInPlace<releasing>(*next, at, pools);
                if (length == 0) {
                    other = true;
                    break;
                }
                at += length;
            }
            if (other) {
                break;
            }
        }
        buffer.advanceTo(at);
        if (next == end) {
            break;
        }
        // One at a time: an instruction of another class, or one near the end of a buffer
        // of the exact length; in place when its bytes fit there (as the last ones do), else
        // through a scratch copy rather than growing the buffer.
        AbstractInstruction* instruction = *next++;
        char scratch[MAX_ENCODED];
        int marked = markedLength(instruction);
        if (marked != 0) {
            bool fits = marked <= buffer.spare();
            encodeInPlace<releasing>(instruction, fits ? buffer.end() : scratch, pools);
            if (!fits) {
                std::memcpy(buffer.room(marked), scratch, static_cast<size_t>(marked));
            }
            buffer.advance(marked);
            continue;
        }
        pools.release();
        bool fits = buffer.spare() >= static_cast<int>(MAX_ENCODED);
        int length = encodeOther(instruction, fits ? buffer.end() : scratch);
        if (length != 0) {
            if (!fits) {
                std::memcpy(buffer.room(length), scratch, static_cast<size_t>(length));
            }
            buffer.advance(length);
        } else {
            writeThroughStream(instruction, buffer);
        }
        if (releasing) {
            instruction->freeInstance();
        }
        pools.hold();
    }
    pools.release();
    return buffer.take(code);
}

void ByteCodeWriter::writeThroughStream(AbstractInstruction* instruction, Buffer& buffer) {
    ByteArrayOutputStream* bytes = ByteArrayOutputStream::getInstance();
    DataOutputStream* out = DataOutputStream::getInstance(bytes);
    // Counted as written already, so that a switch pads by its place in the whole code.
    out->incCount(buffer.length());
    instruction->write(out);
    out->close();
    char* written = nullptr;
    int length = bytes->toByteArray(&written);
    std::memcpy(buffer.room(length), written, static_cast<size_t>(length));
    buffer.advance(length);
    brel(written);
    bytes->freeInstance();
    out->freeInstance();
}

ByteCodeWriter::Buffer::Buffer(int capacity)
    : _bytes(static_cast<char*>(bget(capacity))), _capacity(capacity), _length(0) {}

ByteCodeWriter::Buffer::~Buffer() {
    brel(_bytes);
}

char* ByteCodeWriter::Buffer::room(int n) {
    if (_capacity - _length < n) {
        _bytes = bgrow(_bytes, _length, &_capacity, n);
    }
    return _bytes + _length;
}

int ByteCodeWriter::Buffer::take(char** code) {
    if (_length == _capacity) {
        *code = _bytes;
        _bytes = nullptr;
    } else {
        // A block of the exact length, as callers may keep it for long.
        *code = static_cast<char*>(bget(_length));
        if (_length > 0) {
            std::memcpy(*code, _bytes, static_cast<size_t>(_length));
        }
    }
    return _length;
}

}  // namespace bytekiln
