#ifndef VELKOR_ENTRYPOINTS_H
#define VELKOR_ENTRYPOINTS_H

#include <jni.h>

#include <string>

// The plain entry functions behind the natives of the agent's Java classes: each finds
// the one live session (g_liveProfilingSession) and hands the call to the part concerned.
// They take no lock; the hook functions run on every instrumented method call.

// A copy of the library that the VM did not initialise: four lines, then exit code 0.
[[noreturn]] void exitOnDifferentInstance();
// True when the session exists; otherwise three lines the first time, and false.
bool checkLibraryInitialized();

// The start-up inside a VM: the one session, stored for every entry function, and its
// start-up. Returns 0 (a start-up that fails ends the process instead).
int initVelkor(char* options, JavaVM* vm);
// The start-up under -agentpath: the agent's jar on the VM's bootstrap class search, the
// JVMPI layer built over JVMTI, then initVelkor. It ends the process when the jar cannot
// be put there. Agent_OnLoad holds nothing but this call, so a library that holds only
// the VM's entries and the natives starts the agent through this one function by name.
int initVelkorOverJvmti(char* options, JavaVM* vm);
// Launcher mode: the session started without a VM interface, profiling the classes of
// the packages the Java string array names.
void initMonitoring(JNIEnv* env, jobjectArray filters);

// The method hooks; the method id is the address of the method's record (1: the
// calibration method).
void agentMethodEntry(JNIEnv* env, int methodId, unsigned short line, bool filtered);
void agentMethodExit(JNIEnv* env, int methodId, bool filtered);
void agentLineNumberHint(JNIEnv* env, unsigned short line);
// value != 0 opens a net-I/O section, 0 closes one.
void agentNetIOMethod(JNIEnv* env, int value);

// The status functions of the agent's Java class.
int getConnectionStatus();
// The hook class's slashed name where the VM reports slashed names, else "".
const char* getInstrumentationClassName();
bool isDynamicInstrumentation();
bool isVMCannotExit();
// One telemetry row from the Java sampler; the pause until the next one in ms.
int doJavaSampling(long long a, long long b);

// The Controller's commands: false (and the command ignored) without a session.
bool startCPURecording(bool reset);
bool stopCPURecording();
bool startAllocRecording(bool reset);
bool stopAllocRecording();
bool saveSnapshot(const char* path);
bool triggerHeapDump(bool reachableOnly, bool recordedOnly);

// Launcher mode only, after initMonitoring. The class's new bytes (bget) in *out, or
// *out left null when the class stays as it is.
void instrumentClass(unsigned char* in, long inLength, unsigned char** out, long* outLength);
// The hot-spot report: HTML table rows of the hot spots of 1 ms and more.
void getHotspotsVerbose(std::string& out);

#endif
