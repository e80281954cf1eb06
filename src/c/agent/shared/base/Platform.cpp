#include "base/Platform.h"

#include "base/MessageUtil.h"

#ifdef _WIN32
#include <windows.h>

#include <cstring>
#endif

#include <atomic>

namespace {

const int PLATFORM_WINDOWS_9X = 1;
const int PLATFORM_WINDOWS_NT = 2;
const int PLATFORM_OTHER = 5;

// 0 until found. The first calls are not guarded: threads that race there each find the
// same id (on Windows each also prints the platform message).
std::atomic<int> s_platformId{0};

#ifdef _WIN32
int findPlatformId() {
    OSVERSIONINFOA version;
    static_assert(sizeof(version) == 148, "the version query takes the record of 148 bytes");
    std::memset(&version, 0, sizeof(version));
    version.dwOSVersionInfoSize = sizeof(version);
    // Deprecated because it may lie about the version number; the platform it reports is
    // all that is read here, and that it tells right.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)
#endif
    GetVersionExA(&version);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#elif defined(_MSC_VER)
#pragma warning(pop)
#endif
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        MessageUtil::message("Windows Platform: Windows NT/2000/XP");
        return PLATFORM_WINDOWS_NT;
    }
    MessageUtil::message("Windows Platform: Windows 9X/ME");
    return PLATFORM_WINDOWS_9X;
}
#else
int findPlatformId() {
    return PLATFORM_OTHER;
}
#endif

}  // namespace

int Platform::getPlatformId() {
    int id = s_platformId.load(std::memory_order_relaxed);
    if (id == 0) {
        id = findPlatformId();
        s_platformId.store(id, std::memory_order_relaxed);
    }
    return id;
}

bool Platform::filtersSunClasses() {
    return getPlatformId() == PLATFORM_OTHER;
}

bool Platform::estimatesCpuTime() {
#ifdef VELKOR_SOLARIS
    // The thread's CPU clock is never asked for there.
    return true;
#else
    // No build reports 3 or 4; they estimate as Windows 9x/ME does.
    int id = getPlatformId();
    return id == PLATFORM_WINDOWS_9X || id == 3 || id == 4;
#endif
}

void Platform::setPlatformIdForTests(int id) {
    s_platformId.store(id, std::memory_order_relaxed);
}

void Platform::reportMissingProfilingInterface() {
    MessageUtil::message("The Java Virtual Machine Profiling Interface (JVMPI) is not present. Exiting.");
#ifdef VELKOR_SOLARIS
    MessageUtil::message("Please download the _reference_ implementation of the JVM");
    MessageUtil::message("from https://jdk.java.net/");
#endif
}
