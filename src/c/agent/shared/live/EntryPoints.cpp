#include "live/EntryPoints.h"

#include "base/MessageUtil.h"
#include "live/LiveCpuProfilingSession.h"
#include "live/LiveProfilingSession.h"

#include <cstdlib>

namespace {

// The session's CPU part; a call into a library without a session ends the process.
LiveCpuProfilingSession* cpuPart() {
    LiveProfilingSession* session = g_liveProfilingSession.load(std::memory_order_acquire);
    if (session == nullptr) {
        exitOnDifferentInstance();
    }
    return session->getLiveCpuProfilingSession();
}

}  // namespace

void exitOnDifferentInstance() {
    MessageUtil::message("A different instance of the native library has been");
    MessageUtil::message("loaded. Please check the appropriate environment");
    MessageUtil::message("variable. (PATH, LD_LIBRARY_PATH, DYLD_LIBRARY_PATH)");
    MessageUtil::message("Exiting.");
    std::exit(0);
}

void agentMethodEntry(JNIEnv* env, int methodId, unsigned short line, bool filtered) {
    LiveCpuProfilingSession* part = cpuPart();
    if (part != nullptr) {
        part->agentMethodEntry(env, methodId, line, filtered);
    }
}

void agentMethodExit(JNIEnv* env, int methodId, bool filtered) {
    LiveCpuProfilingSession* part = cpuPart();
    if (part != nullptr) {
        part->agentMethodExit(env, methodId, filtered);
    }
}

void agentLineNumberHint(JNIEnv* env, unsigned short line) {
    LiveCpuProfilingSession* part = cpuPart();
    if (part != nullptr) {
        part->agentLineNumberHint(env, line);
    }
}

void agentNetIOMethod(JNIEnv* env, int value) {
    LiveCpuProfilingSession* part = cpuPart();
    if (part != nullptr) {
        part->agentNetIOMethod(env, value);
    }
}
