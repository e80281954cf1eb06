#ifndef VELKOR_THREADREGISTRY_H
#define VELKOR_THREADREGISTRY_H

#include <jvmti.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

// One Java thread as the layer knows it.
struct ThreadRecord {
    JNIEnv* env;      // the thread's identity (env_id): its own JNIEnv*, or a stand-in
    jthread thread;   // global reference, released with the record
    uint32_t id;      // the thread object's id
    std::atomic<void*> local{nullptr};    // the agent's thread-local pointer
    std::atomic<jlong> lastCpuTime{-1};   // for ThreadHasRun
    std::atomic<bool> announced{false};   // THREAD_START was delivered (or is being)

    ThreadRecord(JNIEnv* envId, jthread globalThread, uint32_t objectId)
        : env(envId), thread(globalThread), id(objectId) {}
    ~ThreadRecord();

    ThreadRecord(const ThreadRecord&) = delete;
    ThreadRecord& operator=(const ThreadRecord&) = delete;
};

// The live threads by identity. A record stays alive while anyone holds it, so a thread
// that ends while another thread asks about it never leaves a dangling reference.
// The registry lock is only held around the map, never across a VM call.
class ThreadRegistry {
public:
    explicit ThreadRegistry(JavaVM* vm);

    // Registers a thread under envId (a global reference to it is made from thread);
    // returns the record already registered under envId when there is one.
    std::shared_ptr<ThreadRecord> add(JNIEnv* jni, jthread thread, JNIEnv* envId, uint32_t id);
    std::shared_ptr<ThreadRecord> find(JNIEnv* envId) const;
    // The record whose thread object has this id.
    std::shared_ptr<ThreadRecord> findById(uint32_t id) const;
    void remove(JNIEnv* envId);
    std::vector<std::shared_ptr<ThreadRecord>> getAll() const;

    // The calling thread's record, remembered per thread (null when not registered).
    static ThreadRecord* getCurrent();
    static void setCurrent(const std::shared_ptr<ThreadRecord>& record);

    // After this, new threads are announced as they start (the VM has initialised).
    // Returns the records registered so far that are not announced yet.
    std::vector<std::shared_ptr<ThreadRecord>> openAnnouncements();
    bool isAnnouncing() const;

    ThreadRegistry(const ThreadRegistry&) = delete;
    ThreadRegistry& operator=(const ThreadRegistry&) = delete;

private:
    mutable std::mutex _lock;
    std::unordered_map<JNIEnv*, std::shared_ptr<ThreadRecord>> _byEnv;
    bool _announcing;
};

#endif
