// The sampler thread running at a 1 ms interval while threads start and end under it, the
// Java sampler adds telemetry rows and the GUI switches CPU recording and applies settings
// again. Run under ThreadSanitizer and AddressSanitizer this shows that a thread's end
// never leaves the sampler with a freed method stack or an unlocked list.
#include "SampledThreadsFixture.h"

#include "HangBound.h"

#include <atomic>
#include <map>
#include <thread>

namespace {

class SamplerConcurrency : public SampledThreadsFixture {
protected:
    static constexpr int THREADS = 40;
    static constexpr int ROWS = 500;
    static constexpr int SWITCHES = 200;
};

TEST_F(SamplerConcurrency, ThreadsEndWhileTheSamplerSuspendsAndReplaysThem) {
    startSampling(SessionConfig::INSTRUMENTATION_SAMPLING, 1);
    _sampler->setRecordTimes(true);
    // The class part learns its methods before the sampler looks them up.
    for (char letter : {'A', 'B', 'C'}) {
        method(letter);
    }
    std::atomic<bool> threadsDone{false};
    {
        RunningBody body(_jvmpi.getSystemThreads().at(0), _sampler);
        std::thread javaSampler([this] {
            for (int row = 0; row < ROWS; row++) {
                _sampler->doJavaSampling(row * 1024LL, row);
            }
        });
        std::thread gui([this, &threadsDone] {
            for (int round = 0; round < SWITCHES || !threadsDone.load(); round++) {
                _cpuPart->setCpuRecord(round % 2 == 0, round % 7 == 0);
                setSettings(SessionConfig::INSTRUMENTATION_SAMPLING, 1 + round % 2);
                _session.initSampler();
            }
        });
        for (int thread = 0; thread < THREADS; thread++) {
            JNIEnv* env = startThread("worker");
            LiveThreadManager* manager = managerOf(env);
            script(env, JVMPI_THREAD_RUNNABLE, true, {{'C', thread}, {'B', 2}, {'A', 1}});
            if (thread % 2 == 0) {
                // Ended once the sampler has replayed its stack, else right under it.
                ASSERT_TRUE(HangBound::waitUntil([manager] {
                    CallStackTree* current = manager->getCurrentNode();
                    return current != nullptr && current->getParent() != nullptr;
                })) << "thread " << thread << " never entered";
            }
            endThread(env);
            EXPECT_TRUE(manager->getIsDead());
        }
        threadsDone.store(true);
        javaSampler.join();
        gui.join();
    }
    EXPECT_EQ(_jvmpi.countCalls("CreateSystemThread"), 1);
    EXPECT_EQ(_jvmpi.getGcDisableDepth(), 0);
    std::map<const void*, int> suspended;
    for (const ScriptedJvmpi::Call& call : _jvmpi.getCalls()) {
        if (call.name == "SuspendThread") {
            suspended[call.pointer]++;
        } else if (call.name == "ResumeThread") {
            suspended[call.pointer]--;
        }
    }
    for (const auto& thread : suspended) {
        EXPECT_EQ(thread.second, 0) << "suspended and not resumed: " << thread.first;
    }
    EXPECT_EQ(_sampler->getRowCount(), ROWS);
}

}  // namespace
