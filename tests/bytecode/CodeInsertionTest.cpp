// Code insertion: new code before and after instructions, what branches, switches,
// exception ranges, handlers and line numbers designate afterwards, the layout of
// switches that moved, the limits of a rewritten method, and the error cases, after
// which the tables are untouched and every instruction is back in its pool.

#include "BytecodeTestSupport.h"
#include "ClassFileTestSupport.h"

#include "bytecode/BranchInstruction_bk.h"
#include "bytecode/CodeInsertion_bk.h"
#include "bytecode/ImmediateByteInstruction_bk.h"
#include "bytecode/ImmediateShortInstruction_bk.h"
#include "bytecode/PaddedInstruction_bk.h"
#include "bytecode/SimpleInstruction_bk.h"
#include "structures/AttributeInfo_bk.h"
#include "structures/CodeAttribute_bk.h"
#include "structures/ExceptionTableEntry_bk.h"
#include "structures/LineNumberTableAttribute_bk.h"
#include "structures/LineNumberTableEntry_bk.h"
#include "support/DataOutput_bk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace bytekiln;
using namespace bytecodetest;

namespace {

// One insertion written as bytes. The position is an index into the instruction list, not a byte
// offset: in 1A, 99 00 05, 04, 57, B1 the return at offset 6 has position 4. With shiftTarget,
// whatever pointed at that instruction points at the first byte of pre afterwards; without it, at
// the instruction itself.
struct Insert {
    int position;
    std::vector<char> pre;
    std::vector<char> post;
    bool shiftTarget;
};

// The four numbers of an exception table entry as plain values, so that whole tables can be
// compared by value before and after a rewrite. The end is exclusive, and a type of 0 catches
// everything.
struct Handler {
    int start, end, handler, type;
    bool operator==(const Handler& o) const {
        return start == o.start && end == o.end && handler == o.handler && type == o.type;
    }
};

using Lines = std::vector<std::pair<int, int>>;  // start, line

// Instructions decoded from bytes, in a bget array that an insertion takes over.
AbstractInstruction** instructionsOf(std::vector<char> bytes, int& count) {
    count = 0;
    // No bytes means a null array with count 0, the form in which an insertion is told that it has
    // no code on that side.
    if (bytes.empty()) {
        return nullptr;
    }
    InstructionList* list = ByteCodeReader::readByteCode(bytes.data(), static_cast<int>(bytes.size()));
    if (list == nullptr) {
        ADD_FAILURE() << "the code does not decode";
        return nullptr;
    }
    count = list->size();
    // The pointers are copied out because the list's own array goes with the list below. Freeing
    // the list leaves its instructions alone, so they live on in the new array.
    AbstractInstruction** array = static_cast<AbstractInstruction**>(bget(count * sizeof(AbstractInstruction*)));
    std::copy(list->getArray(), list->getArray() + count, array);
    list->freeInstance();
    return array;
}

// The insertion takes over both arrays. The instructions in them have no other owner from here on:
// they end up in a rewritten list, in their pools, or must be freed by the test that reads them
// back.
CodeInsertion* insertionOf(const Insert& insert) {
    int preCount = 0;
    int postCount = 0;
    AbstractInstruction** pre = instructionsOf(insert.pre, preCount);
    AbstractInstruction** post = instructionsOf(insert.post, postCount);
    return CodeInsertion::getInstance(insert.position, pre, preCount, post, postCount, insert.shiftTarget);
}

// A Code attribute holding only the two tables that code insertion remaps.
struct CodeTables {
    CodeAttribute* code = CodeAttribute::getInstance();

    // The tables are built from library objects, since apply changes the entries in place;
    // handlers() and lines() read them back afterwards as plain values for the comparison.
    CodeTables(const std::vector<Handler>& handlers, const Lines& lines) {
        ExceptionTableEntry** table =
            static_cast<ExceptionTableEntry**>(bget(static_cast<int>(handlers.size() * sizeof(void*))));
        for (size_t i = 0; i < handlers.size(); ++i) {
            const Handler& h = handlers[i];
            table[i] = ExceptionTableEntry::getInstance(h.start, h.end, h.handler, h.type);
        }
        code->setExceptionTable(table, static_cast<int>(handlers.size()));
        LineNumberTableAttribute* lineTable = LineNumberTableAttribute::getInstance();
        LineNumberTableEntry** entries =
            static_cast<LineNumberTableEntry**>(bget(static_cast<int>(lines.size() * sizeof(void*))));
        for (size_t i = 0; i < lines.size(); ++i) {
            entries[i] = LineNumberTableEntry::getInstance();
            entries[i]->setStartPc(lines[i].first);
            entries[i]->setLineNumber(lines[i].second);
        }
        lineTable->setLineNumberTable(entries, static_cast<int>(lines.size()));
        // The line number table is attached even when there are no lines, as the one nested
        // attribute. lines() relies on this: it uses the attribute it finds without a null check.
        AttributeInfo** nested = static_cast<AttributeInfo**>(bget(sizeof(void*)));
        nested[0] = lineTable;
        code->setAttributes(nested, 1);
    }
    ~CodeTables() { code->freeInstance(); }

