// What the launcher hands to CreateProcessA, checked in-process.
#include "ConsoleLaunch.h"

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Windows tells the record's version by its size: the i686 launcher must say 68.
#ifdef _WIN64
static_assert(sizeof(STARTUPINFOA) == 104, "x86_64 start-up record");
#else
static_assert(sizeof(STARTUPINFOA) == 68, "i686 start-up record");
#endif

// A refused case expects an empty commandLine, so a refusal must leave no partly built text
// behind.
struct PrepareCase {
  const char* name;
  std::vector<std::string> arguments;  // after the launcher's own name
  bool prepared;
  std::string commandLine;
};

std::string repeated(std::size_t count) { return std::string(count, 'x'); }

// GoogleTest finds this by argument-dependent lookup and prints the short name instead of strings
// thousands of characters long.
void PrintTo(const PrepareCase& c, std::ostream* os) { *os << c.name; }

class PrepareTest : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(PrepareTest, buildsTheCommandLineOrRefuses) {
  const PrepareCase& c = GetParam();
  std::vector<std::string> arguments{"console_launcher"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  std::vector<char*> argv;
  // Pointers are taken only once the vector is complete, since a later insertion could move the
  // strings and leave argv dangling.
  for (std::string& argument : arguments) {
    argv.push_back(&argument[0]);
  }
  // As in main, argv ends with a null pointer that the count passed to prepare leaves out.
  argv.push_back(nullptr);

  ConsoleLaunch launch;
  EXPECT_EQ(c.prepared, launch.prepare(static_cast<int>(arguments.size()), argv.data()));
  EXPECT_EQ(c.commandLine, launch.commandLine());
}

// The buffer holds 16000 bytes: program, blank, argument and the terminating zero.
const std::string kProgram(15000, 'p');

INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareTest,
    ::testing::Values(
        PrepareCase{"none", {}, false, ""},
        PrepareCase{"programOnly", {"notepad.exe"}, false, ""},
        PrepareCase{"programAndArgument", {"notepad.exe", "a.txt"}, true, "notepad.exe a.txt"},
        PrepareCase{"thirdDropped", {"prog", "first", "third"}, true, "prog first"},
        PrepareCase{"blanksAndQuotesKept", {"C:\\a b\\p.exe", "x  \"y\" z"}, true,
                    "C:\\a b\\p.exe x  \"y\" z"},
        PrepareCase{"emptyArgument", {"prog", ""}, true, "prog "},
        PrepareCase{"exactFit", {kProgram, repeated(998)}, true, kProgram + " " + repeated(998)},
        PrepareCase{"oneByteTooMany", {kProgram, repeated(999)}, false, ""},
        PrepareCase{"programFillsBuffer", {repeated(15999), ""}, false, ""},
        PrepareCase{"programBeyondBuffer", {repeated(16000), "a"}, false, ""},
        PrepareCase{"argumentBeyondBuffer", {"prog", repeated(20000)}, false, ""}),
    [](const ::testing::TestParamInfo<PrepareCase>& info) { return std::string(info.param.name); });

TEST(ConsoleLaunchRecords, startUpRecordIsClearedButForItsSize) {
  ConsoleLaunch launch;
  STARTUPINFOA expected;
  // memcmp also compares padding bytes, such as those after cb on x86_64, so the expected record
  // is cleared with memset rather than member by member.
  std::memset(&expected, 0, sizeof(expected));
  expected.cb = sizeof(STARTUPINFOA);
  EXPECT_EQ(0, std::memcmp(&expected, &launch.startupInfo(), sizeof(expected)));

  PROCESS_INFORMATION cleared;
  std::memset(&cleared, 0, sizeof(cleared));
  EXPECT_EQ(0, std::memcmp(&cleared, &launch.processInformation(), sizeof(cleared)));
}

TEST(ConsoleLaunchRecords, newConsoleAtNormalPriority) {
  // CREATE_NEW_CONSOLE (0x10) | NORMAL_PRIORITY_CLASS (0x20) = 0x30.
  EXPECT_EQ(0x30u, ConsoleLaunch::CREATION_FLAGS);
}

}  // namespace
