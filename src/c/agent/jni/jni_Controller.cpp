// The natives of com.velkor.agent.Controller: commands an application gives itself.
// Without a session each warns once and answers false.

#include "com_velkor_agent_Controller.h"

#include "live/EntryPoints.h"

namespace {

// Answers go through the two JNI constants, so Java sees exactly 0 or 1.
jboolean toJava(bool value) {
    return value ? JNI_TRUE : JNI_FALSE;
}

}  // namespace

extern "C" JNIEXPORT jboolean JNICALL Java_com_velkor_agent_Controller_startCPURecording0(JNIEnv*, jclass,
                                                                                       jboolean reset) {
    // A jboolean is an unsigned byte. Comparing with JNI_FALSE makes each nonzero value count as
    // true.
    return toJava(startCPURecording(reset != JNI_FALSE));
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_velkor_agent_Controller_stopCPURecording0(JNIEnv*, jclass) {
    return toJava(stopCPURecording());
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_velkor_agent_Controller_saveSnapshot0(JNIEnv* env, jclass,
                                                                                  jstring path) {
    // GetStringUTFChars must not be given a null string, so a null path answers false before the
    // agent is asked for a snapshot.
    if (path == nullptr) {
        return JNI_FALSE;
    }
    const char* chars = env->GetStringUTFChars(path, nullptr);
    if (chars == nullptr) {
        return JNI_FALSE;  // out of memory: the VM has an exception pending for the caller
    }
    // The result waits in a local because the characters must stay valid during the call and be
    // released whether or not the save succeeded.
    bool saved = saveSnapshot(chars);
    env->ReleaseStringUTFChars(path, chars);
    return toJava(saved);
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_velkor_agent_Controller_triggerHeapDump0(JNIEnv*, jclass,
                                                                                     jboolean reachableOnly,
                                                                                     jboolean recordedOnly) {
    // The two flags are converted separately and keep their order: reachable objects first,
    // recorded objects second. Swapping them would still compile.
    return toJava(triggerHeapDump(reachableOnly != JNI_FALSE, recordedOnly != JNI_FALSE));
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_velkor_agent_Controller_startAllocRecording0(JNIEnv*, jclass,
                                                                                         jboolean reset) {
    return toJava(startAllocRecording(reset != JNI_FALSE));
}

// Takes no reset flag, unlike the start call; the answer is passed back through toJava.
extern "C" JNIEXPORT jboolean JNICALL Java_com_velkor_agent_Controller_stopAllocRecording0(JNIEnv*, jclass) {
    return toJava(stopAllocRecording());
}
