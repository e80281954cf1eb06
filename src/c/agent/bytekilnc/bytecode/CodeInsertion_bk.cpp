#include "bytecode/CodeInsertion_bk.h"

#include "bytecode/AbstractInstruction_bk.h"
#include "bytecode/BranchInstruction_bk.h"
#include "bytecode/ImmediateByteInstruction_bk.h"
#include "bytecode/ImmediateIntInstruction_bk.h"
#include "bytecode/ImmediateShortInstruction_bk.h"
#include "bytecode/IncrementInstruction_bk.h"
#include "bytecode/InvokeInterfaceInstruction_bk.h"
#include "bytecode/LookupSwitchInstruction_bk.h"
#include "bytecode/MatchOffsetPair_bk.h"
#include "bytecode/MultianewarrayInstruction_bk.h"
#include "bytecode/OpcodesUtil_bk.h"
#include "bytecode/PaddedInstruction_bk.h"
#include "bytecode/SimpleInstruction_bk.h"
#include "bytecode/TableSwitchInstruction_bk.h"
#include "io/Log_bk.h"
#include "structures/CodeAttribute_bk.h"
#include "structures/ExceptionTableEntry_bk.h"
#include "structures/LineNumberTableAttribute_bk.h"
#include "structures/LineNumberTableEntry_bk.h"
#include "support/Bytekiln_bk.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

namespace bytekiln {

const char* const CodeInsertion::CLASS_NAME = "CodeInsertion";
InstancePool<CodeInsertion>* CodeInsertion::instancePool = nullptr;

namespace {

// Beyond this many instructions a rewrite is refused before its list is built; far
// above every limit of the class-file format, so only callers' own lists reach it.
const long long LARGEST_LIST = 1 << 24;

template <class T>
T* bgetArray(long long count) {
    return static_cast<T*>(bget(static_cast<int>(count * static_cast<long long>(sizeof(T)))));
}

// The searches over the old offsets probe exactly where std::lower_bound and
// std::upper_bound do, sorted input or not, so they find the same index; only each
// step is a select instead of a branch. Which half a lookup goes on with is as good as
// random, and the mispredicted branches cost more than the probes themselves (most of
// the line-number table's time): without them the lookups of a table overlap, for none
// waits for another.

// The first of offsets[0, length) that is not below value.
inline const int* lowerBound(const int* first, std::ptrdiff_t length, long long value) {
    while (length > 0) {
        std::ptrdiff_t half = length >> 1;
        // All ones where the probe is below, so that the compiler keeps no branch.
        std::ptrdiff_t below = -static_cast<std::ptrdiff_t>(first[half] < value);
        first += (half + 1) & below;
        length = ((length - half - 1) & below) | (half & ~below);
    }
    return first;
}

// The first of offsets[0, length) that is above value.
inline const int* upperBound(const int* first, std::ptrdiff_t length, long long value) {
    while (length > 0) {
        std::ptrdiff_t half = length >> 1;
        std::ptrdiff_t above = -static_cast<std::ptrdiff_t>(value < first[half]);
        first += (half + 1) & ~above;
        length = (half & above) | ((length - half - 1) & ~above);
    }
    return first;
}

// Old offsets of an ascending list to the index of the instruction there, for the lookups
// of branch targets, exception ranges and line numbers, which otherwise search. Kept
// from one apply to the next and never cleared: an entry counts only when the index is
// one of the list's and that instruction's old offset is the one looked up, so what an
// earlier list left is never taken. (apply runs under its callers' exclusion, as the
// pools it takes from do.)
const int MAPPED_OFFSETS = 1 << 16;
unsigned short s_indexOfOldOffset[MAPPED_OFFSETS];

}  // namespace

// The bookkeeping of one apply, in one bget block released on every path. The new
// offsets are kept for input instructions only: inserted code is designated by nothing
// but itself, and its instructions carry their offsets.
struct CodeInsertion::Layout {
    ArrayList<AbstractInstruction*>* input;
    int n;                                     // input instructions
    char* block;
    long long* designatedOffsets;              // new offset of what designated input instruction i
    long long* jumpOffsets;                    // new offsets of the jumps themselves, in order
    int* oldOffsets;                           // O: the input instructions' offsets
    int* jumps;                                // input instructions that may hold offsets, in order
    Kind* jumpKinds;                           // and their kinds
    int jumpCount;
    bool longBranch;                           // an inserted branch beyond the 16-bit range
    long long codeLength;                      // of the new list
    ArrayList<AbstractInstruction*>* result;   // the new list
    bool mapTried;                             // mapOldOffsets has looked at the old offsets
    bool mapped;                               // and s_indexOfOldOffset holds them

