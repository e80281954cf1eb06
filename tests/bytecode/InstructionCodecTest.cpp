// Decoding code arrays into instructions and encoding them back: the class and size
// of every operand layout, the wide forms, switch padding at every position, code
// that is cut short or holds invalid opcodes, and who owns what afterwards.

#include "AllocationProbe.h"
#include "BytecodeTestSupport.h"
#include "ClassFileTestSupport.h"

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
#include "support/ByteArrayInputStream_bk.h"
#include "support/DataInputStream_bk.h"
#include "support/DataOutput_bk.h"
#include "support/InstancePool_bk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

using namespace bytekiln;
using namespace bytecodetest;

namespace {

struct Expected {
    const char* className;
    int opcode;
    int offset;
    int size;
};

struct DecodeCase {
    const char* name;
    std::vector<char> bytes;
    std::vector<Expected> instructions;
};

void append(std::vector<char>& bytes, const std::vector<char>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}

void appendInt(std::vector<char>& bytes, int32_t value) {
    uint32_t bits = static_cast<uint32_t>(value);
    append(bytes, code({static_cast<int>(bits >> 24), static_cast<int>(bits >> 16), static_cast<int>(bits >> 8),
                        static_cast<int>(bits)}));
}

void pad(std::vector<char>& bytes) {
    while (bytes.size() % 4 != 0) {
        bytes.push_back(0);
    }
}

// A tableswitch whose opcode stands at the end of bytes: low 1, one jump per value.
void appendTableSwitch(std::vector<char>& bytes, int defaultOffset, const std::vector<int>& jumps) {
    bytes.push_back(static_cast<char>(OpcodesUtil::TABLESWITCH));
    pad(bytes);
    appendInt(bytes, defaultOffset);
    appendInt(bytes, 1);
    appendInt(bytes, static_cast<int>(jumps.size()));
    for (int jump : jumps) {
        appendInt(bytes, jump);
    }
}

void appendLookupSwitch(std::vector<char>& bytes, int defaultOffset, const std::vector<std::pair<int, int>>& pairs) {
    bytes.push_back(static_cast<char>(OpcodesUtil::LOOKUPSWITCH));
    pad(bytes);
    appendInt(bytes, defaultOffset);
    appendInt(bytes, static_cast<int>(pairs.size()));
    for (const auto& pair : pairs) {
        appendInt(bytes, pair.first);
        appendInt(bytes, pair.second);
    }
}

std::vector<DecodeCase> operandLayoutCases() {
    return {
        {"empty code", {}, {}},
        {"one of every operand layout",
         code({0x00,                          // nop
               0x10, 0xFF,                    // bipush -1
               0x11, 0xFF, 0xFF,              // sipush -1
               0x12, 0x05,                    // ldc
               0x15, 0x03,                    // iload 3
               0x84, 0x02, 0xFF,              // iinc 2 -1
               0x99, 0x00, 0x03,              // ifeq
               0xA7, 0xFF, 0xF0,              // goto backward
               0xA9, 0x01,                    // ret 1
               0xB2, 0x00, 0x01,              // getstatic
               0xB9, 0x00, 0x07, 0x02, 0x00,  // invokeinterface
               0xBC, 0x0A,                    // newarray int
               0xC5, 0x00, 0x08, 0x03,        // multianewarray
               0xC6, 0x00, 0x10,              // ifnull
               0xC8, 0x00, 0x01, 0x00, 0x00,  // goto_w
               0xC9, 0xFF, 0xFF, 0xFF, 0xF0,  // jsr_w
               0xB1}),                        // return
         {{"SimpleInstruction", 0x00, 0, 1},
          {"ImmediateByteInstruction", 0x10, 1, 2},
          {"ImmediateShortInstruction", 0x11, 3, 3},
          {"ImmediateByteInstruction", 0x12, 6, 2},
          {"ImmediateByteInstruction", 0x15, 8, 2},
          {"IncrementInstruction", 0x84, 10, 3},
          {"BranchInstruction", 0x99, 13, 3},
          {"BranchInstruction", 0xA7, 16, 3},
          {"ImmediateByteInstruction", 0xA9, 19, 2},
          {"ImmediateShortInstruction", 0xB2, 21, 3},
          {"InvokeInterfaceInstruction", 0xB9, 24, 5},
          {"ImmediateByteInstruction", 0xBC, 29, 2},
          {"MultianewarrayInstruction", 0xC5, 31, 4},
          {"BranchInstruction", 0xC6, 35, 3},
          {"ImmediateIntInstruction", 0xC8, 38, 5},
          {"ImmediateIntInstruction", 0xC9, 43, 5},
          {"SimpleInstruction", 0xB1, 48, 1}}},
        {"wide prefixes are instructions of their own",
         code({0xC4, 0x15, 0x01, 0x2C,               // wide iload 300
               0xC4, 0x84, 0x01, 0x2C, 0xFF, 0xFE,   // wide iinc 300 -2
               0xC4, 0x36, 0x00, 0x05,               // wide istore 5
               0xC4, 0xA9, 0x01, 0x00,               // wide ret 256
               0x15, 0x05}),                         // iload 5 after them is narrow again
         {{"SimpleInstruction", 0xC4, 0, 1},
          {"ImmediateByteInstruction", 0x15, 1, 3},
          {"SimpleInstruction", 0xC4, 4, 1},
          {"IncrementInstruction", 0x84, 5, 5},
          {"SimpleInstruction", 0xC4, 10, 1},
          {"ImmediateByteInstruction", 0x36, 11, 3},
          {"SimpleInstruction", 0xC4, 14, 1},
          {"ImmediateByteInstruction", 0xA9, 15, 3},
          {"ImmediateByteInstruction", 0x15, 18, 2}}},
        {"a wide prefix after a wide prefix still widens the local after it; one may end the code",
         code({0xC4, 0xC4, 0x15, 0x01, 0x2C,  // wide wide iload 300
               0x15, 0x05,                    // narrow again
               0xC4}),                        // a last byte of its own
         {{"SimpleInstruction", 0xC4, 0, 1},
          {"SimpleInstruction", 0xC4, 1, 1},
          {"ImmediateByteInstruction", 0x15, 2, 3},
          {"ImmediateByteInstruction", 0x15, 5, 2},
          {"SimpleInstruction", 0xC4, 7, 1}}},
        {"a wide prefix before an opcode without a local leaves it alone",
         code({0xC4, 0xA7, 0x00, 0x03, 0xC4, 0xB1}),
         {{"SimpleInstruction", 0xC4, 0, 1},
          {"BranchInstruction", 0xA7, 1, 3},
          {"SimpleInstruction", 0xC4, 4, 1},
          {"SimpleInstruction", 0xB1, 5, 1}}},
        {"reserved and unused opcodes are one byte each",
         code({0xBA, 0xCA, 0xFE, 0xFF}),
         {{"SimpleInstruction", 0xBA, 0, 1},
          {"SimpleInstruction", 0xCA, 1, 1},
          {"SimpleInstruction", 0xFE, 2, 1},
          {"SimpleInstruction", 0xFF, 3, 1}}},
    };
}

// Both switch kinds with their opcode at offsets 0 to 3, so with 3, 2, 1 and 0 padding
// bytes, and an instruction after each that must land where the table ends.
std::vector<DecodeCase> switchCases() {
    std::vector<DecodeCase> cases;
    static const char* const names[2][4] = {
        {"tableswitch at 0", "tableswitch at 1", "tableswitch at 2", "tableswitch at 3"},
        {"lookupswitch at 0", "lookupswitch at 1", "lookupswitch at 2", "lookupswitch at 3"}};
    for (int kind = 0; kind < 2; ++kind) {
        for (int at = 0; at < 4; ++at) {
            DecodeCase c{names[kind][at], std::vector<char>(at, 0x00), {}};
            for (int i = 0; i < at; ++i) {
                c.instructions.push_back({"SimpleInstruction", 0x00, i, 1});
            }
            int padding = (4 - (at + 1) % 4) % 4;
            if (kind == 0) {
                appendTableSwitch(c.bytes, 40, {20, -at, 30});
                c.instructions.push_back({"TableSwitchInstruction", 170, at, 13 + 12});
            } else {
                appendLookupSwitch(c.bytes, 40, {{-5, 20}, {7, -at}, {INT_MAX, 30}});
                c.instructions.push_back({"LookupSwitchInstruction", 171, at, 9 + 24});
            }
            int next = at + 1 + padding + c.instructions.back().size - 1;
            EXPECT_EQ(next, static_cast<int>(c.bytes.size()));
            c.bytes.push_back(static_cast<char>(0xAC));  // ireturn
            c.instructions.push_back({"SimpleInstruction", 0xAC, next, 1});
            cases.push_back(c);
        }
    }
    // A switch right after a wide prefix, and a narrow instruction after the switch.
    DecodeCase afterWide{"tableswitch after a wide prefix", code({OpcodesUtil::WIDE}),
                         {{"SimpleInstruction", OpcodesUtil::WIDE, 0, 1}}};
    appendTableSwitch(afterWide.bytes, 40, {20, -1, 30});
    afterWide.instructions.push_back({"TableSwitchInstruction", 170, 1, 13 + 12});
    int next = static_cast<int>(afterWide.bytes.size());
    append(afterWide.bytes, code({0x15, 0x05}));
    afterWide.instructions.push_back({"ImmediateByteInstruction", 0x15, next, 2});
    cases.push_back(afterWide);
    return cases;
}

void expectDecodesAndEncodesBack(DecodeCase c) {
    SCOPED_TRACE(c.name);
    ListPtr list = decode(c.bytes);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), static_cast<int>(c.instructions.size()));
    for (int i = 0; i < list->size(); ++i) {
        AbstractInstruction* instruction = list->get(i);
        const Expected& expected = c.instructions[i];
        SCOPED_TRACE(i);
        EXPECT_STREQ(instruction->tiClassName(), expected.className);
        EXPECT_EQ(instruction->getOpcode(), expected.opcode);
        EXPECT_EQ(instruction->getOffset(), expected.offset);
        EXPECT_EQ(instruction->getSize(), expected.size);
    }
    EXPECT_EQ(encode(list.get()), c.bytes);
}