    std::vector<Handler> handlers() const {
        // The table is borrowed from the attribute and must not be freed here. The values are
        // those at the time of the call, so calling this after a rewrite shows the remapped
        // offsets.
        ExceptionTableEntry** table = nullptr;
        int count = code->getExceptionTable(&table);
        std::vector<Handler> result;
        for (int i = 0; i < count; ++i) {
            result.push_back({table[i]->getStartPc(), table[i]->getEndPc(), table[i]->getHandlerPc(),
                              table[i]->getCatchType()});
        }
        return result;
    }
    Lines lines() const {
        LineNumberTableEntry** table = nullptr;
        auto* attribute = static_cast<LineNumberTableAttribute*>(code->findAttribute(LineNumberTableAttribute::CLASS_NAME));
        int count = attribute->getLineNumberTable(&table);
        Lines result;
        for (int i = 0; i < count; ++i) {
            result.push_back({table[i]->getStartPc(), table[i]->getLineNumber()});
        }
        return result;
    }
};

// Frees the insertion objects and the list, not the instructions they were made with. By the time
// this runs after an apply, those instructions belong to the result or are back in their pools,
// and freeing them here would release them twice.
struct FreeInsertions {
    void operator()(ArrayList<CodeInsertion*>* list) const {
        for (int i = 0; i < list->size(); ++i) {
            list->get(i)->freeInstance();
        }
        list->freeInstance();
    }
};
using InsertionsPtr = std::unique_ptr<ArrayList<CodeInsertion*>, FreeInsertions>;

// The insertions stay in the order given, which matters to apply: it walks them along with the
// instructions, and one whose position has been passed already goes unused.
InsertionsPtr insertionsOf(const std::vector<Insert>& inserts) {
    InsertionsPtr list(ArrayList<CodeInsertion*>::getInstance());
    for (const Insert& insert : inserts) {
        list->add(insertionOf(insert));
    }
    return list;
}

// The error starts at -1, a value no case expects, so an input that does not decode, or an apply
// that stores no error, cannot pass for a success.
struct Outcome {
    int error = -1;
    std::vector<char> code;
    std::string log;
};

// Decodes input, applies the insertions and encodes the result. The input list object
// goes back to its pool; its instructions belong to the result, or to their pools.
Outcome rewrite(std::vector<char> input, const std::vector<Insert>& inserts, CodeAttribute* code) {
    Outcome outcome;
    InstructionList* list = ByteCodeReader::readByteCode(input.data(), static_cast<int>(input.size()));
    if (list == nullptr) {
        ADD_FAILURE() << "the input does not decode";
        return outcome;
    }
    // Declared outside the block that owns the result, so the insertion objects outlive the
    // encoding and the offset checks and are freed when the function returns.
    InsertionsPtr insertions = insertionsOf(inserts);
    InstructionList* result = nullptr;
    outcome.log = classfiletest::captureErrors([&] {
        result = CodeInsertion::apply(list, insertions.get(), code, outcome.error);
    });
    list->freeInstance();
    if (result != nullptr) {
        // From here the result list owns its instructions and frees them at the end of this block,
        // after the bytes have been copied to the outcome and the offsets checked.
        ListPtr owned(result);
        outcome.code = encode(result);
        // The offsets that apply stored are those of the encoded layout.
        int position = 0;
        for (int i = 0; i < result->size(); ++i) {
            AbstractInstruction* instruction = result->get(i);
            EXPECT_EQ(instruction->getOffset(), position) << "new offset of instruction " << i;
            // A padded instruction has no fixed size: its operands start at a multiple of four, so
            // the size depends on where it lies. With the opcode at offset 1 there are two padding
            // bytes, at offset 4 there are three. getSize alone would put the instructions after a
            // switch at wrong positions here.
            position += instruction->instanceOf(PaddedInstruction::CLASS_NAME)
                            ? static_cast<PaddedInstruction*>(instruction)->getPaddedSize(position)
                            : instruction->getSize();
        }
        // The sizes added up must equal the number of bytes written, which ties the last
        // instruction's end to the encoder's output too.
        EXPECT_EQ(position, static_cast<int>(outcome.code.size()));
    }
    return outcome;
}

// One row of the table below. The error is 0 for success, 2 when an exception entry names an
// offset where no instruction starts, and 3 when a branch or switch jump has no target; 1, for
// exceeded limits, is left to the limit cases further down.
struct InsertionCase {
    const char* name;
    std::vector<char> input;
    std::vector<Insert> inserts;
    std::vector<Handler> handlers;
    Lines lines;
    int error;
    std::vector<char> code;              // expected on success
    std::vector<Handler> newHandlers;    // expected on success; untouched on error
    Lines newLines;
};

// Stands for no code on one side of an insertion; instructionsOf turns it into a null array.
const std::vector<char> NONE;

std::vector<InsertionCase> insertionCases() {
    // A tableswitch at 1 (two padding bytes) whose targets follow it, and the same
    // with its opcode at 4 (three padding bytes), every offset recomputed.
    std::vector<char> table = code({0x1A, 0xAA, 0, 0, 0, 0, 0, 27, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 23, 0, 0, 0, 25,
                                    0x03, 0xAC, 0x04, 0xAC, 0x05, 0xAC});
    // The switch moves by three bytes but its targets by four, because the padding grows from two
    // bytes to three. So each jump grows by one: 23 becomes 24 (1 + 23 = 24 before, 4 + 24 = 28
    // now), 25 becomes 26 and the default 27 becomes 28. The bounds 0 and 1 are values, not
    // offsets, and stay.
    std::vector<char> tableMoved = code({0, 0, 0, 0x1A, 0xAA, 0, 0, 0, 0, 0, 0, 28, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                                         24, 0, 0, 0, 26, 0x03, 0xAC, 0x04, 0xAC, 0x05, 0xAC});
    // Here the jumps 27, 29 and the default 31 count from the opcode at 1 and lead to 28, 30 and
    // 32. After the move they are 28, 30 and 32 from the opcode at 4, while the pair count 2 and
    // the keys 5 and 9 must come out unchanged.
    std::vector<char> lookup = code({0x1A, 0xAB, 0, 0, 0, 0, 0, 31, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 27, 0, 0, 0, 9,
                                     0, 0, 0, 29, 0x03, 0xAC, 0x04, 0xAC, 0x05, 0xAC});
    std::vector<char> lookupMoved = code({0, 0, 0, 0x1A, 0xAB, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0,
                                          28, 0, 0, 0, 9, 0, 0, 0, 30, 0x03, 0xAC, 0x04, 0xAC, 0x05, 0xAC});
    // aload_0; invokevirtual; return; then the handler: astore_1; return.
    std::vector<char> guarded = code({0x2A, 0xB6, 0x00, 0x01, 0xB1, 0x4C, 0xB1});
    // Covers aload_0 and invokevirtual, offsets 0 up to but not including 4, with the handler at
    // the astore_1 at 5. With code put before the return and before the handler and targets
    // shifted, the end moves to the inserted code at 6 and the handler to 9; the code put after
    // the call, at offset 5, is not what the end designates.
    std::vector<Handler> guard = {{0, 4, 5, 0}};
    // The last entry starts at 3, inside the invokevirtual that begins at 1. No instruction starts
    // there, so unlike an exception entry it is neither remapped nor refused: it is expected back
    // as it was. It also stands out of order, so the remapping cannot count on sorted entries.
    Lines guardLines = {{0, 10}, {4, 11}, {5, 12}, {3, 99}};
    // The first two cases show the two meanings of a shifted target. The loop is an iinc at 0 and
    // a goto at 3 going back by 3; six bytes are put before the iinc, which moves the goto to 9.
    // If the target stays with the iinc, now at 6, the offset remains -3 (FF FD). If it shifts to
    // the inserted code at 0, the offset becomes -9 (FF F7), and the inserted code runs on every
    // round.
    return {
        {"pre-code before a loop head without shifting the target",
         code({0x84, 0x00, 0x01, 0xA7, 0xFF, 0xFD}),
         {{0, code({0x00, 0x10, 0x05, 0x11, 0x00, 0x07}), NONE, false}}, {}, {}, 0,
         code({0x00, 0x10, 0x05, 0x11, 0x00, 0x07, 0x84, 0x00, 0x01, 0xA7, 0xFF, 0xFD}), {}, {}},
        {"pre-code before a loop head with the target shifted",
         code({0x84, 0x00, 0x01, 0xA7, 0xFF, 0xFD}),
         {{0, code({0x00, 0x10, 0x05, 0x11, 0x00, 0x07}), NONE, true}}, {}, {}, 0,
         code({0x00, 0x10, 0x05, 0x11, 0x00, 0x07, 0x84, 0x00, 0x01, 0xA7, 0xFF, 0xF7}), {}, {}},
        {"an if to a return lands on the code before it when the target shifts",
         code({0x1A, 0x99, 0x00, 0x05, 0x04, 0x57, 0xB1}), {{4, code({0x00, 0x00}), NONE, true}}, {}, {}, 0,
         code({0x1A, 0x99, 0x00, 0x05, 0x04, 0x57, 0x00, 0x00, 0xB1}), {}, {}},
        {"an if to a return skips the code before it when the target stays",
         code({0x1A, 0x99, 0x00, 0x05, 0x04, 0x57, 0xB1}), {{4, code({0x00, 0x00}), NONE, false}}, {}, {}, 0,
         code({0x1A, 0x99, 0x00, 0x07, 0x04, 0x57, 0x00, 0x00, 0xB1}), {}, {}},
        {"post-code is reached only by falling through",
         code({0x1A, 0x99, 0x00, 0x04, 0x00, 0xB1}), {{2, code({0x04, 0x57}), code({0x04, 0x57}), true}}, {}, {}, 0,
         code({0x1A, 0x99, 0x00, 0x08, 0x04, 0x57, 0x00, 0x04, 0x57, 0xB1}), {}, {}},
        {"branches forward and backward across insertions, goto_w among them",
         code({0xA7, 0x00, 0x09, 0x00, 0xC8, 0xFF, 0xFF, 0xFF, 0xFF, 0xB1}),
         {{1, code({0x00, 0x00}), NONE, false}, {3, code({0x00}), NONE, true}}, {}, {}, 0,
         code({0xA7, 0x00, 0x0B, 0x00, 0x00, 0x00, 0xC8, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xB1}), {}, {}},
        {"jsr_w and jsr are retargeted like goto_w and goto",
         code({0xC9, 0x00, 0x00, 0x00, 0x06, 0x00, 0xA8, 0xFF, 0xFF}), {{1, code({0x00}), NONE, true}}, {}, {}, 0,
         code({0xC9, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0xA8, 0xFF, 0xFE}), {}, {}},
        {"a branch to itself designates the code shifted before it", code({0x00, 0xA7, 0x00, 0x00}),
         {{1, code({0x00}), NONE, true}}, {}, {}, 0, code({0x00, 0x00, 0xA7, 0xFF, 0xFF}), {}, {}},
        {"a branch to itself stays one when the target stays", code({0x00, 0xA7, 0x00, 0x00}),
         {{1, code({0x00}), NONE, false}}, {}, {}, 0, code({0x00, 0x00, 0xA7, 0x00, 0x00}), {}, {}},
        {"a tableswitch moved from offset 1 to 4 is padded anew", table, {{0, code({0, 0, 0}), NONE, false}}, {}, {},
         0, tableMoved, {}, {}},
        {"a lookupswitch moved from offset 1 to 4 is padded anew", lookup, {{0, code({0, 0, 0}), NONE, false}}, {}, {},
         0, lookupMoved, {}, {}},
        {"handlers, ranges and lines follow shifted targets", guarded,
         {{1, code({0x00}), code({0x00}), true}, {2, code({0x00, 0x00}), NONE, true},
          {3, code({0x00, 0x00, 0x00}), NONE, true}},
         guard, guardLines, 0, code({0x2A, 0x00, 0xB6, 0x00, 0x01, 0x00, 0x00, 0x00, 0xB1, 0x00, 0x00, 0x00, 0x4C, 0xB1}),
         {{0, 6, 9, 0}}, {{0, 10}, {6, 11}, {9, 12}, {3, 99}}},
        {"ranges and lines keep their instructions when targets stay", guarded,
         {{0, code({0x00, 0x00}), NONE, false}, {2, code({0x00}), NONE, false}}, guard, guardLines, 0,
         code({0x00, 0x00, 0x2A, 0xB6, 0x00, 0x01, 0x00, 0xB1, 0x4C, 0xB1}), {{2, 7, 8, 0}},
         {{2, 10}, {7, 11}, {8, 12}, {3, 99}}},
        {"an exception range ending at the code length is refused", code({0x00, 0xB1}),
         {{1, code({0x00}), NONE, true}}, {{0, 2, 1, 0}}, {{0, 5}, {1, 6}}, 2, {}, {}, {}},
        {"a handler in the middle of an instruction is refused", code({0x11, 0x00, 0x01, 0x57, 0xB1}),
         {{0, code({0x00}), NONE, true}}, {{0, 3, 1, 0}}, {{0, 5}}, 2, {}, {}, {}},
        {"a later entry that is refused leaves the earlier ones alone", guarded,
         {{0, code({0x00}), NONE, true}}, {{0, 4, 5, 0}, {1, 5, 6, 7}, {0, 5, 2, 0}}, guardLines, 2, {}, {}, {}},
        {"a branch into the middle of an instruction", code({0xA7, 0x00, 0x02, 0xB1}),
         {{1, code({0x00}), NONE, true}}, {{0, 3, 3, 0}}, {{0, 1}}, 3, {}, {}, {}},
        {"a branch beyond the end of the code", code({0x00, 0x99, 0x00, 0x04, 0xB1}),
         {{0, code({0x00}), NONE, true}}, {}, {}, 3, {}, {}, {}},
        {"a tableswitch jump into the middle of an instruction",
         code({0xAA, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 21, 0x11, 0x00, 0x01, 0xAC}),
         {{1, code({0x00}), NONE, false}}, {}, {}, 3, {}, {}, {}},
        {"a lookupswitch default before the code",
         code({0xAB, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0, 0xB1}), {{1, code({0x00}), NONE, false}}, {}, {}, 3,
         {}, {}, {}},
    };
}

}  // namespace

