// The library's entries from the VM: JVM_OnLoad for -Xrunvelkor, which asks the VM for
// JVMPI, and Agent_OnLoad for -agentpath, which builds the JVMPI layer on JVMTI first.
// Both run the same start-up with the option string, through entry functions only, so
// that the same file serves a library that holds the whole agent and one that reaches
// the agent in another library by the functions' names.

#include <jni.h>

#include "live/EntryPoints.h"

extern "C" JNIEXPORT jint JNICALL JVM_OnLoad(JavaVM* vm, char* options, void*) {
    return initVelkor(options, vm);
}

extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char* options, void*) {
    return initVelkorOverJvmti(options, vm);
}
