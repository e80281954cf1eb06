// The JDK checks what the library writes: the test classes, rewritten with probes at
// entry, before every return, around calls and in handlers (version 49 and no stack
// maps, so the type-inferencing verifier checks every method), load and verify under
// -Xverify:all, print what the originals print, and the probes' counts show that the
// inserted code ran where it should. javap's listing of the same classes agrees with
// the decoder on every offset and mnemonic.

#include "BytecodeTestSupport.h"
#include "ClassCorpus.h"
#include "ProbeRewriter.h"
#include "RewrittenClassRun.h"

#include "bytecode/ImmediateByteInstruction_bk.h"
#include "bytecode/OpcodesUtil_bk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace bytekiln;
using namespace bytecodetest;
using probetest::ProbeRewriter;
using rewrittenrun::Outcome;
using rewrittenrun::runCommand;
using rewrittenrun::writeFile;

namespace {

const std::string JAVA = std::string(BYTECODE_JDK_BIN) + "/java";
const std::string JAVAP = std::string(BYTECODE_JDK_BIN) + "/javap";

fs::path scratchDirectory(const std::string& name) {
    return rewrittenrun::scratchDirectory("bytecode_" + name);
}

// Every test class rewritten into dir; the probe class is copied as it is.
void rewriteTestClasses(ProbeRewriter& rewriter, const fs::path& dir) {
    std::vector<classcorpus::ClassBytes> classes = classcorpus::loadClassDirectory(BYTECODE_CLASSES_DIR);
    ASSERT_GE(classes.size(), 15u) << "the byte-code test classes were not compiled into " BYTECODE_CLASSES_DIR;
    for (classcorpus::ClassBytes& c : classes) {
        if (c.name.rfind("probe/", 0) == 0) {
            writeFile(dir / c.name, c.bytes);
            continue;
        }
        std::string className = c.name.substr(0, c.name.size() - 6);
        writeFile(dir / c.name, rewriter.rewrite(className, c.bytes));
    }
}

struct Counts {
    std::map<int, std::pair<long, long>> methods;  // id: enters, exits
    long beforeCalls = -1;
    long afterCalls = -1;
    long handlers = -1;
};

Counts parseCounts(const std::string& report) {
    Counts counts;
    std::istringstream lines(report);
    std::string word;
    while (lines >> word) {
        if (word == "method") {
            int id;
            long enters, exits;
            lines >> id >> enters >> exits;
            counts.methods[id] = {enters, exits};
        } else if (word == "calls") {
            lines >> counts.beforeCalls >> counts.afterCalls;
        } else if (word == "handlers") {
            lines >> counts.handlers;
        }
    }
    return counts;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

}  // namespace

TEST(JvmRewrittenClasses, LoadVerifyComputeTheSameResultsAndRunTheInsertedCode) {
    fs::path scratch = scratchDirectory("probes");
    ProbeRewriter rewriter;
    rewriteTestClasses(rewriter, scratch / "classes");
    ASSERT_TRUE(rewriter.failures.empty()) << joined(rewriter.failures);

    Outcome original = runCommand(JAVA + " -cp " BYTECODE_CLASSES_DIR " bk.Main", scratch);
    ASSERT_EQ(original.exitCode, 0) << original.err;
    Outcome rewritten = runCommand(JAVA + " -Xverify:all -cp " + (scratch / "classes").string() + " bk.Main", scratch);
    ASSERT_EQ(rewritten.exitCode, 0) << rewritten.err;
    EXPECT_EQ(rewritten.out, original.out);
    EXPECT_EQ(rewritten.err.find("Error"), std::string::npos) << rewritten.err;

    Counts counts = parseCounts(rewritten.err);
    auto count = [&](const std::string& method) {
        int id = rewriter.idOf(method);
        EXPECT_GE(id, 0) << method;
        return counts.methods.count(id) != 0 ? counts.methods[id] : std::pair<long, long>(0, 0);
    };
    using Pair = std::pair<long, long>;
    // A method is entered once per call and left once per normal return.
    EXPECT_EQ(count("bk/Arith.fib(I)I"), Pair(177, 177));
    EXPECT_EQ(count("bk/Arith.loopFromTheTop(I)I"), Pair(1, 1));  // its loop skips the entry code
    EXPECT_EQ(count("bk/Arith.nothing()V"), Pair(1, 1));
    EXPECT_EQ(count("bk/Ctors$Base.<init>(I)V"), Pair(3, 3));
    EXPECT_EQ(count("bk/Ctors$Derived.<init>(I)V"), Pair(2, 2));
    EXPECT_EQ(count("bk/Ctors$Derived.<init>()V"), Pair(1, 1));
    EXPECT_EQ(count("bk/Handlers.thrower(I)V"), Pair(2, 1));  // the second call leaves by its exception
    EXPECT_EQ(count("bk/Switches.table3(I)I"), Pair(14, 14));
    EXPECT_EQ(count("bk/Switches.named(Ljava/lang/String;)Ljava/lang/String;"), Pair(3, 3));
    EXPECT_EQ(count("bk/Generated.longLoop(I)I"), Pair(1, 1));
    EXPECT_EQ(count("bk/Generated.manyLocals(I)I"), Pair(1, 1));
    EXPECT_EQ(count("bk/Main.main([Ljava/lang/String;)V"), Pair(1, 1));
    for (const auto& entry : counts.methods) {
        if (entry.first != rewriter.idOf("bk/Handlers.thrower(I)V")) {
            EXPECT_EQ(entry.second.first, entry.second.second) << rewriter.methodNames[entry.first];
        }
    }
    // Three calls end in an exception (two parseInt calls and thrower(2)), so their
    // after-call code does not run; every other call runs both.
    EXPECT_GT(counts.afterCalls, 100);
    EXPECT_EQ(counts.beforeCalls - counts.afterCalls, 3);
    // parse, withFinally, nested (twice), multi (three times), callsThrower, Guarded.
    EXPECT_EQ(counts.handlers, 10);
    fs::remove_all(scratch);
}

TEST(JvmRewrittenClasses, TheVerifierRefusesCodeThatNeedsMoreStackThanDeclared) {
    fs::path scratch = scratchDirectory("broken");
    ProbeRewriter rewriter;
    rewriter.raiseLimits = false;
    rewriteTestClasses(rewriter, scratch / "classes");
    ASSERT_TRUE(rewriter.failures.empty()) << joined(rewriter.failures);
    Outcome run = runCommand(JAVA + " -Xverify:all -cp " + (scratch / "classes").string() + " bk.Main", scratch);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("java.lang.VerifyError"), std::string::npos) << run.err;
    fs::remove_all(scratch);
}

