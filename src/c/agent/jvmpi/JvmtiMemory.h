#ifndef VELKOR_JVMTIMEMORY_H
#define VELKOR_JVMTIMEMORY_H

#include <jvmti.h>

// Memory the VM allocated for a JVMTI call (a text, an array), given back to it when the
// scope ends, on every path out of the call that asked for it: the layer's one way of
// giving JVMTI memory back. The call writes the pointer into `data` and an array's length
// into `count`; memory that a call handed out inside a struct is adopted at construction.
template <typename T>
struct JvmtiMemory {
    jvmtiEnv* jvmti;
    T* data;
    jint count = 0;

    explicit JvmtiMemory(jvmtiEnv* env, T* adopted = nullptr) : jvmti(env), data(adopted) {}
    JvmtiMemory(JvmtiMemory&& other) noexcept : jvmti(other.jvmti), data(other.data), count(other.count) {
        other.data = nullptr;
    }
    ~JvmtiMemory() {
        if (data != nullptr) {
            jvmti->Deallocate(reinterpret_cast<unsigned char*>(data));
        }
    }

    T* begin() const { return data; }
    T* end() const { return data != nullptr ? data + count : data; }

    JvmtiMemory(const JvmtiMemory&) = delete;
    JvmtiMemory& operator=(const JvmtiMemory&) = delete;
    JvmtiMemory& operator=(JvmtiMemory&&) = delete;
};

// A name or a signature.
using JvmtiText = JvmtiMemory<char>;

#endif