template <class T>
T* as(InstructionList* list, int index) {
    AbstractInstruction* instruction = list->get(index);
    EXPECT_TRUE(instruction->instanceOf(T::CLASS_NAME)) << instruction->tiClassName();
    return static_cast<T*>(instruction);
}

}  // namespace

TEST(InstructionCodec, EveryOperandLayoutDecodesWithItsOffsetAndSizeAndEncodesBack) {
    for (const DecodeCase& c : operandLayoutCases()) {
        expectDecodesAndEncodesBack(c);
    }
}

TEST(InstructionCodec, BothSwitchKindsAtEveryPaddingDecodeAndEncodeBack) {
    for (const DecodeCase& c : switchCases()) {
        expectDecodesAndEncodesBack(c);
    }
}

TEST(InstructionCodec, OperandsStayAsReadAndAreWrittenBitForBit) {
    std::vector<char> bytes = code({0xC4, 0x15, 0x01, 0x2C, 0xC4, 0x84, 0x01, 0x2C, 0xFF, 0xFE, 0x10, 0xFF, 0x84,
                                    0x02, 0x80, 0xC8, 0x80, 0x00, 0x00, 0x00, 0xB9, 0x00, 0x07, 0x02, 0x00});
    ListPtr list = decode(bytes);
    ASSERT_NE(list, nullptr);
    ImmediateByteInstruction* wideLoad = as<ImmediateByteInstruction>(list.get(), 1);
    EXPECT_TRUE(wideLoad->isWide());
    EXPECT_EQ(wideLoad->getImmediateByte(), 300);
    IncrementInstruction* wideIncrement = as<IncrementInstruction>(list.get(), 3);
    EXPECT_TRUE(wideIncrement->isWide());
    EXPECT_EQ(wideIncrement->getImmediateByte(), 300);
    EXPECT_EQ(wideIncrement->getIncrementConst(), 65534);
    EXPECT_EQ(as<ImmediateByteInstruction>(list.get(), 4)->getImmediateByte(), 255);
    IncrementInstruction* narrowIncrement = as<IncrementInstruction>(list.get(), 5);
    EXPECT_FALSE(narrowIncrement->isWide());
    EXPECT_EQ(narrowIncrement->getIncrementConst(), 128);
    EXPECT_EQ(as<ImmediateIntInstruction>(list.get(), 6)->getImmediateInt(), INT_MIN);
    InvokeInterfaceInstruction* invoke = as<InvokeInterfaceInstruction>(list.get(), 7);
    EXPECT_EQ(invoke->getImmediateShort(), 7);
    EXPECT_EQ(invoke->getCount(), 2);
}

TEST(InstructionCodec, ValuesSetByACallerAreWrittenAsTheirLowBits) {
    ListPtr list = listOf({ImmediateShortInstruction::getInstance(0x11, -1),
                           ImmediateByteInstruction::getInstance(0x10, false, -2),
                           ImmediateByteInstruction::getInstance(0x15, true, 0x12345),
                           IncrementInstruction::getInstance(0x84, true, 300, -2),
                           IncrementInstruction::getInstance(0x84, false, 4, -1),
                           BranchInstruction::getInstance(0xA7, -3),
                           InvokeInterfaceInstruction::getInstance(0xB9, 9, 3)});
    EXPECT_EQ(encode(list.get()), code({0x11, 0xFF, 0xFF, 0x10, 0xFE, 0x15, 0x23, 0x45, 0x84, 0x01, 0x2C, 0xFF, 0xFE,
                                        0x84, 0x04, 0xFF, 0xA7, 0xFF, 0xFD, 0xB9, 0x00, 0x09, 0x03, 0x00}));
}

TEST(InstructionCodec, TheFourthByteOfInvokeinterfaceIsWrittenAsZero) {
    std::vector<char> bytes = code({0xB9, 0x00, 0x07, 0x02, 0x5A});
    ListPtr list = decode(bytes);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(encode(list.get()), code({0xB9, 0x00, 0x07, 0x02, 0x00}));
}

TEST(InstructionCodec, SwitchPaddingFollowsThePositionInTheOutputNotTheOffsetField) {
    std::vector<char> bytes;
    appendTableSwitch(bytes, 16, {20});
    appendLookupSwitch(bytes, 8, {{1, 2}});
    ListPtr list = decode(bytes);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2);
    EXPECT_EQ(list->get(1)->getOffset(), 20);

    // One byte in front: the tableswitch now has two padding bytes, the lookupswitch
    // (at 22) two as well, instead of three and three.
    std::vector<char> moved = code({0x00});
    appendTableSwitch(moved, 16, {20});
    appendLookupSwitch(moved, 8, {{1, 2}});
    InstructionList* raw = list.get();
    raw->add(nullptr);
    raw->getArray()[2] = raw->get(1);
    raw->getArray()[1] = raw->get(0);
    raw->getArray()[0] = SimpleInstruction::getInstance(0x00);
    EXPECT_EQ(encode(raw), moved);
    EXPECT_EQ(static_cast<PaddedInstruction*>(raw->get(1))->getPaddedSize(1), 13 + 4 + 2);
    EXPECT_EQ(static_cast<PaddedInstruction*>(raw->get(1))->getPaddedSize(0), 13 + 4 + 3);
    EXPECT_EQ(static_cast<PaddedInstruction*>(raw->get(2))->getPaddedSize(3), 9 + 8);
}

namespace {

std::vector<char> encodeWithHint(InstructionList* list, int lengthHint) {
    char* bytes = nullptr;
    int length = ByteCodeWriter::writeByteCode(&bytes, list, lengthHint);
    std::vector<char> written(bytes, bytes + length);
    brel(bytes);
    return written;
}

}  // namespace

// The caller's guess of the length only sizes the first block: too small, exact or too
// large, the code and each switch's padding come out the same.
TEST(InstructionCodec, AnyLengthHintWritesTheSameBytes) {
    std::vector<DecodeCase> cases = operandLayoutCases();
    for (const DecodeCase& c : switchCases()) {
        cases.push_back(c);
    }
    for (DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ListPtr list = decode(c.bytes);
        ASSERT_NE(list, nullptr);
        int exact = static_cast<int>(c.bytes.size());
        for (int hint : {-1, 0, 1, exact / 2, exact - 1, exact, exact + 1, exact + 5, 4 * exact + 64}) {
            SCOPED_TRACE(testing::Message() << "hint " << hint);
            EXPECT_EQ(encodeWithHint(list.get(), hint), c.bytes);
        }
    }
}

