#ifndef VELKOR_SCRIPTEDJVMPI_H
#define VELKOR_SCRIPTEDJVMPI_H

#include "VelkorJvmpi.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class DumpBuffer;

// The owned storage of one CLASS_LOAD event for scripts.
class ScriptedClassLoad {
public:
    ScriptedClassLoad(const char* className, jobjectID classId);

    ScriptedClassLoad& method(const char* name, const char* signature, jint startLine, jint endLine,
                              jmethodID methodId);
    ScriptedClassLoad& staticField(const char* name, const char* signature);
    ScriptedClassLoad& instanceField(const char* name, const char* signature);
    ScriptedClassLoad& interfaces(jint count);

    // The event, pointing into this object (valid while it lives and is not changed).
    JVMPI_Event event(JNIEnv* env = nullptr, bool requested = false);

private:
    struct Member {
        std::string name;
        std::string signature;
        jint startLine;
        jint endLine;
        jmethodID methodId;
    };

    std::string _className;
    jobjectID _classId;
    jint _interfaces = 0;
    std::vector<Member> _methodMembers;
    std::vector<Member> _staticMembers;
    std::vector<Member> _instanceMembers;
    // The event's arrays, made by event() over the members above.
    std::vector<JVMPI_Method> _methods;
    std::vector<JVMPI_Field> _statics;
    std::vector<JVMPI_Field> _instances;
};

// A scripted stand-in of the VM layer: the same JVMPI_Interface, without a VM. It records
// every call made on it, fails on request, answers requests from a script and delivers
// chosen events to the agent's hook on the calling thread. One instance is active at a
// time (the table's functions find it); it is thread-safe, like the real layer.
class ScriptedJvmpi {
public:
    // One call on the interface. name is the member's name ("EnableEvent"); value and
    // pointer carry its main arguments: the event type, depth, priority, exit code or
    // timeout in value; the env, monitor, method or request argument in pointer; a thread
    // or monitor name in text.
    struct Call {
        std::string name;
        jlong value;
        const void* pointer;
        std::string text;
    };

    struct SystemThread {
        std::string name;
        jint priority;
        void (*body)(void*);
    };

    ScriptedJvmpi();
    ~ScriptedJvmpi();

    static ScriptedJvmpi* current();
    JVMPI_Interface* getInterface() { return &_interface; }
    // The creation function in the form of velkorJvmpiGetEnv: the active stand-in's table
    // for JVMPI_VERSION_1, unless setGetEnvFails.
    static jint getEnv(JavaVM* vm, void** penv, jint version);

    // --- failures on request
    void setGetEnvFails(bool fails) { _getEnvFails = fails; }
    // The k-th EnableEvent call (counted from 1 over the stand-in's life) answers JVMPI_FAIL.
    void setEnableEventFailsAt(int k) { _enableFailsAt = k; }
    void setCreateSystemThreadFails(bool fails) { _createThreadFails = fails; }

    // --- answers
    // The frames of env's stack, innermost first; GetCallTrace hands out at most depth.
    void setCallTrace(JNIEnv* env, const std::vector<JVMPI_CallFrame>& frames);
    void setThreadStatus(JNIEnv* env, jint status);
    void setThreadHasRun(JNIEnv* env, bool hasRun);
    // CPU times answered in order; the last one repeats; -1 before any.
    void queueCpuTime(jlong nanoseconds);
    // Heap dumps answered in order, one per RequestEvent; with none queued the request is
    // answered JVMPI_NOT_AVAILABLE. A dump without data is an event whose begin is NULL.
    void queueHeapDump(const std::vector<char>& records);
    void queueHeapDumpWithoutData();
    void setObjectDump(jobjectID classId, const std::vector<char>& record);
    void setMonitorDump(const std::vector<char>& records);
    // The answer to RequestEvent(CLASS_LOAD, classId); the stand-in keeps a copy.
    void setRequestedClassLoad(jobjectID classId, const ScriptedClassLoad& classLoad);
    void setMethodClass(jmethodID method, jobjectID classId);

    // --- events
    // Delivers the event to NotifyEvent when its type is enabled; false when it is not.
    bool deliver(JVMPI_Event& event);
    // Delivers CLASS_LOAD_HOOK for the class's bytes as the VM layer does (the event filled
    // and its answer taken by ClassHookTransfer, blocks from malloc) and returns what the VM
    // would define: the bytes the agent handed back, or the class as it was.
    std::vector<unsigned char> deliverClassLoadHook(const std::vector<unsigned char>& bytes, JNIEnv* env = nullptr);
    bool isEnabled(jint eventType) const;

    // --- what was done
    std::vector<Call> getCalls() const;
    int countCalls(const char* name) const;
    // The EnableEvent calls' event types, in call order (failed ones included).
    std::vector<jint> getEnableOrder() const;
    std::vector<SystemThread> getSystemThreads() const;
    // DisableGC calls less EnableGC calls.
    int getGcDisableDepth() const;
    bool hasExited() const { return _exited; }
    jint getExitCode() const { return _exitCode; }

    // Copies a buffer's records into the form the setters take.
    static std::vector<char> bytesOf(const DumpBuffer& buffer);

    ScriptedJvmpi(const ScriptedJvmpi&) = delete;
    ScriptedJvmpi& operator=(const ScriptedJvmpi&) = delete;

private:
    struct HeapDumpAnswer {
        bool withData;
        std::vector<char> records;
    };

    void record(const char* name, jlong value, const void* pointer, const char* text = "");
    jint deliverRequested(JVMPI_Event& event);

    // The table's functions.
    VELKOR_JVMPI_OPERATIONS(VELKOR_JVMPI_FUNCTION)

    static ScriptedJvmpi* s_current;

    JVMPI_Interface _interface;
    mutable std::mutex _lock;
    std::vector<Call> _calls;
    std::set<jint> _enabled;
    bool _getEnvFails = false;
    int _enableFailsAt = 0;
    int _enableCalls = 0;
    bool _createThreadFails = false;
    std::map<JNIEnv*, std::vector<JVMPI_CallFrame>> _traces;
    std::map<JNIEnv*, jint> _statuses;
    std::map<JNIEnv*, bool> _hasRun;
    std::deque<jlong> _cpuTimes;
    jlong _lastCpuTime = -1;
    std::deque<HeapDumpAnswer> _heapDumps;
    std::map<jobjectID, std::vector<char>> _objectDumps;
    std::vector<char> _monitorDump;
    std::map<jobjectID, ScriptedClassLoad> _classLoads;
    std::map<jmethodID, jobjectID> _methodClasses;
    std::map<JNIEnv*, void*> _threadLocals;
    std::vector<SystemThread> _systemThreads;
    std::vector<JVMPI_RawMonitor> _monitors;  // the layer's own monitors, deleted with the stand-in
    int _gcDisableDepth = 0;
    bool _exited = false;
    jint _exitCode = 0;
};

#endif
