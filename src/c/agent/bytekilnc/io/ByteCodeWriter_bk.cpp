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

// The bytes of an instruction of one of the library's own fixed-length classes, as its
// write gives them, in at (room for MAX_ENCODED); 0 for any other class (a switch, a caller's own
// subclass), which writes itself. When releasing, an instruction written here goes back
// to its pool at once: a marked one straight into its class's pool, as its freeInstance
// would put it (the dispatch on the mark is paid for already). With markedOnly, only the
// marked classes are written (room for MAX_MARKED), 0 for the others.
const unsigned int MAX_ENCODED = 5;
const unsigned int MAX_MARKED = 3;

int encodeOther(AbstractInstruction* instruction, char* at);

// The marked classes' pools, looked up once per list rather than through each class's
// static pointer per instruction (the compiler cannot tell that the links stored into
// released instructions leave those pointers as they are). A pool is there whenever
// an instance of its class that it would take back is.
struct MarkedPools {
    InstancePool<SimpleInstruction>* simple = SimpleInstruction::instancePool;
    InstancePool<ImmediateShortInstruction>* immediateShort = ImmediateShortInstruction::instancePool;
    InstancePool<ImmediateByteInstruction>* immediateByte = ImmediateByteInstruction::instancePool;
    InstancePool<BranchInstruction>* branch = BranchInstruction::instancePool;
};

template <bool releasing, bool markedOnly>
inline int encodeInPlace(AbstractInstruction* instruction, char* at, const MarkedPools& pools) {
    // The commonest classes as their factories marked them; the rest by their name (an
    // unmarked one of the commonest classes writes itself).
    at[0] = static_cast<char>(instruction->AbstractInstruction::getOpcode());
    AbstractInstruction::ExactClass exactClass = instruction->getExactClass();
    // The commonest of all first, without the others' tests.
    if (exactClass == AbstractInstruction::ExactClass::SIMPLE) {
        if (releasing) {
            pools.simple->freeInstance(static_cast<SimpleInstruction*>(instruction));
        }
        return 1;
    }
    if (exactClass == AbstractInstruction::ExactClass::IMMEDIATE_SHORT) {
        ImmediateShortInstruction* operand = static_cast<ImmediateShortInstruction*>(instruction);
        storeShort(at + 1, operand->ImmediateShortInstruction::getImmediateShort());
        if (releasing) {
            pools.immediateShort->freeInstance(operand);
        }
        return 3;
    }
    switch (exactClass) {
        case AbstractInstruction::ExactClass::IMMEDIATE_BYTE: {
            ImmediateByteInstruction* local = static_cast<ImmediateByteInstruction*>(instruction);
            int length =
                static_cast<int>(putLocal(at + 1, local, local->ImmediateByteInstruction::getImmediateByte()) - at);
            if (releasing) {
                pools.immediateByte->freeInstance(local);
            }
            return length;
        }
        case AbstractInstruction::ExactClass::BRANCH: {
            BranchInstruction* branch = static_cast<BranchInstruction*>(instruction);
            storeShort(at + 1, branch->BranchInstruction::getBranchOffset());
            if (releasing) {
                pools.branch->freeInstance(branch);
            }
            return 3;
        }
        default: {
            if (markedOnly) {
                return 0;
            }
            int length = encodeOther(instruction, at);
            if (releasing && length != 0) {
                instruction->freeInstance();
            }
            return length;
        }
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

// The less common fixed-length classes after the opcode encodeInPlace has put at at[0].
int encodeOther(AbstractInstruction* instruction, char* at) {
    // Only the classes themselves: a subclass answers with its own name and may write
    // differently.
    const char* name = instruction->tiClassName();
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
    Buffer buffer(lengthHint > 0 ? lengthHint : 0);
    const MarkedPools pools;
    AbstractInstruction* const* next = list->getArray();
    AbstractInstruction* const* end = next + list->size();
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
                int length = encodeInPlace<releasing, true>(*next, at, pools);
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
        int marked = markedLength(instruction);
        int length = 0;
        if (marked != 0 ? marked <= buffer.spare() : buffer.spare() >= static_cast<int>(MAX_ENCODED)) {
            length = encodeInPlace<releasing, false>(instruction, buffer.end(), pools);
            if (length != 0) {
                buffer.advance(length);
                continue;
            }
        } else {
            char scratch[MAX_ENCODED];
            length = encodeInPlace<releasing, false>(instruction, scratch, pools);
            if (length != 0) {
                char* room = buffer.room(length);
                for (int k = 0; k < length; ++k) {
                    room[k] = scratch[k];
                }
                buffer.advance(length);
                continue;
            }
        }
        writeThroughStream(instruction, buffer);
        if (releasing) {
            instruction->freeInstance();
        }
    }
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
