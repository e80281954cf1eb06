// The recorder under the threads that use it at once: application threads that start,
// run their hooks (nested calls, net I/O, sleeps, monitor contention, garbage collections)
// and end, while the sampler ticks over every manager, a VM thread reports the end of
// collections, and the communication thread walks the thread list, finds threads, writes
// descriptions, monitor history, statistics and current monitors, and switches recording
// with clears. Run under ThreadSanitizer, every access must be ordered; in every build
// the records must come out whole.

#include "LiveCpuFixture.h"

#include "DumpBuffer.h"
#include "DumpRecordWriter.h"
#include "SessionFixture.h"
#include "live/LiveSamplerSession.h"
#include "streams/ByteArrayDataReader.h"
#include "threads/ThreadDesc.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

class LiveCpuConcurrencyTest : public LiveCpuFixture {
protected:
    static constexpr int WAVES = 3;
    static constexpr int THREADS_PER_WAVE = 3;
    static constexpr int CALLS = 4000;

    void SetUp() override {
        LiveCpuFixture::SetUp();
        TestClock::uninstall();  // real time, so that intervals and waits vary
        _session.getSettings().samplingFrequency.store(1);
        _session.initSampler();
        _sampler = _session.getLiveSamplerSession();
        _mainThread = startThread("main");
        _a = method("app.Work.a");
        _b = method("app.Work.b");
        _read = method("app.Net.read");
        _sleep = method("java.lang.Thread.sleep", "(J)V");
    }

    static JNIEnv* envOf(int wave, int index) {
        return reinterpret_cast<JNIEnv*>(static_cast<uintptr_t>(0x40000 + 0x1000 * wave + 0x10 * index));
    }

    // One application thread's life, on a thread of its own.
    void applicationThread(JNIEnv* env, int index) {
        std::string name = "worker-" + std::to_string(index);
        JVMPI_Event start = JvmpiEventTable::newEvent(JVMPI_EVENT_THREAD_START, env);
        std::string group = "main";
        start.u.thread_start.thread_name = &name[0];
        start.u.thread_start.group_name = &group[0];
        start.u.thread_start.thread_env_id = env;
        _cpu->handleThreadStart(&start);
        _jvmpi.setThreadStatus(env, JVMPI_THREAD_RUNNABLE);
        void* lock = reinterpret_cast<void*>(0x6000 + 0x10 * (index % 2));
        // The hooks' own path takes no lock: most calls go straight to the manager, so that
        // nothing else orders them against the sampler and the views (the stand-in's table
        // locks every call made through it).
        LiveThreadManager* self = manager(env);
        for (int call = 0; call < CALLS; call++) {
            self->methodEntry(_a, 10, 0, false);
            self->methodEntry(_b, 20, 0, false);
            switch (call % 16) {
            case 0:
                _cpu->agentNetIOMethod(env, 1);
                _cpu->agentMethodEntry(env, hookIdOf(_read), 30, false);
                _cpu->agentMethodExit(env, hookIdOf(_read), false);
                _cpu->agentNetIOMethod(env, 0);
                break;
            case 4:
                // The sampler sees the thread waiting while the hook has started the wait.
                _jvmpi.setThreadStatus(env, JVMPI_THREAD_CONDVAR_WAIT);
                _cpu->agentMethodEntry(env, hookIdOf(_sleep), 40, true);
                std::this_thread::yield();
                _cpu->agentMethodExit(env, hookIdOf(_sleep), true);
                break;
            case 8:
                contend(env, lock);
                break;
            case 12:
                self->setGCStart();
                _gcThreads[index % THREADS_PER_WAVE].store(self);
                break;
            case 14:
                // Waiting as the sampler sees it, running again a while later: the sampler
                // starts the wait and ends it while the hooks go on.
                _jvmpi.setThreadStatus(env, JVMPI_THREAD_CONDVAR_WAIT);
                break;
            default:
                break;
            }
            if (call % 16 == 6 || call % 16 == 2) {
                _jvmpi.setThreadStatus(env, JVMPI_THREAD_RUNNABLE);
            }
            self->methodExit(_b, 0, false);
            self->methodExit(_a, 0, false);
        }
        JVMPI_Event end = JvmpiEventTable::newEvent(JVMPI_EVENT_THREAD_END, env);
        _cpu->handleThreadEnd(&end);
    }

    void contend(JNIEnv* env, void* lock) {
        JVMPI_Event enter = JvmpiEventTable::newEvent(JVMPI_EVENT_MONITOR_CONTENDED_ENTER, env);
        enter.u.monitor.object = static_cast<jobjectID>(lock);
        _jvmpi.setThreadStatus(env, JVMPI_THREAD_MONITOR_WAIT);
        _cpu->handleMonitorContendedEnter(false, &enter);
        std::this_thread::yield();
        JVMPI_Event entered = JvmpiEventTable::newEvent(JVMPI_EVENT_MONITOR_CONTENDED_ENTERED, env);
        entered.u.monitor.object = static_cast<jobjectID>(lock);
        _cpu->handleMonitorContendedEntered(false, &entered);
        _jvmpi.setThreadStatus(env, JVMPI_THREAD_RUNNABLE);
    }

