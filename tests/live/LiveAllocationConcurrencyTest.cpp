// The allocation recorder under the threads that use it at once: application threads
// allocate on their own call paths, a VM thread with no Java thread moves and frees what
// they allocated, the sampler's thread reads the telemetry counts, and the communication
// thread recomputes the live class counts and the requested trees and reads the class
// trees. Run under ThreadSanitizer, every access must be ordered; in every build the
// counts and trees must come out whole.

#include "LiveAllocationFixture.h"

#include "records/TypeUtil.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

class LiveAllocationConcurrency : public LiveAllocationFixture {
protected:
    static constexpr int THREADS = 4;
    static constexpr int OBJECTS = 3000;

    // Ids the application threads have allocated, for the VM thread to free.
    void allocated(uintptr_t object) {
        std::lock_guard<std::mutex> lock(_queueLock);
        _queue.push_back(object);
        _queueReady.notify_one();
    }
    // The next id to free; 0 when every application thread has ended and none is left.
    uintptr_t nextToFree() {
        std::unique_lock<std::mutex> lock(_queueLock);
        _queueReady.wait(lock, [this] { return !_queue.empty() || _allocatorsDone; });
        if (_queue.empty()) {
            return 0;
        }
        uintptr_t object = _queue.front();
        _queue.pop_front();
        return object;
    }
    void allocatorsDone() {
        std::lock_guard<std::mutex> lock(_queueLock);
        _allocatorsDone = true;
        _queueReady.notify_all();
    }

    std::mutex _queueLock;
    std::condition_variable _queueReady;
    std::deque<uintptr_t> _queue;
    bool _allocatorsDone = false;
};

TEST_F(LiveAllocationConcurrency, ManyThreadsAllocateWhileAVmThreadFreesAndTheViewsRead) {
    _session.getSettings().enableAllocClassResolution.store(1);
    _heap->setAllocRecord(true, true);
    MethodDesc* step = method("com.app.Main.step");
    std::vector<JNIEnv*> envs;
    for (int t = 0; t < THREADS; t++) {
        envs.push_back(startThread(("worker-" + std::to_string(t)).c_str()));
    }

    std::atomic<long> frees{0};
    std::atomic<long> moves{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> allocators;
    for (int t = 0; t < THREADS; t++) {
        allocators.emplace_back([&, t] {
            JNIEnv* env = envs[t];
            _cpu->agentMethodEntry(env, hookIdOf(main), 0, false);
            for (int i = 0; i < OBJECTS; i++) {
                unsigned short line = static_cast<unsigned short>(10 + i % 3);
                _cpu->agentMethodEntry(env, hookIdOf(step), line, false);
                uintptr_t object = 0x100000 * (t + 1) + i;
                bool array = i % 4 == 0;
                allocate(object, array ? 64 : 32, array ? 0 : (i % 2 == 0 ? 0x500 : 0x501),
                         array ? JVMPI_INT : JVMPI_NORMAL_OBJECT, env);
                allocated(object);
                _cpu->agentMethodExit(env, hookIdOf(step), false);
            }
        });
    }
    std::thread vm([&] {
        // Every third object moves before it dies, as after a compacting collection.
        int n = 0;
        while (uintptr_t object = nextToFree()) {
            if (n++ % 3 == 0) {
                moveObject(object, object | 0x80000000u);
                object |= 0x80000000u;
            }
            freeObject(object);
        }
    });
    std::thread sampler([&] {
        while (!stop.load()) {
            int arrays, objects, freed, moved;
            _heap->getTelemetryData(&arrays, &objects, &freed, &moved);
            EXPECT_GE(arrays, 0);
            EXPECT_GE(objects, 0);
            frees += freed;
            moves += moved;
        }
    });
    std::thread views([&] {
        while (!stop.load()) {
            _heap->createHeapClassStats();
            _heap->createRequestedAllocationTrees();
            classTree(_itemClass, true);
        }
    });

    for (std::thread& thread : allocators) {
        thread.join();
    }
    allocatorsDone();
    vm.join();
    stop.store(true);
    sampler.join();
    views.join();

    int arrays, objects, freed, moved;
    _heap->getTelemetryData(&arrays, &objects, &freed, &moved);
    frees += freed;
    moves += moved;
    const int total = THREADS * OBJECTS;
    EXPECT_EQ(0, arrays);
    EXPECT_EQ(0, objects);
    EXPECT_EQ(total, frees.load());
    EXPECT_EQ((total + 2) / 3, moves.load());

    // Every object died: the live tree holds zeros, the collected tree every allocation.
    MonitorLock heap(&_session, MONITOR_HEAP);
    const CallStackTree* collected = _heap->getCollectedSummaryTree()->getChild(main, 0);
    ASSERT_NE(nullptr, collected);
    EXPECT_EQ(static_cast<unsigned int>(total), collected->getSecondValue());
    // A quarter arrays of 64 bytes, the rest instances of 32.
    EXPECT_EQ(static_cast<jlong>(total / 4) * 64 + static_cast<jlong>(total - total / 4) * 32, collected->getValue());
    const CallStackTree* live = _heap->getLiveSummaryTree()->getChild(main, 0);
    ASSERT_NE(nullptr, live);
    EXPECT_EQ(0u, live->getSecondValue());
    EXPECT_EQ(0, live->getValue());
    HeapItemClass* items = _heap->getHeapItemClass(_itemClass, true);
    HeapItemClass* others = _heap->getHeapItemClass(_otherClass, true);
    HeapItemClass* ints = _heap->getArrayItemClass(TypeUtil::jvmpiToVelkorArray(JVMPI_INT), true);
    EXPECT_EQ(static_cast<uint64_t>(total), items->getInstanceCount() + others->getInstanceCount() + ints->getInstanceCount());
    EXPECT_EQ(static_cast<unsigned int>(items->getInstanceCount()),
              items->getAllocationTree()->getChild(main, 0)->getSecondValue());
}

} // namespace
