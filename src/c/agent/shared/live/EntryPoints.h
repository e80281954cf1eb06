#ifndef VELKOR_ENTRYPOINTS_H
#define VELKOR_ENTRYPOINTS_H

#include <jni.h>

// The plain entry functions behind the natives of the agent's Java classes: each finds
// the one live session (g_liveProfilingSession) and hands the call to the part concerned.
// They take no lock; the hook functions run on every instrumented method call.

// A copy of the library that the VM did not initialise: four lines, then exit code 0.
[[noreturn]] void exitOnDifferentInstance();

// The method hooks; the method id is the address of the method's record (1: the
// calibration method).
void agentMethodEntry(JNIEnv* env, int methodId, unsigned short line, bool filtered);
void agentMethodExit(JNIEnv* env, int methodId, bool filtered);
void agentLineNumberHint(JNIEnv* env, unsigned short line);
// value != 0 opens a net-I/O section, 0 closes one.
void agentNetIOMethod(JNIEnv* env, int value);

#endif