// Runs each row through decoding, insertion and encoding with tables of its own, so that no row
// sees entries remapped by another.
TEST(CodeInsertion, InsertionCasesRewriteCodeAndTables) {
    for (const InsertionCase& c : insertionCases()) {
        SCOPED_TRACE(c.name);
        CodeTables tables(c.handlers, c.lines);
        Outcome outcome = rewrite(c.input, c.inserts, tables.code);
        EXPECT_EQ(outcome.error, c.error);
        if (c.error == 0) {
            EXPECT_EQ(outcome.code, c.code);
            EXPECT_EQ(tables.handlers(), c.newHandlers);
            EXPECT_EQ(tables.lines(), c.newLines);
            EXPECT_EQ(outcome.log, "");
        } else {
            EXPECT_TRUE(outcome.code.empty());
            // Both tables must be as they were given, even where an earlier entry was fine and a
            // later one was refused. Remapping entries while still checking them would fail here.
            EXPECT_EQ(tables.handlers(), c.handlers);
            EXPECT_EQ(tables.lines(), c.lines);
            // A lost branch target is reported in the log as well as by the error code, while a
            // refused exception entry is told by the code alone.
            EXPECT_EQ(outcome.log, c.error == 3 ? "[error]Invalid branch target\n" : "");
        }
    }
}

namespace {

// A row whose outcome is just accepted or refused. The rewritten code of these rows runs to tens
// of thousands of bytes, so it is not spelled out.
struct LimitCase {
    const char* name;
    std::vector<char> input;
    Insert insert;
    int error;
};

// Builds long code from a short instruction sequence by laying count copies end to end.
std::vector<char> repeated(int count, std::vector<char> bytes) {
    std::vector<char> result;
    for (int i = 0; i < count; ++i) {
        result.insert(result.end(), bytes.begin(), bytes.end());
    }
    return result;
}

std::vector<LimitCase> limitCases() {
    // The goto at 0 leads to the return at 3, so code put before the return with the target
    // staying stretches it: 3 + 32763 gives the accepted 32766, one nop more the refused 32767.
    // With the target shifted it leads to the inserted code, still at 3, and the length of that
    // code does not matter.
    std::vector<char> forward = code({0xA7, 0x00, 0x03, 0xB1});
    // The nop at 0 is the target and the goto stands at 1, going back by 1. Nops put before the
    // goto push it away from its target: 1 + 32765 gives a distance of 32766, and one more gives
    // 32767, which is refused.
    std::vector<char> backward = code({0x00, 0xA7, 0xFF, 0xFF});
    // The wide form has a 32-bit offset. The 15000 sipush put before its target stretch it by
    // 45000 bytes, which a goto could not span.
    std::vector<char> forwardWide = code({0xC8, 0x00, 0x00, 0x00, 0x05, 0xB1});
    // Three bytes per instruction, so the limit on bytes can be reached without meeting the limit
    // on instructions first: 65535 one-byte nops would already be more than 55000 instructions.
    std::vector<char> sipush = code({0x11, 0x00, 0x01});
    std::vector<char> fiftyThousand = std::vector<char>(50000, 0x00);
    std::vector<char> nops5000(5000, 0x00);
    std::vector<char> nops5001(5001, 0x00);
    std::vector<char> twoNops(2, 0x00);
    // 21844 times 3 bytes is 65532; the two nops make it 65534, and the return of the input brings
    // the method to exactly 65535 bytes. The refused row uses 21845 sipush, 65535 bytes, and the
    // return is one too many.
    std::vector<char> fullCode = repeated(21844, sipush);
    fullCode.insert(fullCode.end(), twoNops.begin(), twoNops.end());
    // The last two rows fix what is checked and in which order. A goto by 32767 in an insertion at
    // index 1 of a one-instruction list is not laid out, so its offset does no harm. When the
    // input's own goto leads into an operand and the inserted goto is out of range as well, the
    // lost target is the error that is answered.
    return {
        {"55000 instructions", fiftyThousand, {0, nops5000, NONE, false}, 0},
        {"55001 instructions", fiftyThousand, {0, nops5001, NONE, false}, 1},
        {"a goto forward by 32766", forward, {1, std::vector<char>(32763, 0x00), NONE, false}, 0},
        {"a goto forward by 32767", forward, {1, std::vector<char>(32764, 0x00), NONE, false}, 1},
        {"a goto forward to shifted code stays short", forward, {1, std::vector<char>(40000, 0x00), NONE, true}, 0},
        {"a goto backward by 32766", backward, {1, std::vector<char>(32765, 0x00), NONE, false}, 0},
        {"a goto backward by 32767", backward, {1, std::vector<char>(32766, 0x00), NONE, false}, 1},
        {"a goto_w over any distance", forwardWide, {1, repeated(15000, sipush), NONE, false}, 0},
        {"65535 bytes of code", code({0xB1}), {0, fullCode, NONE, false}, 0},
        {"65536 bytes of code", code({0xB1}), {0, repeated(21845, sipush), NONE, false}, 1},
        // Inserted branches keep their offsets, and those are held to the same range.
        {"an inserted goto by 32766", code({0xB1}), {0, code({0xA7, 0x7F, 0xFE}), NONE, false}, 0},
        {"an inserted goto by 32767", code({0xB1}), {0, code({0xA7, 0x7F, 0xFF}), NONE, false}, 1},
        {"an inserted goto by -32767 after the instruction", code({0xB1}), {0, NONE, code({0xA7, 0x80, 0x01}), false},
         1},
        {"a goto by 32767 in an insertion past the list", code({0xB1}), {1, code({0xA7, 0x7F, 0xFF}), NONE, false}, 0},
        {"a branch without a target before a long inserted goto", code({0xA7, 0x00, 0x02, 0x00, 0xB1}),
         {1, code({0xA7, 0x80, 0x00}), NONE, false}, 3},
    };
}

}  // namespace

TEST(CodeInsertion, LimitsOfARewrittenMethod) {
    for (const LimitCase& c : limitCases()) {
        SCOPED_TRACE(c.name);
        CodeTables tables({}, {{0, 1}});
        Outcome outcome = rewrite(c.input, {c.insert}, tables.code);
        EXPECT_EQ(outcome.error, c.error);
        // A refused rewrite must hand out no list at all, and an accepted one must give some code;
        // the two can never go together, as the input always holds at least one instruction.
        EXPECT_EQ(outcome.code.empty(), c.error != 0);
    }
}

namespace {

// The instructions on top of a pool, as many as asked for; given back afterwards.
template <class T>
std::set<AbstractInstruction*> takeFromPool(int count) {
    // Works because the pool hands out last what it got first: the instructions released most
    // recently are the ones on top. Taking exactly as many as a test expects to have been released
    // shows whether they are the same objects.
    std::vector<T*> taken;
    for (int i = 0; i < count; ++i) {
        taken.push_back(T::getInstance(0));
    }
    // Given back in reverse, so that the pool has the same order afterwards as before. The set
    // returned holds pointers for comparing; the objects are free again and must not be used
    // through it.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        (*it)->freeInstance();
    }
    return std::set<AbstractInstruction*>(taken.begin(), taken.end());
}

std::set<AbstractInstruction*> pointersOf(AbstractInstruction** array, int count) {
    return std::set<AbstractInstruction*>(array, array + count);
}

}  // namespace