    // Most methods are short: their bookkeeping fits in room on the stack, which spares
    // a bget block per method.
    static const int ROOM = 4096;
    alignas(long long) char room[ROOM];

    static long long blockSize(int n) {
        return 2LL * n * static_cast<long long>(sizeof(long long)) + 2LL * n * static_cast<long long>(sizeof(int)) +
               n;
    }

    explicit Layout(ArrayList<AbstractInstruction*>* instructions)
        : input(instructions),
          n(instructions->size()),
          block(blockSize(n) <= ROOM ? room : bgetArray<char>(blockSize(n))),
          designatedOffsets(reinterpret_cast<long long*>(block)),
          jumpOffsets(designatedOffsets + n),
          oldOffsets(reinterpret_cast<int*>(jumpOffsets + n)),
          jumps(oldOffsets + n),
          jumpKinds(reinterpret_cast<Kind*>(jumps + n)),
          jumpCount(0),
          longBranch(false),
          codeLength(0),
          result(nullptr),
          mapTried(false),
          mapped(false) {}

    ~Layout() {
        if (block != room) {
            brel(block);
        }
    }

    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
};

CodeInsertion* CodeInsertion::getInstance(int position, AbstractInstruction** pre, int preCount,
                                          AbstractInstruction** post, int postCount, bool shiftTarget) {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<CodeInsertion>();
    }
    CodeInsertion* insertion = instancePool->getInstance();
    insertion->initInstance(position, pre, preCount, post, postCount, shiftTarget);
    return insertion;
}

void CodeInsertion::initInstance(int position, AbstractInstruction** pre, int preCount, AbstractInstruction** post,
                                 int postCount, bool shiftTarget) {
    _position = position;
    _preInstructions = pre;
    _preCount = preCount;
    _postInstructions = post;
    _postCount = postCount;
    _shiftTarget = shiftTarget;
    _preHeld = false;
    _postHeld = false;
}

CodeInsertion* CodeInsertion::copyInstance(int position, AbstractInstruction* const* pre, int preCount,
                                           AbstractInstruction* const* post, int postCount, bool shiftTarget) {
    CodeInsertion* insertion = getInstance(position, nullptr, 0, nullptr, 0, shiftTarget);
    insertion->copyRuns(pre, preCount, post, postCount);
    return insertion;
}

void CodeInsertion::copyRuns(AbstractInstruction* const* pre, int preCount, AbstractInstruction* const* post,
                             int postCount) {
    preCount = std::max(preCount, 0);
    postCount = std::max(postCount, 0);
    if (preCount + postCount <= HELD_CAPACITY) {
        _preInstructions = preCount > 0 ? _held : nullptr;
        _postInstructions = postCount > 0 ? _held + preCount : nullptr;
        _preHeld = preCount > 0;
        _postHeld = postCount > 0;
    } else {
        _preInstructions = preCount > 0 ? bgetArray<AbstractInstruction*>(preCount) : nullptr;
        _postInstructions = postCount > 0 ? bgetArray<AbstractInstruction*>(postCount) : nullptr;
    }
    std::copy(pre, pre + preCount, _preInstructions);
    std::copy(post, post + postCount, _postInstructions);
    _preCount = preCount;
    _postCount = postCount;
}

