// The method hooks of com.velkor.agent.InstrumentationCallee. They run on every
// instrumented method call: one check and one forwarding call each.

#include "com_velkor_agent_InstrumentationCallee.h"

#include "base/VelkorAssert.h"
#include "live/EntryPoints.h"

// Entry hook of an unfiltered method. The last argument, false, is what tells this call from the
// filtered variant, which shares the same entry function.
extern "C" JNIEXPORT void JNICALL Java_com_velkor_agent_InstrumentationCallee_enterMethod(JNIEnv* env, jclass,
                                                                                        jint methodId, jshort line) {
    VELKOR_ASSERT(methodId != 0);
    agentMethodEntry(env, methodId, static_cast<unsigned short>(line), false);
}

extern "C" JNIEXPORT void JNICALL Java_com_velkor_agent_InstrumentationCallee_exitMethod(JNIEnv* env, jclass,
                                                                                       jint methodId) {
    // An exit carries no line, and the id is not asserted here as it is on entry. The flag must
    // match the one the entry hook passed for the same kind of method.
    agentMethodExit(env, methodId, false);
}

extern "C" JNIEXPORT void JNICALL Java_com_velkor_agent_InstrumentationCallee_enterFilteredMethod(JNIEnv* env, jclass,
                                                                                                jint methodId,
                                                                                                jshort line) {
    VELKOR_ASSERT(methodId != 0);
    agentMethodEntry(env, methodId, static_cast<unsigned short>(line), true);
}

// Counterpart of enterFilteredMethod: passes true, as that hook does.
extern "C" JNIEXPORT void JNICALL Java_com_velkor_agent_InstrumentationCallee_exitFilteredMethod(JNIEnv* env, jclass,
                                                                                               jint methodId) {
    agentMethodExit(env, methodId, true);
}

extern "C" JNIEXPORT void JNICALL Java_com_velkor_agent_InstrumentationCallee_netIOMethod(JNIEnv* env, jclass,
                                                                                        jint value) {
    agentNetIOMethod(env, value);
}

extern "C" JNIEXPORT void JNICALL Java_com_velkor_agent_InstrumentationCallee_lineNumberHint(JNIEnv* env, jclass,
                                                                                           jshort line) {
    // Same widening as in the entry hooks, so lines from 32768 to 65535 do not turn negative.
    agentLineNumberHint(env, static_cast<unsigned short>(line));
}
