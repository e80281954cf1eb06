#ifndef VELKOR_ASSERT_H
#define VELKOR_ASSERT_H

// Broken invariants end the process in every build: a profiler that goes on with
// corrupt records would hand the GUI garbage or crash the host VM later, far away
// from the cause. NDEBUG does not remove these (unlike <cassert>).

[[noreturn]] void velkorAssertFailed(const char* path, int line, const char* expression);

#define VELKOR_ASSERT(expression) \
    ((expression) ? static_cast<void>(0) : velkorAssertFailed(__FILE__, __LINE__, #expression))

#endif