void CodeInsertion::releaseArrays() {
    if (!_preHeld) {
        brel(_preInstructions);
    }
    if (!_postHeld) {
        brel(_postInstructions);
    }
    _preHeld = false;
    _postHeld = false;
}

const char* CodeInsertion::tiClassName() const {
    return CLASS_NAME;
}

bool CodeInsertion::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || Object::instanceOf(name);
}

void CodeInsertion::freeInstance() {
    releaseArrays();
    _preInstructions = nullptr;
    _postInstructions = nullptr;
    _preCount = 0;
    _postCount = 0;
    instancePool->freeInstance(this);
}

int CodeInsertion::getPosition() {
    return _position;
}

void CodeInsertion::setPosition(int position) {
    _position = position;
}

int CodeInsertion::getPreInstructions(AbstractInstruction*** instructions) {
    *instructions = _preInstructions;
    return _preCount;
}

void CodeInsertion::setPreInstructions(AbstractInstruction** instructions, int count) {
    if (instructions != _preInstructions) {
        if (!_preHeld) {
            brel(_preInstructions);
        }
        _preHeld = false;
    }
    _preInstructions = instructions;
    _preCount = count;
}

int CodeInsertion::getPostInstructions(AbstractInstruction*** instructions) {
    *instructions = _postInstructions;
    return _postCount;
}

void CodeInsertion::setPostInstructions(AbstractInstruction** instructions, int count) {
    if (instructions != _postInstructions) {
        if (!_postHeld) {
            brel(_postInstructions);
        }
        _postHeld = false;
    }
    _postInstructions = instructions;
    _postCount = count;
}

void CodeInsertion::copyPostInstructions(AbstractInstruction* const* instructions, int count) {
    count = std::max(count, 0);
    // The room after held pre-code, or all of it.
    int taken = _preHeld ? _preCount : 0;
    AbstractInstruction** run = nullptr;
    bool held = false;
    if (count > 0) {
        held = taken + count <= HELD_CAPACITY;
        run = held ? _held + taken : bgetArray<AbstractInstruction*>(count);
        // memmove: the run may be this insertion's own post-code.
        std::memmove(run, instructions, static_cast<size_t>(count) * sizeof(AbstractInstruction*));
    }
    if (!_postHeld) {
        brel(_postInstructions);
    }
    _postInstructions = run;
    _postCount = count;
    _postHeld = held;
}

bool CodeInsertion::isShiftTarget() {
    return _shiftTarget;
}

void CodeInsertion::setShiftTarget(bool shiftTarget) {
    _shiftTarget = shiftTarget;
}

CodeInsertion* CodeInsertion::join(int position, bool shiftTarget, CodeInsertion* first, CodeInsertion* second) {
    // Both runs are joined before either insertion goes back to the pool, for the
    // insertion taken afterwards may be one of them.
    int preCount = std::max(second->_preCount, 0) + std::max(first->_preCount, 0);
    int postCount = std::max(first->_postCount, 0) + std::max(second->_postCount, 0);
    AbstractInstruction* room[2 * HELD_CAPACITY];
    AbstractInstruction** joined =
        preCount + postCount <= 2 * HELD_CAPACITY ? room : bgetArray<AbstractInstruction*>(preCount + postCount);
    mergeInstructions(second->_preInstructions, second->_preCount, first->_preInstructions, first->_preCount,
                      joined);
    mergeInstructions(first->_postInstructions, first->_postCount, second->_postInstructions, second->_postCount,
                      joined + preCount);
    first->freeInstance();
    second->freeInstance();
    CodeInsertion* merged = copyInstance(position, joined, preCount, joined + preCount, postCount, shiftTarget);
    if (joined != room) {
        brel(joined);
    }
    return merged;
}

