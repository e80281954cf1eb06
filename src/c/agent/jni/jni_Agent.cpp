// The status natives of com.velkor.agent.Agent.

#include "com_velkor_agent_Agent.h"

#include "live/EntryPoints.h"

// The status is passed on as the plain jint that the entry function answers, with no mapping on
// the way.
extern "C" JNIEXPORT jint JNICALL Java_com_velkor_agent_Agent_getConnectionStatus(JNIEnv*, jclass) {
    return getConnectionStatus();
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_velkor_agent_Agent_isDynamicInstrumentation(JNIEnv*, jclass) {
    return isDynamicInstrumentation() ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_velkor_agent_Agent_isVMCannotExit(JNIEnv*, jclass) {
    return isVMCannotExit() ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT jstring JNICALL Java_com_velkor_agent_Agent_getInstrumentationClassName(JNIEnv* env, jclass) {
    // NewStringUTF builds a new Java string from the characters, so the native text stays with its
    // owner and is not freed here.
    return env->NewStringUTF(getInstrumentationClassName());
}
