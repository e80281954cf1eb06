/*
 * Forwards plain function calls to the parts of the one live session, which the two start-up paths
 * publish in g_liveProfilingSession. What happens without a session depends on the caller: the
 * method hooks and status functions end the process, the recording, snapshot and heap dump
 * commands warn and return false, and instrumentClass and getHotspotsVerbose silently do nothing.
 * A session may exist before its parts do, so a part is checked for null before use. One of the
 * init functions has to run first.
 */
#include "live/EntryPoints.h"

#include "AgentJar.h"
#include "VelkorJvmpi.h"
#include "base/MessageUtil.h"
#include "live/LiveClassProfilingSession.h"
#include "live/LiveCpuProfilingSession.h"
#include "live/LiveHeapdump.h"
#include "live/LiveHeapProfilingSession.h"
#include "live/LiveProfilingSession.h"
#include "live/LiveSamplerSession.h"
#include "records/MonitorLock.h"

#include <atomic>
#include <cstdlib>
#include <vector>

namespace {

// Two racing first calls may both print the warning; it is printed, not counted.
std::atomic<bool> g_notInitializedReported{false};

// The session for the hooks and the status functions; a library without one ends the process.
LiveProfilingSession* sessionOrExit() {
    // The acquire load pairs with the release stores in initVelkor and initMonitoring, so a thread
    // that sees the pointer also sees what was written to the session before it was published.
    LiveProfilingSession* session = g_liveProfilingSession.load(std::memory_order_acquire);
    if (session == nullptr) {
        // Does not return, because it ends in std::exit; callers can therefore use the result of
        // sessionOrExit() without a null check.
        exitOnDifferentInstance();
    }
    return session;
}

// The session's CPU part (null in a session that has none yet).
LiveCpuProfilingSession* cpuPart() {
    return sessionOrExit()->getLiveCpuProfilingSession();
}

// The session for the Controller's commands, or null after the warning.
LiveProfilingSession* sessionOrWarn() {
    return checkLibraryInitialized() ? g_liveProfilingSession.load(std::memory_order_acquire) : nullptr;
}

}  // namespace

bool checkLibraryInitialized() {
    if (g_liveProfilingSession.load(std::memory_order_acquire) != nullptr) {
        return true;
    }
    // exchange() hands back the old value, so the caller that gets false prints the three lines
    // and later ones just return false. The flag is never cleared again.
    if (!g_notInitializedReported.exchange(true)) {
        MessageUtil::message("The native library has not been initialized.");
        MessageUtil::message("Profiling commands will be ignored.");
        MessageUtil::message("Did you forget the -Xrunvelkor parameter?");
    }
    return false;
}

int initVelkor(char* options, JavaVM* vm) {
    LiveProfilingSession* session = LiveProfilingSession::getInstance();
    // Published before init() runs, so an entry point reached during initialization finds a
    // session instead of ending the process. Such a call can still meet a session whose parts are
    // null.
    g_liveProfilingSession.store(session, std::memory_order_release);
    session->init(vm, options);
    return 0;
}

int initVelkorOverJvmti(char* options, JavaVM* vm) {
    std::string jar = AgentJar::besideLibrary();
    // The class path and the JVMPI lookup function are both set up before initVelkor() starts the
    // session. A failure here ends the process with status 1, before any session has been
    // published.
    if (!AgentJar::addToBootstrapSearch(vm, jar)) {
        MessageUtil::message("The agent's classes %s cannot be put on the class path of the VM. Exiting.",
                             jar.c_str());
        std::exit(1);
    }
    LiveProfilingSession::setJvmpiGetEnv(velkorJvmpiGetEnv);
    return initVelkor(options, vm);
}

void initMonitoring(JNIEnv* env, jobjectArray filters) {
    std::vector<jstring> strings;
    std::vector<char*> chars;
    jsize count = filters != nullptr ? env->GetArrayLength(filters) : 0;
    for (jsize index = 0; index < count; index++) {
        jstring filter = static_cast<jstring>(env->GetObjectArrayElement(filters, index));
        const char* text = filter != nullptr ? env->GetStringUTFChars(filter, nullptr) : nullptr;
        // Null elements and strings whose characters cannot be obtained are left out of both
        // vectors, which keeps them parallel: for the filters "a", null, "b" both have two
        // entries, and index 1 is "b" in each. A null array gives count 0, and the session is
        // still initialized, with an empty list.
        if (text != nullptr) {
            strings.push_back(filter);
            chars.push_back(const_cast<char*>(text));
        }
    }
    LiveProfilingSession* session = LiveProfilingSession::getInstance();
    g_liveProfilingSession.store(session, std::memory_order_release);
    session->init(env, chars);  // the class part keeps copies
    // The characters belong to the VM and must stay valid until init() has returned, so they are
    // released only now, each with the string it came from.
    for (size_t index = 0; index < strings.size(); index++) {
        env->ReleaseStringUTFChars(strings[index], chars[index]);
        env->DeleteLocalRef(strings[index]);
    }
}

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

