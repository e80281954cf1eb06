#include "ClassLoadEvent.h"

#include "CallTraces.h"
#include "JvmpiEventTable.h"

#include <cstring>

namespace {

const int ACC_STATIC = 0x0008;
char EMPTY[] = "";

}  // namespace

ClassLoadEvent::ClassLoadEvent(jvmtiEnv* jvmti, CallTraces& traces) : _jvmti(jvmti), _traces(traces), _interfaces(0) {}

ClassLoadEvent::~ClassLoadEvent() {
    for (char* text : _texts) {
        _jvmti->Deallocate(reinterpret_cast<unsigned char*>(text));
    }
}

char* ClassLoadEvent::keep(char* text) {
    if (text == nullptr) {
        return EMPTY;
    }
    _texts.push_back(text);
    return text;
}

std::string ClassLoadEvent::dottedName(const char* signature) {
    size_t length = strlen(signature);
    if (length < 2 || signature[0] != 'L' || signature[length - 1] != ';') {
        return signature;
    }
    std::string name(signature + 1, length - 2);
    for (char& c : name) {
        if (c == '/') {
            c = '.';
        }
    }
    return name;
}

bool ClassLoadEvent::read(JNIEnv* jni, jclass klass) {
    char* signature = nullptr;
    if (_jvmti->GetClassSignature(klass, &signature, nullptr) != JVMTI_ERROR_NONE || signature == nullptr) {
        return false;
    }
    _name = dottedName(keep(signature));

    jint count = 0;
    jclass* interfaces = nullptr;
    if (_jvmti->GetImplementedInterfaces(klass, &count, &interfaces) != JVMTI_ERROR_NONE) {
        return false;
    }
    _interfaces = count;
    for (jint i = 0; i < count; i++) {
        jni->DeleteLocalRef(interfaces[i]);
    }
    _jvmti->Deallocate(reinterpret_cast<unsigned char*>(interfaces));

    jmethodID* methods = nullptr;
    if (_jvmti->GetClassMethods(klass, &count, &methods) != JVMTI_ERROR_NONE) {
        return false;
    }
    for (jint i = 0; i < count; i++) {
        char* name = nullptr;
        char* methodSignature = nullptr;
        _jvmti->GetMethodName(methods[i], &name, &methodSignature, nullptr);
        JVMPI_Method method;
        method.method_name = keep(name);
        method.method_signature = keep(methodSignature);
        method.method_id = methods[i];
        _traces.lineRange(methods[i], &method.start_lineno, &method.end_lineno);
        _methods.push_back(method);
    }
    _jvmti->Deallocate(reinterpret_cast<unsigned char*>(methods));

    jfieldID* fields = nullptr;
    if (_jvmti->GetClassFields(klass, &count, &fields) != JVMTI_ERROR_NONE) {
        return false;
    }
    for (jint i = 0; i < count; i++) {
        char* name = nullptr;
        char* fieldSignature = nullptr;
        jint modifiers = 0;
        _jvmti->GetFieldName(klass, fields[i], &name, &fieldSignature, nullptr);
        _jvmti->GetFieldModifiers(klass, fields[i], &modifiers);
        JVMPI_Field field{keep(name), keep(fieldSignature)};
        ((modifiers & ACC_STATIC) != 0 ? _statics : _instances).push_back(field);
    }
    _jvmti->Deallocate(reinterpret_cast<unsigned char*>(fields));
    return true;
}

JVMPI_Event ClassLoadEvent::toEvent(jint eventType, JNIEnv* env, uint32_t classId) {
    JVMPI_Event event = JvmpiEventTable::newEvent(eventType, env);
    event.u.class_load.class_name = _name.c_str();
    event.u.class_load.num_interfaces = _interfaces;
    event.u.class_load.num_methods = static_cast<jint>(_methods.size());
    event.u.class_load.methods = _methods.empty() ? nullptr : _methods.data();
    event.u.class_load.num_static_fields = static_cast<jint>(_statics.size());
    event.u.class_load.statics = _statics.empty() ? nullptr : _statics.data();
    event.u.class_load.num_instance_fields = static_cast<jint>(_instances.size());
    event.u.class_load.instances = _instances.empty() ? nullptr : _instances.data();
    event.u.class_load.class_id = reinterpret_cast<jobjectID>(static_cast<uintptr_t>(classId));
    return event;
}
