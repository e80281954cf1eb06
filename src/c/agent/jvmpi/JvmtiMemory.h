#ifndef VELKOR_JVMTITEXT_H
#define VELKOR_JVMTITEXT_H

#include <jvmti.h>

// A text the VM allocated for a JVMTI call, given back to it when the scope ends, on every
// path out of the call that asked for it.
struct JvmtiText {
    jvmtiEnv* jvmti;
    char* text = nullptr;

    explicit JvmtiText(jvmtiEnv* env) : jvmti(env) {}
    ~JvmtiText() {
        if (text != nullptr) {
            jvmti->Deallocate(reinterpret_cast<unsigned char*>(text));
        }
    }

    JvmtiText(const JvmtiText&) = delete;
    JvmtiText& operator=(const JvmtiText&) = delete;
};

#endif
