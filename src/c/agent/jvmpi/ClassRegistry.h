#ifndef VELKOR_CLASSREGISTRY_H
#define VELKOR_CLASSREGISTRY_H

#include <jvmti.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class ObjectIds;

// A field as the heap dump lays it out.
struct FieldShape {
    jint type;       // JVMPI basic type
    bool isStatic;
};

// A loaded (prepared) class that is not an array class. Everything but `reported` is
// fixed when the record is made.
struct ClassRecord {
    uint32_t id;
    jweak klass;                       // null once the class is gone
    bool isInterface;
    uint32_t superId;                  // 0: none
    std::vector<uint32_t> interfaces;  // direct interfaces
    std::vector<FieldShape> fields;    // every declared field, in the VM's field order
    std::atomic<bool> reported{false}; // the agent has had its CLASS_LOAD

    // Fields counted for the heap walk's field numbering: all of this class's.
    size_t getFieldCount() const { return fields.size(); }
};

// The classes by id. Array and primitive classes get ids (with the array element type in
// their tags) but no record. The lock is only held around the map.
class ClassRegistry {
public:
    ClassRegistry(jvmtiEnv* jvmti, ObjectIds& ids);

    // The id of any class object; registers a prepared class that has no record yet.
    // 0 when the VM refuses.
    uint32_t idOfClass(JNIEnv* jni, jclass klass);
    // The record of a prepared class, made when missing; null for array, primitive and
    // unprepared classes (which are tagged all the same).
    std::shared_ptr<ClassRecord> ensure(JNIEnv* jni, jclass klass);
    std::shared_ptr<ClassRecord> find(uint32_t id) const;
    // Forgets an unloaded class (called where JNI cannot be used: its weak reference is
    // released by releaseStaleReferences once nobody holds the record any more).
    std::shared_ptr<ClassRecord> remove(uint32_t id);
    std::vector<std::shared_ptr<ClassRecord>> getAll() const;
    void releaseStaleReferences(JNIEnv* jni);

    // The JVMPI type of an array class signature's element ("[I" -> JVMPI_INT); 0 when the
    // signature is not that of an array.
    static jint arrayTypeOfSignature(const char* signature);

    ClassRegistry(const ClassRegistry&) = delete;
    ClassRegistry& operator=(const ClassRegistry&) = delete;

private:
    std::shared_ptr<ClassRecord> makeRecord(JNIEnv* jni, jclass klass);

    jvmtiEnv* _jvmti;
    ObjectIds& _ids;
    mutable std::mutex _lock;
    std::unordered_map<uint32_t, std::shared_ptr<ClassRecord>> _byId;
    std::vector<std::shared_ptr<ClassRecord>> _stale;  // weak references to release
};

#endif