// Instructions of the longest encoding only, so that a buffer of the exact length has no
// slack for a run of them; a switch or a shorter instruction in between moves where runs end.
TEST(InstructionCodec, RunsOfTheLongestInstructionsFillABufferOfTheExactLength) {
    struct Middle {
        const char* name;
        void (*append)(std::vector<char>& bytes);
    };
    const Middle middles[] = {
        {"nothing", [](std::vector<char>&) {}},
        {"a tableswitch", [](std::vector<char>& bytes) { appendTableSwitch(bytes, 8, {4}); }},
        {"a wide iinc", [](std::vector<char>& bytes) { append(bytes, code({0xC4, 0x84, 0x01, 0x2C, 0xFF, 0xFE})); }},
        {"a nop", [](std::vector<char>& bytes) { bytes.push_back(0x00); }},
    };
    const std::vector<char> longest[] = {code({0xC8, 0x00, 0x01, 0x00, 0x00}), code({0xB9, 0x00, 0x07, 0x02, 0x00})};
    for (const std::vector<char>& instruction : longest) {
        for (const Middle& middle : middles) {
            for (int count = 0; count <= 12; ++count) {
                SCOPED_TRACE(testing::Message() << count << " of opcode " << (instruction[0] & 0xFF) << " around "
                                                << middle.name);
                std::vector<char> bytes;
                for (int i = 0; i < 2 * count; ++i) {
                    if (i == count) {
                        middle.append(bytes);
                    }
                    append(bytes, instruction);
                }
                ListPtr list = decode(bytes);
                ASSERT_NE(list, nullptr);
                int exact = static_cast<int>(bytes.size());
                for (int hint : {exact, exact - 1, exact - 4, exact - 5}) {
                    EXPECT_EQ(encodeWithHint(list.get(), hint), bytes) << "hint " << hint;
                }
            }
        }
    }
}

// The last instructions of a buffer of the exact length (or one to three bytes short) go
// in place when their bytes fit and through the scratch step otherwise, whatever their
// class; under the address sanitizer a length taken one byte too short for a class
// writes past the buffer.
TEST(InstructionCodec, TheLastInstructionsOfEveryClassEndABufferOfTheExactLength) {
    struct Ending {
        const char* name;
        std::vector<char> bytes;
    };
    const Ending endings[] = {
        {"nop", code({0x00})},
        {"sipush", code({0x11, 0x01, 0x02})},
        {"iload", code({0x15, 0x03})},
        {"wide iload", code({0xC4, 0x15, 0x01, 0x2C})},
        {"ifeq", code({0x99, 0xFF, 0xFD})},
        {"iinc", code({0x84, 0x02, 0xFF})},
        {"wide iinc", code({0xC4, 0x84, 0x01, 0x2C, 0xFF, 0xFE})},
        {"invokeinterface", code({0xB9, 0x00, 0x07, 0x02, 0x00})},
        {"goto_w", code({0xC8, 0xFF, 0xFF, 0xFF, 0xF0})},
        {"two iloads", code({0x15, 0x03, 0x15, 0x04})},
    };
    for (const Ending& ending : endings) {
        // Enough in front that the runs end before the last instructions.
        for (int front = 0; front <= 7; ++front) {
            std::vector<char> bytes;
            for (int i = 0; i < front; ++i) {
                append(bytes, code({0xB2, 0x00, 0x01}));
            }
            append(bytes, ending.bytes);
            int exact = static_cast<int>(bytes.size());
            for (int hint : {exact, exact - 1, exact - 2, exact - 3}) {
                SCOPED_TRACE(testing::Message() << ending.name << " after " << front << ", hint " << hint);
                ListPtr list = decode(bytes);
                ASSERT_NE(list, nullptr);
                EXPECT_EQ(encodeWithHint(list.get(), hint), bytes);
                char* written = nullptr;
                InstructionList* released = list.release();
                int length = ByteCodeWriter::writeAndRelease(&written, released, hint);
                released->freeInstance();
                EXPECT_EQ(std::vector<char>(written, written + length), bytes);
                brel(written);
            }
        }
    }
}

// Writing a list that is done with releases each instruction as it goes: the bytes are
// those of a plain write at any hint (direct runs, the scratch step at the end of an
// exact buffer, switches and a caller's class through a stream), and the instructions
// lie in their pools as a release after the write would leave them, last one on top.
TEST(InstructionCodec, WritingAndReleasingGivesTheSameBytesAndPoolsAsWritingThenReleasing) {
    std::vector<DecodeCase> cases = operandLayoutCases();
    for (const DecodeCase& c : switchCases()) {
        cases.push_back(c);
    }
    for (DecodeCase& c : cases) {
        int exact = static_cast<int>(c.bytes.size());
        for (int hint : {0, exact - 1, exact}) {
            SCOPED_TRACE(testing::Message() << c.name << ", hint " << hint);
            ListPtr list = decode(c.bytes);
            ASSERT_NE(list, nullptr);
            std::vector<AbstractInstruction*> simple;
            std::vector<AbstractInstruction*> shorts;
            for (int i = 0; i < list->size(); ++i) {
                AbstractInstruction* instruction = list->get(i);
                if (instruction->getExactClass() == AbstractInstruction::ExactClass::SIMPLE) {
                    simple.push_back(instruction);
                } else if (instruction->getExactClass() == AbstractInstruction::ExactClass::IMMEDIATE_SHORT) {
                    shorts.push_back(instruction);
                }
            }
            char* bytes = nullptr;
            InstructionList* released = list.release();
            int length = ByteCodeWriter::writeAndRelease(&bytes, released, hint);
            released->freeInstance();
            EXPECT_EQ(std::vector<char>(bytes, bytes + length), c.bytes);
            brel(bytes);
            // Taken back from the pools in the reverse order of the list, then given back
            // as they were.
            std::vector<AbstractInstruction*> again;
            for (size_t k = 0; k < simple.size(); ++k) {
                again.push_back(SimpleInstruction::getInstance(0x00));
            }
            for (size_t k = 0; k < shorts.size(); ++k) {
                again.push_back(ImmediateShortInstruction::getInstance(0xB2, 1));
            }
            std::vector<AbstractInstruction*> expected(simple.rbegin(), simple.rend());
            expected.insert(expected.end(), shorts.rbegin(), shorts.rend());
            EXPECT_EQ(again, expected);
            for (auto back = again.rbegin(); back != again.rend(); ++back) {
                (*back)->freeInstance();
            }
        }
    }
}

// One of the library's instruction classes made with new rather than taken from its pool.
template <class T, class... Operands>
T* madeWithNew(Operands... operands) {
    T* made = new T();
    made->initInstance(operands...);
    return made;
}

// Instructions that write themselves through a stream (a switch, a caller's class, one
// of the library's classes made with new) may lie between the marked ones of any class;
// those of the library's classes go back through their own freeInstance into the same
// pools as the marked ones. Each pool hands them out afterwards as a release in the
// list's order would leave it, whatever the hint.
TEST(InstructionCodec, WritingAndReleasingKeepsEachPoolsOrderAroundInstructionsThatWriteThemselves) {
    // Upper case a marked instruction from its pool, lower case one of the same class made
    // with new; T a tableswitch, R a caller's class.
    const char* const cases[] = {"SsS", "HhH", "BbB", "JjJ", "sSHBJ", "SHBJs", "SsHhBbJj", "ShTSHRsJbB", "TsRhTbj"};
    for (const char* layout : cases) {
        for (bool exactHint : {false, true}) {
            SCOPED_TRACE(testing::Message() << layout << (exactHint ? ", exact hint" : ", no hint"));
            std::vector<AbstractInstruction*> instructions;
            std::vector<AbstractInstruction*> simple, shorts, bytes, branches;
            auto add = [&instructions](std::vector<AbstractInstruction*>& ofClass, AbstractInstruction* made) {
                ofClass.push_back(made);
                instructions.push_back(made);
            };
            for (const char* kind = layout; *kind != '\0'; ++kind) {
                switch (*kind) {
                    case 'S':
                        add(simple, SimpleInstruction::getInstance(0x04));
                        break;
                    case 's':
                        add(simple, madeWithNew<SimpleInstruction>(0x05));
                        break;
                    case 'H':
                        add(shorts, ImmediateShortInstruction::getInstance(0xB2, 0x0102));
                        break;
                    case 'h':
                        add(shorts, madeWithNew<ImmediateShortInstruction>(0xB4, 0x0304));
                        break;
                    case 'B':
                        add(bytes, ImmediateByteInstruction::getInstance(0x15, false, 6));
                        break;
                    case 'b':
                        add(bytes, madeWithNew<ImmediateByteInstruction>(0x15, true, 0x0107));
                        break;
                    case 'J':
                        add(branches, BranchInstruction::getInstance(0xA7, -3));
                        break;
                    case 'j':
                        add(branches, madeWithNew<BranchInstruction>(0x99, 8));
                        break;
                    case 'T': {
                        std::vector<char> table;
                        appendTableSwitch(table, 16, {20, 24});
                        ListPtr decoded = decode(table);
                        ASSERT_NE(decoded, nullptr);
                        instructions.push_back(decoded->removeTail());
                        break;
                    }
                    case 'R': {
                        MarkedReference* reference = new MarkedReference();
                        reference->initInstance(0xB6, 9);
                        instructions.push_back(reference);
                        break;
                    }
                }
            }
            ListPtr list = listOf({});
            for (AbstractInstruction* instruction : instructions) {
                list->add(instruction);
            }
            std::vector<char> expected = encode(list.get());
            char* written = nullptr;
            InstructionList* released = list.release();
            int length = ByteCodeWriter::writeAndRelease(&written, released,
                                                         exactHint ? static_cast<int>(expected.size()) : 0);
            released->freeInstance();
            EXPECT_EQ(std::vector<char>(written, written + length), expected);
            brel(written);

            std::vector<AbstractInstruction*> again;
            std::vector<AbstractInstruction*> inOrder;
            for (size_t k = 0; k < simple.size(); ++k) {
                again.push_back(SimpleInstruction::getInstance(0x00));
            }
            inOrder.insert(inOrder.end(), simple.rbegin(), simple.rend());
            for (size_t k = 0; k < shorts.size(); ++k) {
                again.push_back(ImmediateShortInstruction::getInstance(0xB2, 1));
            }
            inOrder.insert(inOrder.end(), shorts.rbegin(), shorts.rend());
            for (size_t k = 0; k < bytes.size(); ++k) {
                again.push_back(ImmediateByteInstruction::getInstance(0x15, false, 1));
            }
            inOrder.insert(inOrder.end(), bytes.rbegin(), bytes.rend());
            for (size_t k = 0; k < branches.size(); ++k) {
                again.push_back(BranchInstruction::getInstance(0xA7, 3));
            }
            inOrder.insert(inOrder.end(), branches.rbegin(), branches.rend());
            EXPECT_EQ(again, inOrder);
            for (auto back = again.rbegin(); back != again.rend(); ++back) {
                (*back)->freeInstance();
            }
        }
    }
}

