#ifndef VELKOR_LOCALFRAME_H
#define VELKOR_LOCALFRAME_H

#include <jni.h>

// A JNI local frame for the length of a scope: every local reference made inside it (by
// JNI or by JVMTI functions that return objects) is released at its end, so callbacks
// that run on application threads leave nothing behind.
class LocalFrame {
public:
    LocalFrame(JNIEnv* jni, jint capacity) : _jni(jni), _pushed(jni != nullptr && jni->PushLocalFrame(capacity) == 0) {}
    ~LocalFrame() {
        if (_pushed) {
            _jni->PopLocalFrame(nullptr);
        }
    }

    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;

private:
    JNIEnv* _jni;
    bool _pushed;
};

#endif
