#ifndef VELKOR_CLASSLOADEVENT_H
#define VELKOR_CLASSLOADEVENT_H

#include "ClassMembers.h"
#include "JvmtiMemory.h"
#include "VelkorJvmpi.h"

#include <jvmti.h>

#include <string>
#include <vector>

class CallTraces;

// The content of one CLASS_LOAD event, read from the VM; it owns the names it points to
// until it is destroyed.
class ClassLoadEvent {
public:
    ClassLoadEvent(jvmtiEnv* jvmti, CallTraces& traces);

    // Reads a prepared class; false, with the failure told, when the VM refuses (the class
    // is not prepared or has gone).
    bool read(JNIEnv* jni, jclass klass);
    // The event of type eventType (CLASS_LOAD, possibly with JVMPI_REQUESTED_EVENT).
    JVMPI_Event toEvent(jint eventType, JNIEnv* env, uint32_t classId);

    // "Lp/Outer$Inner;" -> "p.Outer$Inner"; a signature that is not of a class is kept.
    static std::string dottedName(const char* signature);

    ClassLoadEvent(const ClassLoadEvent&) = delete;
    ClassLoadEvent& operator=(const ClassLoadEvent&) = delete;

private:
    char* keep(JvmtiText& text);  // given back with this object

    jvmtiEnv* _jvmti;
    CallTraces& _traces;
    std::string _name;
    ClassMembers _members;
    std::vector<JVMPI_Method> _methods;
    std::vector<JVMPI_Field> _statics;
    std::vector<JVMPI_Field> _instances;
    std::vector<JvmtiText> _texts;
};

#endif