void CodeInsertion::mergeInstructions(AbstractInstruction* const* a, int aCount, AbstractInstruction* const* b,
                                      int bCount, AbstractInstruction** joined) {
    for (int i = 0; i < aCount; ++i) {
        joined[i] = a[i];
    }
    for (int i = 0; i < bCount; ++i) {
        joined[std::max(aCount, 0) + i] = b[i];
    }
}

ArrayList<AbstractInstruction*>* CodeInsertion::apply(ArrayList<AbstractInstruction*>* instructions,
                                                      ArrayList<CodeInsertion*>* insertions, CodeAttribute* code,
                                                      int& error) {
    error = ERROR_NONE;
    long long newSize = calculateNewSize(instructions, insertions);
    if (newSize > LARGEST_LIST || insertions->size() > LARGEST_LIST) {
        releaseAll(instructions, insertions);
        error = ERROR_TOO_LARGE;
        return nullptr;
    }
    Layout layout(instructions);
    layout.result = ArrayList<AbstractInstruction*>::getInstance(static_cast<int>(newSize));
    insertCode(layout, insertions);
    adjustOffsets(layout, error);
    if (error == ERROR_NONE && checkForInvalidBranches(layout)) {
        error = ERROR_TOO_LARGE;
    }
    if (error == ERROR_NONE && code != nullptr) {
        if (adjustExceptionTable(layout, code)) {
            adjustLineNumberTable(layout, code);
        } else {
            error = ERROR_EXCEPTION_TABLE;
        }
    }
    if (error != ERROR_NONE) {
        releaseNewList(layout);
        return nullptr;
    }
    return layout.result;
}

long long CodeInsertion::calculateNewSize(ArrayList<AbstractInstruction*>* instructions,
                                          ArrayList<CodeInsertion*>* insertions) {
    long long size = instructions->size();
    for (int i = 0; i < insertions->size(); ++i) {
        CodeInsertion* insertion = insertions->get(i);
        size += std::max(insertion->_preCount, 0) + std::max(insertion->_postCount, 0);
    }
    return size;
}

// An input instruction placed at offset, its old offset noted and a jump noted for
// retargeting.
inline void CodeInsertion::placeOwn(Layout& layout, AbstractInstruction* instruction, int j, long long& offset,
                                    int* oldOffsets) {
    int size = 0;
    Kind kind = place<true>(instruction, offset, size, &oldOffsets[j]);
    if (kind != OTHER) {
        noteJump(layout, j, kind, offset);
    }
    offset += size;
}

void CodeInsertion::insertCode(Layout& layout, ArrayList<CodeInsertion*>* insertions) {
    // One walk builds the new list and lays it out: every instruction gets its new
    // offset as it is placed (a failed apply releases them all, so no caller sees
    // those), an input instruction after its old one has been noted.
    int count = insertions->size();
    CodeInsertion* const* pending = insertions->getArray();
    AbstractInstruction* const* input = layout.input->getArray();
    // The result was taken with room for every instruction and is filled in place:
    // an instruction's index there is k.
    AbstractInstruction** result = layout.result->getArray();
    long long* designatedOffsets = layout.designatedOffsets;
    int* oldOffsets = layout.oldOffsets;
    int n = layout.n;
    long long offset = 0;
    int k = 0;
    int cursor = 0;
    int j = 0;
    for (;;) {
        // Insertions at no index of the list are passed over, their instructions back
        // to their pools as the walk reaches them: in the insertions' order.
        int next = INT_MAX;
        while (cursor < count && (next = pending[cursor]->_position) < j) {
            pending[cursor]->releaseInstructions();
            ++cursor;
            next = INT_MAX;
        }
        int stop = next < n ? next : n;
        for (; j < stop; ++j, ++k) {
            AbstractInstruction* instruction = input[j];
            result[k] = instruction;
            designatedOffsets[j] = offset;
            placeOwn(layout, instruction, j, offset, oldOffsets);
        }
        if (j >= n) {
            break;
        }
        CodeInsertion* insertion = pending[cursor];
        AbstractInstruction* instruction = input[j];
        long long first = offset;
        // In locals: the stores of the walk might otherwise have changed them.
        AbstractInstruction* const* pre = insertion->_preInstructions;
        int preCount = insertion->_preCount;
        AbstractInstruction* const* post = insertion->_postInstructions;
        int postCount = insertion->_postCount;
        bool shiftTarget = insertion->_shiftTarget;
        for (int p = 0; p < preCount; ++p) {
            result[k++] = pre[p];
            placeInserted(layout, pre[p], offset);
        }
        result[k++] = instruction;
        designatedOffsets[j] = shiftTarget ? first : offset;
        placeOwn(layout, instruction, j, offset, oldOffsets);
        for (int p = 0; p < postCount; ++p) {
            result[k++] = post[p];
            placeInserted(layout, post[p], offset);
        }
        ++cursor;
        ++j;
    }
    // Those from the first at no index of the list on, in their order.
    for (; cursor < count; ++cursor) {
        pending[cursor]->releaseInstructions();
    }
    layout.codeLength = offset;
    layout.result->setSize(k);
}

