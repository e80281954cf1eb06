/*
 * Asks JVMTI for a class's direct interfaces and declared fields in one pass and gives up at the
 * first refusal, so the two lists are complete only when read returned true.
 */
#include "ClassMembers.h"

#include "JvmtiFailure.h"

namespace {

const jint ACC_STATIC = 0x0008;

}  // namespace

ClassMembers::ClassMembers(jvmtiEnv* jvmti) : _jvmti(jvmti), _jni(nullptr), _interfaces(jvmti) {}

ClassMembers::~ClassMembers() {
    // Local references belong to the thread of their JNIEnv, so this object must be destroyed on
    // the thread that called read.
    for (jclass klass : _interfaces) {
        _jni->DeleteLocalRef(klass);
    }
}

bool ClassMembers::read(JNIEnv* jni, jclass klass) {
    _jni = jni;
    if (JvmtiFailure::failed(_jvmti->GetImplementedInterfaces(klass, &_interfaces.count, &_interfaces.data),
                             JvmtiFailure::CLASS_MEMBERS)) {
        return false;
    }
    JvmtiMemory<jfieldID> fields(_jvmti);
    if (JvmtiFailure::failed(_jvmti->GetClassFields(klass, &fields.count, &fields.data), JvmtiFailure::CLASS_MEMBERS)) {
        return false;
    }
    _fields.reserve(static_cast<size_t>(fields.count));
    for (jfieldID id : fields) {
        Field field{JvmtiText(_jvmti), JvmtiText(_jvmti), false};
        jint modifiers = 0;
        if (JvmtiFailure::failed(_jvmti->GetFieldName(klass, id, &field.name.data, &field.signature.data, nullptr),
                                 JvmtiFailure::CLASS_MEMBERS) ||
            JvmtiFailure::failed(_jvmti->GetFieldModifiers(klass, id, &modifiers), JvmtiFailure::CLASS_MODIFIERS)) {
            return false;
        }
        // The modifiers are a bit set: 0x0009 (public static) & 0x0008 leaves 0x0008, so true;
        // 0x0002 (private) leaves 0, so false.
        field.isStatic = (modifiers & ACC_STATIC) != 0;
        _fields.push_back(std::move(field));
    }
    return true;
}