TEST(InstructionCodec, ACallersOwnInstructionClassWritesItselfAmongTheLibrarysOwn) {
    // The marked reference's extra byte moves the tableswitch after it from two padding
    // bytes to one, so its padding must follow what was really written before it.
    std::vector<char> expected = code({0x00, 0xB2, 0x00, 0x07, 0x5A, 0x04});
    appendTableSwitch(expected, 16, {20});
    append(expected, code({0xB6, 0x00, 0x09, 0x5A, 0xB1}));
    ASSERT_EQ(expected.size(), 6u + 1u + 1u + 3u * 4u + 4u + 5u);
    for (int hint : {0, static_cast<int>(expected.size())}) {
        SCOPED_TRACE(testing::Message() << "hint " << hint);
        std::vector<char> tail;
        appendTableSwitch(tail, 16, {20});
        ListPtr table = decode(tail);
        ASSERT_NE(table, nullptr);
        MarkedReference* field = new MarkedReference();
        field->initInstance(0xB2, 7);
        MarkedReference* call = new MarkedReference();
        call->initInstance(0xB6, 9);
        ListPtr list = listOf({SimpleInstruction::getInstance(0x00), field, SimpleInstruction::getInstance(0x04),
                               table->removeTail(), call, SimpleInstruction::getInstance(0xB1)});
        EXPECT_EQ(encodeWithHint(list.get(), hint), expected);
    }
}

// The library's own classes made with new instead of taken from their pools (so not
// marked as such by a factory) are written as the pooled ones are.
TEST(InstructionCodec, LibraryInstructionsMadeWithNewAreWrittenAsPooledOnes) {
    std::vector<char> expected =
        code({0x2A, 0x15, 0x04, 0xC4, 0x15, 0x01, 0x00, 0xB2, 0x00, 0x07, 0xA7, 0xFF, 0xF6, 0xB1});
    SimpleInstruction* load = new SimpleInstruction();
    load->initInstance(0x2A);
    ImmediateByteInstruction* local = new ImmediateByteInstruction();
    local->initInstance(0x15, false, 4);
    SimpleInstruction* wide = new SimpleInstruction();
    wide->initInstance(0xC4);
    ImmediateByteInstruction* wideLocal = new ImmediateByteInstruction();
    wideLocal->initInstance(0x15, true, 256);
    ImmediateShortInstruction* field = new ImmediateShortInstruction();
    field->initInstance(0xB2, 7);
    BranchInstruction* jump = new BranchInstruction();
    jump->initInstance(0xA7, -10);
    SimpleInstruction* back = new SimpleInstruction();
    back->initInstance(0xB1);
    ListPtr made = listOf({load, local, wide, wideLocal, field, jump, back});
    EXPECT_EQ(encode(made.get()), expected);
    ListPtr pooled = decode(expected);
    ASSERT_NE(pooled, nullptr);
    EXPECT_EQ(encode(pooled.get()), expected);
}

// A caller's class whose library part is copied from a pooled instruction, by
// construction or by assignment, is still the caller's class and writes itself.
TEST(InstructionCodec, ACallersClassCopiedFromAPooledInstructionWritesItself) {
    for (bool assigned : {false, true}) {
        SCOPED_TRACE(assigned ? "assigned" : "copy-constructed");
        ImmediateShortInstruction* pooled = ImmediateShortInstruction::getInstance(0xB2, 7);
        MarkedReference* copy = assigned ? new MarkedReference() : new MarkedReference(*pooled);
        if (assigned) {
            static_cast<ImmediateShortInstruction&>(*copy) = *pooled;
        }
        pooled->freeInstance();
        ListPtr list = listOf({copy, SimpleInstruction::getInstance(0xB1)});
        EXPECT_EQ(encode(list.get()), code({0xB2, 0x00, 0x07, 0x5A, 0xB1}));
    }
}

TEST(InstructionCodec, PrefixInstructionsLeadTheListUnchanged) {
    SimpleInstruction* prefix = SimpleInstruction::getInstance(0x00);
    prefix->setOffset(0);
    std::vector<char> bytes = code({0x04, 0xAC});
    AbstractInstruction* prefixes[] = {prefix};
    ListPtr list(ByteCodeReader::readByteCode(bytes.data(), 2, prefixes, 1));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 3);
    EXPECT_EQ(list->get(0), prefix);
    EXPECT_EQ(list->get(1)->getOffset(), 0);
    EXPECT_EQ(list->get(2)->getOffset(), 1);

    std::vector<char> empty;
    ListPtr onlyPrefix(ByteCodeReader::readByteCode(empty.data(), 0, prefixes, 1));
    ASSERT_NE(onlyPrefix, nullptr);
    ASSERT_EQ(onlyPrefix->size(), 1);
    onlyPrefix->clear();  // the prefix already belongs to the first list
}

