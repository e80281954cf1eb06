/* The JVMTI comparison of bench/hook_cost.sh: an agent that enables the VM's MethodEntry
 * and MethodExit events for every thread from the start, with callbacks that do nothing.
 * What a call pair then costs is what the VM itself spends to deliver the two events. */

#include <jvmti.h>
#include <stdio.h>
#include <string.h>

static void JNICALL onMethodEntry(jvmtiEnv* jvmti, JNIEnv* env, jthread thread, jmethodID method) {
    (void)jvmti;
    (void)env;
    (void)thread;
    (void)method;
}

static void JNICALL onMethodExit(jvmtiEnv* jvmti, JNIEnv* env, jthread thread, jmethodID method,
                                 jboolean byException, jvalue value) {
    (void)jvmti;
    (void)env;
    (void)thread;
    (void)method;
    (void)byException;
    (void)value;
}

static int failed(jvmtiError error, const char* what) {
    if (error != JVMTI_ERROR_NONE) {
        fprintf(stderr, "hook_cost_jvmti_agent: %s failed (JVMTI error %d)\n", what, (int)error);
        return 1;
    }
    return 0;
}

JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char* options, void* reserved) {
    (void)options;
    (void)reserved;
    jvmtiEnv* jvmti = NULL;
    if ((*vm)->GetEnv(vm, (void**)&jvmti, JVMTI_VERSION_1_2) != JNI_OK || jvmti == NULL) {
        fprintf(stderr, "hook_cost_jvmti_agent: no JVMTI\n");
        return JNI_ERR;
    }
    jvmtiCapabilities capabilities;
    memset(&capabilities, 0, sizeof(capabilities));
    capabilities.can_generate_method_entry_events = 1;
    capabilities.can_generate_method_exit_events = 1;
    if (failed((*jvmti)->AddCapabilities(jvmti, &capabilities), "AddCapabilities")) {
        return JNI_ERR;
    }
    jvmtiEventCallbacks callbacks;
    memset(&callbacks, 0, sizeof(callbacks));
    callbacks.MethodEntry = onMethodEntry;
    callbacks.MethodExit = onMethodExit;
    if (failed((*jvmti)->SetEventCallbacks(jvmti, &callbacks, (jint)sizeof(callbacks)), "SetEventCallbacks") ||
        failed((*jvmti)->SetEventNotificationMode(jvmti, JVMTI_ENABLE, JVMTI_EVENT_METHOD_ENTRY, NULL),
               "enabling MethodEntry") ||
        failed((*jvmti)->SetEventNotificationMode(jvmti, JVMTI_ENABLE, JVMTI_EVENT_METHOD_EXIT, NULL),
               "enabling MethodExit")) {
        return JNI_ERR;
    }
    return JNI_OK;
}
