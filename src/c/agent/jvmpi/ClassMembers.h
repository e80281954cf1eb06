#ifndef VELKOR_CLASSMEMBERS_H
#define VELKOR_CLASSMEMBERS_H

#include "JvmtiMemory.h"

#include <jni.h>
#include <jvmti.h>

#include <vector>

// A prepared class's direct interfaces and declared fields, as JVMTI tells them: the one
// reading of them, for the CLASS_LOAD event and the class registry alike. What it read
// (the interfaces as local references, the names in VM memory) is its own until it is
// destroyed.
class ClassMembers {
public:
    struct Field {
        JvmtiText name;
        JvmtiText signature;
        bool isStatic;
    };

    explicit ClassMembers(jvmtiEnv* jvmti);
    ~ClassMembers();

    // False, with the failure told, when the VM refuses any part (the class is not
    // prepared or has gone).
    bool read(JNIEnv* jni, jclass klass);

    const JvmtiMemory<jclass>& getInterfaces() const { return _interfaces; }
    // In the VM's field order.
    const std::vector<Field>& getFields() const { return _fields; }

    ClassMembers(const ClassMembers&) = delete;
    ClassMembers& operator=(const ClassMembers&) = delete;

private:
    jvmtiEnv* _jvmti;
    JNIEnv* _jni;
    JvmtiMemory<jclass> _interfaces;
    std::vector<Field> _fields;
};

#endif
