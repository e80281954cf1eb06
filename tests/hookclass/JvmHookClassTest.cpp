// The JDK runs what the changes add. Test classes compiled for Java 8 are turned into
// version-49 classes without stack maps (so that -Xverify:all makes the JVM infer and
// check every type of the added code), then changed as hook class or as main class.
// The hook methods write exactly the expected ints to streams that a driver sets, and
// the agent's own Agent class from the jar behaves the same; the main classes call a
// stand-in Agent with their names and before each return and throw of main.

#include "ClassCorpus.h"
#include "ClassFileTestSupport.h"
#include "RewrittenClassRun.h"

#include "live/ClassModifications.h"

#include "support/Bytekiln_bk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using rewrittenrun::Outcome;

namespace {

// The launcher comes from the JDK chosen at build time, not from the PATH of the machine running
// the test.
const std::string JAVA = std::string(HOOKCLASS_JDK_BIN) + "/java";

// A JVM run to its end under -Xverify:all.
Outcome runJava(const std::string& arguments, const fs::path& scratch) {
    // The option has to stand before the arguments, because whatever follows the main class's name
    // is passed to the Java program.
    return rewrittenrun::runCommand(JAVA + " -Xverify:all " + arguments, scratch);
}

// The prefix keeps these directories apart from those that other users of the shared helper create
// under the same short name.
fs::path scratchDirectory(const std::string& name) {
    return rewrittenrun::scratchDirectory("hookclass_" + name);
}

// Parses, lowers and writes the class again. This has to happen before a change is applied, so
// that the change sees the class in the form in which the JVM will check it.
std::vector<char> asVersion49(std::vector<char> bytes) {
    classfiletest::ClassFilePtr classFile = classfiletest::readClass(bytes);
    EXPECT_FALSE(classFile->isError());
    rewrittenrun::asVersion49(classFile.get());
    return classfiletest::writeClass(classFile.get());
}

using ByteChange = int (*)(char** bytes, int length, const char* name, bool freeInput);

// Applies one change to a bget copy and returns the outcome as a vector. The input vector stays
// untouched, which is what makes the comparison with it below possible.
std::vector<char> changed(ByteChange change, const std::vector<char>& input, const std::string& name) {
    char* bytes = classfiletest::bgetArray(input);
    int length = change(&bytes, static_cast<int>(input.size()), name.c_str(), true);
    // Copied out before the release; bytes may by now point to a different array from the one
    // allocated above.
    std::vector<char> result(bytes, bytes + length);
    bytekiln::brel(bytes);
    // Compares contents. Without this check, a change that did nothing would only surface later as
    // puzzling output from the JVM.
    EXPECT_NE(result, input) << name << " was not changed";
    return result;
}

// The compiled test classes in dir: those for which change says so changed under
// their slashed name, the rest as they are.
void writeClasses(const fs::path& dir, const std::function<ByteChange(const std::string&)>& changeFor) {
    std::vector<classcorpus::ClassBytes> classes = classcorpus::loadClassDirectory(HOOKCLASS_CLASSES_DIR);
    // Stops early with a clear message when the directory is empty or incomplete. The fatal
    // assertion only leaves this function; the calling test still goes on to start the JVM.
    ASSERT_GE(classes.size(), 9u) << "the test classes were not compiled into " HOOKCLASS_CLASSES_DIR;
    for (classcorpus::ClassBytes& c : classes) {
        // Cuts the six characters of ".class": "hk/HookHost.class" has 17 characters and becomes
        // "hk/HookHost", the slashed form that the changes expect.
        std::string name = c.name.substr(0, c.name.size() - 6);
        ByteChange change = changeFor(name);
        // Only classes that are changed get version 49. The others are written byte for byte as
        // compiled, stack maps included.
        std::vector<char> bytes = change != nullptr ? changed(change, asVersion49(c.bytes), name) : c.bytes;
        rewrittenrun::writeFile(dir / c.name, bytes);
    }
}

// What HookDriver prints for a class whose hooks behave as they must.
const char* const EXPECTED_HOOK_WRITES =
    "__velkor_enterMethod(5, 3, 42) -> lineNumberHintHook 42, velkorHook 196613\n"
    "__velkor_enterMethod(-1, -1, -1) -> velkorHook -1\n"
    "__velkor_enterMethod(4660, 32767, 0) -> velkorHook 2147422772\n"
    "__velkor_filter_enterMethod(7, 0, 1) -> lineNumberHintHook 1, velkorHookFilter 7\n"
    "__velkor_filter_enterMethod(-32768, 1, 32767) -> lineNumberHintHook 32767, velkorHookFilter 98304\n"
    "__velkor_exitMethod(5, 3) -> velkorHookExit 196613\n"
    "__velkor_exitMethod(-2, 0) -> velkorHookExit 65534\n"
    "__velkor_filter_exitMethod(0, 0) -> velkorHookExitFilter 0\n"
    "__velkor_netIOMethod(1, 0) -> velkorHookNetIO 1\n"
    "__velkor_netIOMethod(0, 0) -> velkorHookNetIO 0\n"
    "__velkor_linenumber_hint(7) -> lineNumberHintHook 7\n"
    "__velkor_linenumber_hint(0) -> nothing\n"
    "__velkor_linenumber_hint(-5) -> nothing\n"
    "-- only the line hint unset\n"
    "__velkor_enterMethod(5, 3, 42) -> velkorHook 196613\n"
    "__velkor_linenumber_hint(7) -> nothing\n"
    "-- every field unset\n"
    "__velkor_enterMethod(5, 3, 42) -> nothing\n"
    "__velkor_filter_enterMethod(5, 3, 42) -> nothing\n"
    "__velkor_exitMethod(5, 3) -> nothing\n"
    "__velkor_filter_exitMethod(5, 3) -> nothing\n"
    "__velkor_netIOMethod(1, 0) -> nothing\n"
    "__velkor_linenumber_hint(42) -> nothing\n"
    "-- streams that refuse\n"
    "__velkor_enterMethod(5, 3, 42) -> nothing\n"
    "__velkor_filter_enterMethod(5, 3, 42) -> nothing\n"
    "__velkor_exitMethod(5, 3) -> nothing\n"
    "__velkor_filter_exitMethod(5, 3) -> nothing\n"
    "__velkor_netIOMethod(1, 0) -> nothing\n"
    "__velkor_linenumber_hint(42) -> nothing\n"
    "-- a DataOutputStream over a ByteArrayOutputStream\n"
    "__velkor_enterMethod(65, 0, 66) -> nothing\n"
    "__velkor_enterMethod(67, 0, -1) -> nothing\n"
    "bytes BAC\n"
    "done\n";

}  // namespace

