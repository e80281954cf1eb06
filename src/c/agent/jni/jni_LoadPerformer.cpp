#include <jni.h>

#include "protocol/SnapshotCommunicator.h"
#include "session/SnapshotProfilingSession.h"

// The GUI's snapshot loader: reads the file and serves it on the port until the
// connection ends. Runs on the calling Java thread.
extern "C" JNIEXPORT void JNICALL Java_com_velkor_core_comm_LoadPerformer_loadSnapshot(
    JNIEnv* env, jobject classOrObject, jstring path, jint port) {
    if (path == nullptr) {
        jclass npe = env->FindClass("java/lang/NullPointerException");
        if (npe != nullptr) {
            env->ThrowNew(npe, "path");
        }
        return;
    }
    const char* chars = env->GetStringUTFChars(path, nullptr);
    if (chars == nullptr) {
        return; // out of memory: the VM has an exception pending for the caller
    }
    SnapshotProfilingSession* session = new SnapshotProfilingSession();
    session->loadSnapshot(chars, new SnapshotCommunicator(session, port));
    env->ReleaseStringUTFChars(path, chars);
    delete session;
}
