// console_launcher run as a program under Windows: its exit code, whether it started
// anything, and the command line that the started program received.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// Only a hang reaches this.
const DWORD kBoundMillis = 60000;

std::string besideThisProgram(const std::string& name) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
  std::string self(path, length);
  return self.substr(0, self.find_last_of('\\') + 1) + name;
}

std::string quoted(const std::string& argument) { return "\"" + argument + "\""; }

struct Handle {
  HANDLE value;
  explicit Handle(HANDLE h) : value(h) {}
  ~Handle() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) {
      CloseHandle(value);
    }
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

struct LauncherRun {
  DWORD exitCode = 0;
  DWORD processesInJob = 0;  // the launcher and whatever it started
};

// Runs the launcher in a job of its own: whatever it starts joins the job, so the job's
// count of processes tells whether it started anything. Closing the job ends what is left.
class LauncherInJob {
public:
  LauncherInJob() : _job(CreateJobObjectA(nullptr, nullptr)) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(_job.value, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  }

  ::testing::AssertionResult run(const std::vector<std::string>& arguments, LauncherRun& result) {
    std::string commandLine = quoted(besideThisProgram("console_launcher.exe"));
    for (const std::string& argument : arguments) {
      commandLine += " " + quoted(argument);
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &process)) {
      return ::testing::AssertionFailure() << "launcher not started: " << GetLastError();
    }
    Handle processHandle(process.hProcess);
    Handle threadHandle(process.hThread);
    if (!AssignProcessToJobObject(_job.value, process.hProcess)) {
      TerminateProcess(process.hProcess, 99);
      return ::testing::AssertionFailure() << "launcher not in the job: " << GetLastError();
    }
    ResumeThread(process.hThread);
    if (WaitForSingleObject(process.hProcess, kBoundMillis) != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 99);
      return ::testing::AssertionFailure() << "launcher did not end";
    }
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    if (!QueryInformationJobObject(_job.value, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof(accounting), nullptr)) {
      return ::testing::AssertionFailure() << "job not queried: " << GetLastError();
    }
    result.processesInJob = accounting.TotalProcesses;
    return ::testing::AssertionSuccess();
  }

private:
  Handle _job;
};

// The recorder writes its command line to the file that the environment names; the launcher
// passes its environment on.
class RecordFile {
public:
  explicit RecordFile(const std::string& caseName) {
    char directory[MAX_PATH];
    GetTempPathA(sizeof(directory), directory);
    _path = std::string(directory) + "velkor-launcher-" + std::to_string(GetCurrentProcessId()) +
            "-" + caseName + ".txt";
    DeleteFileA(_path.c_str());
    SetEnvironmentVariableA("VELKOR_RECORD_FILE", _path.c_str());
  }
  ~RecordFile() {
    SetEnvironmentVariableA("VELKOR_RECORD_FILE", nullptr);
    DeleteFileA(_path.c_str());
  }

  // Waits for the recorder's file, which appears whole.
  ::testing::AssertionResult await(std::string& contents) const {
    const ULONGLONG deadline = GetTickCount64() + kBoundMillis;
    while (GetFileAttributesA(_path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      if (GetTickCount64() > deadline) {
        return ::testing::AssertionFailure() << "no command line recorded in " << _path;
      }
      Sleep(20);
    }
    // The file is complete once it has its name, but the rename may still hold it open.
    Handle file(CreateFileA(_path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.value == INVALID_HANDLE_VALUE) {
      return ::testing::AssertionFailure() << "record not opened: " << GetLastError();
    }
    contents.clear();
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file.value, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
      contents.append(buffer, got);
    }
    return ::testing::AssertionSuccess();
  }

private:
  std::string _path;
};

const std::string kRecorder = besideThisProgram("command_line_recorder.exe");
// Fills the launcher's 16000-byte command line to the last byte with the terminating zero.
const std::string kFillingArgument(16000 - 2 - kRecorder.size(), 'x');

struct LauncherCase {
  const char* name;
  std::vector<std::string> arguments;
  DWORD exitCode;
  bool starts;
  std::string recordedCommandLine;  // when the recorder is what starts
};

void PrintTo(const LauncherCase& c, std::ostream* os) { *os << c.name; }

class ConsoleLauncherTest : public ::testing::TestWithParam<LauncherCase> {};

TEST_P(ConsoleLauncherTest, startsWhatItIsGivenOrNothing) {
  const LauncherCase& c = GetParam();
  // The launcher quotes nothing, so the recorder's own path must not hold a blank.
  ASSERT_EQ(std::string::npos, kRecorder.find(' ')) << kRecorder;
  RecordFile record(c.name);
  LauncherInJob launcher;
  LauncherRun run;
  ASSERT_TRUE(launcher.run(c.arguments, run));

  EXPECT_EQ(c.exitCode, run.exitCode);
  if (!c.starts) {
    EXPECT_EQ(1u, run.processesInJob) << "the launcher started a program";
    return;
  }
  EXPECT_GE(run.processesInJob, 2u);
  std::string recorded;
  ASSERT_TRUE(record.await(recorded));
  EXPECT_EQ(c.recordedCommandLine, recorded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleLauncherTest,
    ::testing::Values(
        LauncherCase{"noArguments", {}, 1, false, ""},
        LauncherCase{"programOnly", {kRecorder}, 1, false, ""},
        LauncherCase{"programAndArgument", {kRecorder, "alpha"}, 0, true, kRecorder + " alpha"},
        LauncherCase{"thirdDropped", {kRecorder, "alpha", "beta"}, 0, true, kRecorder + " alpha"},
        LauncherCase{"blanksUnchanged", {kRecorder, "one two  three"}, 0, true,
                     kRecorder + " one two  three"},
        LauncherCase{"exactFit", {kRecorder, kFillingArgument}, 0, true,
                     kRecorder + " " + kFillingArgument},
        LauncherCase{"tooLong", {kRecorder, kFillingArgument + "x"}, 1, false, ""},
        LauncherCase{"cannotStart", {"Z:\\velkor\\no-such-program.exe", "alpha"}, 0, false, ""}),
    [](const ::testing::TestParamInfo<LauncherCase>& info) { return std::string(info.param.name); });

}  // namespace