inline void CodeInsertion::noteJump(Layout& layout, int index, Kind kind, long long offset) {
    layout.jumps[layout.jumpCount] = index;
    layout.jumpKinds[layout.jumpCount] = kind;
    layout.jumpOffsets[layout.jumpCount] = offset;
    ++layout.jumpCount;
}

inline void CodeInsertion::placeInserted(Layout& layout, AbstractInstruction* instruction, long long& offset) {
    int size = 0;
    if (place<false>(instruction, offset, size, nullptr) == BRANCH) {
        // Inserted branches keep the offset their maker gave them.
        int branchOffset = static_cast<BranchInstruction*>(instruction)->getBranchOffset();
        if (branchOffset > MAX_BRANCH_OFFSET || branchOffset < -MAX_BRANCH_OFFSET) {
            layout.longBranch = true;
        }
    }
    offset += size;
}

CodeInsertion::Kind CodeInsertion::kindOf(AbstractInstruction* instruction) {
    // The library's own classes answer with their name constant; that pointer says the
    // class without a walk through the name-based tests.
    const char* name = instruction->tiClassName();
    if (name == SimpleInstruction::CLASS_NAME || name == ImmediateByteInstruction::CLASS_NAME ||
        name == ImmediateShortInstruction::CLASS_NAME || name == IncrementInstruction::CLASS_NAME ||
        name == InvokeInterfaceInstruction::CLASS_NAME || name == MultianewarrayInstruction::CLASS_NAME) {
        return OTHER;
    }
    if (name == BranchInstruction::CLASS_NAME) {
        return BRANCH;
    }
    if (name == ImmediateIntInstruction::CLASS_NAME) {
        return IMMEDIATE_INT;
    }
    if (instruction->instanceOf(TableSwitchInstruction::CLASS_NAME)) {
        return TABLE_SWITCH;
    }
    if (instruction->instanceOf(LookupSwitchInstruction::CLASS_NAME)) {
        return LOOKUP_SWITCH;
    }
    if (instruction->instanceOf(PaddedInstruction::CLASS_NAME)) {
        return PADDED;
    }
    if (instruction->instanceOf(BranchInstruction::CLASS_NAME)) {
        return BRANCH;
    }
    return instruction->instanceOf(ImmediateIntInstruction::CLASS_NAME) ? IMMEDIATE_INT : OTHER;
}

