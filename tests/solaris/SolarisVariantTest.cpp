// The Solaris build of the agent (the core with base/Platform.cpp compiled for Solaris):
// a VM without the profiling interface is told where to get one, and CPU time is always
// one share of the runnable threads, never read from the VM.

#include "LiveCpuFixture.h"
#include "LiveSessionFixture.h"

#include "base/Platform.h"

#include <string>

namespace {

using SolarisStartUpDeathTest = LiveSessionFixture;

TEST_F(SolarisStartUpDeathTest, AVmWithoutTheInterfaceIsToldWhereToGetOneAndTheProcessEndsWithExitCode1) {
    _jvmpi.setGetEnvFails(true);
    EXPECT_EXIT(_session.init(nullptr, nullptr), testing::ExitedWithCode(1),
                "^Velkor> Protocol version 19\n"
                "Velkor> The Java Virtual Machine Profiling Interface \\(JVMPI\\) is not present\\. Exiting\\.\n"
                "Velkor> Please download the _reference_ implementation of the JVM\n"
                "Velkor> from https://jdk\\.java\\.net/\n$");
}

class SolarisCpuTime : public LiveCpuFixture {
protected:
    void TearDown() override {
        Platform::setPlatformIdForTests(0);
        LiveCpuFixture::TearDown();
    }
};

TEST_F(SolarisCpuTime, TheBuildIsPlatform5AndFiltersClassesUnderSun) {
    EXPECT_EQ(5, Platform::getPlatformId());
    EXPECT_TRUE(Platform::filtersSunClasses());
    EXPECT_TRUE(LiveClassProfilingSession::isHardFilteredClass("sun/misc/Unsafe"));
}

TEST_F(SolarisCpuTime, EveryIntervalCountsOneShareOfTheRunnableThreadsWhateverThePlatformId) {
    struct Case {
        int platformId;  // 0: the build's own
        int runnable;    // threads the sampler's last tick found runnable
        jlong charged;   // of a's 1000 us, on a, x and the root
    };
    const Case cases[] = {
        {0, 4, 250},
        {0, 0, 1000},  // no runnable thread: charged in full
        {2, 4, 250},   // a measuring platform elsewhere
        {5, 3, 333},   // truncated
    };
    _session.initSampler();
    for (const Case& c : cases) {
        Platform::setPlatformIdForTests(c.platformId);
        configure(SessionConfig::INSTRUMENTATION_DYNAMIC, SessionConfig::TIME_ESTIMATED_CPU, true);
        for (int i = 0; i < c.runnable; i++) {
            _jvmpi.setThreadStatus(startThread("worker"), JVMPI_THREAD_RUNNABLE);
        }
        _session.getLiveSamplerSession()->doThreadStatusSampling(500);
        ASSERT_EQ(c.runnable, _session.getLiveSamplerSession()->getNumActiveThreads());
        _jvmpi.queueCpuTime(5000000);  // the thread's CPU clock could be read
        JNIEnv* env = startThread("main");
        enter(1000, env, method("app.M.x"), 0);
        enter(1000, env, method("app.M.a"), 0);
        enter(2000, env, method("app.M.b"), 0);  // a's 1000 us are pending now
        enter(2000, env, method("app.M.c"), 0);  // and charged at this entry
        std::string charged = std::to_string(c.charged);
        EXPECT_EQ("root@0 " + charged + "/0{x@0 " + charged + "/1{a@0 " + charged + "/1{b@0 0/1{c@0 0/1}}}}",
                  treeOf(env))
            << "platform " << c.platformId << ", runnable " << c.runnable;
        EXPECT_EQ(-1, manager(env)->getLastCpuTime()) << "no reference CPU time is taken";
    }
    EXPECT_EQ(0, _jvmpi.countCalls("GetCurrentThreadCpuTime"));
}

}  // namespace
