#ifndef VELKOR_OBJECTIDS_H
#define VELKOR_OBJECTIDS_H

#include "VelkorJvmpi.h"

#include <jvmti.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// Object identifiers of the layer: JVMTI tags, so that an object keeps its id while the
// collector moves it. A tag holds:
//   bits 0..31   the id (2 .. 0xFFFFFFFF; the agent's identifiers are 32 bits)
//   bit 32       EPHEMERAL: given by a heap dump to an object nobody named before; the
//                tag is cleared after the dump, or made permanent when the object is named
//   bit 33       CLASS: the object is a class known to the layer
//   bits 40..47  for an array class, the JVMPI type of its elements
// Ids of collected objects come back (after their OBJECT_FREE) and are given out again.
class ObjectIds {
public:
    static const jlong EPHEMERAL_BIT = jlong(1) << 32;
    static const jlong CLASS_BIT = jlong(1) << 33;
    static const int ARRAY_TYPE_SHIFT = 40;
    static const uint32_t FIRST_ID = 2;

    explicit ObjectIds(jvmtiEnv* jvmti);

    static uint32_t idOfTag(jlong tag) { return static_cast<uint32_t>(tag); }
    static jint arrayTypeOfTag(jlong tag) { return static_cast<jint>((tag >> ARRAY_TYPE_SHIFT) & 0xff); }
    static jobjectID toObjectID(uint32_t id) { return reinterpret_cast<jobjectID>(static_cast<uintptr_t>(id)); }
    // 0 for a value that is no id of this layer.
    static uint32_t fromObjectID(jobjectID id);

    // The id of an object that may already carry one (a class, a thread, a monitor): two
    // threads that name the same object at once get the same id. flags are added to the
    // tag; an ephemeral tag becomes permanent. 0 when the VM refuses or ids are exhausted.
    uint32_t idOf(jobject object, jlong flags = 0);
    // The tag of an object, 0 when it has none or the VM refuses.
    jlong tagOf(jobject object);
    // The id of a new object that no other thread can name yet.
    uint32_t idOfNew(jobject object);
    // For callbacks made while the VM is stopped: takes no lock and reuses no id.
    uint32_t allocateFresh();
    // An id that no object carries any more.
    void release(uint32_t id);
    void releaseAll(const std::vector<uint32_t>& ids);
    // Ids of a heap dump's ephemeral tags: kept back until releaseRetired (the next dump),
    // since the agent may still look objects of the last dump up by them.
    void retire(uint32_t id);
    void retireAll(const std::vector<uint32_t>& ids);
    void releaseRetired();

    // Held across every read-then-write of a tag, and by the clean-up after a heap dump.
    std::mutex& getTagLock() { return _tagLock; }

    ObjectIds(const ObjectIds&) = delete;
    ObjectIds& operator=(const ObjectIds&) = delete;

private:
    uint32_t allocate();

    jvmtiEnv* _jvmti;
    std::mutex _tagLock;
    std::mutex _freeLock;            // the free list only; never held across a VM call
    std::vector<uint32_t> _free;
    std::vector<uint32_t> _retired;
    std::atomic<uint64_t> _next;     // the next id never given out
};

#endif
