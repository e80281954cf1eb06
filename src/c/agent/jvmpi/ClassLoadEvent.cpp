/*
 * Gathers the name, methods and fields of a class and presents them as a JVMPI class-load event.
 * read must succeed before toEvent is called. The event holds pointers into this object's string,
 * vectors and members rather than copies, so the object has to outlive each use of the event and
 * must not be read into again meanwhile.
 */
#include "ClassLoadEvent.h"

#include "CallTraces.h"
#include "JvmpiEventTable.h"
#include "JvmtiFailure.h"

#include <cstring>

namespace {

// Stands in for a text the VM did not supply. It is an array because keep returns a writable char
// pointer.
char EMPTY[] = "";

}  // namespace

ClassLoadEvent::ClassLoadEvent(jvmtiEnv* jvmti, CallTraces& traces) : _jvmti(jvmti), _traces(traces), _members(jvmti) {}

// Takes over the text, so the pointer stored in a method row outlasts the loop pass that read it.
char* ClassLoadEvent::keep(JvmtiText& text) {
    if (text.data == nullptr) {
        return EMPTY;
    }
    _texts.push_back(std::move(text));
    return _texts.back().data;
}

// "Ljava/lang/String;" becomes "java.lang.String". Array and primitive signatures such as "[I" or
// "[Ljava/lang/String;" come back as they are, slashes included.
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
    JvmtiText signature(_jvmti);
    if (JvmtiFailure::failed(_jvmti->GetClassSignature(klass, &signature.data, nullptr), JvmtiFailure::CLASS_NAME) ||
        signature.data == nullptr) {
        return false;
    }
    _name = dottedName(signature.data);
    if (!_members.read(jni, klass)) {
        return false;
    }

    JvmtiMemory<jmethodID> methods(_jvmti);
    if (JvmtiFailure::failed(_jvmti->GetClassMethods(klass, &methods.count, &methods.data), JvmtiFailure::CLASS_MEMBERS)) {
        return false;
    }
    for (jmethodID id : methods) {
        JvmtiText name(_jvmti);
        JvmtiText methodSignature(_jvmti);
        // The result is not tested: a method whose name cannot be read keeps its row and id, and
        // keep turns a null text into an empty one.
        JvmtiFailure::failed(_jvmti->GetMethodName(id, &name.data, &methodSignature.data, nullptr),
                             JvmtiFailure::METHOD_NAME);
        JVMPI_Method method;
        method.method_name = keep(name);
        method.method_signature = keep(methodSignature);
        method.method_id = id;
        // Both lines are 0 for a method without a line table.
        _traces.lineRange(id, &method.start_lineno, &method.end_lineno);
        _methods.push_back(method);
    }

    for (const ClassMembers::Field& member : _members.getFields()) {
        // The texts are borrowed from _members, not moved into _texts.
        JVMPI_Field field{member.name.data, member.signature.data};
        (member.isStatic ? _statics : _instances).push_back(field);
    }
    return true;
}

JVMPI_Event ClassLoadEvent::toEvent(jint eventType, JNIEnv* env, uint32_t classId) {
    JVMPI_Event event = JvmpiEventTable::newEvent(eventType, env);
    event.u.class_load.class_name = _name.c_str();
    event.u.class_load.num_interfaces = _members.getInterfaces().count;
    event.u.class_load.num_methods = static_cast<jint>(_methods.size());
    event.u.class_load.methods = _methods.empty() ? nullptr : _methods.data();
    event.u.class_load.num_static_fields = static_cast<jint>(_statics.size());
    event.u.class_load.statics = _statics.empty() ? nullptr : _statics.data();
    event.u.class_load.num_instance_fields = static_cast<jint>(_instances.size());
    event.u.class_load.instances = _instances.empty() ? nullptr : _instances.data();
    // The id is a number carried in a pointer-typed field, not an address: class 7 travels as
    // pointer value 7. Going through uintptr_t widens it to pointer size first.
    event.u.class_load.class_id = reinterpret_cast<jobjectID>(static_cast<uintptr_t>(classId));
    return event;
}
