// Writes its own command line, as Windows handed it over, to the file named by
// VELKOR_RECORD_FILE. The file appears whole or not at all: it is written under another
// name and renamed, so a reader that polls for it never sees half of it.
#include <cstring>
#include <string>

#include <windows.h>

int main() {
  char target[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("VELKOR_RECORD_FILE", target, sizeof(target));
  if (length == 0 || length >= sizeof(target)) {
    return 2;
  }
  const std::string part = std::string(target) + ".part";
  HANDLE file = CreateFileA(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return 3;
  }
  const char* commandLine = GetCommandLineA();
  const DWORD size = static_cast<DWORD>(std::strlen(commandLine));
  DWORD written = 0;
  const bool complete = WriteFile(file, commandLine, size, &written, nullptr) && written == size;
  CloseHandle(file);
  if (!complete || !MoveFileExA(part.c_str(), target, MOVEFILE_REPLACE_EXISTING)) {
    return 4;
  }
  return 0;
}