    // The communication thread's side: the list and every view that does not walk a tree.
    void communicationThread() {
        int round = 0;
        while (!_done.load()) {
            int count = _cpu->getThreadManagers()->size();
            for (int i = 0; i < count; i++) {
                LiveThreadManager* thread = static_cast<LiveThreadManager*>(_cpu->getThreadManagers()->get(i));
                _seen += thread->getIgnored() + thread->getCleared() + (thread->getLastCpuTime() != 0) +
                         (thread->getEnvId() != nullptr) + thread->getThreadStatus();
                EXPECT_EQ(thread, _cpu->findThreadManager(thread));
            }
            _cpu->getThreadManager(envOf(round % WAVES, round % THREADS_PER_WAVE), false);
            fixture::MemoryWriter reply;
            _cpu->handleCmdThreadDescriptions(&reply, nullptr);
            _cpu->handleCmdMonitorUsageHistory(&reply, nullptr);
            fixture::Bytes grouping;
            grouping.u4(static_cast<uint32_t>(round % 3 + 1));
            ByteArrayDataReader request(grouping.get().data(), static_cast<int>(grouping.get().size()));
            _cpu->handleCmdMonitorUsageStats(&reply, &request);
            _cpu->handleCmdMonitorUsageCurrent(&reply, nullptr);
            if (round % 7 == 0) {
                _cpu->setCpuRecord(true, true);
            }
            round++;
        }
    }

    LiveSamplerSession* _sampler = nullptr;
    JNIEnv* _mainThread = nullptr;
    MethodDesc* _a = nullptr;
    MethodDesc* _b = nullptr;
    MethodDesc* _read = nullptr;
    MethodDesc* _sleep = nullptr;
    std::atomic<bool> _done{false};
    std::atomic<long> _seen{0};
    std::atomic<LiveThreadManager*> _gcThreads[THREADS_PER_WAVE] = {};
};

TEST_F(LiveCpuConcurrencyTest, ThreadsStartRunAndEndWhileTheSamplerAndTheViewsLookAtThem) {
    // A monitor dump that names threads of every wave, ended or not.
    DumpBuffer dump;
    DumpRecordWriter writer(dump);
    for (int wave = 0; wave < WAVES; wave++) {
        auto env = [wave](int index) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(envOf(wave, index))); };
        writer.writeJavaMonitor(0x6000, env(0), 1, {env(1), env(2)}, {env(0)});
    }
    _jvmpi.setMonitorDump(ScriptedJvmpi::bytesOf(dump));

    std::thread sampler([this] {
        while (!_done.load()) {
            _sampler->doThreadStatusSampling();
        }
    });
    std::thread vm([this] {
        while (!_done.load()) {
            for (std::atomic<LiveThreadManager*>& thread : _gcThreads) {
                LiveThreadManager* collecting = thread.load();
                if (collecting != nullptr) {
                    collecting->setGCFinish();
                }
            }
            std::this_thread::yield();
        }
    });
    std::thread communication([this] { communicationThread(); });
    for (int wave = 0; wave < WAVES; wave++) {
        std::vector<std::thread> threads;
        for (int index = 0; index < THREADS_PER_WAVE; index++) {
            threads.emplace_back([this, wave, index] { applicationThread(envOf(wave, index), index); });
        }
        // main runs its hooks beside them
        for (int call = 0; call < CALLS; call++) {
            _cpu->agentMethodEntry(_mainThread, hookIdOf(_a), 0, false);
            _cpu->agentMethodExit(_mainThread, hookIdOf(_a), false);
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    _done.store(true);
    sampler.join();
    vm.join();
    communication.join();

    ASSERT_EQ(1 + WAVES * THREADS_PER_WAVE, _cpu->getThreadManagers()->size());
    EXPECT_EQ(1, _cpu->getNumThreadsAlive());
    for (int i = 1; i < _cpu->getThreadManagers()->size(); i++) {
        LiveThreadManager* thread = static_cast<LiveThreadManager*>(_cpu->getThreadManagers()->get(i));
        EXPECT_TRUE(thread->getIsDead());
        EXPECT_EQ(LiveThreadManager::ENDED_ENV_ID, thread->getEnvId());
        EXPECT_NE(-1, thread->getThreadDesc()->getThreadEndTime());
        // Every call returned: the thread ended where it began.
        EXPECT_EQ(nullptr, thread->getCurrentNode()->getParent()) << thread->getThreadDesc()->getThreadName();
    }
    EXPECT_EQ("root", currentOf(_mainThread));
}

}  // namespace