// A decode that notes where the returns and invokes lie gives the list of a plain decode
// and their indexes in it, after the prefix, wherever it meets them: inside a run, in the
// last bytes of the code, after a wide prefix or a switch, past the list's first array.
TEST(InstructionCodec, TheNotedSitesAreTheReturnsAndInvokesOfTheList) {
    struct Case {
        const char* name;
        std::vector<char> bytes;
    };
    std::vector<Case> cases;
    Case range{"every opcode from 172 to 186 after an aconst_null", {}};
    for (int opcode = 172; opcode <= 186; ++opcode) {
        append(range.bytes, code({0x01, opcode}));
        if (opcode == 185) {
            append(range.bytes, code({0x00, 0x01, 0x01, 0x00}));
        } else if (opcode >= 178 && opcode <= 184) {
            append(range.bytes, code({0x00, 0x01}));
        }
    }
    append(range.bytes, code({0x00, 0x00, 0x00, 0x00, 0x00}));
    cases.push_back(range);
    cases.push_back({"an invoke and a return in the last bytes", code({0x00, 0xB8, 0x00, 0x01, 0xB1})});
    cases.push_back({"an interface call in the last bytes", code({0x2A, 0xB9, 0x00, 0x01, 0x01, 0x00})});
    cases.push_back({"a return after a wide prefix", code({0x00, 0xC4, 0xB1, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB1})});
    cases.push_back({"calls after a wide prefix", code({0xC4, 0xB6, 0x00, 0x01, 0xC4, 0xB9, 0x00, 0x01, 0x01, 0x00,
                                                         0x00, 0x00, 0x00, 0x00, 0x00})});
    Case afterSwitch{"calls after a tableswitch", code({0xB8, 0x00, 0x01})};
    appendTableSwitch(afterSwitch.bytes, 40, {20, 30});
    append(afterSwitch.bytes, code({0xB6, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAC}));
    cases.push_back(afterSwitch);
    Case many{"400 calls", {}};
    for (int i = 0; i < 400; ++i) {
        append(many.bytes, code({0x2A, 0xB6, 0x00, i & 0xFF}));
    }
    append(many.bytes, code({0xB1}));
    cases.push_back(many);
    cases.push_back({"none", code({0x03, 0x57, 0xB4, 0x00, 0x01, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00})});

    for (const Case& c : cases) {
        for (int prefixCount : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.name << ", prefixes " << prefixCount);
            AbstractInstruction* prefixes[] = {SimpleInstruction::getInstance(0x00)};
            std::vector<char> bytes = c.bytes;
            int length = static_cast<int>(bytes.size());
            std::vector<int> sites(bytes.size());
            int siteCount = -1;
            ListPtr list(ByteCodeReader::readByteCode(bytes.data(), length, prefixes, prefixCount, sites.data(),
                                                      &siteCount));
            if (prefixCount == 0) {
                prefixes[0]->freeInstance();
            }
            ASSERT_NE(list, nullptr);
            ListPtr plain = decode(bytes);
            ASSERT_EQ(list->size(), plain->size() + prefixCount);
            for (int i = 0; i < plain->size(); ++i) {
                AbstractInstruction* noted = list->get(i + prefixCount);
                EXPECT_STREQ(noted->tiClassName(), plain->get(i)->tiClassName());
                EXPECT_EQ(noted->getOpcode(), plain->get(i)->getOpcode());
                EXPECT_EQ(noted->getOffset(), plain->get(i)->getOffset());
            }
            std::vector<int> expected;
            for (int i = prefixCount; i < list->size(); ++i) {
                int opcode = list->get(i)->getOpcode();
                if ((opcode >= 172 && opcode <= 177) || (opcode >= 182 && opcode <= 185)) {
                    expected.push_back(i);
                }
            }
            ASSERT_GE(siteCount, 0);
            EXPECT_EQ(std::vector<int>(sites.begin(), sites.begin() + siteCount), expected);
        }
    }
}

namespace {

struct BrokenCase {
    const char* name;
    std::vector<char> bytes;
    const char* logged;
};

std::vector<BrokenCase> brokenCases() {
    std::vector<BrokenCase> cases = {
        {"opcode 203", code({0x00, 0xCB, 0xB1}), "[error]invalid opcode cb\n"},
        {"opcode 253", code({0xFD}), "[error]invalid opcode fd\n"},
        {"opcode 230 after a wide prefix", code({0xC4, 0xE6}), "[error]invalid opcode e6\n"},
        {"bipush without its byte", code({0x00, 0x10}), "at offset 1"},
        {"sipush with one byte", code({0x11, 0x00}), "at offset 0"},
        {"branch with one byte", code({0x99, 0x00}), "at offset 0"},
        {"goto_w with three bytes", code({0xC8, 0x00, 0x00, 0x00}), "at offset 0"},
        {"invokeinterface without its zero byte", code({0xB9, 0x00, 0x01, 0x01}), "at offset 0"},
        {"multianewarray without dimensions", code({0xC5, 0x00, 0x01}), "at offset 0"},
        {"wide iload with one index byte", code({0xC4, 0x15, 0x01}), "at offset 1"},
        {"wide iinc without its constant", code({0xC4, 0x84, 0x01, 0x2C, 0xFF}), "at offset 1"},
        {"tableswitch inside its padding", code({0xAA, 0x00}), "at offset 0"},
        {"tableswitch inside its header", code({0xAA, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1}), "at offset 0"},
    };
    std::vector<char> table;
    appendTableSwitch(table, 8, {1, 2, 3});
    table.resize(table.size() - 2);
    cases.push_back({"tableswitch inside its jump table", table, "at offset 0"});
    std::vector<char> lookup;
    appendLookupSwitch(lookup, 8, {{1, 2}, {3, 4}});
    lookup.resize(lookup.size() - 4);
    cases.push_back({"lookupswitch inside its pairs", lookup, "at offset 0"});
    return cases;
}

// Switch headers whose table size comes from the input and does not fit the code.
std::vector<BrokenCase> oversizedSwitchCases() {
    std::vector<BrokenCase> cases;
    std::vector<char> whole;
    whole.push_back(static_cast<char>(OpcodesUtil::TABLESWITCH));
    pad(whole);
    appendInt(whole, 0);
    appendInt(whole, INT_MIN);
    appendInt(whole, INT_MAX);  // 2^32 entries: the count overflows 32 bits
    cases.push_back({"tableswitch over the whole int range", whole, "at offset 0"});
    std::vector<char> reversed;
    reversed.push_back(static_cast<char>(OpcodesUtil::TABLESWITCH));
    pad(reversed);
    appendInt(reversed, 0);
    appendInt(reversed, 10);
    appendInt(reversed, 2);  // high below low: a negative count
    appendInt(reversed, 0);
    cases.push_back({"tableswitch with high below low", reversed, "at offset 0"});
    std::vector<char> large;
    large.push_back(static_cast<char>(OpcodesUtil::TABLESWITCH));
    pad(large);
    appendInt(large, 0);
    appendInt(large, 0);
    appendInt(large, 0x3FFFFFFF);  // 4 * count overflows 32 bits
    appendInt(large, 0);
    cases.push_back({"tableswitch whose table size overflows", large, "at offset 0"});
    std::vector<char> million;
    million.push_back(static_cast<char>(OpcodesUtil::TABLESWITCH));
    pad(million);
    appendInt(million, 0);
    appendInt(million, 1);
    appendInt(million, 1000000);  // a plausible count, but no table follows
    appendInt(million, 0);
    cases.push_back({"tableswitch with a million entries and one present", million, "at offset 0"});
    std::vector<char> negative;
    negative.push_back(static_cast<char>(OpcodesUtil::LOOKUPSWITCH));
    pad(negative);
    appendInt(negative, 0);
    appendInt(negative, -1);
    cases.push_back({"lookupswitch with a negative count", negative, "at offset 0"});
    std::vector<char> many;
    many.push_back(static_cast<char>(OpcodesUtil::LOOKUPSWITCH));
    pad(many);
    appendInt(many, 0);
    appendInt(many, 0x20000000);  // 8 * count overflows 32 bits
    appendInt(many, 1);
    appendInt(many, 2);
    cases.push_back({"lookupswitch whose pair count overflows", many, "at offset 0"});
    std::vector<char> thousands;
    thousands.push_back(static_cast<char>(OpcodesUtil::LOOKUPSWITCH));
    pad(thousands);
    appendInt(thousands, 0);
    appendInt(thousands, 100000);
    appendInt(thousands, 1);
    appendInt(thousands, 2);
    cases.push_back({"lookupswitch with 100000 pairs and one present", thousands, "at offset 0"});
    return cases;
}

// Returns the largest single allocation of the decode (0 without the sanitizer build).
size_t expectFailsCleanly(BrokenCase c) {
    SCOPED_TRACE(c.name);
    InstructionList* list = reinterpret_cast<InstructionList*>(1);
    size_t largest = 0;
    std::string log = classfiletest::captureErrors([&] {
        AllocationProbe probe;
        list = ByteCodeReader::readByteCode(c.bytes.data(), static_cast<int>(c.bytes.size()));
        largest = probe.largestAllocation();
    });
    EXPECT_EQ(list, nullptr);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    return largest;
}

}  // namespace

// The list decodes fixed-length instructions straight from the bytes; each must come
// out as the stream reads it alone: class, operands (seen through the encoding), offset.
TEST(InstructionCodec, EveryOpcodeInAListIsTheInstructionTheStreamReads) {
    for (bool wide : {false, true}) {
        for (int opcode = 0; opcode < 256; ++opcode) {
            if ((opcode >= OpcodesUtil::FIRST_INVALID && opcode <= OpcodesUtil::LAST_INVALID) ||
                opcode == OpcodesUtil::TABLESWITCH || opcode == OpcodesUtil::LOOKUPSWITCH) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "opcode " << opcode << (wide ? " after wide" : ""));
            std::vector<char> bytes = wide ? code({OpcodesUtil::WIDE}) : code({});
            append(bytes, code({opcode, 0xF1, 0x82, 0x93, 0xA4, 0x05}));
            ByteArrayInputStream* source = ByteArrayInputStream::getInstance(bytes.data(), static_cast<int>(bytes.size()));
            DataInputStream* in = DataInputStream::getInstance(source);
            in->skipBytes(wide ? 1 : 0);
            ListPtr alone = listOf({ByteCodeReader::readNextInstruction(in, wide)});
            int end = in->getBytesRead();
            in->freeInstance();
            source->freeInstance();

            bytes.resize(static_cast<size_t>(end));
            ListPtr list = decode(bytes);
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->size(), wide ? 2 : 1);
            AbstractInstruction* expected = alone->get(0);
            AbstractInstruction* decoded = list->get(list->size() - 1);
            EXPECT_STREQ(decoded->tiClassName(), expected->tiClassName());
            EXPECT_EQ(decoded->getOpcode(), opcode);
            EXPECT_EQ(decoded->getOffset(), expected->getOffset());
            EXPECT_EQ(decoded->getSize(), end - (wide ? 1 : 0));
            ListPtr last = listOf({list->removeTail()});
            EXPECT_EQ(encode(last.get()), encode(alone.get()));

            if (decoded->getSize() > 1) {
                bytes.pop_back();
                expectFailsCleanly({"cut by one byte", bytes, "[error]code ends inside the instruction"});
            }
        }
    }
}

