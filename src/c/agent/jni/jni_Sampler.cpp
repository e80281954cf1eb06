// The natives of com.velkor.agent.Sampler, the Java thread of the telemetry rows.

#include "com_velkor_agent_Sampler.h"

#include "live/EntryPoints.h"

// The Java sampler may run in any VM that has the class: it needs nothing of the agent.
extern "C" JNIEXPORT jboolean JNICALL Java_com_velkor_agent_Sampler_initNative(JNIEnv*, jclass) {
    return JNI_TRUE;
}

extern "C" JNIEXPORT jint JNICALL Java_com_velkor_agent_Sampler_doSampling(JNIEnv*, jclass, jlong heapSize,
                                                                         jlong heapUsed) {
    return doJavaSampling(heapSize, heapUsed);
}