int getConnectionStatus() {
    return sessionOrExit()->getConnectionStatus();
}

const char* getInstrumentationClassName() {
    // The session is certain to exist after sessionOrExit(), but its class part may not, and
    // callers get a string rather than null in that case.
    LiveClassProfilingSession* classes = sessionOrExit()->getLiveClassProfilingSession();
    return classes != nullptr ? classes->getInstrumentationClassName() : "";
}

bool isDynamicInstrumentation() {
    return sessionOrExit()->isDynamicInstrumentation();
}

bool isVMCannotExit() {
    return sessionOrExit()->isVMCannotExit();
}

int doJavaSampling(long long a, long long b) {
    LiveSamplerSession* sampler = sessionOrExit()->getLiveSamplerSession();
    // Before the settings have been applied there is no sampler to add the row.
    return sampler != nullptr ? sampler->doJavaSampling(a, b) : LiveSamplerSession::TELEMETRY_PAUSE_MS;
}

bool startCPURecording(bool reset) {
    LiveProfilingSession* session = sessionOrWarn();
    LiveCpuProfilingSession* cpu = session != nullptr ? session->getLiveCpuProfilingSession() : nullptr;
    // False means that there was no session or no CPU part to take the command. True says that the
    // command was passed on; its effect is not checked.
    if (cpu == nullptr) {
        return false;
    }
    cpu->setCpuRecord(true, reset);
    return true;
}

bool stopCPURecording() {
    LiveProfilingSession* session = sessionOrWarn();
    LiveCpuProfilingSession* cpu = session != nullptr ? session->getLiveCpuProfilingSession() : nullptr;
    if (cpu == nullptr) {
        return false;
    }
    cpu->setCpuRecord(false, true);
    return true;
}

bool startAllocRecording(bool reset) {
    LiveProfilingSession* session = sessionOrWarn();
    LiveHeapProfilingSession* heap = session != nullptr ? session->getLiveHeapProfilingSession() : nullptr;
    if (heap == nullptr) {
        return false;
    }
    heap->setAllocRecord(true, reset);
    return true;
}

bool stopAllocRecording() {
    LiveProfilingSession* session = sessionOrWarn();
    LiveHeapProfilingSession* heap = session != nullptr ? session->getLiveHeapProfilingSession() : nullptr;
    if (heap == nullptr) {
        return false;
    }
    heap->setAllocRecord(false, true);
    return true;
}

bool saveSnapshot(const char* path) {
    LiveProfilingSession* session = sessionOrWarn();
    // False stands both for a missing session, which has been warned about, and for a save that
    // the session reports as failed.
    return session != nullptr && session->saveSnapshot(path);
}

// True when the dump was taken; a dump the VM did not deliver, or one that did not fit,
// leaves the store empty and answers false.
bool triggerHeapDump(bool reachableOnly, bool recordedOnly) {
    LiveProfilingSession* session = sessionOrWarn();
    LiveHeapdump* heapdump = session != nullptr ? session->getLiveHeapdump() : nullptr;
    if (heapdump == nullptr) {
        return false;
    }
    // doDump() gives no result here, so the outcome is asked from the same object afterwards.
    heapdump->doDump(reachableOnly, recordedOnly);
    return heapdump->isDumpTaken();
}

void instrumentClass(unsigned char* in, long inLength, unsigned char** out, long* outLength) {
    LiveProfilingSession* session = g_liveProfilingSession.load(std::memory_order_acquire);
    LiveClassProfilingSession* classes = session != nullptr ? session->getLiveClassProfilingSession() : nullptr;
    // Without a class part neither out nor outLength is written, so the caller has to set them
    // beforehand to tell that case apart.
    if (classes != nullptr) {
        // The class-load hook rewrites under the same monitor: the library's pools and
        // scratch tables are shared by every rewrite, so two may never overlap.
        MonitorLock lock(session, MONITOR_CLASS);
        classes->doInstrumentation(in, inLength, out, outLength);
    }
}

void getHotspotsVerbose(std::string& out) {
    LiveProfilingSession* session = g_liveProfilingSession.load(std::memory_order_acquire);
    LiveCpuProfilingSession* cpu = session != nullptr ? session->getLiveCpuProfilingSession() : nullptr;
    // Without a session or CPU part the string keeps what it held, and no warning is printed.
    if (cpu != nullptr) {
        cpu->getHotspotsVerbose(out);
    }
}