template <bool noteOld>
inline CodeInsertion::Kind CodeInsertion::place(AbstractInstruction* instruction, long long offset, int& size,
                                                int* oldOffset) {
    // The commonest classes as their factories marked them, with their offset and length
    // taken without a virtual call; any other instruction, an unmarked one of those
    // classes too, through its own virtual calls.
    Kind kind = OTHER;
    AbstractInstruction::ExactClass exactClass = instruction->getExactClass();
    unsigned int mark = static_cast<unsigned int>(exactClass);
    // Simple instructions (one byte) and short-immediate ones (three) by one test.
    static_assert(static_cast<int>(AbstractInstruction::ExactClass::SIMPLE) == 0 &&
                      static_cast<int>(AbstractInstruction::ExactClass::IMMEDIATE_SHORT) == 1,
                  "the two commonest classes' sizes are 2 * mark + 1");
    if (mark < 2u) {
        size = static_cast<int>(2 * mark + 1);
    } else {
        switch (exactClass) {
            case AbstractInstruction::ExactClass::IMMEDIATE_BYTE:
                size = static_cast<ImmediateByteInstruction*>(instruction)->ImmediateByteInstruction::getSize();
                break;
            case AbstractInstruction::ExactClass::BRANCH:
                size = static_cast<BranchInstruction*>(instruction)->BranchInstruction::getSize();
                kind = BRANCH;
                break;
            default: {
                // Through a size of its own, so that the caller's never leaves a register.
                int sizeOfOther = 0;
                kind = placeOther(instruction, offset, sizeOfOther, noteOld ? oldOffset : nullptr);
                size = sizeOfOther;
                return kind;
            }
        }
    }
    if (noteOld) {
        *oldOffset = instruction->AbstractInstruction::getOffset();
    }
    instruction->AbstractInstruction::setOffset(static_cast<int>(offset));
    return kind;
}

CodeInsertion::Kind CodeInsertion::placeOther(AbstractInstruction* instruction, long long offset, int& size,
                                              int* oldOffset) {
    Kind kind = kindOf(instruction);
    if (kind == TABLE_SWITCH || kind == LOOKUP_SWITCH || kind == PADDED) {
        // Only the position modulo 4 matters for the padding.
        size = static_cast<PaddedInstruction*>(instruction)->getPaddedSize(static_cast<int>(offset & 3));
    } else {
        size = instruction->getSize();
    }
    if (oldOffset != nullptr) {
        *oldOffset = instruction->getOffset();
    }
    instruction->setOffset(static_cast<int>(offset));
    return kind;
}

void CodeInsertion::adjustOffsets(Layout& layout, int& error) {
    if (layout.jumpCount > 0 && !layout.mapTried) {
        mapOldOffsets(layout);
    }
    for (int j = 0; j < layout.jumpCount; ++j) {
        int i = layout.jumps[j];
        AbstractInstruction* instruction = layout.input->get(i);
        Kind kind = layout.jumpKinds[j];
        long long own = layout.jumpOffsets[j];
        bool found = true;
        if (kind == BRANCH) {
            BranchInstruction* branch = static_cast<BranchInstruction*>(instruction);
            int offset = branch->getBranchOffset();
            found = adjustBranch(layout, i, own, offset);
            branch->setBranchOffset(offset);
            int adjusted = branch->getBranchOffset();
            if (adjusted > MAX_BRANCH_OFFSET || adjusted < -MAX_BRANCH_OFFSET) {
                layout.longBranch = true;
            }
        } else if (kind == IMMEDIATE_INT) {
            int opcode = instruction->getOpcode();
            if (opcode == OpcodesUtil::GOTO_W || opcode == OpcodesUtil::JSR_W) {
                ImmediateIntInstruction* branch = static_cast<ImmediateIntInstruction*>(instruction);
                int offset = branch->getImmediateInt();
                found = adjustBranch(layout, i, own, offset);
                branch->setImmediateInt(offset);
            }
        } else if (kind == TABLE_SWITCH) {
            TableSwitchInstruction* table = static_cast<TableSwitchInstruction*>(instruction);
            int* jumps = nullptr;
            int count = table->getJumpOffsets(&jumps);
            for (int e = 0; e < count && found; ++e) {
                found = adjustBranch(layout, i, own, jumps[e]);
            }
            int offset = table->getDefaultOffset();
            found = found && adjustBranch(layout, i, own, offset);
            table->setDefaultOffset(offset);
        } else if (kind == LOOKUP_SWITCH) {
            LookupSwitchInstruction* lookup = static_cast<LookupSwitchInstruction*>(instruction);
            ArrayList<MatchOffsetPair*>* pairs = lookup->getMatchOffsetPairs();
            for (int e = 0; e < pairs->size() && found; ++e) {
                int offset = pairs->get(e)->getOffset();
                found = adjustBranch(layout, i, own, offset);
                pairs->get(e)->setOffset(offset);
            }
            int offset = lookup->getDefaultOffset();
            found = found && adjustBranch(layout, i, own, offset);
            lookup->setDefaultOffset(offset);
        }
        if (!found) {
            Log::error("Invalid branch target");
            error = ERROR_BRANCH_TARGET;
            return;
        }
    }
}

