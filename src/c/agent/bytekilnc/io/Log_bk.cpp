/*
 * Each level packs its variable arguments into a va_list and hands it, with its stream and prefix,
 * to one shared step that writes the line.
 */
#include "io/Log_bk.h"

namespace bytekiln {

void Log::error(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    output(stderr, "[error]", format, arguments);
    va_end(arguments);
}

void Log::warning(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    output(stdout, "[warning]", format, arguments);
    va_end(arguments);
}

void Log::debug(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    output(stdout, "[debug]", format, arguments);
    va_end(arguments);
}

void Log::output(FILE* stream, const char* prefix, const char* format, va_list arguments) {
    std::fputs(prefix, stream);
    // This uses up the va_list, so the message can be formatted only once; the caller still ends
    // it.
    std::vfprintf(stream, format, arguments);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace bytekiln
