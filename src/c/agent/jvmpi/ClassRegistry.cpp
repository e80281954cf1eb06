/*
 * Turns class objects into numeric ids carried in their tags, and keeps a shape record for
 * prepared ordinary classes. idOfClass and ensure look at the tag first and question the VM only
 * when that gives no answer; makeRecord then registers the superclass and interfaces by the same
 * path, so one request can fill in a whole hierarchy. The map and the stale list share one mutex.
 * Unloading takes two steps: remove moves a record to the stale list, and releaseStaleReferences
 * later frees its weak reference.
 */
#include "ClassRegistry.h"

#include "ClassMembers.h"
#include "DumpRecordWriter.h"
#include "JvmtiFailure.h"
#include "JvmtiMemory.h"
#include "ObjectIds.h"
#include "VelkorJvmpi.h"

ClassRegistry::ClassRegistry(jvmtiEnv* jvmti, ObjectIds& ids) : _jvmti(jvmti), _ids(ids) {}

jint ClassRegistry::arrayTypeOfSignature(const char* signature) {
    if (signature == nullptr || signature[0] != '[') {
        return 0;
    }
    // Only the character after the first bracket counts: "[[I" is an array of arrays, so its
    // element type is JVMPI_CLASS and not JVMPI_INT.
    return DumpRecordWriter::typeOfSignature(signature[1]);
}

uint32_t ClassRegistry::idOfClass(JNIEnv* jni, jclass klass) {
    jlong tag = _ids.tagOf(klass);
    if ((tag & ObjectIds::CLASS_BIT) != 0) {
        return ObjectIds::idOfTag(tag);
    }
    ensure(jni, klass);
    // The result of ensure is not used, since it is null for array and primitive classes too; the
    // tag read again tells whether an id was given.
    tag = _ids.tagOf(klass);
    return (tag & ObjectIds::CLASS_BIT) != 0 ? ObjectIds::idOfTag(tag) : 0;
}

std::shared_ptr<ClassRecord> ClassRegistry::ensure(JNIEnv* jni, jclass klass) {
    if (klass == nullptr) {
        return nullptr;
    }
    jlong tag = _ids.tagOf(klass);
    if ((tag & ObjectIds::CLASS_BIT) != 0) {
        // A tag without a record is normal for a class first seen before it was prepared. Falling
        // through lets a later call, made once the class is prepared, create the record.
        std::shared_ptr<ClassRecord> record = find(ObjectIds::idOfTag(tag));
        if (record) {
            return record;
        }
    }
    JvmtiText signature(_jvmti);
    if (JvmtiFailure::failed(_jvmti->GetClassSignature(klass, &signature.data, nullptr), JvmtiFailure::CLASS_NAME) ||
        signature.data == nullptr) {
        return nullptr;
    }
    jint arrayType = arrayTypeOfSignature(signature.data);
    if (arrayType != 0 || signature.data[0] != 'L') {  // arrays and primitive classes
        // A primitive class has arrayType 0, so its tag gets CLASS_BIT alone; for "[I" the
        // JVMPI_INT code is shifted in beside it.
        _ids.idOf(klass, ObjectIds::CLASS_BIT | (static_cast<jlong>(arrayType) << ObjectIds::ARRAY_TYPE_SHIFT));
        return nullptr;
    }
    jint status = 0;
    if (JvmtiFailure::failed(_jvmti->GetClassStatus(klass, &status), JvmtiFailure::CLASS_STATUS) ||
        (status & JVMTI_CLASS_STATUS_PREPARED) == 0) {
        _ids.idOf(klass, ObjectIds::CLASS_BIT);
        return nullptr;
    }
    return makeRecord(jni, klass);
}

// Collects everything into a record that is still private and publishes it last, so other threads
// see only finished records. The lock must not be held earlier: idOfClass leads back to find,
// which takes the same non-recursive mutex.
std::shared_ptr<ClassRecord> ClassRegistry::makeRecord(JNIEnv* jni, jclass klass) {
    std::shared_ptr<ClassRecord> record = std::make_shared<ClassRecord>();
    jboolean isInterface = JNI_FALSE;
    if (JvmtiFailure::failed(_jvmti->IsInterface(klass, &isInterface), JvmtiFailure::CLASS_MODIFIERS)) {
        return nullptr;
    }
    record->isInterface = isInterface == JNI_TRUE;
    ClassMembers members(_jvmti);
    if (!members.read(jni, klass)) {
        return nullptr;
    }

    jclass superclass = jni->GetSuperclass(klass);
    record->superId = 0;
    if (superclass != nullptr) {
        // May recurse up to the root class; a superclass that gets no id is stored as 0, just like
        // having none.
        record->superId = idOfClass(jni, superclass);
        jni->DeleteLocalRef(superclass);
    }

    for (jclass implemented : members.getInterfaces()) {
        record->interfaces.push_back(idOfClass(jni, implemented));
    }
    for (const ClassMembers::Field& field : members.getFields()) {
        jint type = field.signature.data != nullptr ? DumpRecordWriter::typeOfSignature(field.signature.data[0]) : 0;
        record->fields.push_back(FieldShape{type, field.isStatic});
    }

    record->id = _ids.idOf(klass, ObjectIds::CLASS_BIT);
    if (record->id == 0) {
        return nullptr;
    }
    // A weak reference lets the class be unloaded while its record exists.
    record->klass = jni->NewWeakGlobalRef(klass);
    std::lock_guard<std::mutex> guard(_lock);
    auto inserted = _byId.emplace(record->id, record);
    if (!inserted.second) {
        // The loser's record also owns a weak reference, so it is queued for release. Both threads
        // return the record in the map and thus share one reported flag.
        _stale.push_back(record);  // another thread made it first
    }
    return inserted.first->second;
}

std::shared_ptr<ClassRecord> ClassRegistry::find(uint32_t id) const {
    std::lock_guard<std::mutex> guard(_lock);
    auto found = _byId.find(id);
    return found == _byId.end() ? nullptr : found->second;
}

std::shared_ptr<ClassRecord> ClassRegistry::remove(uint32_t id) {
    std::lock_guard<std::mutex> guard(_lock);
    auto found = _byId.find(id);
    if (found == _byId.end()) {
        return nullptr;
    }
    std::shared_ptr<ClassRecord> record = found->second;
    _byId.erase(found);
    _stale.push_back(record);
    return record;
}

std::vector<std::shared_ptr<ClassRecord>> ClassRegistry::getAll() const {
    std::lock_guard<std::mutex> guard(_lock);
    std::vector<std::shared_ptr<ClassRecord>> all;
    all.reserve(_byId.size());
    for (const auto& entry : _byId) {
        all.push_back(entry.second);
    }
    return all;
}

void ClassRegistry::releaseStaleReferences(JNIEnv* jni) {
    std::vector<jweak> released;
    {
        std::lock_guard<std::mutex> guard(_lock);
        for (size_t i = 0; i < _stale.size();) {
            // Stale records are no longer in the map, so a count of one cannot rise again through
            // find or getAll.
            if (_stale[i].use_count() == 1) {  // only this list holds it
                if (_stale[i]->klass != nullptr) {
                    released.push_back(_stale[i]->klass);
                }
                // The last entry fills the hole and i stays put, so the moved entry is examined
                // next.
                _stale[i] = _stale.back();
                _stale.pop_back();
            } else {
                i++;
            }
        }
    }
    // JNI is called after the lock is dropped, which keeps VM work out of the locked section.
    for (jweak reference : released) {
        jni->DeleteWeakGlobalRef(reference);
    }
}