// The driver is told by argument which class to exercise, so the same driver and the same expected
// text serve the agent's own class in the next test.
TEST(JvmHookClass, TheAddedHookMethodsWriteTheExpectedIntsUnderTheVerifier) {
    fs::path scratch = scratchDirectory("hooks");
    writeClasses(scratch / "classes", [](const std::string& name) -> ByteChange {
        // Only the host is changed; the driver and the other classes keep their compiled form, so
        // the hook methods the driver calls must come from the change.
        return name == "hk/HookHost" ? ClassModifications::instrumentationClassModifications : nullptr;
    });
    Outcome run = runJava("-cp " + (scratch / "classes").string() + " hk.HookDriver hk.HookHost", scratch);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Each value packs the second argument into the high 16 bits and the low half of the first
    // below it: (5, 3) gives 3 * 65536 + 5 = 196613, and (-2, 0) gives 65534. The line hint is
    // written first and only when positive. That order also explains "bytes BAC": hint 66 and
    // value 65 give B and A, then 67 with hint -1 adds just C.
    EXPECT_EQ(run.out, EXPECTED_HOOK_WRITES);
    // An empty stderr is required as well, so even a warning from the JVM fails the test.
    EXPECT_EQ(run.err, "");
    fs::remove_all(scratch);
}

// Uses the jar's class as it is, with no change applied. Sharing the expected text ties the two
// implementations together: altering the behavior of one makes one of the two tests fail.
TEST(JvmHookClass, TheAgentsOwnHookMethodsBehaveTheSame) {
    fs::path scratch = scratchDirectory("agent");
    Outcome run = runJava("-cp " HOOKCLASS_AGENT_JAR ":" HOOKCLASS_CLASSES_DIR " hk.HookDriver com.velkor.agent.Agent",
                          scratch);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, EXPECTED_HOOK_WRITES);
    EXPECT_EQ(run.err, "");
    fs::remove_all(scratch);
}

