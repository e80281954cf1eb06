#pragma once

#include <cstddef>

#include <windows.h>

// What the launcher hands to CreateProcessA, prepared from its own arguments so that the
// values can be checked without starting anything.
class ConsoleLaunch {
public:
  static constexpr std::size_t COMMAND_LINE_SIZE = 16000;
  // A console of its own for the started program, at normal priority.
  static constexpr DWORD CREATION_FLAGS = CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS;

  ConsoleLaunch();

  // The program (argv[1]) and its argument (argv[2]) joined by one blank, as they are;
  // further arguments are ignored. False, and nothing to start, when either is missing or
  // the two do not fit the command line with its terminating zero.
  bool prepare(int argc, char** argv);
  // Starts the prepared command line without waiting for it; whether it started is
  // nobody's concern, so it is only returned.
  bool start();

  const char* commandLine() const { return _commandLine; }
  const STARTUPINFOA& startupInfo() const { return _startupInfo; }
  const PROCESS_INFORMATION& processInformation() const { return _processInformation; }

private:
  char _commandLine[COMMAND_LINE_SIZE];
  STARTUPINFOA _startupInfo;
  PROCESS_INFORMATION _processInformation;
};
