// The natives of com.velkor.launcher.Instrumenter: the agent's session started without a
// VM interface, class files instrumented as the launcher's class loader defines them,
// and the hot-spot report at the end.

#include "com_velkor_launcher_Instrumenter.h"

#include "base/VelkorAssert.h"
#include "live/EntryPoints.h"
#include "support/Bytekiln_bk.h"

#include <string>

extern "C" JNIEXPORT jbyteArray JNICALL Java_com_velkor_launcher_Instrumenter_instrumentClass0(JNIEnv* env, jclass,
                                                                                             jbyteArray classBytes) {
    if (classBytes == nullptr) {
        return nullptr;
    }
    jbyte* elements = env->GetByteArrayElements(classBytes, nullptr);
    if (elements == nullptr) {
        return classBytes;  // out of memory: the VM has an exception pending for the caller
    }
    long length = env->GetArrayLength(classBytes);
    unsigned char* out = nullptr;
    long outLength = 0;
    instrumentClass(reinterpret_cast<unsigned char*>(elements), length, &out, &outLength);
    jbyteArray result = classBytes;
    if (out != nullptr) {
        jbyteArray outBytes = env->NewByteArray(static_cast<jsize>(outLength));
        VELKOR_ASSERT(outBytes);
        env->SetByteArrayRegion(outBytes, 0, static_cast<jsize>(outLength), reinterpret_cast<const jbyte*>(out));
        bytekiln::brel(out);
        result = outBytes;
    }
    env->ReleaseByteArrayElements(classBytes, elements, JNI_ABORT);
    return result;
}

extern "C" JNIEXPORT void JNICALL Java_com_velkor_launcher_Instrumenter_init0(JNIEnv* env, jclass,
                                                                            jobjectArray filters) {
    initMonitoring(env, filters);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_velkor_launcher_Instrumenter_getHotspotsVerbose0(JNIEnv* env, jclass) {
    std::string rows;
    getHotspotsVerbose(rows);
    return env->NewStringUTF(rows.c_str());
}
