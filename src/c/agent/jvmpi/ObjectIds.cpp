/*
 * Hands out 32-bit object ids and keeps them in the objects' JVMTI tags, with 0 as the failure
 * result throughout. allocate takes a returned id first and turns to the counter only when the
 * free list is empty. Released ids are reusable at once, while retired ones wait in a second list
 * until releaseRetired moves them over. idOf may take the free-list lock while holding the tag
 * lock, so code holding the free-list lock must not take the tag lock.
 */
#include "ObjectIds.h"

#include "JvmtiFailure.h"

namespace {

constexpr uint64_t LAST_ID = 0xFFFFFFFFull;

}  // namespace

ObjectIds::ObjectIds(jvmtiEnv* jvmti) : _jvmti(jvmti), _next(FIRST_ID) {}

uint32_t ObjectIds::fromObjectID(jobjectID id) {
    uintptr_t value = reinterpret_cast<uintptr_t>(id);
    // Compared at pointer width, before the cast: 0x100000005 would otherwise be cut to the id 5.
    if (value < FIRST_ID || value > LAST_ID) {
        return 0;
    }
    return static_cast<uint32_t>(value);
}

uint32_t ObjectIds::allocateFresh() {
    uint64_t id = _next.fetch_add(1, std::memory_order_relaxed);
    // The counter has 64 bits, so running past 0xFFFFFFFF shows here instead of wrapping to ids in
    // use.
    if (id > LAST_ID) {
        _next.store(LAST_ID + 1, std::memory_order_relaxed);
        return 0;
    }
    return static_cast<uint32_t>(id);
}

uint32_t ObjectIds::allocate() {
    {
        std::lock_guard<std::mutex> guard(_freeLock);
        if (!_free.empty()) {
            uint32_t id = _free.back();
            _free.pop_back();
            return id;
        }
    }
    return allocateFresh();
}

void ObjectIds::release(uint32_t id) {
    if (id < FIRST_ID) {
        return;
    }
    std::lock_guard<std::mutex> guard(_freeLock);
    _free.push_back(id);
}

void ObjectIds::releaseAll(const std::vector<uint32_t>& ids) {
    std::lock_guard<std::mutex> guard(_freeLock);
    for (uint32_t id : ids) {
        if (id >= FIRST_ID) {
            _free.push_back(id);
        }
    }
}

void ObjectIds::retire(uint32_t id) {
    if (id < FIRST_ID) {
        return;
    }
    std::lock_guard<std::mutex> guard(_freeLock);
    _retired.push_back(id);
}

void ObjectIds::retireAll(const std::vector<uint32_t>& ids) {
    std::lock_guard<std::mutex> guard(_freeLock);
    _retired.insert(_retired.end(), ids.begin(), ids.end());
}

void ObjectIds::releaseRetired() {
    std::lock_guard<std::mutex> guard(_freeLock);
    _free.insert(_free.end(), _retired.begin(), _retired.end());
    _retired.clear();
}

jlong ObjectIds::tagOf(jobject object) {
    jlong tag = 0;
    if (object == nullptr || JvmtiFailure::failed(_jvmti->GetTag(object, &tag), JvmtiFailure::OBJECT_TAGS)) {
        return 0;
    }
    return tag;
}

uint32_t ObjectIds::idOf(jobject object, jlong flags) {
    if (object == nullptr) {
        return 0;
    }
    jlong tag = 0;
    if (JvmtiFailure::failed(_jvmti->GetTag(object, &tag), JvmtiFailure::OBJECT_TAGS)) {
        return 0;
    }
    if (tag != 0 && (tag & EPHEMERAL_BIT) == 0 && (tag | flags) == tag) {
        return idOfTag(tag);  // a permanent tag with these flags never changes: no lock needed
    }
    std::lock_guard<std::mutex> guard(_tagLock);
    // Another thread may have tagged the object since the unlocked read; trusting the old value
    // could give one object two ids.
    if (JvmtiFailure::failed(_jvmti->GetTag(object, &tag), JvmtiFailure::OBJECT_TAGS)) {
        return 0;
    }
    if (tag != 0) {
        // With CLASS_BIT, 0x100000005 becomes 0x200000005: the low 32 bits stay 5, so the old tag
        // still yields the right id.
        jlong wanted = (tag & ~EPHEMERAL_BIT) | flags;
        if (wanted != tag && JvmtiFailure::failed(_jvmti->SetTag(object, wanted), JvmtiFailure::OBJECT_TAGS)) {
            return 0;
        }
        return idOfTag(tag);
    }
    uint32_t id = allocate();
    if (id == 0) {
        return 0;
    }
    if (JvmtiFailure::failed(_jvmti->SetTag(object, static_cast<jlong>(id) | flags), JvmtiFailure::OBJECT_TAGS)) {
        release(id);
        return 0;
    }
    return id;
}

// Neither reads the old tag nor takes the tag lock, so an existing tag would be overwritten.
uint32_t ObjectIds::idOfNew(jobject object) {
    uint32_t id = allocate();
    if (id == 0) {
        return 0;
    }
    if (JvmtiFailure::failed(_jvmti->SetTag(object, static_cast<jlong>(id)), JvmtiFailure::OBJECT_TAGS)) {
        release(id);
        return 0;
    }
    return id;
}
