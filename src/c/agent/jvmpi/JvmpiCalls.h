#ifndef VELKOR_JVMPICALLS_H
#define VELKOR_JVMPICALLS_H

#include "VelkorJvmpi.h"

// The functions of the layer's JVMPI_Interface: the agent's calls into the VM, made with
// JVMTI (and JNI where a Java object is needed). What the VM refuses comes back as the
// call's failure result.
class JvmpiCalls {
public:
    static void fillInterface(JVMPI_Interface* table);

private:
    static jint enableEvent(jint type, void* arg);
    static jint disableEvent(jint type, void* arg);
    static jint requestEvent(jint type, void* arg);
    static void getCallTrace(JVMPI_CallTrace* trace, jint depth);
    static void profilerExit(jint code);
    static JVMPI_RawMonitor rawMonitorCreate(char* name);
    static jint rawMonitorEnter(JVMPI_RawMonitor monitor);
    static jint rawMonitorExit(JVMPI_RawMonitor monitor);
    static jint rawMonitorWait(JVMPI_RawMonitor monitor, jlong ms);
    static jlong getCurrentThreadCpuTime();
    static jint suspendThread(JNIEnv* env);
    static jint resumeThread(JNIEnv* env);
    static jint getThreadStatus(JNIEnv* env);
    static jboolean threadHasRun(JNIEnv* env);
    static jint createSystemThread(char* name, jint priority, void (*body)(void*));
    static jint setThreadLocalStorage(JNIEnv* env, void* pointer);
    static void* getThreadLocalStorage(JNIEnv* env);
    static jint disableGC();
    static jint enableGC();
    static jint runGC();
    static jobjectID getMethodClass(jmethodID method);

    static jint requestClassLoad(void* arg);
};

#endif