bool CodeInsertion::adjustBranch(Layout& layout, int index, long long own, int& offset) {
    int target = getBranchTargetIndex(layout, index, offset);
    if (target < 0) {
        return false;
    }
    // Wraps only for code far beyond 64 KB, which the length check then refuses.
    offset = static_cast<int>(static_cast<unsigned int>(calculateNewBranchOffset(layout, own, target)));
    return true;
}

void CodeInsertion::mapOldOffsets(Layout& layout) {
    layout.mapTried = true;
    const int* offsets = layout.oldOffsets;
    int n = layout.n;
    // A decoder's list: its offsets ascend from 0, the prefix sharing the first
    // instruction's. Where they ascend, the last of several at one offset is the one the
    // searches find, and the map keeps the last; a branch forward, which wants the first,
    // searches when there are several.
    if (n < 1 || n > MAPPED_OFFSETS || offsets[0] < 0 || offsets[n - 1] >= MAPPED_OFFSETS) {
        return;
    }
    unsigned short* map = s_indexOfOldOffset;
    bool ascending = true;
    map[offsets[0]] = 0;
    for (int j = 1; j < n; ++j) {
        ascending &= offsets[j] >= offsets[j - 1];
        // Kept within the map whatever the offsets; a list out of order is not looked up.
        map[static_cast<unsigned int>(offsets[j]) & (MAPPED_OFFSETS - 1)] = static_cast<unsigned short>(j);
    }
    layout.mapped = ascending;
}

inline int CodeInsertion::mappedIndex(Layout& layout, long long offset) {
    if (static_cast<unsigned long long>(offset) >= static_cast<unsigned long long>(MAPPED_OFFSETS)) {
        return -1;
    }
    int index = s_indexOfOldOffset[offset];
    return index < layout.n && layout.oldOffsets[index] == offset ? index : -1;
}

int CodeInsertion::getBranchTargetIndex(Layout& layout, int index, int offset) {
    if (offset == 0) {
        return index;
    }
    long long wanted = static_cast<long long>(layout.oldOffsets[index]) + offset;
    const int* offsets = layout.oldOffsets;
    if (layout.mapped) {
        // Of several at one offset the map has the last: forward the nearest is the first.
        int found = mappedIndex(layout, wanted);
        if (offset < 0 || found <= 0 || offsets[found - 1] != wanted) {
            return found;
        }
    }
    if (offset > 0) {
        // The nearest instruction after the branch that starts there.
        const int* found = lowerBound(offsets + index + 1, layout.n - index - 1, wanted);
        return found != offsets + layout.n && *found == wanted ? static_cast<int>(found - offsets) : -1;
    }
    // The nearest instruction before the branch that starts there.
    const int* after = upperBound(offsets, index, wanted);
    return after != offsets && after[-1] == wanted ? static_cast<int>(after - 1 - offsets) : -1;
}

long long CodeInsertion::calculateNewBranchOffset(Layout& layout, long long own, int target) {
    return layout.designatedOffsets[target] - own;
}

