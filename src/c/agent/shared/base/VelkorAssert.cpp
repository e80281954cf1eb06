/*
 * Reports a failed check and aborts, flushing first because abort() need not.
 */
#include "base/VelkorAssert.h"

#include <cstdio>
#include <cstdlib>

void velkorAssertFailed(const char* path, int line, const char* expression) {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", path, line, expression);
    std::fflush(stderr);
    std::abort();
}