TEST(CodeInsertion, AFailedRewriteGivesEveryInstructionBackToItsPool) {
    // goto into its own operand, nop, return; pre-code of two nops, post-code of a goto,
    // and an insertion beyond the end of the list.
    std::vector<char> input = code({0xA7, 0x00, 0x02, 0x00, 0xB1});
    InstructionList* list = ByteCodeReader::readByteCode(input.data(), static_cast<int>(input.size()));
    ASSERT_NE(list, nullptr);
    // The pools are kept per class, so the expected instructions are sorted by class while they
    // can still be reached through the list. Here the nop and the return are simple instructions
    // and the goto is a branch.
    std::set<AbstractInstruction*> simple = {list->get(1), list->get(2)};
    std::set<AbstractInstruction*> branches = {list->get(0)};
    InsertionsPtr insertions = insertionsOf({{1, code({0x00, 0x00}), code({0xA7, 0x00, 0x00}), true},
                                             {7, code({0x00}), NONE, false}});
    AbstractInstruction** run = nullptr;
    // The runs have to be noted before apply, which takes the instructions out of the insertions.
    // Adding them gives five simple ones (the nop, the return, two nops of pre-code and the nop of
    // the insertion at 7) and two branches (the input's goto and the one of the post-code).
    int count = insertions->get(0)->getPreInstructions(&run);
    simple.merge(pointersOf(run, count));
    count = insertions->get(0)->getPostInstructions(&run);
    branches.merge(pointersOf(run, count));
    count = insertions->get(1)->getPreInstructions(&run);
    simple.merge(pointersOf(run, count));

    int error = -1;
    InstructionList* result = nullptr;
    classfiletest::captureErrors([&] { result = CodeInsertion::apply(list, insertions.get(), nullptr, error); });
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(error, 3);
    // Even after a failure the list object is still the caller's to free, although its
    // instructions have gone back to their pools.
    list->freeInstance();
    // Comparing sets leaves the order of release open. An instruction that was not given back
    // shows up as a missing pointer, with an older one of the pool in its place.
    EXPECT_EQ(takeFromPool<SimpleInstruction>(5), simple);
    EXPECT_EQ(takeFromPool<BranchInstruction>(2), branches);
}

TEST(CodeInsertion, TheNewListHoldsTheInputInstructionsAndUnusedInsertionsGoBack) {
    std::vector<char> input = code({0x04, 0xAC});
    InstructionList* list = ByteCodeReader::readByteCode(input.data(), 2);
    ASSERT_NE(list, nullptr);
    // The pointers are kept to show that the new list takes over the very instructions of the
    // input, not copies of them.
    AbstractInstruction* first = list->get(0);
    AbstractInstruction* second = list->get(1);
    // Of the three positions just 1 is an index of the two-instruction list. An insertion at 2,
    // behind the last instruction, is not appended: code after the end has to be post-code of the
    // last instruction.
    InsertionsPtr insertions =
        insertionsOf({{-1, code({0x00}), NONE, true}, {1, code({0x00}), NONE, true}, {2, code({0x00}), NONE, true}});
    AbstractInstruction** run = nullptr;
    insertions->get(0)->getPreInstructions(&run);
    // Read before apply for the same reason as above: afterwards the insertion no longer tells
    // which instruction it was given.
    AbstractInstruction* beforeTheList = run[0];
    insertions->get(2)->getPreInstructions(&run);
    AbstractInstruction* afterTheList = run[0];
    int error = -1;
    ListPtr result(CodeInsertion::apply(list, insertions.get(), nullptr, error));
    list->freeInstance();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(error, 0);
    ASSERT_EQ(result->size(), 3);
    EXPECT_EQ(result->get(0), first);
    EXPECT_EQ(result->get(2), second);
    EXPECT_EQ(encode(result.get()), code({0x04, 0x00, 0xAC}));
    // The used nop is in the result and still out of the pool, so the two on top must be those of
    // the unused insertions.
    EXPECT_EQ(takeFromPool<SimpleInstruction>(2), (std::set<AbstractInstruction*>{beforeTheList, afterTheList}));
}

// Insertions at no index of the list (before it, at an index already passed, beyond it)
// give their instructions back in the insertions' order, the pool then handing them out
// last first: the walk passes over some and leaves the rest when the list ends.
TEST(CodeInsertion, UnusedInsertionsGoBackInTheirOrder) {
    std::vector<char> input = code({0x04, 0xAC});
    InstructionList* list = ByteCodeReader::readByteCode(input.data(), 2);
    ASSERT_NE(list, nullptr);
    // The list has indices 0 and 1, and two insertions ask for 1. The first of them is used; the
    // second is behind the walk by then and counts as unused, like those at -1, 2 and 5.
    InsertionsPtr insertions = insertionsOf({{-1, code({0x00, 0x00}), NONE, true},
                                             {1, code({0x00}), NONE, true},
                                             {1, code({0x00}), code({0x00}), true},
                                             {2, code({0x00}), NONE, true},
                                             {5, NONE, code({0x00}), false}});
    std::vector<AbstractInstruction*> released;
    // Leaves out index 1, the one insertion that is used. For the others the pre-code is noted
    // before the post-code, which gives six instructions in the order in which they should be
    // released.
    for (int i : {0, 2, 3, 4}) {
        for (bool pre : {true, false}) {
            AbstractInstruction** run = nullptr;
            int count = pre ? insertions->get(i)->getPreInstructions(&run) : insertions->get(i)->getPostInstructions(&run);
            released.insert(released.end(), run, run + count);
        }
    }
    int error = -1;
    ListPtr result(CodeInsertion::apply(list, insertions.get(), nullptr, error));
    list->freeInstance();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(encode(result.get()), code({0x04, 0x00, 0xAC}));
    std::vector<AbstractInstruction*> taken;
    // Takes as many as were released. The result still holds its own instructions at this point,
    // so they cannot mix with those in the pool.
    for (size_t i = 0; i < released.size(); ++i) {
        taken.push_back(SimpleInstruction::getInstance(0));
    }
    // The order counts here, not just the set: the instruction released last must be the first one
    // taken, so the taken ones have to be the released ones read backwards.
    EXPECT_EQ(taken, std::vector<AbstractInstruction*>(released.rbegin(), released.rend()));
    for (auto back = taken.rbegin(); back != taken.rend(); ++back) {
        (*back)->freeInstance();
    }
}

TEST(CodeInsertion, MergeLetsTheSecondEncloseTheFirst) {
    // Reduces one side of an insertion to its opcodes, which is enough to tell the order here
    // because the four instructions differ in opcode.
    auto ops = [](CodeInsertion* insertion, bool pre) {
        AbstractInstruction** run = nullptr;
        int count = pre ? insertion->getPreInstructions(&run) : insertion->getPostInstructions(&run);
        std::vector<int> opcodes;
        for (int i = 0; i < count; ++i) {
            opcodes.push_back(run[i]->getOpcode());
        }
        return opcodes;
    };
    CodeInsertion* first = insertionOf({3, code({0x03}), code({0x04}), false});   // iconst_0 | iconst_1
    CodeInsertion* second = insertionOf({9, code({0x05}), code({0x06}), false});  // iconst_2 | iconst_3
    // The position and the flag come from the arguments, not from the two insertions at 3 and 9.
    // The pre-code of the second goes outside that of the first, giving 05 03 before the
    // instruction and 04 06 after it. The merge takes both insertions over, so neither is used or
    // freed afterwards.
    CodeInsertion* merged = CodeInsertion::merge(5, true, first, second);
    EXPECT_EQ(merged->getPosition(), 5);
    EXPECT_TRUE(merged->isShiftTarget());
    EXPECT_EQ(ops(merged, true), (std::vector<int>{0x05, 0x03}));
    EXPECT_EQ(ops(merged, false), (std::vector<int>{0x04, 0x06}));

    CodeInsertion* lone = insertionOf({7, NONE, code({0x07}), false});
    // With one side null the other comes back as it is, the same object. The position 1 and the
    // flag passed along are then not applied, which the two checks below on the position 7 and the
    // flag confirm.
    EXPECT_EQ(CodeInsertion::merge(1, true, lone, nullptr), lone);
    EXPECT_EQ(CodeInsertion::merge(1, true, nullptr, lone), lone);
    EXPECT_EQ(lone->getPosition(), 7);
    EXPECT_FALSE(lone->isShiftTarget());
    // An insertion without code is still an insertion, not a null one, so this takes the path of a
    // real merge. Its empty side must come out as a null array with count 0, not as a pointer to
    // an empty block.
    CodeInsertion* withEmpty = CodeInsertion::merge(7, false, lone, insertionOf({7, NONE, NONE, true}));
    AbstractInstruction** run = nullptr;
    EXPECT_EQ(withEmpty->getPreInstructions(&run), 0);
    EXPECT_EQ(run, nullptr);
    EXPECT_EQ(ops(withEmpty, false), (std::vector<int>{0x07}));

    // These insertions were not applied, so the instructions still belong to them and have to be
    // freed one by one first; freeing the insertion does not do it.
    for (CodeInsertion* insertion : {merged, withEmpty}) {
        for (bool pre : {true, false}) {
            int count = pre ? insertion->getPreInstructions(&run) : insertion->getPostInstructions(&run);
            for (int i = 0; i < count; ++i) {
                run[i]->freeInstance();
            }
        }
        insertion->freeInstance();
    }
}

