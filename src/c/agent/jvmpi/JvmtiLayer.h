#ifndef VELKOR_JVMTILAYER_H
#define VELKOR_JVMTILAYER_H

#include "VelkorJvmpi.h"

#include <jvmti.h>

#include <atomic>
#include <memory>

class CallTraces;
class ClassRegistry;
class HeapDumper;
class MonitorDumper;
class ObjectIds;
class ThreadRegistry;
struct ThreadRecord;

// The layer inside a current JDK: the JVMPI_Interface built on JVMTI. It is made once, in
// the OnLoad phase (capabilities are granted only then), and lives until the process ends.
//
// Where the events come from:
//   CLASS_LOAD        ClassPrepare (methods and fields exist only then); the classes that
//                     were prepared before the VM started posting events are reported
//                     when it has initialised
//   CLASS_UNLOAD      the collection of a class object (ObjectFree of its tag)
//   CLASS_LOAD_HOOK   ClassFileLoadHook
//   THREAD_START/END  ThreadStart/ThreadEnd; the threads that exist when the VM has
//                     initialised (the main thread among them) are reported then, before
//                     JVM_INIT_DONE, with their own JNIEnv* learnt from their early starts
//                     (without the early-start capability they get stand-in identities)
//   OBJECT_ALLOC      SampledObjectAlloc with interval 0 (about 99.5 % of allocations)
//   OBJECT_FREE       ObjectFree of a tagged object
//   MONITOR_*         the monitor events; GC_START/FINISH the collection events (on no
//                     Java thread, while the VM is stopped: env_id NULL)
//   METHOD_ENTRY/EXIT MethodEntry/MethodExit
//   JVM_INIT_DONE     VMInit; JVM_SHUT_DOWN VMDeath. JVM_SHUT_DOWN is the last event: from
//                     the VM's death on, events are dropped, and the deliveries already on
//                     their way are waited for (a little while) before it is delivered.
class JvmtiLayer {
public:
    // velkorJvmpiGetEnv.
    static jint getEnv(JavaVM* vm, void** penv, jint version);
    // The layer, null before it is made.
    static JvmtiLayer* get() { return s_layer; }

    jvmtiEnv* getJvmti() const { return _jvmti; }
    JavaVM* getVM() const { return _vm; }
    ObjectIds& getIds() { return *_ids; }
    ThreadRegistry& getThreads() { return *_threads; }
    ClassRegistry& getClasses() { return *_classes; }
    CallTraces& getTraces() { return *_traces; }
    HeapDumper& getHeapDumper() { return *_heapDumper; }
    MonitorDumper& getMonitorDumper() { return *_monitorDumper; }

    bool isEnabled(jint eventType) const;
    // JVMPI_SUCCESS, JVMPI_NOT_AVAILABLE or JVMPI_FAIL.
    jint setEnabled(jint eventType, bool enabled);
    bool isDead() const { return _phase.load() == PHASE_DEAD; }
    // Hands an event to the agent's hook, unless the VM has died or no hook is set.
    void deliver(JVMPI_Event& event);

    // The calling thread's JNIEnv*, null when it is not attached to the VM.
    JNIEnv* getCurrentJni() const;
    // The record of a thread by identity; the calling thread is registered on first use.
    std::shared_ptr<ThreadRecord> findThread(JNIEnv* env);
    // Delivers CLASS_LOAD for the class unless the agent has had it; with requested, it is
    // delivered again as the answer to RequestEvent. False when the class cannot be read.
    bool reportClass(JNIEnv* jni, jclass klass, JNIEnv* envId, bool requested);

    JvmtiLayer(const JvmtiLayer&) = delete;
    JvmtiLayer& operator=(const JvmtiLayer&) = delete;

private:
    enum Phase { PHASE_ONLOAD, PHASE_START, PHASE_LIVE, PHASE_DEAD };

    JvmtiLayer(JavaVM* vm, jvmtiEnv* jvmti);
    bool start();

    std::shared_ptr<ThreadRecord> registerThread(JNIEnv* jni, jthread thread, JNIEnv* envId);
    void announce(JNIEnv* jni, ThreadRecord& record);
    void reportLoadedClasses(JNIEnv* jni);

    static void JNICALL onVMStart(jvmtiEnv* jvmti, JNIEnv* jni);
    static void JNICALL onVMInit(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread);
    static void JNICALL onVMDeath(jvmtiEnv* jvmti, JNIEnv* jni);
    static void JNICALL onThreadStart(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread);
    static void JNICALL onThreadEnd(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread);
    static void JNICALL onClassPrepare(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread, jclass klass);
    static void JNICALL onClassFileLoadHook(jvmtiEnv* jvmti, JNIEnv* jni, jclass redefined, jobject loader,
                                            const char* name, jobject domain, jint length, const unsigned char* data,
                                            jint* newLength, unsigned char** newData);
    static void JNICALL onObjectFree(jvmtiEnv* jvmti, jlong tag);
    static void JNICALL onGcStart(jvmtiEnv* jvmti);
    static void JNICALL onGcFinish(jvmtiEnv* jvmti);
    static void JNICALL onSampledObjectAlloc(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread, jobject object,
                                             jclass klass, jlong size);
    static void JNICALL onMonitorContendedEnter(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread, jobject object);
    static void JNICALL onMonitorContendedEntered(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread, jobject object);
    static void JNICALL onMonitorWait(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread, jobject object, jlong timeout);
    static void JNICALL onMonitorWaited(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread, jobject object, jboolean timedOut);
    static void JNICALL onMethodEntry(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread, jmethodID method);
    static void JNICALL onMethodExit(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread, jmethodID method, jboolean byException,
                                     jvalue value);

    static unsigned char* allocateForVM(size_t size);
    static void releaseForVM(unsigned char* block);
    void deliverMonitorEvent(jint type, JNIEnv* jni, jobject object, jlong timeout);
    void awaitDeliveries();

    static JvmtiLayer* s_layer;

    JavaVM* _vm;
    jvmtiEnv* _jvmti;
    jvmtiCapabilities _capabilities;
    std::atomic<int> _phase;
    std::atomic<int> _deliveries;  // deliveries in progress on all threads
    std::atomic<bool> _enabled[64];
    std::atomic<bool> _samplingIntervalSet;
    std::unique_ptr<ObjectIds> _ids;
    std::unique_ptr<ThreadRegistry> _threads;
    std::unique_ptr<ClassRegistry> _classes;
    std::unique_ptr<CallTraces> _traces;
    std::unique_ptr<HeapDumper> _heapDumper;
    std::unique_ptr<MonitorDumper> _monitorDumper;
    JVMPI_Interface _interface;
};

#endif
