#ifndef BYTEKILN_LOG_BK_H
#define BYTEKILN_LOG_BK_H

// mingw's own printf family understands the C99 sizes (%zu, %lld) that the messages use.
#ifdef __MINGW32__
#define VELKOR_BK_PRINTF(formatIndex, firstArgument) __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define VELKOR_BK_PRINTF(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#endif

#include <cstdarg>
#include <cstdio>

namespace bytekiln {

// The class-file library's own log: one line per call, the prefix directly
// followed by the printf-style message, each line flushed. Errors go to the
// standard error stream, warnings and debug lines to the standard output.
// Texts that view class bytes are not terminated: print them with "%.*s".
class Log {
public:
    static void error(const char* format, ...) VELKOR_BK_PRINTF(1, 2);
    static void warning(const char* format, ...) VELKOR_BK_PRINTF(1, 2);
    static void debug(const char* format, ...) VELKOR_BK_PRINTF(1, 2);
    // The common step; errors of the stream are ignored.
    static void output(FILE* stream, const char* prefix, const char* format, va_list arguments)
        VELKOR_BK_PRINTF(3, 0);
};

}  // namespace bytekiln

#endif
