// The option string of the agent's start: each key's effect and message, values that are
// not numbers, and the offline checks that end the process.
#include "live/LiveProfilingSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test hands an option string to a fresh session, so no setting carries over between cases.
// parse() returns the resulting settings with the stderr text, which the tests compare field by
// field. Strings expected to end the process go through parseOnly() inside EXPECT_EXIT, which
// checks exit code and message.
struct Parsed {
    int port;
    int stack;
    int samplingStack;
    bool offline;
    bool verbose;
    std::string messages;
};

// Without capturing stderr, for death tests, whose child's stderr the test reads itself.
void parseOnly(const std::string& options) {
    LiveProfilingSession session;
    // The copy gives setOptions a writable, null-terminated buffer, so the caller's string stays
    // as it was.
    std::vector<char> buffer(options.begin(), options.end());
    buffer.push_back('\0');
    session.setOptions(buffer.data());
}

Parsed parse(const std::string& options) {
    LiveProfilingSession session;
    std::vector<char> buffer(options.begin(), options.end());
    buffer.push_back('\0');
    // Capturing starts after the session is constructed, so only what setOptions prints is
    // compared.
    testing::internal::CaptureStderr();
    session.setOptions(buffer.data());
    std::string messages = testing::internal::GetCapturedStderr();
    // The order must follow the fields of Parsed: the first three are all int, so a swap would
    // still compile.
    return {session.getPort(), session.getStackSize(), session.getSamplingStackSize(), session.isOffline(),
            session.isVerboseInstrumentation(), messages};
}

TEST(LiveSessionOptions, EachKeySetsItsValueAndPrintsItsMessage) {
    struct Case {
        const char* options;
        int port;
        int stack;
        int samplingStack;
        const char* messages;
    };
    // The empty string shows the defaults 8849, 10000 and 200. Zero, negative or non-numeric ports
    // keep the default, while a number too large for an int becomes 2147483647. "samplingstack=50"
    // must not change the stack size, although it contains "stack=50".
    const Case cases[] = {
        {"", 8849, 10000, 200, ""},
        {",,,", 8849, 10000, 200, ""},
        {"port=9000", 9000, 10000, 200, ""},
        {"port=0", 8849, 10000, 200, ""},
        {"port=-5", 8849, 10000, 200, ""},
        {"port=abc", 8849, 10000, 200, ""},
        {"port=99999999999999", 2147483647, 10000, 200, ""},
        {"samplingstack=50", 8849, 10000, 50, "Velkor> Setting sampling stack size to 50.\n"},
        {"stack=20000", 8849, 20000, 200, "Velkor> Setting stack size to 20000.\n"},
        {"stack=20000,samplingstack=7", 8849, 20000, 7,
         "Velkor> Setting stack size to 20000.\nVelkor> Setting sampling stack size to 7.\n"},
        {"stack=x", 8849, 10000, 200, ""},
        {"fullinstr", 8849, 10000, 200,
         "Velkor> Remote profiling has been changed.\nVelkor> The parameter 'fullinstr' will be ignored.\n"
         "Velkor> Please set the parameter in the frontend.\n"},
        {"calltreecollection=3", 8849, 10000, 200,
         "Velkor> Remote profiling has been changed.\nVelkor> The parameter 'calltreecollection=3' will be "
         "ignored.\nVelkor> Please set the parameter in the frontend.\n"},
        {"portx=1,offlinex", 8849, 10000, 200,
         "Velkor> Unknown parameter portx=1, ignored.\nVelkor> Unknown parameter offlinex, ignored.\n"},
    };
    for (const Case& c : cases) {
        Parsed parsed = parse(c.options);
        EXPECT_EQ(parsed.port, c.port) << c.options;
        EXPECT_EQ(parsed.stack, c.stack) << c.options;
        EXPECT_EQ(parsed.samplingStack, c.samplingStack) << c.options;
        EXPECT_EQ(parsed.messages, c.messages) << c.options;
        // This also covers "offlinex", which must not be taken for "offline".
        EXPECT_FALSE(parsed.offline) << c.options;
    }
}

TEST(LiveSessionOptions, VerboseInstrumentationIsAWholeToken) {
    EXPECT_TRUE(parse("verbose-instr").verbose);
    EXPECT_EQ(parse("verbose-instr").messages, "Velkor> Verbose instrumentation.\n");
    EXPECT_FALSE(parse("verbose-instrx").verbose);
}

TEST(LiveSessionOptions, OfflineNeedsAConfigFileAndAnId) {
    struct Case {
        const char* options;
        const char* message;
    };
    // The messages are regular expressions, hence the escaped brackets. The rows fix the order of
    // the checks: config first, then id, where -1 counts as missing, and only then is the file
    // opened.
    const Case cases[] = {
        {"offline", "Please specify config=\\[config filename\\]"},
        {"offline,id=3", "Please specify config=\\[config filename\\]"},
        {"offline,config=/nonexistent.xml", "Please specify id=\\[config id\\]"},
        {"offline,config=/nonexistent.xml,id=-1", "Please specify id=\\[config id\\]"},
        {"offline,config=/nonexistent.xml,id=2", "Could not open config file: /nonexistent.xml"},
    };
    for (const Case& c : cases) {
        // The statement runs in a child process, so its exit leaves the remaining rows to run.
        EXPECT_EXIT(parseOnly(c.options), testing::ExitedWithCode(255), c.message) << c.options;
    }
}

TEST(LiveSessionOptions, AConfigPathTooLongForItsBufferIsRefusedNotCut) {
    // One character over the limit, with a valid id, so only the path can be refused. A shortened
    // path would instead reach the "Could not open config file" message.
    std::string path(LiveProfilingSession::MAX_CONFIG_PATH + 1, 'a');
    EXPECT_EXIT(parseOnly("offline,id=1,config=" + path), testing::ExitedWithCode(255),
                "Please specify config=\\[config filename\\]");
}

}  // namespace