// The decoder fills the list's array in runs and grows it between them: a switch, a wide
// prefix or a broken instruction may meet an array with any number of free places.
TEST(InstructionCodec, TheGeneralStepMeetsTheListAtEveryFillingLevel) {
    for (int before = 0; before < 100; ++before) {
        SCOPED_TRACE(before);
        std::vector<char> bytes(static_cast<size_t>(before), 0x00);
        append(bytes, code({0xC4, 0x15, 0x01, 0x2C}));  // wide iload 300
        appendTableSwitch(bytes, 40, {20, 30});
        int after = static_cast<int>(bytes.size());
        append(bytes, code({0xAC}));
        ListPtr list = decode(bytes);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->size(), before + 4);
        EXPECT_EQ(list->get(before + 1)->getSize(), 3);
        EXPECT_EQ(list->get(before + 2)->getOpcode(), 170);  // tableswitch
        EXPECT_EQ(list->get(before + 3)->getOffset(), after);
        EXPECT_EQ(encode(list.get()), bytes);

        std::vector<char> broken(static_cast<size_t>(before), 0x00);
        append(broken, code({0xCB}));
        expectFailsCleanly({"an invalid opcode after a run", broken, "[error]invalid opcode cb\n"});
    }
}

namespace {

// Every free object of a pool, most recent first, leaving it empty.
template <class T>
std::vector<T*> drain(InstancePool<T>* pool) {
    std::vector<T*> taken;
    while (InstancePool<T>::hasHeld(pool->hold())) {
        taken.push_back(pool->getInstance());
    }
    return taken;
}

// Deletes every free object of a pool.
template <class T>
void discard(InstancePool<T>* pool) {
    for (T* object : drain(pool)) {
        delete object;
    }
}

// Drained objects back, so that the pool hands them out in the same order again.
template <class T>
void refill(InstancePool<T>* pool, const std::vector<T*>& taken) {
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        pool->freeInstance(*it);
    }
}

// Puts count objects of a class into its empty pool: the pool hands out the last first.
template <class T, class Make>
std::vector<T*> seed(InstancePool<T>* pool, int count, Make make) {
    std::vector<T*> made;
    for (int i = 0; i < count; ++i) {
        made.push_back(make());
    }
    for (T* object : made) {
        pool->freeInstance(object);
    }
    return made;
}

// The decoded instructions of one class, in list order, checked against the objects its
// pool was seeded with: those come first, most recently freed first, then new ones; what
// the decode left is still in the pool in its order.
template <class T>
void expectTakenInPoolOrder(InstructionList* list, InstancePool<T>* pool, const std::vector<T*>& seeded) {
    SCOPED_TRACE(T::CLASS_NAME);
    std::vector<T*> decoded;
    for (int i = 0; i < list->size(); ++i) {
        if (classNameEquals(list->get(i)->tiClassName(), T::CLASS_NAME)) {
            decoded.push_back(static_cast<T*>(list->get(i)));
        }
    }
    int count = static_cast<int>(seeded.size());
    for (int i = 0; i < static_cast<int>(decoded.size()); ++i) {
        if (i < count) {
            ASSERT_EQ(decoded[i], seeded[count - 1 - i]) << i;
        } else {
            ASSERT_EQ(std::find(seeded.begin(), seeded.end(), decoded[i]), seeded.end()) << i;
        }
    }
    std::vector<T*> left = drain(pool);
    int remaining = std::max(0, count - static_cast<int>(decoded.size()));
    ASSERT_EQ(static_cast<int>(left.size()), remaining);
    for (int i = 0; i < remaining; ++i) {
        EXPECT_EQ(left[i], seeded[remaining - 1 - i]) << i;
    }
    refill(pool, left);
}

// The marked classes' pools, emptied for a test and given their objects back after it.
struct MarkedPoolsAside {
    MarkedPoolsAside() = default;
    MarkedPoolsAside(const MarkedPoolsAside&) = delete;
    MarkedPoolsAside& operator=(const MarkedPoolsAside&) = delete;
    ~MarkedPoolsAside() {
        refill(simplePool, simpleBefore);
        refill(shortPool, shortBefore);
        refill(bytePool, byteBefore);
        refill(branchPool, branchBefore);
    }

    // Objects that a test then puts into each pool (see seed).
    struct Seeded {
        std::vector<SimpleInstruction*> simple;
        std::vector<ImmediateShortInstruction*> shorts;
        std::vector<ImmediateByteInstruction*> locals;
        std::vector<BranchInstruction*> branches;
    };
    Seeded seedEach(int count) {
        return {seed(simplePool, count, [] { return SimpleInstruction::getInstance(0x00); }),
                seed(shortPool, count, [] { return ImmediateShortInstruction::getInstance(0xB2, 1); }),
                seed(bytePool, count, [] { return ImmediateByteInstruction::getInstance(0x15, false, 1); }),
                seed(branchPool, count, [] { return BranchInstruction::getInstance(0xA7, 3); })};
    }

    InstancePool<SimpleInstruction>* simplePool = SimpleInstruction::pool();
    InstancePool<ImmediateShortInstruction>* shortPool = ImmediateShortInstruction::pool();
    InstancePool<ImmediateByteInstruction>* bytePool = ImmediateByteInstruction::pool();
    InstancePool<BranchInstruction>* branchPool = BranchInstruction::pool();
    std::vector<SimpleInstruction*> simpleBefore = drain(simplePool);
    std::vector<ImmediateShortInstruction*> shortBefore = drain(shortPool);
    std::vector<ImmediateByteInstruction*> byteBefore = drain(bytePool);
    std::vector<BranchInstruction*> branchBefore = drain(branchPool);
};

// The code decoded with or without noting the call sites (the two paths take from the
// pools alike).
InstructionList* decodeNoting(std::vector<char>& bytes, bool noteSites, std::vector<int>& sites,
                              int* siteCount) {
    int length = static_cast<int>(bytes.size());
    return noteSites ? ByteCodeReader::readByteCode(bytes.data(), length, nullptr, 0, sites.data(), siteCount)
                     : ByteCodeReader::readByteCode(bytes.data(), length);
}

}  // namespace

// The decoder takes the commonest classes' objects over a whole run without going back
// to their pools: whatever the pools hold (none, fewer than the code needs, as many, more),
// the instructions come out as the pools would hand them out one by one, and the pools
// are left as after as many takes, around the rarer instructions that take the general
// step in between.
TEST(InstructionCodec, DecodedInstructionsComeFromThePoolsInTheirOrderAtEveryFillLevel) {
    std::vector<char> bytes;
    for (int i = 0; i < 30; ++i) {
        append(bytes, code({0x2A,                          // aload_0
                            0xB4, 0x00, 0x01,              // getfield
                            0x84, 0x01, 0x01,              // iinc
                            0x15, 0x02,                    // iload 2
                            0x99, 0x00, 0x03,              // ifeq
                            0xB9, 0x00, 0x01, 0x01, 0x00,  // invokeinterface
                            0xB6, 0x00, 0x02}));           // invokevirtual
    }
    append(bytes, code({0xB1}));
    MarkedPoolsAside pools;
    // The code takes 31 simple, 60 short, 30 byte and 30 branch instructions.
    for (int count : {0, 1, 4, 5, 29, 30, 31, 60, 61, 100}) {
        for (bool noteSites : {false, true}) {
            SCOPED_TRACE(testing::Message() << count << " in each pool" << (noteSites ? ", noting sites" : ""));
            MarkedPoolsAside::Seeded seeded = pools.seedEach(count);
            std::vector<int> sites(bytes.size());
            int siteCount = 0;
            ListPtr list(decodeNoting(bytes, noteSites, sites, &siteCount));
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->size(), 30 * 7 + 1);
            EXPECT_EQ(encode(list.get()), bytes);
            if (noteSites) {
                EXPECT_EQ(siteCount, 30 * 2 + 1);
            }
            expectTakenInPoolOrder(list.get(), pools.simplePool, seeded.simple);
            expectTakenInPoolOrder(list.get(), pools.shortPool, seeded.shorts);
            expectTakenInPoolOrder(list.get(), pools.bytePool, seeded.locals);
            expectTakenInPoolOrder(list.get(), pools.branchPool, seeded.branches);
            list.reset();
            discard(pools.simplePool);
            discard(pools.shortPool);
            discard(pools.bytePool);
            discard(pools.branchPool);
        }
    }
}

