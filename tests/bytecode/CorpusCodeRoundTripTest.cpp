// Every method of the corpus (the class-file tests' classes, this suite's own classes
// and every JDK class the library parses) decodes into instructions whose offsets
// follow from their sizes and encodes back to its own bytes.

#include "BytecodeTestSupport.h"
#include "ClassCorpus.h"
#include "ClassFileTestSupport.h"

#include "bytecode/ImmediateByteInstruction_bk.h"
#include "bytecode/OpcodesUtil_bk.h"
#include "bytecode/PaddedInstruction_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/CodeAttribute_bk.h"
#include "structures/MethodInfo_bk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace bytekiln;
using namespace bytecodetest;
using namespace classfiletest;

namespace {

// Filled by reference across many classes and judged once at the end, so one bad method does not
// keep the rest from being checked.
struct Tally {
    int classes = 0;
    int methods = 0;
    long long instructions = 0;
    int wideForms = 0;
    int longJumps = 0;                    // goto_w and jsr_w
    int switchPaddings[2][4] = {{0}};     // tableswitch, lookupswitch by padding bytes
    std::vector<std::string> wrong;

    void fail(const std::string& where, const std::string& what) {
        // Only the first 20 failures are kept, so a badly broken decoder does not flood the
        // output. The tests ask only whether the list is empty, which the cap cannot change.
        if (wrong.size() < 20) {
            wrong.push_back(where + ": " + what);
        }
    }
};

// Offsets must be the running sum of the sizes with padding; notes what the code uses.
bool checkLayout(InstructionList* list, int length, Tally& tally, std::string& what) {
    int position = 0;
    for (int i = 0; i < list->size(); ++i) {
        AbstractInstruction* instruction = list->get(i);
        if (instruction->getOffset() != position) {
            what = "instruction " + std::to_string(i) + " at " + std::to_string(instruction->getOffset()) +
                   " instead of " + std::to_string(position);
            return false;
        }
        int opcode = instruction->getOpcode();
        if (instruction->instanceOf(PaddedInstruction::CLASS_NAME)) {
            PaddedInstruction* padded = static_cast<PaddedInstruction*>(instruction);
            // Any padded instruction that is not a tableswitch is counted as a lookupswitch.
            int kind = opcode == OpcodesUtil::TABLESWITCH ? 0 : 1;
            // paddingBytes takes the position after the opcode, getPaddedSize that of the opcode
            // itself. With the opcode at 1 the operands start at 2, so two bytes pad them to 4,
            // and a tableswitch with one jump takes 13 + 4 + 2 = 19 bytes.
            ++tally.switchPaddings[kind][padded->paddingBytes(position + 1)];
            position += padded->getPaddedSize(position);
        } else {
            // A wide prefix is an instruction of its own, so a wide iload adds 1 for the prefix
            // and then 3.
            position += instruction->getSize();
        }
        if (opcode == OpcodesUtil::GOTO_W || opcode == OpcodesUtil::JSR_W) {
            ++tally.longJumps;
        }
        // The type test also holds for subclasses, so a wide iinc counts here too. It must come
        // first, as the cast is valid only once it has passed.
        if (instruction->instanceOf(ImmediateByteInstruction::CLASS_NAME) &&
            static_cast<ImmediateByteInstruction*>(instruction)->isWide()) {
            ++tally.wideForms;
        }
    }
    // Offsets that all agree do not show that the last instruction reaches the end of the code.
    if (position != length) {
        what = "instructions end at " + std::to_string(position) + " of " + std::to_string(length);
        return false;
    }
    return true;
}

void roundTripMethods(const std::string& name, std::vector<char>& bytes, Tally& tally) {
    if (classcorpus::highestConstantTag(bytes) > 12) {
        return;  // the class-file library refuses these classes as a whole
    }
    ClassFilePtr classFile = readClass(bytes);
    if (classFile->isError()) {
        tally.fail(name, "class not read");
        return;
    }
    // Refused and unreadable classes are not counted, so the minimum counts in the tests below
    // measure classes really read.
    ++tally.classes;
    MethodInfo** methods = nullptr;
    int count = classFile->getMethods(&methods);
    for (int m = 0; m < count; ++m) {
        AttributeInfo* attribute = methods[m]->findAttribute(CodeAttribute::CLASS_NAME);
        // Abstract and native methods have no code.
        if (attribute == nullptr) {
            continue;
        }
        ++tally.methods;
        std::string where = name + " method " + std::to_string(m);
        char* code = nullptr;
        int length = static_cast<CodeAttribute*>(attribute)->getCode(&code);
        ListPtr list(ByteCodeReader::readByteCode(code, length));
        if (list == nullptr) {
            tally.fail(where, "not decoded");
            continue;
        }
        tally.instructions += list->size();
        std::string what;
        // A layout failure skips the comparison of bytes, so a method reports at most one failure.
        if (!checkLayout(list.get(), length, tally, what)) {
            tally.fail(where, what);
            continue;
        }
        // The encoder writes the fourth operand byte of invokeinterface as zero, so code holding
        // another value there would be reported here.
        if (encode(list.get()) != std::vector<char>(code, code + length)) {
            tally.fail(where, "encodes to other bytes");
        }
    }
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

Tally roundTripDirectory(const char* dir) {
    Tally tally;
    for (classcorpus::ClassBytes& c : classcorpus::loadClassDirectory(dir)) {
        roundTripMethods(c.name, c.bytes, tally);
    }
    return tally;
}

}  // namespace

TEST(CorpusCodeRoundTrip, TestClassesOfBothSuitesEncodeBackTheirOwnCode) {
    Tally corpus = roundTripDirectory(BYTECODE_CORPUS_CLASSES_DIR);
    // Without a minimum, an empty directory would pass with nothing checked.
    EXPECT_GE(corpus.classes, 20) << "the class-file corpus was not compiled into " BYTECODE_CORPUS_CLASSES_DIR;
    EXPECT_TRUE(corpus.wrong.empty()) << joined(corpus.wrong);

    Tally own = roundTripDirectory(BYTECODE_CLASSES_DIR);
    EXPECT_GE(own.classes, 15) << "the byte-code test classes were not compiled into " BYTECODE_CLASSES_DIR;
    EXPECT_TRUE(own.wrong.empty()) << joined(own.wrong);
    // The suite's classes hold what the decoder must get right.
    EXPECT_GT(own.wideForms, 0);
    EXPECT_GT(own.longJumps, 0);
    // Each of the eight pairs of switch kind and padding must occur. Changing a test class can
    // shift its switches and leave one pair uncovered.
    for (int kind = 0; kind < 2; ++kind) {
        for (int padding = 0; padding < 4; ++padding) {
            EXPECT_GT(own.switchPaddings[kind][padding], 0)
                << (kind == 0 ? "tableswitch" : "lookupswitch") << " with " << padding << " padding bytes";
        }
    }
}

class JdkModuleCodeRoundTrip : public testing::TestWithParam<std::string> {};

TEST_P(JdkModuleCodeRoundTrip, EveryMethodEncodesBackItsOwnCode) {
    Tally tally;
    bool readable = classcorpus::forEachJmodClass(
        GetParam(), [&](const std::string& name, std::vector<char>& bytes) { roundTripMethods(name, bytes, tally); });
    // Stops here, so no summary is printed for a module that could not be read.
    ASSERT_TRUE(readable) << GetParam();
    EXPECT_TRUE(tally.wrong.empty()) << joined(tally.wrong);
    std::printf("%s: %d methods of %d classes, %lld instructions, %d wide, %d goto_w/jsr_w\n", GetParam().c_str(),
                tally.methods, tally.classes, tally.instructions, tally.wideForms, tally.longJumps);
}

// GoogleTest allows only letters, digits and underscores in these names, so a path ending in
// /java.base.jmod becomes java_base.
std::string jmodTestName(const testing::TestParamInfo<std::string>& info) {
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole
    // string.
    std::string name = info.param.substr(info.param.find_last_of('/') + 1);
    // Cuts the five characters of ".jmod", so every listed path must end in it.
    name = name.substr(0, name.size() - 5);
    for (char& c : name) {
        if (c == '.' || c == '-') {
            c = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Jmods, JdkModuleCodeRoundTrip, testing::ValuesIn(classcorpus::listJmods(BYTECODE_JMODS_DIR)),
                         jmodTestName);