namespace {

// A run of bipush instructions numbered from first, so that every instruction of a
// run, and its place after a copy or a merge, can be told by its operand.
std::vector<AbstractInstruction*> numberedRun(int first, int count) {
    std::vector<AbstractInstruction*> run;
    for (int i = 0; i < count; ++i) {
        // The operand of a bipush is a signed byte, so first + count - 1 must not exceed 127; the
        // callers choose their starting numbers to stay within that.
        run.push_back(ImmediateByteInstruction::getInstance(0x10, false, first + i));
    }
    return run;
}

std::vector<AbstractInstruction*> runOf(CodeInsertion* insertion, bool pre) {
    AbstractInstruction** run = nullptr;
    int count = pre ? insertion->getPreInstructions(&run) : insertion->getPostInstructions(&run);
    // An empty side may have a null array, so the run pointer is used only for a positive count.
    return count > 0 ? std::vector<AbstractInstruction*>(run, run + count) : std::vector<AbstractInstruction*>();
}

// Takes its first run by value and extends that copy, so the caller's vector stays as it was.
std::vector<AbstractInstruction*> joined(std::vector<AbstractInstruction*> a, const std::vector<AbstractInstruction*>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(CodeInsertion, CopiedRunsOfEverySizeAreLaidOutAsGiven) {
    // Copied runs lie in the insertion's own room while pre- and post-code fit there
    // together (16 instructions) and in blocks of their own beyond that: either way the
    // runs are the caller's instructions in the caller's order, laid out around the
    // instruction, and the caller's arrays stay the caller's.
    struct Sizes {
        int pre, post;
    };
    // The sizes lie around the limit of 16: {10, 6} fills the room exactly, {10, 7} is one too
    // many, and in {16, 16} either run would fit by itself but not both together. {0, 17} and {20,
    // 0} have one run that is too long alone, {0, 0} has none.
    const Sizes cases[] = {{0, 0}, {3, 0}, {0, 4}, {7, 6}, {10, 6}, {10, 7}, {20, 0}, {0, 17}, {16, 16}};
    for (const Sizes& sizes : cases) {
        SCOPED_TRACE(testing::Message() << sizes.pre << " before, " << sizes.post << " after");
        // Pre-code is numbered from 0 and post-code from 100. With at most 20 and 17 instructions
        // the ranges 0 to 19 and 100 to 116 do not meet, so a run laid out on the wrong side shows
        // in the bytes.
        std::vector<AbstractInstruction*> pre = numberedRun(0, sizes.pre);
        std::vector<AbstractInstruction*> post = numberedRun(100, sizes.post);
        CodeInsertion* insertion =
            CodeInsertion::copyInstance(1, pre.data(), sizes.pre, post.data(), sizes.post, true);
        // Compares pointers, so the insertion must hold the very instructions given and not equal
        // ones.
        EXPECT_EQ(runOf(insertion, true), pre);
        EXPECT_EQ(runOf(insertion, false), post);

        std::vector<char> input = code({0x04, 0xAC});  // iconst_1, ireturn
        InstructionList* list = ByteCodeReader::readByteCode(input.data(), 2);
        ASSERT_NE(list, nullptr);
        // Built by hand because insertionsOf hands over blocks through getInstance, while this
        // test is about runs that are copied.
        InsertionsPtr insertions(ArrayList<CodeInsertion*>::getInstance());
        insertions->add(insertion);
        int error = -1;
        ListPtr result(CodeInsertion::apply(list, insertions.get(), nullptr, error));
        list->freeInstance();
        ASSERT_NE(result, nullptr);
        std::vector<char> expected = {0x04};
        for (int i = 0; i < sizes.pre; ++i) {
            // A bipush takes two bytes, the opcode and its number, so the expected code lists the
            // numbers in the order of the run.
            expected.insert(expected.end(), {0x10, static_cast<char>(i)});
        }
        expected.push_back(static_cast<char>(0xAC));
        for (int i = 0; i < sizes.post; ++i) {
            expected.insert(expected.end(), {0x10, static_cast<char>(100 + i)});
        }
        EXPECT_EQ(encode(result.get()), expected);
    }
}

TEST(CodeInsertion, MergedAndReplacedRunsKeepTheirOrderInEveryKindOfRoom) {
    // Runs of both insertions of a merge, held or in blocks, and post-code copied in
    // afterwards (the catch-all code of a method's last instruction) beside held
    // pre-code, in place of held or block post-code, or where it fits no more.
    struct Case {
        const char* name;
        int firstPre, firstPost, secondPre, secondPost;
        int newPost;  // -1: none copied in
    };
    // The sums decide which way a row goes. In the second row 9 and 8 are held singly, but 17
    // together need a block; in the fourth 20 and 20 make 40. Copying 4 beside 14 gives 18, too
    // many for the room, while 4 beside 5 fits. A newPost of 0 differs from -1: it does call
    // copyPostInstructions and must leave no post-code at all.
    const Case cases[] = {
        {"both held, merged held", 2, 1, 3, 2, -1},
        {"both held, merged in blocks", 9, 0, 8, 0, -1},
        {"a block and a held one", 17, 0, 1, 1, -1},
        {"beyond the merge's own room", 20, 0, 20, 0, -1},
        {"new post-code beside held pre-code", 5, 0, 0, 0, 4},
        {"new post-code in place of held post-code", 3, 2, 0, 0, 6},
        {"new post-code in place of block post-code", 0, 18, 0, 0, 2},
        {"new post-code where the room is full", 14, 0, 0, 0, 4},
        {"no post-code copied in", 3, 3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The starts 0, 30, 60, 90 and later 120 are spaced more widely than the longest run of
        // 20, so a number tells which run an instruction came from. The highest used is 125, still
        // within a bipush operand.
        std::vector<AbstractInstruction*> firstPre = numberedRun(0, c.firstPre);
        std::vector<AbstractInstruction*> firstPost = numberedRun(30, c.firstPost);
        std::vector<AbstractInstruction*> secondPre = numberedRun(60, c.secondPre);
        std::vector<AbstractInstruction*> secondPost = numberedRun(90, c.secondPost);
        CodeInsertion* first =
            CodeInsertion::copyInstance(4, firstPre.data(), c.firstPre, firstPost.data(), c.firstPost, false);
        // When a row gives the second insertion no code it is null, and the merge hands the first
        // one back. Those rows are about copying in post-code and need just one insertion.
        CodeInsertion* second = c.secondPre + c.secondPost > 0
                                    ? CodeInsertion::copyInstance(4, secondPre.data(), c.secondPre,
                                                                  secondPost.data(), c.secondPost, false)
                                    : nullptr;
        CodeInsertion* merged = CodeInsertion::merge(4, true, first, second);
        // Both go back to the pool, second last, and the merge takes the top one.
        EXPECT_EQ(merged, second != nullptr ? second : first);
        // The order expected of the runs: the second one's pre-code outermost before the
        // instruction, and its post-code outermost after it.
        std::vector<AbstractInstruction*> pre = joined(secondPre, firstPre);
        std::vector<AbstractInstruction*> post = joined(firstPost, secondPost);
        std::vector<AbstractInstruction*> replaced;
        if (c.newPost >= 0) {
            std::vector<AbstractInstruction*> newPost = numberedRun(120, c.newPost);
            merged->copyPostInstructions(newPost.data(), c.newPost);
            // Replacing a run drops the pointers but does not release the instructions behind
            // them. They are kept here so that they can be freed at the end with the rest.
            replaced = post;
            post = newPost;
        }
        EXPECT_EQ(runOf(merged, true), pre);
        EXPECT_EQ(runOf(merged, false), post);
        // Frees the current runs and the replaced one, so each instruction made in this round goes
        // back once.
        for (AbstractInstruction* instruction : joined(joined(pre, post), replaced)) {
            instruction->freeInstance();
        }
        merged->freeInstance();
    }
}

TEST(CodeInsertion, ReplacedRunsAreReleasedOnceWhateverRoomTheyLieIn) {
    // Runs handed over, copied in, or replaced one after the other: each step leaves the
    // runs asked for, and what a step replaces or the insertion holds at the end is given
    // back once (the sanitizer build sees a held run released or a block kept).
    enum Op { SET_PRE, SET_POST, COPY_POST, COPY_OWN_POST, SET_SAME_PRE, REUSE_WITH_BLOCKS };
    // One change to the insertion. The count is the length of the new run or runs; for the two
    // operations that feed the insertion its own run it is not read, and the length is asked of
    // the insertion.
    struct Step {
        Op op;
        int count;
    };
    struct Case {
        const char* name;
        int pre, post;
        bool copied;  // copyInstance, else getInstance with blocks of the caller's
        std::vector<Step> steps;
    };
    // The rows aim at runs that share memory with what replaces them. In the first, handing over
    // pre-code frees the room, so 13 instructions of post-code fit that would not have fitted
    // beside the 4 held before. In the fifth, 5 instructions lie behind 3 others and are copied
    // within the same room once those are gone. In the last, 14 and 3 make 17, so the post-code
    // goes to a block that is then copied from itself.
    const Case cases[] = {
        {"held pre-code handed over, then post-code copied over the room", 4, 4, true,
         {{SET_PRE, 3}, {COPY_POST, 13}}},
        {"held post-code handed over, then that block copied back in", 4, 4, true,
         {{SET_POST, 2}, {COPY_OWN_POST, 0}}},
        {"block runs, the post-code copied into the room", 10, 10, true, {{COPY_OWN_POST, 0}}},
        {"held post-code copied onto itself", 12, 4, true, {{COPY_OWN_POST, 0}}},
        {"held post-code moved to the front of the room", 3, 5, true, {{SET_PRE, 0}, {COPY_OWN_POST, 0}}},
        {"held pre-code handed back to itself", 4, 4, true, {{SET_SAME_PRE, 0}, {COPY_POST, 12}}},
        {"caller's blocks, post-code copied into the room", 2, 2, false, {{COPY_POST, 3}, {SET_POST, 1}}},
        {"a held insertion back in the pool, taken with blocks", 5, 5, true, {{REUSE_WITH_BLOCKS, 3}}},
        {"held post-code beyond the room after pre-code", 14, 0, true, {{COPY_POST, 3}, {COPY_OWN_POST, 0}}},
    };
    // Counts on through the rows so that neighbouring runs have different numbers.
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Collects every instruction made for the row, whether it is still in the insertion or was
        // replaced. Since the insertion releases runs but not instructions, this is the one place
        // from which they are freed.
        std::vector<AbstractInstruction*> made;
        auto fresh = [&](int count) {
            std::vector<AbstractInstruction*> run = numberedRun(serial, count);
            // Wraps below 100. The longest run has 13 instructions after a start of at most 99, so
            // no number exceeds a bipush operand.
            serial = (serial + count) % 100;
            made.insert(made.end(), run.begin(), run.end());
            return run;
        };
        // Puts a run into a bget array that the insertion may take over. Vectors own their memory
        // and could not be handed over; an empty run becomes null.
        auto block = [](const std::vector<AbstractInstruction*>& run) {
            if (run.empty()) {
                return static_cast<AbstractInstruction**>(nullptr);
            }
            auto** array = static_cast<AbstractInstruction**>(bget(static_cast<int>(run.size() * sizeof(void*))));
            std::copy(run.begin(), run.end(), array);
            return array;
        };
        std::vector<AbstractInstruction*> pre = fresh(c.pre);
        std::vector<AbstractInstruction*> post = fresh(c.post);
        CodeInsertion* insertion =
            c.copied ? CodeInsertion::copyInstance(2, pre.data(), c.pre, post.data(), c.post, true)
                     : CodeInsertion::getInstance(2, block(pre), c.pre, block(post), c.post, true);
        for (const Step& step : c.steps) {
            AbstractInstruction** run = nullptr;
            switch (step.op) {
                case SET_PRE:
                    pre = fresh(step.count);
                    insertion->setPreInstructions(block(pre), step.count);
                    break;
                case SET_POST:
                    post = fresh(step.count);
                    insertion->setPostInstructions(block(post), step.count);
                    break;
                case COPY_POST:
                    post = fresh(step.count);
                    insertion->copyPostInstructions(post.data(), step.count);
                    break;
                // The source is the insertion's own storage. It must be read before it is released
                // or overwritten, or the run would come out damaged; the expected post-code
                // therefore does not change.
                case COPY_OWN_POST: {
                    int count = insertion->getPostInstructions(&run);
                    insertion->copyPostInstructions(run, count);
                    break;
                }
                // Hands the insertion the array it already has. Releasing the old array before
                // taking the new one would leave it with freed memory, so the run has to survive
                // as it is.
                case SET_SAME_PRE: {
                    int count = insertion->getPreInstructions(&run);
                    insertion->setPreInstructions(run, count);
                    break;
                }
                // The freed insertion is the top one of its pool and comes straight back, as the
                // check on the pointer shows. It held its runs in its own room before and now gets
                // blocks, so nothing of the old state may remain.
                case REUSE_WITH_BLOCKS: {
                    insertion->freeInstance();
                    pre = fresh(step.count);
                    post = fresh(step.count);
                    CodeInsertion* again =
                        CodeInsertion::getInstance(3, block(pre), step.count, block(post), step.count, false);
                    EXPECT_EQ(again, insertion);
                    insertion = again;
                    break;
                }
            }
            // Both sides are compared after each step, also the one the step did not touch, since
            // the two may share the room and a change of one could overwrite the other.
            EXPECT_EQ(runOf(insertion, true), pre);
            EXPECT_EQ(runOf(insertion, false), post);
        }
        // The insertion goes back first, releasing whatever blocks it holds; its instructions are
        // still valid then and are freed through the collected pointers.
        insertion->freeInstance();
        for (AbstractInstruction* instruction : made) {
            instruction->freeInstance();
        }
    }
}

namespace {

// An instruction class of a caller's own, derived from a library class: code insertion
// must know it by its bases.
class LabelledGoto : public BranchInstruction {
public:
    static const char* const CLASS_NAME;
    const char* tiClassName() const override { return CLASS_NAME; }
    // Answers to its own name and, through the base, to the names of the library classes above it.
    // Code that asks for a branch by name thereby finds this one too.
    bool instanceOf(const char* name) override {
        return classNameEquals(name, CLASS_NAME) || BranchInstruction::instanceOf(name);
    }
    // Objects of this class are made with new, so they are deleted. The inherited version would
    // treat them as the library's own.
    void freeInstance() override { delete this; }
};
const char* const LabelledGoto::CLASS_NAME = "LabelledGoto";

}  // namespace

TEST(CodeInsertion, InstructionsOfDerivedClassesAreRetargetedByTheirBase) {
    LabelledGoto* jump = new LabelledGoto();
    // The nop stands at 0 and the goto at 1. Two nops before the goto, with the target staying,
    // move it to 3, so the way back to 0 grows from -1 to -3.
    jump->initInstance(0xA7, -1);  // back to the nop before it
    jump->setOffset(1);
    SimpleInstruction* target = SimpleInstruction::getInstance(0x00);
    InstructionList* list = InstructionList::getInstance();
    list->add(target);
    list->add(jump);
    InsertionsPtr insertions = insertionsOf({{1, code({0x00, 0x00}), NONE, false}});
    int error = -1;
    ListPtr result(CodeInsertion::apply(list, insertions.get(), nullptr, error));
    list->freeInstance();
    // The result owns the derived goto now, so jump may be read below as long as the result lives;
    // the list's deleter then calls its own freeInstance.
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(jump->getBranchOffset(), -3);
    EXPECT_EQ(encode(result.get()), code({0x00, 0x00, 0x00, 0xA7, 0xFF, 0xFD}));
}

// Made with new, the library's own classes carry no factory's mark; they are laid out
// and retargeted as the pooled ones are.
TEST(CodeInsertion, LibraryInstructionsMadeWithNewAreLaidOutAsPooledOnes) {
    std::vector<char> input = code({0xA7, 0x00, 0x06, 0xB2, 0x00, 0x07, 0x15, 0x02, 0xB1});
    std::vector<char> expected = code({0xA7, 0x00, 0x08, 0x00, 0x00, 0xB2, 0x00, 0x07, 0x15, 0x02, 0xB1});
    {
        // The pooled instructions go first, as the yardstick for the others. The list is released
        // from its owner because apply takes the instructions over; an owner still in charge would
        // free them a second time.
        InstructionList* pooled = decode(input).release();
        ASSERT_NE(pooled, nullptr);
        InsertionsPtr insertions = insertionsOf({{1, code({0x00, 0x00}), NONE, false}});
        int error = -1;
        ListPtr result(CodeInsertion::apply(pooled, insertions.get(), nullptr, error));
        pooled->freeInstance();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(encode(result.get()), expected);
    }
    // Builds the same four instructions by hand. A decoder would have set the old offsets, so here
    // they are set explicitly to 3, 6 and 8, and the goto is the one at the start of the code.
    BranchInstruction* jump = new BranchInstruction();
    jump->initInstance(0xA7, 6);  // over the reference to the load
    ImmediateShortInstruction* reference = new ImmediateShortInstruction();
    reference->initInstance(0xB2, 7);
    reference->setOffset(3);
    ImmediateByteInstruction* local = new ImmediateByteInstruction();
    local->initInstance(0x15, false, 2);
    local->setOffset(6);
    SimpleInstruction* back = new SimpleInstruction();
    back->initInstance(0xB1);
    back->setOffset(8);
    InstructionList* list = InstructionList::getInstance();
    // The casts give the braced list one element type; four different pointer types could not be
    // deduced together.
    for (AbstractInstruction* instruction : {static_cast<AbstractInstruction*>(jump),
                                             static_cast<AbstractInstruction*>(reference),
                                             static_cast<AbstractInstruction*>(local),
                                             static_cast<AbstractInstruction*>(back)}) {
        list->add(instruction);
    }
    InsertionsPtr insertions = insertionsOf({{1, code({0x00, 0x00}), NONE, false}});
    int error = -1;
    ListPtr result(CodeInsertion::apply(list, insertions.get(), nullptr, error));
    list->freeInstance();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(error, 0);
    // Two nops before index 1 move the last instruction from 8 to 10, and the goto over the
    // reference grows from 6 to 8.
    EXPECT_EQ(back->getOffset(), 10);
    EXPECT_EQ(encode(result.get()), expected);
}

TEST(CodeInsertion, InstructionsOfDerivedClassesTakeTheSizeTheyAnswer) {
    BranchInstruction* jump = BranchInstruction::getInstance(0xA7, 7);  // over the reference
    // Its size is 4, one more than the base class has, so it spans 3 to 6 and the nop follows at
    // 7. After two bytes are put before it the nop must be at 9; laid out with the base's three
    // bytes it would come to 8, and the goto would be one short as well.
    MarkedReference* reference = new MarkedReference();
    reference->initInstance(0xB2, 7);
    reference->setOffset(3);
    SimpleInstruction* target = SimpleInstruction::getInstance(0x00);
    target->setOffset(7);
    InstructionList* list = InstructionList::getInstance();
    list->add(jump);
    list->add(reference);
    list->add(target);
    InsertionsPtr insertions = insertionsOf({{1, code({0x00, 0x00}), NONE, false}});
    int error = -1;
    ListPtr result(CodeInsertion::apply(list, insertions.get(), nullptr, error));
    list->freeInstance();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(target->getOffset(), 9);
    EXPECT_EQ(jump->getBranchOffset(), 9);
    EXPECT_EQ(encode(result.get()), code({0xA7, 0x00, 0x09, 0x00, 0x00, 0xB2, 0x00, 0x07, 0x5A, 0x00}));
}

// Copied from a pooled instruction into a caller's class, it is laid out by its own size.
TEST(CodeInsertion, ACallersClassCopiedFromAPooledInstructionTakesItsOwnSize) {
    // Both ways of copying are tried, since a copy constructor and an assignment could each carry
    // over something that marks the source as a pooled instruction of the base class.
    for (bool assigned : {false, true}) {
        SCOPED_TRACE(assigned ? "assigned" : "copy-constructed");
        ImmediateShortInstruction* pooled = ImmediateShortInstruction::getInstance(0xB2, 7);
        MarkedReference* reference = assigned ? new MarkedReference() : new MarkedReference(*pooled);
        if (assigned) {
            // The cast picks the assignment of the base class, which copies the base part alone
            // and leaves the object a MarkedReference.
            static_cast<ImmediateShortInstruction&>(*reference) = *pooled;
        }
        // The source goes back to its pool before the copy is used, so the copy has to stand on
        // its own.
        pooled->freeInstance();
        reference->setOffset(0);
        SimpleInstruction* after = SimpleInstruction::getInstance(0xB1);
        after->setOffset(4);
        InstructionList* list = InstructionList::getInstance();
        list->add(reference);
        list->add(after);
        InsertionsPtr insertions = insertionsOf({{1, code({0x00}), NONE, false}});
        int error = -1;
        ListPtr result(CodeInsertion::apply(list, insertions.get(), nullptr, error));
        list->freeInstance();
        ASSERT_NE(result, nullptr);
        // Four bytes of reference and one nop put the return at 5; with the size of the base class
        // it would be at 4.
        EXPECT_EQ(after->getOffset(), 5);
    }
}

namespace {

// Old offsets of the shapes a caller's list may have: a decoder's (ascending, the prefix
// sharing the first offset), runs of equal ones, and lists that are not in order at all.
struct OffsetShape {
    // The function makes the offsets for a given length, so one shape can be tried with lists of
    // many lengths.
    const char* name;
    std::vector<int> (*make)(int count);
};

std::vector<int> offsetsBy(int count, int (*at)(int index)) {
    std::vector<int> offsets;
    for (int i = 0; i < count; ++i) {
        offsets.push_back(at(i));
    }
    return offsets;
}

// The first shape starts 0, 2, 6, 8, 12 and the second 0, 0, 2, 4. The descending one passes below
// zero from the 22nd instruction on, and the mixed one starts 3, 10, 6, 2 and repeats after 11
// instructions. In the last two, a search by halving may miss an offset that is in the list, and
// the library is expected to miss it likewise.
const OffsetShape OFFSET_SHAPES[] = {
    {"ascending with gaps", [](int count) { return offsetsBy(count, [](int i) { return 3 * i - i % 2; }); }},
    {"a decoder's prefix", [](int count) { return offsetsBy(count, [](int i) { return i == 0 ? 0 : 2 * (i - 1); }); }},
    {"runs of equal offsets", [](int count) { return offsetsBy(count, [](int i) { return i / 3; }); }},
    {"all equal", [](int count) { return offsetsBy(count, [](int) { return 4; }); }},
    {"descending", [](int count) { return offsetsBy(count, [](int i) { return 40 - 2 * i; }); }},
    {"mixed", [](int count) { return offsetsBy(count, [](int i) { return (i * 7 + 3) % 11; }); }},
};

// A list of nops at the given old offsets (one byte each, so the new offset of index i
// is i), with a goto at index jump when there is one.
InstructionList* listAt(const std::vector<int>& offsets, int jump, int branchOffset) {
    // A jump of -1 matches no index and gives a list of nops alone.
    InstructionList* list = InstructionList::getInstance();
    for (int i = 0; i < static_cast<int>(offsets.size()); ++i) {
        AbstractInstruction* instruction = i == jump ? static_cast<AbstractInstruction*>(
                                                           BranchInstruction::getInstance(0xA7, branchOffset))
                                                     : SimpleInstruction::getInstance(0x00);
        instruction->setOffset(offsets[i]);
        list->add(instruction);
    }
    return list;
}

// The instruction whose old offset this is, as std::upper_bound finds it (the last of
// several at one offset), or -1.
int instructionAt(const std::vector<int>& offsets, int offset) {
    // For the offsets 0, 0, 0, 1 and the offset 0, the search ends behind the third entry and the
    // answer is index 2. An offset that lies between two entries finds its lower neighbour, which
    // the comparison then rejects.
    auto after = std::upper_bound(offsets.begin(), offsets.end(), offset);
    return after != offsets.begin() && after[-1] == offset ? static_cast<int>(after - 1 - offsets.begin()) : -1;
}

// Where a goto from index jump by branchOffset lands as the standard searches find it, or -1.
int targetOf(const std::vector<int>& offsets, int jump, long long branchOffset) {
    long long wanted = offsets[jump] + branchOffset;
    // A branch by 0 means the instruction itself, even when others share its offset, so it is
    // settled before searching.
    if (branchOffset == 0) {
        return jump;
    }
    // The two directions prefer different ones among equals. In 3, 3, 3, 5, 5, 8 a goto at index 0
    // by 2 finds the first 5, at index 3, while a goto at index 5 by -3 finds the last 5, at index
    // 4. Either way it is the nearest one on that side.
    if (branchOffset > 0) {
        auto found = std::lower_bound(offsets.begin() + jump + 1, offsets.end(), wanted);
        return found != offsets.end() && *found == wanted ? static_cast<int>(found - offsets.begin()) : -1;
    }
    auto after = std::upper_bound(offsets.begin(), offsets.begin() + jump, wanted);
    return after != offsets.begin() && after[-1] == wanted ? static_cast<int>(after - 1 - offsets.begin()) : -1;
}


// A goto at index jump by branchOffset lands where the standard searches say, or the list
// is refused for a lost target (3) when they find nothing there.
void expectGotoAsSearched(const std::vector<int>& offsets, int jump, long long branchOffset) {
    int target = targetOf(offsets, jump, branchOffset);
    InstructionList* jumps = listAt(offsets, jump, static_cast<int>(branchOffset));
    auto* branch = static_cast<BranchInstruction*>(jumps->get(jump));
    // Without insertions the offsets change just because the instructions are laid out anew, so
    // the result depends on the lookup alone.
    InsertionsPtr none = insertionsOf({});
    int error = -1;
    InstructionList* rewritten = nullptr;
    classfiletest::captureErrors([&] { rewritten = CodeInsertion::apply(jumps, none.get(), nullptr, error); });
    jumps->freeInstance();
    // Owns the result if there is one; a null pointer is fine, as the deleter is not called for
    // it.
    ListPtr owned(rewritten);
    std::string where = "goto at " + std::to_string(jump) + " by " + std::to_string(branchOffset);
    EXPECT_EQ(error, target < 0 ? 3 : 0) << where;
    // Checks the pointer too, because a wrongly refused list would have released the goto that
    // branch points to.
    if (target >= 0 && rewritten != nullptr) {
        // The goto takes three bytes: instructions after it move by two.
        int newTarget = target > jump ? target + 2 : target;
        // Since one-byte nops precede it, the goto's new offset equals its index. For old offsets
        // 0, 0, 2, 4 and a goto at index 1 by 4, the target is index 3, which now starts at 5, so
        // the new branch offset is 4.
        EXPECT_EQ(branch->getBranchOffset(), newTarget - jump) << where;
    }
}

}  // namespace

// The lookups of old offsets find what the standard searches over the list's offsets find,
// in lists of every length and in any order: line numbers and exception entries by the
// last instruction at their offset, branches by the nearest one on their side.
TEST(CodeInsertion, OldOffsetsAreFoundAsTheStandardSearchesFindThem) {
    for (const OffsetShape& shape : OFFSET_SHAPES) {
        for (int count = 1; count <= 24; ++count) {
            SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(count) + " instructions");
            std::vector<int> offsets = shape.make(count);
            int highest = *std::max_element(offsets.begin(), offsets.end());
            Lines lines;
            Lines expectedLines;
            // Asks for each offset from one below zero to one above the highest. A line whose
            // offset is found must move to the index of that instruction, which is its new offset;
            // the others keep their start, which makes a false hit visible.
            for (int offset = -1; offset <= highest + 1; ++offset) {
                lines.push_back({offset, 100 + offset});
                int index = instructionAt(offsets, offset);
                expectedLines.push_back({index >= 0 ? index : offset, 100 + offset});
            }
            // Taken from the list itself, yet in an unordered list the search may not find it.
            // Then the exception entry is refused with 2, and the lines must be unchanged although
            // many of them could have been remapped.
            int guarded = offsets[count / 2];
            int guardedIndex = instructionAt(offsets, guarded);
            CodeTables tables({{guarded, guarded, guarded, 0}}, lines);
            int error = -1;
            InsertionsPtr none = insertionsOf({});
            InstructionList* list = listAt(offsets, -1, 0);
            ListPtr result(CodeInsertion::apply(list, none.get(), tables.code, error));
            list->freeInstance();
            if (guardedIndex < 0) {
                EXPECT_EQ(error, 2);
                EXPECT_EQ(tables.lines(), lines);
            } else {
                ASSERT_NE(result, nullptr);
                EXPECT_EQ(tables.handlers(), (std::vector<Handler>{{guardedIndex, guardedIndex, guardedIndex, 0}}));
                EXPECT_EQ(tables.lines(), expectedLines);
            }

            // A goto at every index, to every offset from before the lowest to beyond the
            // highest: forward the first instruction after it at or beyond the offset, back
            // the last one before it at or below, and only one that starts exactly there.
            for (int jump = 0; jump < count; ++jump) {
                for (int wanted = -2; wanted <= highest + 2; ++wanted) {
                    // Turns the wanted old offset into a branch offset from the goto's own old
                    // offset; it can be negative, zero or positive.
                    expectGotoAsSearched(offsets, jump, wanted - offsets[jump]);
                }
            }
        }
    }
}

namespace {

// Lists rewritten one after another, as a class's methods are: the lookups keep what they
// learnt of one list's offsets for the next, and must find nothing of it there.
struct LookupSequence {
    const char* name;
    std::vector<std::vector<int>> lists;
};

// Evenly spaced offsets: first 7, step 1, count 3 gives 7, 8, 9.
std::vector<int> offsetsFrom(int first, int step, int count) {
    std::vector<int> offsets;
    for (int i = 0; i < count; ++i) {
        offsets.push_back(first + step * i);
    }
    return offsets;
}

}  // namespace

TEST(CodeInsertion, LookupsFindNothingOfAnEarlierListNorBeyondTheirRange) {
    std::vector<int> decoderLike = {0, 0, 1, 2, 5, 6, 9};
    // Each sequence leaves traces that could mislead the next list. After offsets 0 to 59 without
    // gaps, a list at 0, 4, 8 must find nothing at 1, 2 or 3, and the following one at 2, 6, 10
    // nothing at 0 or 4. Others end exactly at 65535, run on to 65540, or begin at -6, where a
    // table indexed by offset would be left.
    const LookupSequence sequences[] = {
        {"a long list, then shorter ones at offsets of their own",
         {offsetsBy(40, [](int i) { return 3 * i - i % 2; }), decoderLike, offsetsFrom(1, 2, 6), offsetsFrom(7, 1, 3)}},
        {"a short list after a long one that had instructions at its gaps",
         {offsetsFrom(0, 1, 60), offsetsFrom(0, 4, 12), offsetsFrom(2, 4, 12)}},
        {"offsets ending at the highest code offset", {offsetsFrom(65535 - 2 * 9, 2, 10), offsetsFrom(65533, 1, 3)}},
        {"offsets running past the highest code offset", {offsetsFrom(65530, 2, 6), offsetsFrom(65534, 1, 4)}},
        {"offsets from below zero", {offsetsFrom(-6, 2, 8), offsetsFrom(-1, 1, 3)}},
        {"equal offsets, then ones in a row", {{3, 3, 3, 5, 5, 8}, offsetsFrom(2, 1, 6)}},
    };
    for (const LookupSequence& sequence : sequences) {
        for (size_t l = 0; l < sequence.lists.size(); ++l) {
            const std::vector<int>& offsets = sequence.lists[l];
            SCOPED_TRACE(std::string(sequence.name) + ", list " + std::to_string(l));
            // Every offset of every list of the sequence, and the ones next to them.
            std::set<long long> probes = {-1, 0, 65535, 65536};
            // The offsets of the other lists are probed as well, because those are the ones an
            // entry left over from an earlier list would answer.
            for (const std::vector<int>& list : sequence.lists) {
                for (int offset : list) {
                    probes.insert({offset - 1LL, offset + 0LL, offset + 1LL});
                }
            }
            Lines lines;
            Lines expectedLines;
            for (long long probe : probes) {
                int start = static_cast<int>(probe);
                // The expected index is searched in the current list alone, so a hit that stems
                // from an earlier list differs from it.
                int index = instructionAt(offsets, start);
                lines.push_back({start, 7});
                expectedLines.push_back({index >= 0 ? index : start, 7});
            }
            CodeTables tables({}, lines);
            InsertionsPtr none = insertionsOf({});
            int error = -1;
            InstructionList* list = listAt(offsets, -1, 0);
            ListPtr result(CodeInsertion::apply(list, none.get(), tables.code, error));
            list->freeInstance();
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(tables.lines(), expectedLines);

            for (int jump = 0; jump < static_cast<int>(offsets.size()); ++jump) {
                for (long long probe : probes) {
                    long long branchOffset = probe - offsets[jump];
                    // A goto's offset is a signed 16-bit number, so probes farther away than that
                    // are skipped; lists near 65535 cannot reach the probes around 0.
                    if (branchOffset < -32768 || branchOffset > 32767) {
                        continue;
                    }
                    expectGotoAsSearched(offsets, jump, branchOffset);
                }
            }
        }
    }
}

// More instructions than the lookups number: the last of two at an offset lies beyond
// them, and a goto there is still found (the list is then refused as too large, not for
// a lost target).
TEST(CodeInsertion, AGotoToAnInstructionBeyondTheLookupsNumbersIsFound) {
    const int count = (1 << 16) + 4;
    // Two nops share each old offset, so 65540 instructions reach up to offset 32769. The last
    // pair has the indices 65538 and 65539, beyond the 65536 numbers that fit in 16 bits.
    std::vector<int> offsets = offsetsBy(count, [](int i) { return i / 2; });
    struct Case {
        int jump;
        int target;
    };
    // Forward from the start to the last pair, back from the end to the pair before it,
    // and back to the first pair.
    const Case cases[] = {{0, count - 2}, {count - 1, count - 3}, {count - 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("goto at " + std::to_string(c.jump) + " to " + std::to_string(c.target));
        // The branch offset is worked out from the old offsets: 32769 for the first case, -1 for
        // the second and -32769 for the third. The first and the last would not fit a goto's two
        // bytes, which does not matter since the list is refused before it is encoded.
        InstructionList* jumps = listAt(offsets, c.jump, offsets[c.target] - offsets[c.jump]);
        InsertionsPtr none = insertionsOf({});
        int error = -1;
        InstructionList* rewritten = nullptr;
        std::string log = classfiletest::captureErrors(
            [&] { rewritten = CodeInsertion::apply(jumps, none.get(), nullptr, error); });
        jumps->freeInstance();
        ListPtr owned(rewritten);
        EXPECT_EQ(rewritten, nullptr);
        // The code tells how far the rewrite came: 1 means that the size was the obstacle, where 3
        // would mean that the lookup had failed. The empty log says the same, since a lost target
        // would have left a message there.
        EXPECT_EQ(error, 1);
        EXPECT_EQ(log, "");
    }
}