bool CodeInsertion::checkForInvalidBranches(Layout& layout) {
    // The branches themselves were checked as they were placed and adjusted.
    int size = layout.result->size();
    return size > MAX_INSTRUCTIONS || layout.codeLength > MAX_CODE_LENGTH || layout.longBranch;
}

int CodeInsertion::findOldOffset(Layout& layout, int offset) {
    if (layout.mapped) {
        return mappedIndex(layout, offset);
    }
    const int* offsets = layout.oldOffsets;
    const int* after = upperBound(offsets, layout.n, offset);
    return after != offsets && after[-1] == offset ? static_cast<int>(after - 1 - offsets) : -1;
}

bool CodeInsertion::adjustExceptionTable(Layout& layout, CodeAttribute* code) {
    ExceptionTableEntry** table = nullptr;
    int count = code->getExceptionTable(&table);
    if (count <= 0) {
        return true;
    }
    if (!layout.mapTried) {
        mapOldOffsets(layout);
    }
    // Every entry is looked up before any is changed, so a refused table stays as it was.
    int* indexes = bgetArray<int>(3LL * count);
    bool found = true;
    for (int e = 0; e < count && found; ++e) {
        indexes[3 * e] = findOldOffset(layout, table[e]->getStartPc());
        indexes[3 * e + 1] = findOldOffset(layout, table[e]->getEndPc());
        indexes[3 * e + 2] = findOldOffset(layout, table[e]->getHandlerPc());
        found = indexes[3 * e] >= 0 && indexes[3 * e + 1] >= 0 && indexes[3 * e + 2] >= 0;
    }
    if (found) {
        for (int e = 0; e < count; ++e) {
            table[e]->setStartPc(static_cast<int>(layout.designatedOffsets[indexes[3 * e]]));
            table[e]->setEndPc(static_cast<int>(layout.designatedOffsets[indexes[3 * e + 1]]));
            table[e]->setHandlerPc(static_cast<int>(layout.designatedOffsets[indexes[3 * e + 2]]));
        }
    }
    brel(indexes);
    return found;
}

void CodeInsertion::adjustLineNumberTable(Layout& layout, CodeAttribute* code) {
    AttributeInfo* attribute = code->findAttribute(LineNumberTableAttribute::CLASS_NAME);
    if (attribute == nullptr) {
        return;
    }
    LineNumberTableEntry** table = nullptr;
    int count = static_cast<LineNumberTableAttribute*>(attribute)->getLineNumberTable(&table);
    if (count > 0 && !layout.mapTried) {
        mapOldOffsets(layout);
    }
    for (int e = 0; e < count; ++e) {
        // The entries lie wherever their pool had them: the next ones are fetched while
        // this one is looked up.
        if (e + 4 < count) {
            __builtin_prefetch(table[e + 4], 1);
        }
        int index = findOldOffset(layout, table[e]->getStartPc());
        if (index >= 0) {
            table[e]->setStartPc(static_cast<int>(layout.designatedOffsets[index]));
        }
    }
}

void CodeInsertion::releaseInstructions() {
    for (int k = 0; k < _preCount; ++k) {
        _preInstructions[k]->freeInstance();
    }
    for (int k = 0; k < _postCount; ++k) {
        _postInstructions[k]->freeInstance();
    }
}

void CodeInsertion::releaseAll(ArrayList<AbstractInstruction*>* instructions, ArrayList<CodeInsertion*>* insertions) {
    for (int i = 0; i < instructions->size(); ++i) {
        instructions->get(i)->freeInstance();
    }
    for (int i = 0; i < insertions->size(); ++i) {
        insertions->get(i)->releaseInstructions();
    }
}

void CodeInsertion::releaseNewList(Layout& layout) {
    for (int k = 0; k < layout.result->size(); ++k) {
        layout.result->get(k)->freeInstance();
    }
    layout.result->freeInstance();
    layout.result = nullptr;
}

}  // namespace bytekiln
