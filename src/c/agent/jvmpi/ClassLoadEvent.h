#ifndef VELKOR_CLASSLOADEVENT_H
#define VELKOR_CLASSLOADEVENT_H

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
    ~ClassLoadEvent();

    // Reads a prepared class; false when the VM refuses (the class is not prepared or has
    // gone).
    bool read(JNIEnv* jni, jclass klass);
    // The event of type eventType (CLASS_LOAD, possibly with JVMPI_REQUESTED_EVENT).
    JVMPI_Event toEvent(jint eventType, JNIEnv* env, uint32_t classId);

    // "Lp/Outer$Inner;" -> "p.Outer$Inner"; a signature that is not of a class is kept.
    static std::string dottedName(const char* signature);

    ClassLoadEvent(const ClassLoadEvent&) = delete;
    ClassLoadEvent& operator=(const ClassLoadEvent&) = delete;

private:
    char* keep(char* text);  // JVMTI memory released with this object

    jvmtiEnv* _jvmti;
    CallTraces& _traces;
    std::string _name;
    jint _interfaces;
    std::vector<JVMPI_Method> _methods;
    std::vector<JVMPI_Field> _statics;
    std::vector<JVMPI_Field> _instances;
    std::vector<char*> _texts;
};

#endif
