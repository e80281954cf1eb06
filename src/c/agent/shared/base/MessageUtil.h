#ifndef VELKOR_MESSAGEUTIL_H
#define VELKOR_MESSAGEUTIL_H

// mingw's own printf family understands the C99 sizes (%zu, %lld) that the messages use.
#ifdef __MINGW32__
#define VELKOR_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define VELKOR_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#endif

#include <cstdio>

// Console messages of the agent ("Velkor> " on standard error) and the debug-output file.
class MessageUtil {
public:
    static const char* const MESSAGE_PREFIX;
    static const char* const DEBUG_FILE_PATH;

    // One line: prefix, the formatted text, a line break, then a flush.
    static void message(const char* format, ...) VELKOR_PRINTF_FORMAT(1, 2);

    // Opened (and announced) on first use; null when it cannot be opened, retried next time.
    static FILE* getDebugFile();
    static void debugOut(const char* format, ...) VELKOR_PRINTF_FORMAT(1, 2);

private:
    static FILE* s_debugFile;
};

#endif