TEST(JvmHookClass, WithoutTheNativeLibraryTheAgentsClassesReturnQuietly) {
    fs::path scratch = scratchDirectory("quiet");
    Outcome run = runJava("-cp " HOOKCLASS_AGENT_JAR ":" HOOKCLASS_CLASSES_DIR " hk.QuietAgent", scratch);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Built in the order in which the program prints. The block is expected twice in a row, so a
    // hook that returns the first time but fails the second is noticed too.
    std::string hooks;
    for (const char* hook : {"__velkor_enterMethod", "__velkor_filter_enterMethod", "__velkor_exitMethod",
                             "__velkor_filter_exitMethod", "__velkor_netIOMethod", "__velkor_linenumber_hint"}) {
        hooks += std::string(hook) + " returned\n";
    }
    EXPECT_EQ(run.out, "streams installed 6\n" + hooks + hooks +
                           "main-class calls returned\n"
                           "startCPURecording false\n"
                           "stopCPURecording false\n"
                           "saveSnapshot false\n"
                           "saveSnapshot(null) false\n"
                           "triggerHeapDump false\n"
                           "startAllocRecording false\n"
                           "stopAllocRecording false\n"
                           "agent threads 0\n");
    EXPECT_EQ(run.err, "");
    fs::remove_all(scratch);
}

TEST(JvmHookClass, MainClassesCallTheAgentWithTheirNameAndBeforeEveryReturnAndThrow) {
    fs::path scratch = scratchDirectory("main");
    writeClasses(scratch / "classes", [](const std::string& name) -> ByteChange {
        // The driver shares the mc/ prefix but is left out; otherwise its own calls to the agent
        // would mix with those of the classes it runs.
        bool application = name.rfind("mc/", 0) == 0 && name != "mc/Driver";
        // The cast selects the overload that takes a byte array, since mainClassModifications also
        // has a form for a parsed class; a bare name beside nullptr would be ambiguous.
        return application ? static_cast<ByteChange>(ClassModifications::mainClassModifications) : nullptr;
    });
    // Puts the Agent that prints its calls on the path, so the order of calls can be read from
    // stdout together with the program's own lines.
    std::string classPath = "-cp " + (scratch / "classes").string() + ":" HOOKCLASS_STANDIN_DIR " ";
    // An empty errContains demands an empty stderr. Otherwise a part of the text is enough,
    // because a stack trace holds more than the message.
    struct Case {
        const char* arguments;
        int exitCode;
        const char* out;
        const char* errContains;
    };
    // In mc.Initialized, the agent call comes before the static initializer's own output, and
    // waitForDisconnect appears twice: once before a throw that main catches itself, once before
    // the return. An exception that leaves main ends the JVM with exit code 1. A class without a
    // main, such as mc/NoMain, gets the initializer call alone.
    const Case cases[] = {
        {"mc.Plain", 0,
         "Agent.initFromMainClass(mc/Plain)\nno arguments\nAgent.waitForDisconnect()\n", ""},
        // The other branch jumps to the return.
        {"mc.Plain given", 0,
         "Agent.initFromMainClass(mc/Plain)\narguments\nAgent.waitForDisconnect()\n", ""},
        {"mc.Initialized", 0,
         "Agent.initFromMainClass(mc/Initialized)\nstatic initializer\n"
         "Agent.waitForDisconnect()\ncaught inner\nsum 42\nAgent.waitForDisconnect()\n",
         ""},
        {"mc.Thrower", 1,
         "Agent.initFromMainClass(mc/Thrower)\nabout to throw\nAgent.waitForDisconnect()\n",
         "java.lang.IllegalArgumentException: out of main"},
        {"mc.Driver", 0,
         "Agent.initFromMainClass(mc/InstanceMain)\ninstance main\nAgent.waitForDisconnect()\n"
         "Agent.initFromMainClass(mc/NoMain)\nno main here\ndriver done\n",
         ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments);
        Outcome run = runJava(classPath + test.arguments, scratch);
        EXPECT_EQ(run.exitCode, test.exitCode) << run.err;
        EXPECT_EQ(run.out, test.out);
        if (*test.errContains == '\0') {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(test.errContains), std::string::npos) << run.err;
        }
    }
    // Reached even when a case has failed, since the checks in the loop are not fatal.
    fs::remove_all(scratch);
}
