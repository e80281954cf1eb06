#ifndef BYTEKILN_LOG_BK_H
#define BYTEKILN_LOG_BK_H

#include <cstdarg>
#include <cstdio>

namespace bytekiln {

// The class-file library's own log: one line per call, the prefix directly
// followed by the printf-style message, each line flushed. Errors go to the
// standard error stream, warnings and debug lines to the standard output.
// Texts that view class bytes are not terminated: print them with "%.*s".
class Log {
public:
    static void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // The common step; errors of the stream are ignored.
    static void output(FILE* stream, const char* prefix, const char* format, va_list arguments)
        __attribute__((format(printf, 3, 0)));
};

}  // namespace bytekiln

#endif