// iinc and invokeinterface are taken inside the run, straight from their pools, which the
// run does not hold: the objects still come out in the pools' order whatever the pools
// hold, and every field of a reused object is the decoded one, not what it held before.
// A wide iinc, which takes the general step, draws from the same pool in its turn; the
// last ones lie in the last bytes, which the run checks one by one.
TEST(InstructionCodec, IncrementsAndInterfaceCallsTakenInTheRunAreWhollyDecodedInPoolOrder) {
    struct Expected {
        int opcode;
        int offset;
        int first;   // local index, or method reference
        int second;  // constant, or argument count
        bool wide;
    };
    std::vector<char> bytes;
    std::vector<Expected> expected;
    auto add = [&](std::initializer_list<int> encoded, Expected instruction) {
        instruction.offset = static_cast<int>(bytes.size());
        expected.push_back(instruction);
        append(bytes, code(encoded));
    };
    for (int i = 0; i < 8; ++i) {
        add({0x84, i + 1, 0xFF - i}, {0x84, 0, i + 1, 0xFF - i, false});
        bytes.push_back(0x2A);  // aload_0
        add({0xB9, 0x01, i, i + 1, 0x00}, {0xB9, 0, 0x100 + i, i + 1, false});
    }
    bytes.push_back(static_cast<char>(0xC4));  // wide
    add({0x84, 0x01, 0x02, 0xFF, 0xFE}, {0x84, 0, 0x102, 0xFFFE, true});
    add({0x84, 0x03, 0x04}, {0x84, 0, 3, 4, false});
    add({0xB9, 0x00, 0x07, 0x02, 0x00}, {0xB9, 0, 7, 2, false});
    add({0x84, 0x05, 0x80}, {0x84, 0, 5, 0x80, false});
    bytes.push_back(static_cast<char>(0xB1));  // return
    int increments = 11;
    int calls = 9;

    InstancePool<IncrementInstruction>* incrementPool = IncrementInstruction::pool();
    InstancePool<InvokeInterfaceInstruction>* callPool = InvokeInterfaceInstruction::pool();
    std::vector<IncrementInstruction*> incrementsBefore = drain(incrementPool);
    std::vector<InvokeInterfaceInstruction*> callsBefore = drain(callPool);
    for (int count : {0, 1, 4, 5, 9, 10, 11, 12, 40}) {
        for (bool noteSites : {false, true}) {
            SCOPED_TRACE(testing::Message() << count << " in each pool" << (noteSites ? ", noting sites" : ""));
            // Objects left as a wide iinc and a call elsewhere leave them: nothing of that
            // may show through.
            std::vector<IncrementInstruction*> seededIncrements = seed(incrementPool, count, [] {
                IncrementInstruction* increment = IncrementInstruction::getInstance(0x84, true, 300, 40000);
                increment->setOffset(77);
                return increment;
            });
            std::vector<InvokeInterfaceInstruction*> seededCalls = seed(callPool, count, [] {
                InvokeInterfaceInstruction* call = InvokeInterfaceInstruction::getInstance(0xB9, 999, 9);
                call->setOffset(77);
                return call;
            });
            std::vector<int> sites(bytes.size());
            int siteCount = 0;
            ListPtr list(decodeNoting(bytes, noteSites, sites, &siteCount));
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->size(), increments + calls + 8 + 2);
            EXPECT_EQ(encode(list.get()), bytes);
            size_t next = 0;
            std::vector<int> callIndexes;
            for (int i = 0; i < list->size(); ++i) {
                AbstractInstruction* instruction = list->get(i);
                int opcode = instruction->getOpcode();
                if (opcode != 0x84 && opcode != 0xB9) {
                    continue;
                }
                ASSERT_LT(next, expected.size());
                const Expected& want = expected[next++];
                SCOPED_TRACE(testing::Message() << "offset " << want.offset);
                EXPECT_EQ(opcode, want.opcode);
                EXPECT_EQ(instruction->getOffset(), want.offset);
                if (opcode == 0x84) {
                    ASSERT_STREQ(instruction->tiClassName(), IncrementInstruction::CLASS_NAME);
                    IncrementInstruction* increment = static_cast<IncrementInstruction*>(instruction);
                    EXPECT_EQ(increment->getImmediateByte(), want.first);
                    EXPECT_EQ(increment->getIncrementConst(), want.second);
                    EXPECT_EQ(increment->isWide(), want.wide);
                } else {
                    ASSERT_STREQ(instruction->tiClassName(), InvokeInterfaceInstruction::CLASS_NAME);
                    InvokeInterfaceInstruction* call = static_cast<InvokeInterfaceInstruction*>(instruction);
                    EXPECT_EQ(call->getImmediateShort(), want.first);
                    EXPECT_EQ(call->getCount(), want.second);
                    callIndexes.push_back(i);
                }
            }
            EXPECT_EQ(next, expected.size());
            if (noteSites) {
                callIndexes.push_back(list->size() - 1);  // the return
                EXPECT_EQ(std::vector<int>(sites.begin(), sites.begin() + siteCount), callIndexes);
            }
            expectTakenInPoolOrder(list.get(), incrementPool, seededIncrements);
            expectTakenInPoolOrder(list.get(), callPool, seededCalls);
            list.reset();
            discard(incrementPool);
            discard(callPool);
        }
    }
    refill(incrementPool, incrementsBefore);
    refill(callPool, callsBefore);
}

// Writing a list that is done with releases into the commonest classes' pools straight,
// held over the walk, and their arrays must grow when the list is longer than they have
// room for (empty pools, or seeded up to around their first array's size): every pool
// still hands out the list's instructions last one first, then what it held before,
// around the instructions of other classes that go back through their own freeInstance.
TEST(InstructionCodec, WritingAndReleasingAListLongerThanThePoolsRoomKeepsTheirOrder) {
    MarkedPoolsAside pools;
    for (int held : {0, 59, 60, 61, 124, 300}) {
        for (int rounds : {1, 40, 200}) {
            SCOPED_TRACE(testing::Message() << held << " held, " << rounds << " rounds");
            MarkedPoolsAside::Seeded seeded = pools.seedEach(held);
            // Taken from the seeded objects first: the pools are emptier than the list is long.
            MarkedPoolsAside::Seeded taken;
            ListPtr list = listOf({});
            for (int i = 0; i < rounds; ++i) {
                taken.simple.push_back(SimpleInstruction::getInstance(0x2A));
                list->add(taken.simple.back());
                taken.shorts.push_back(ImmediateShortInstruction::getInstance(0xB4, i));
                list->add(taken.shorts.back());
                list->add(IncrementInstruction::getInstance(0x84, false, 1, 1));
                taken.locals.push_back(ImmediateByteInstruction::getInstance(0x15, i % 3 == 0, i));
                list->add(taken.locals.back());
                if (i % 5 == 0) {
                    taken.simple.push_back(madeWithNew<SimpleInstruction>(0x04));
                    list->add(taken.simple.back());
                }
                taken.branches.push_back(BranchInstruction::getInstance(0x99, -i));
                list->add(taken.branches.back());
            }
            std::vector<char> expected = encode(list.get());
            char* written = nullptr;
            InstructionList* released = list.release();
            int length = ByteCodeWriter::writeAndRelease(&written, released, static_cast<int>(expected.size()));
            released->freeInstance();
            EXPECT_EQ(std::vector<char>(written, written + length), expected);
            brel(written);
            // Each pool: the list's instructions last one first (the simple ones made with new
            // among them), then the seeded ones it kept.
            size_t took = static_cast<size_t>(rounds);
            auto expectOrder = [took](auto* pool, const auto& inList, const auto& inPool) {
                using T = typename std::decay_t<decltype(inList)>::value_type;
                std::vector<T> inOrder(inList.rbegin(), inList.rend());
                size_t kept = inPool.size() > took ? inPool.size() - took : 0;
                inOrder.insert(inOrder.end(), inPool.rend() - static_cast<std::ptrdiff_t>(kept), inPool.rend());
                std::vector<T> after = drain(pool);
                EXPECT_EQ(after, inOrder);
                for (T object : after) {
                    delete object;
                }
            };
            expectOrder(pools.simplePool, taken.simple, seeded.simple);
            expectOrder(pools.shortPool, taken.shorts, seeded.shorts);
            expectOrder(pools.bytePool, taken.locals, seeded.locals);
            expectOrder(pools.branchPool, taken.branches, seeded.branches);
        }
    }
}

