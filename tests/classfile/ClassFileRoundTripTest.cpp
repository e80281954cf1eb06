// Every class of the two corpora reads and writes back byte for byte, in one read and
// as a head read followed by a tail read; classes whose constant pool holds the newer
// tags (method handles, dynamic constants, modules) fail cleanly and are counted.

#include "ClassCorpus.h"
#include "ClassFileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace classfiletest;

namespace {

// Collects results over many classes so that one bad class does not end the run. At most 20
// messages are kept, so the size of wrong is not the number of failures, but an empty list does
// mean there were none.
struct Tally {
    int roundTripped = 0;
    int refused = 0;
    std::vector<std::string> wrong;  // what went wrong, one line per class

    void fail(const std::string& name, const std::string& what) {
        if (wrong.size() < 20) {
            wrong.push_back(name + ": " + what);
        }
    }
};

// One class through both ways of reading, compared with its own bytes.
void roundTrip(const std::string& name, std::vector<char>& bytes, Tally& tally) {
    int highestTag = classcorpus::highestConstantTag(bytes);
    // The accepted tags end at 12. A class with a higher one must be refused, and its bytes are
    // not compared.
    if (highestTag > 12) {
        std::string log = captureErrors([&] {
            ClassFilePtr classFile = readClass(bytes);
            if (!classFile->isError()) {
                tally.fail(name, "newer constant accepted");
            }
        });
        // Matched only up to the first digit, because the tag met first differs between classes,
        // such as 15 in one and 18 in another.
        if (log.find("[error]invalid constant pool entry with unknown tag 1") == std::string::npos) {
            tally.fail(name, "no unknown-tag message: " + log.substr(0, 200));
        }
        // Counted even if a check above failed; the failure itself is in tally.wrong.
        ++tally.refused;
        return;
    }
    // Starts at -1, so a reader that stores no count cannot pass the size comparison.
    int consumed = -1;
    ClassFilePtr whole = readClass(bytes, &consumed);
    if (whole->isError() || consumed != static_cast<int>(bytes.size())) {
        tally.fail(name, "one read failed or consumed " + std::to_string(consumed));
        return;
    }
    if (writeClass(whole.get()) != bytes) {
        tally.fail(name, "one read writes different bytes");
        return;
    }
    int head = -1;
    int tail = -1;
    ClassFilePtr split = readClassInTwoSteps(bytes, &head, &tail);
    // Both parts must add up to the class: with 900 bytes and a head of 600, the tail has to
    // consume 300.
    if (split->isError() || head <= 0 || head + tail != static_cast<int>(bytes.size())) {
        tally.fail(name, "two-step read failed: " + std::to_string(head) + " + " + std::to_string(tail));
        return;
    }
    // Detects anything the class file loses between the head call and the tail call.
    if (writeClass(split.get()) != bytes) {
        tally.fail(name, "two-step read writes different bytes");
        return;
    }
    // Reached only when both ways of reading passed each check.
    ++tally.roundTripped;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

}  // namespace

TEST(ClassFileRoundTrip, TestClassesWriteBackTheirOwnBytes) {
    std::vector<classcorpus::ClassBytes> classes = classcorpus::loadClassDirectory(CLASSFILE_CLASSES_DIR);
    // Without a minimum, an empty directory would pass with nothing tested.
    ASSERT_GE(classes.size(), 20u) << "the test classes were not compiled into " CLASSFILE_CLASSES_DIR;
    Tally tally;
    for (classcorpus::ClassBytes& c : classes) {
        roundTrip(c.name, c.bytes, tally);
    }
    EXPECT_TRUE(tally.wrong.empty()) << joined(tally.wrong);
    // Only the class with lambdas and method references uses the newer constants.
    EXPECT_EQ(tally.refused, 1);
    // A class that left roundTrip early is in neither count, so the sum falls short of the number
    // of classes.
    EXPECT_EQ(tally.roundTripped + tally.refused, static_cast<int>(classes.size()));
}

class JdkModuleRoundTrip : public testing::TestWithParam<std::string> {};

TEST_P(JdkModuleRoundTrip, EveryClassWithoutNewerConstantsWritesBackItsOwnBytes) {
    Tally tally;
    // One test handles a whole module and streams its classes through roundTrip, without loading
    // them all first.
    bool readable = classcorpus::forEachJmodClass(
        GetParam(), [&](const std::string& name, std::vector<char>& bytes) { roundTrip(name, bytes, tally); });
    ASSERT_TRUE(readable) << GetParam();
    EXPECT_TRUE(tally.wrong.empty()) << joined(tally.wrong);
    // Recorded, not checked, because the numbers depend on the installed JDK.
    RecordProperty("round_tripped", tally.roundTripped);
    RecordProperty("refused_newer_constants", tally.refused);
    std::printf("%s: %d classes written back identically, %d refused for constant tags 15 to 20\n", GetParam().c_str(),
                tally.roundTripped, tally.refused);
}

// Takes the file name after the last slash, drops the five characters of ".jmod" and replaces dots
// and hyphens, which googletest does not allow in names: "/jmods/java.base.jmod" becomes
// "java_base".
std::string jmodTestName(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param.substr(info.param.find_last_of('/') + 1);
    name = name.substr(0, name.size() - 5);
    for (char& c : name) {
        if (c == '.' || c == '-') {
            c = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Jmods, JdkModuleRoundTrip, testing::ValuesIn(classcorpus::listJmods(CLASSFILE_JMODS_DIR)),
                         jmodTestName);

// With no modules found, the suite above would have no cases and prove nothing, so this test makes
// a missing corpus fail. The base module is asked for by name because every JDK has it.
TEST(ClassFileRoundTrip, TheJdkCorpusIsThere) {
    std::vector<std::string> jmods = classcorpus::listJmods(CLASSFILE_JMODS_DIR);
    ASSERT_FALSE(jmods.empty()) << "no jmods in " CLASSFILE_JMODS_DIR;
    bool sawBase = false;
    for (const std::string& path : jmods) {
        sawBase = sawBase || path.find("java.base.jmod") != std::string::npos;
    }
    EXPECT_TRUE(sawBase);
}
