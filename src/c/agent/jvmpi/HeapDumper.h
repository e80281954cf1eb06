#ifndef VELKOR_HEAPDUMPER_H
#define VELKOR_HEAPDUMPER_H

#include "DumpBuffer.h"
#include "DumpLayouts.h"
#include "DumpRecordWriter.h"

#include <jvmti.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class JvmtiLayer;

// Heap dumps and object dumps of classes, in the layer's record layout (VelkorJvmpi.h),
// made with the VM's heap walk from the roots. The walk names every object it meets with
// an id: objects without one get an ephemeral id, taken off again after the dump, and
// handed out anew only after the next dump (the agent may still read the last one).
//
// The callbacks of the walk run while the VM is stopped, on a VM thread: they take no lock
// and make no VM call; everything they need is prepared before the walk.
class HeapDumper {
public:
    explicit HeapDumper(JvmtiLayer& layer);

    // RequestEvent(HEAP_DUMP): the dump, delivered on the calling thread.
    jint dumpHeap(JNIEnv* jni);
    // RequestEvent(OBJECT_DUMP, class id): one class dump record.
    jint dumpClass(JNIEnv* jni, uint32_t classId);

    HeapDumper(const HeapDumper&) = delete;
    HeapDumper& operator=(const HeapDumper&) = delete;

private:
    // What the walk learns of a class object: the values of its class dump.
    struct ClassValues {
        uint64_t loaderId = 0;
        uint64_t signersId = 0;
        uint64_t domainId = 0;
        std::vector<DumpConstant> constants;
        std::vector<unsigned char> statics;  // sized by the layout, zero = null / 0
    };

    struct Root {
        int type;
        uint64_t objectId;
        uint64_t envId;
        uint32_t depth;
    };

    // The object whose references and values arrive now.
    enum Kind { NONE, INSTANCE, OBJECT_ARRAY, PRIMITIVE_ARRAY };
    struct Current {
        uint32_t id = 0;
        Kind kind = NONE;
        uint32_t classId = 0;
        jint primitiveType = 0;
        ClassLayout* layout = nullptr;
        std::vector<unsigned char> values;
        std::vector<uint64_t> elements;
    };

    struct Walk;

    static jint JNICALL onReference(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo* info, jlong classTag,
                                    jlong referrerClassTag, jlong size, jlong* tag, jlong* referrerTag, jint length,
                                    void* data);
    static jint JNICALL onPrimitiveField(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo* info,
                                         jlong classTag, jlong* tag, jvalue value, jvmtiPrimitiveType type, void* data);
    static jint JNICALL onArrayValues(jlong classTag, jlong size, jlong* tag, jint count, jvmtiPrimitiveType type,
                                      const void* elements, void* data);
    static jint JNICALL onUntag(jlong classTag, jlong size, jlong* tag, jint length, void* data);

    void reportLoadedClasses(JNIEnv* jni);
    bool prepare(JNIEnv* jni, Walk& walk);
    void writeClassDump(Walk& walk, const ClassLayout& layout, DumpBuffer& out);
    void removeEphemeralIds();

    JvmtiLayer& _layer;
    std::vector<uint32_t> _quarantined;  // ephemeral ids of the last dump
};

#endif