TEST(InstructionCodec, InvalidOpcodesAndCodeCutShortFailTheDecode) {
    for (const BrokenCase& c : brokenCases()) {
        expectFailsCleanly(c);
    }
}

TEST(InstructionCodec, SwitchTablesLargerThanTheCodeFailBeforeAnythingIsAllocated) {
    for (const BrokenCase& c : oversizedSwitchCases()) {
        size_t largest = expectFailsCleanly(c);
        if (AllocationProbe::available()) {
            EXPECT_LT(largest, 1024u) << c.name;
        }
    }
}

TEST(InstructionCodec, AFailedDecodeGivesItsInstructionsBackAndLeavesThePrefixAlone) {
    // Two known instructions on top of the pool: the decode below takes them for its
    // two nops and must give them back.
    SimpleInstruction* first = SimpleInstruction::getInstance(0);
    SimpleInstruction* second = SimpleInstruction::getInstance(0);
    SimpleInstruction* prefix = SimpleInstruction::getInstance(0);
    second->freeInstance();
    first->freeInstance();
    std::vector<char> bytes = code({0x00, 0x00, 0xCB});
    AbstractInstruction* prefixes[] = {prefix};
    InstructionList* list = nullptr;
    classfiletest::captureErrors([&] { list = ByteCodeReader::readByteCode(bytes.data(), 3, prefixes, 1); });
    EXPECT_EQ(list, nullptr);
    SimpleInstruction* again1 = SimpleInstruction::getInstance(0);
    SimpleInstruction* again2 = SimpleInstruction::getInstance(0);
    EXPECT_TRUE((again1 == first && again2 == second) || (again1 == second && again2 == first));
    EXPECT_NE(again1, prefix);
    EXPECT_NE(again2, prefix);
    EXPECT_EQ(prefix->getOpcode(), 0);
    again1->freeInstance();
    again2->freeInstance();
    prefix->freeInstance();
}

TEST(InstructionCodec, MnemonicsAndArrayTypes) {
    struct Row {
        int opcode;
        const char* verbose;
    };
    for (const Row& row : {Row{0, "nop"}, Row{21, "iload"}, Row{132, "iinc"}, Row{167, "goto"},
                           Row{170, "tableswitch"}, Row{185, "invokeinterface"}, Row{186, "xxxunusedxxx"},
                           Row{196, "wide"}, Row{200, "goto_w"}, Row{201, "jsr_w"}, Row{202, "breakpoint"},
                           Row{254, "impdep1"}, Row{255, "impdep2"}, Row{203, nullptr}, Row{253, nullptr},
                           Row{-1, nullptr}, Row{256, nullptr}}) {
        const char* verbose = OpcodesUtil::getVerbose(row.opcode);
        if (row.verbose == nullptr) {
            EXPECT_EQ(verbose, nullptr) << row.opcode;
        } else {
            EXPECT_STREQ(verbose, row.verbose) << row.opcode;
        }
    }
    SimpleInstruction* invalid = SimpleInstruction::getInstance(230);
    EXPECT_STREQ(invalid->getOpcodeVerbose(), "invalid opcode");
    invalid->setOpcode(177);
    EXPECT_STREQ(invalid->getOpcodeVerbose(), "return");
    invalid->freeInstance();
    EXPECT_STREQ(OpcodesUtil::getArrayTypeVerbose(3), "invalid array type");
    EXPECT_STREQ(OpcodesUtil::getArrayTypeVerbose(4), "boolean");
    EXPECT_STREQ(OpcodesUtil::getArrayTypeVerbose(10), "int");
    EXPECT_STREQ(OpcodesUtil::getArrayTypeVerbose(11), "long");
    EXPECT_STREQ(OpcodesUtil::getArrayTypeVerbose(12), "invalid array type");
}

TEST(InstructionCodec, TypeTestsNameTheClassAndItsBases) {
    struct Row {
        AbstractInstruction* instruction;
        std::vector<const char*> is;
        std::vector<const char*> isNot;
    };
    std::vector<Row> rows = {
        {IncrementInstruction::getInstance(132, false),
         {"IncrementInstruction", "ImmediateByteInstruction", "AbstractInstruction"},
         {"Object", "ImmediateShortInstruction"}},
        {TableSwitchInstruction::getInstance(170),
         {"TableSwitchInstruction", "PaddedInstruction", "AbstractInstruction"},
         {"LookupSwitchInstruction", "Object"}},
        {InvokeInterfaceInstruction::getInstance(185),
         {"InvokeInterfaceInstruction", "ImmediateShortInstruction", "AbstractInstruction"},
         {"MultianewarrayInstruction"}},
        {ImmediateIntInstruction::getInstance(200), {"ImmediateIntInstruction"}, {"BranchInstruction"}},
    };
    for (Row& row : rows) {
        for (const char* name : row.is) {
            EXPECT_TRUE(row.instruction->instanceOf(name)) << row.instruction->tiClassName() << " " << name;
        }
        for (const char* name : row.isNot) {
            EXPECT_FALSE(row.instruction->instanceOf(name)) << row.instruction->tiClassName() << " " << name;
        }
        row.instruction->freeInstance();
    }
    MatchOffsetPair* pair = MatchOffsetPair::getInstance(1, 2);
    EXPECT_TRUE(pair->instanceOf("MatchOffsetPair"));
    EXPECT_FALSE(pair->instanceOf("AbstractInstruction"));
    pair->freeInstance();
}

TEST(InstructionCodec, ASwitchOwnsItsTableAndPairs) {
    TableSwitchInstruction* table = TableSwitchInstruction::getInstance(170);
    int* offsets = static_cast<int*>(bget(2 * sizeof(int)));
    offsets[0] = 5;
    offsets[1] = 6;
    table->setJumpOffsets(offsets, 2);
    table->setLowByte(3);
    table->setHighByte(4);
    int* held = nullptr;
    EXPECT_EQ(table->getJumpOffsets(&held), 2);
    EXPECT_EQ(held, offsets);
    EXPECT_EQ(table->getSize(), 21);
    table->freeInstance();  // releases the array (the sanitizer build sees a leak otherwise)
    TableSwitchInstruction* reused = TableSwitchInstruction::getInstance(170);
    EXPECT_EQ(reused->getJumpOffsets(&held), 0);
    EXPECT_EQ(held, nullptr);
    reused->freeInstance();

    LookupSwitchInstruction* lookup = LookupSwitchInstruction::getInstance(171);
    ArrayList<MatchOffsetPair*>* own = lookup->getMatchOffsetPairs();
    own->add(MatchOffsetPair::getInstance(1, 10));
    MatchOffsetPair* oldPair = own->get(0);
    ArrayList<MatchOffsetPair*>* replacement = ArrayList<MatchOffsetPair*>::getInstance();
    replacement->add(MatchOffsetPair::getInstance(2, 20));
    replacement->add(MatchOffsetPair::getInstance(3, 30));
    lookup->setMatchOffsetPairs(replacement);
    EXPECT_EQ(lookup->getMatchOffsetPairs(), replacement);
    EXPECT_EQ(lookup->getSize(), 9 + 16);
    // The old list went back to the list pool and its pair to the pair pool.
    ArrayList<MatchOffsetPair*>* pooledList = ArrayList<MatchOffsetPair*>::getInstance();
    EXPECT_EQ(pooledList, own);
    pooledList->freeInstance();
    MatchOffsetPair* pooledPair = MatchOffsetPair::getInstance(0, 0);
    EXPECT_EQ(pooledPair, oldPair);
    pooledPair->freeInstance();
    lookup->freeInstance();
    LookupSwitchInstruction* again = LookupSwitchInstruction::getInstance(171);
    EXPECT_EQ(again, lookup);
    EXPECT_EQ(again->getMatchOffsetPairs()->size(), 0);
    EXPECT_EQ(again->getSize(), 9);
    again->freeInstance();
}

TEST(InstructionCodecDeathTest, ALookupswitchNeedsAPairList) {
    LookupSwitchInstruction* lookup = LookupSwitchInstruction::getInstance(171);
    EXPECT_DEATH(lookup->setMatchOffsetPairs(nullptr), "pairs != nullptr");
    lookup->freeInstance();
}
