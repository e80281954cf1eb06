/*
 * Formats printf-style text to standard error or to a debug file, and flushes after each call so
 * that the text is out even if the process dies next.
 */
#include "base/MessageUtil.h"

#include <cstdarg>

const char* const MessageUtil::MESSAGE_PREFIX = "Velkor> ";
#ifdef _WIN32
const char* const MessageUtil::DEBUG_FILE_PATH = "c:\\temp\\velkor.debug.out";
#else
const char* const MessageUtil::DEBUG_FILE_PATH = "/tmp/velkor.debug.out";
#endif
// Shared by all callers and kept open between calls.
FILE* MessageUtil::s_debugFile = nullptr;

void MessageUtil::message(const char* format, ...) {
    std::fputs(MESSAGE_PREFIX, stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

FILE* MessageUtil::getDebugFile() {
    if (s_debugFile == nullptr) {
        // Mode "w" empties what an earlier run left.
        s_debugFile = std::fopen(DEBUG_FILE_PATH, "w");
        message("writing debug output to %s.", DEBUG_FILE_PATH);
    }
    return s_debugFile;
}

void MessageUtil::debugOut(const char* format, ...) {
    FILE* file = getDebugFile();
    // Without a file the text is dropped silently.
    if (file == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fflush(file);
}
