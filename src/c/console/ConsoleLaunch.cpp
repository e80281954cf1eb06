#include "ConsoleLaunch.h"

#include <cstring>

ConsoleLaunch::ConsoleLaunch() {
  std::memset(_commandLine, 0, sizeof(_commandLine));
  std::memset(&_startupInfo, 0, sizeof(_startupInfo));
  std::memset(&_processInformation, 0, sizeof(_processInformation));
  // The record's own size tells Windows which version of it we pass: 68 bytes on i686,
  // 104 on x86_64.
  _startupInfo.cb = sizeof(STARTUPINFOA);
}

bool ConsoleLaunch::prepare(int argc, char** argv) {
  _commandLine[0] = '\0';
  if (argc <= 2) {
    return false;
  }
  const std::size_t programLength = std::strlen(argv[1]);
  const std::size_t argumentLength = std::strlen(argv[2]);
  // A cut command line would start some other program or hand it another argument, so
  // one that does not fit is refused; the lengths are added one by one, never beyond the size.
  if (programLength >= COMMAND_LINE_SIZE || argumentLength >= COMMAND_LINE_SIZE - programLength - 1) {
    return false;
  }
  char* end = _commandLine;
  std::memcpy(end, argv[1], programLength);
  end += programLength;
  *end++ = ' ';
  std::memcpy(end, argv[2], argumentLength);
  end += argumentLength;
  *end = '\0';
  return true;
}

bool ConsoleLaunch::start() {
  return CreateProcessA(nullptr, _commandLine, nullptr, nullptr, FALSE, CREATION_FLAGS, nullptr,
                        nullptr, &_startupInfo, &_processInformation) != 0;
}