namespace {

// "offset mnemonic" per instruction, a wide prefix folded into the next mnemonic as
// javap prints it (iload_w, iinc_w).
std::vector<std::string> decodedListing(std::vector<char>& bytes) {
    std::vector<std::string> listing;
    classfiletest::ClassFilePtr classFile = classfiletest::readClass(bytes);
    EXPECT_FALSE(classFile->isError());
    MethodInfo** methods = nullptr;
    int count = classFile->getMethods(&methods);
    for (int m = 0; m < count; ++m) {
        AttributeInfo* attribute = methods[m]->findAttribute(CodeAttribute::CLASS_NAME);
        if (attribute == nullptr) {
            continue;
        }
        char* code = nullptr;
        int length = static_cast<CodeAttribute*>(attribute)->getCode(&code);
        ListPtr list(ByteCodeReader::readByteCode(code, length));
        EXPECT_NE(list, nullptr);
        for (int i = 0; list != nullptr && i < list->size(); ++i) {
            AbstractInstruction* instruction = list->get(i);
            if (instruction->getOpcode() == OpcodesUtil::WIDE && i + 1 < list->size()) {
                listing.push_back(std::to_string(instruction->getOffset()) + " " +
                                  list->get(i + 1)->getOpcodeVerbose() + "_w");
                ++i;
            } else {
                listing.push_back(std::to_string(instruction->getOffset()) + " " + instruction->getOpcodeVerbose());
            }
        }
    }
    return listing;
}

// One javap run over all the classes; each class's listing begins with the line
// naming its source file.
std::vector<std::vector<std::string>> javapListings(const std::vector<std::string>& classFiles,
                                                    const fs::path& scratch) {
    std::string command = JAVAP + " -c -p";
    for (const std::string& classFile : classFiles) {
        command += " '" + classFile + "'";
    }
    Outcome run = runCommand(command, scratch);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::vector<std::string>> listings;
    static const std::regex line("^ +([0-9]+): ([a-z][a-z0-9_]*)");
    std::istringstream lines(run.out);
    std::string text;
    std::smatch match;
    while (std::getline(lines, text)) {
        if (text.rfind("Compiled from ", 0) == 0) {
            listings.emplace_back();
        } else if (!listings.empty() && std::regex_search(text, match, line)) {
            listings.back().push_back(match[1].str() + " " + match[2].str());
        }
    }
    return listings;
}

}  // namespace

TEST(JvmRewrittenClasses, JavapListsTheOffsetsAndMnemonicsThatTheDecoderFinds) {
    fs::path scratch = scratchDirectory("javap");
    std::vector<classcorpus::ClassBytes> classes = classcorpus::loadClassDirectory(BYTECODE_CLASSES_DIR);
    std::vector<std::string> paths;
    for (const classcorpus::ClassBytes& c : classes) {
        paths.push_back(std::string(BYTECODE_CLASSES_DIR) + "/" + c.name);
    }
    std::vector<std::vector<std::string>> theirs = javapListings(paths, scratch);
    ASSERT_EQ(theirs.size(), classes.size());
    size_t instructions = 0;
    for (size_t i = 0; i < classes.size(); ++i) {
        SCOPED_TRACE(classes[i].name);
        std::vector<std::string> ours = decodedListing(classes[i].bytes);
        EXPECT_EQ(ours, theirs[i]);
        instructions += ours.size();
    }
    EXPECT_GE(classes.size(), 15u);
    EXPECT_GT(instructions, 10000u);
    fs::remove_all(scratch);
}
