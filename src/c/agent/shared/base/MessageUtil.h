#ifndef VELKOR_MESSAGEUTIL_H
#define VELKOR_MESSAGEUTIL_H

#include <cstdio>

// Console messages of the agent ("Velkor> " on standard error) and the debug-output file.
class MessageUtil {
public:
    static const char* const MESSAGE_PREFIX;
    static const char* const DEBUG_FILE_PATH;

    // One line: prefix, the formatted text, a line break, then a flush.
    static void message(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Opened (and announced) on first use; null when it cannot be opened, retried next time.
    static FILE* getDebugFile();
    static void debugOut(const char* format, ...) __attribute__((format(printf, 1, 2)));

private:
    static FILE* s_debugFile;
};

#endif
