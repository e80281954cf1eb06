#include "ThreadRegistry.h"

namespace {

JavaVM* s_vm = nullptr;

// Every hook reads the calling thread's record. A plain pointer needs no guard of first
// use, which a thread-local with a destructor does; the owner beside it keeps the record
// alive for the thread and clears the pointer when the thread's locals are destroyed.
thread_local ThreadRecord* t_currentRecord = nullptr;

struct CurrentOwner {
    std::shared_ptr<ThreadRecord> record;
    ~CurrentOwner() { t_currentRecord = nullptr; }
};
thread_local CurrentOwner t_current;

}  // namespace

ThreadRecord::~ThreadRecord() {
    JNIEnv* jni = nullptr;
    if (thread != nullptr && s_vm != nullptr &&
        s_vm->GetEnv(reinterpret_cast<void**>(&jni), JNI_VERSION_1_6) == JNI_OK && jni != nullptr) {
        jni->DeleteGlobalRef(thread);
    }
}

ThreadRegistry::ThreadRegistry(JavaVM* vm) : _announcing(false) {
    s_vm = vm;
}

std::shared_ptr<ThreadRecord> ThreadRegistry::add(JNIEnv* jni, jthread thread, JNIEnv* envId, uint32_t id) {
    {
        std::lock_guard<std::mutex> guard(_lock);
        auto found = _byEnv.find(envId);
        if (found != _byEnv.end()) {
            return found->second;
        }
    }
    jthread global = static_cast<jthread>(jni->NewGlobalRef(thread));
    if (global == nullptr) {
        return nullptr;
    }
    std::shared_ptr<ThreadRecord> record = std::make_shared<ThreadRecord>(envId, global, id);
    std::lock_guard<std::mutex> guard(_lock);
    auto inserted = _byEnv.emplace(envId, record);
    return inserted.first->second;  // a racing add of the same env keeps the first record
}

std::shared_ptr<ThreadRecord> ThreadRegistry::find(JNIEnv* envId) const {
    if (envId == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(_lock);
    auto found = _byEnv.find(envId);
    return found == _byEnv.end() ? nullptr : found->second;
}

std::shared_ptr<ThreadRecord> ThreadRegistry::findById(uint32_t id) const {
    std::lock_guard<std::mutex> guard(_lock);
    for (const auto& entry : _byEnv) {
        if (entry.second->id == id) {
            return entry.second;
        }
    }
    return nullptr;
}

void ThreadRegistry::remove(JNIEnv* envId) {
    std::shared_ptr<ThreadRecord> removed;
    {
        std::lock_guard<std::mutex> guard(_lock);
        auto found = _byEnv.find(envId);
        if (found == _byEnv.end()) {
            return;
        }
        removed = found->second;
        _byEnv.erase(found);
    }
    if (t_current.record == removed) {
        t_current.record.reset();
        t_currentRecord = nullptr;
    }
    // The last holder releases the record (and its global reference) outside the lock.
}

std::vector<std::shared_ptr<ThreadRecord>> ThreadRegistry::getAll() const {
    std::lock_guard<std::mutex> guard(_lock);
    std::vector<std::shared_ptr<ThreadRecord>> all;
    all.reserve(_byEnv.size());
    for (const auto& entry : _byEnv) {
        all.push_back(entry.second);
    }
    return all;
}

ThreadRecord* ThreadRegistry::getCurrent() {
    return t_currentRecord;
}

void ThreadRegistry::setCurrent(const std::shared_ptr<ThreadRecord>& record) {
    t_currentRecord = record.get();
    t_current.record = record;
}

std::vector<std::shared_ptr<ThreadRecord>> ThreadRegistry::openAnnouncements() {
    std::lock_guard<std::mutex> guard(_lock);
    _announcing = true;
    std::vector<std::shared_ptr<ThreadRecord>> pending;
    for (const auto& entry : _byEnv) {
        if (!entry.second->announced.load()) {
            pending.push_back(entry.second);
        }
    }
    return pending;
}

bool ThreadRegistry::isAnnouncing() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _announcing;
}
