// Applying the settings: what is printed, the subclass methods that only full
// instrumentation keeps, the VM's CPU events asked for, and CPU recording from the start.
#include "ScriptedJvmpi.h"
#include "live/LiveClassProfilingSession.h"
#include "live/LiveCpuProfilingSession.h"
#include "live/LiveProfilingSession.h"
#include "live/LiveSamplerSession.h"
#include "live/LiveThreadManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What one run leaves behind, copied out as plain values because the VM layer and the session
// exist only inside apply.
struct Applied {
    std::string printed;
    int showSubclassMethods;
    std::vector<jint> askedEvents;  // of the VM, in order (this VM layer refuses ENTRY2)
    bool recording;                 // the CPU part's default manager
};

// Builds a fresh VM layer and session for one set of choices, runs initParameters on them and
// collects the result, so that no case sees what an earlier one left.
Applied apply(int instrumentationType, int samplingFrequency, bool exact, bool subclassMethods, int timeType,
              bool cpuOff, bool cpuOnStartup) {
    // The VM layer is declared before the session and is therefore destroyed after it; the session
    // has been given its interface and must not outlive it.
    ScriptedJvmpi jvmpi;
    LiveProfilingSession session;
    EXPECT_TRUE(session.createMonitors(jvmpi.getInterface()));
    g_jvmpiInterface.store(jvmpi.getInterface());
    g_liveProfilingSession.store(&session);
    // Both parts are set before initParameters runs. The CPU part's pointer is kept as well,
    // because its default manager is asked for the recording state at the end.
    session.setLiveClassProfilingSession(new LiveClassProfilingSession(&session));
    LiveCpuProfilingSession* cpu = new LiveCpuProfilingSession(&session);
    session.setLiveCpuProfilingSession(cpu);
    SessionConfig& settings = session.getSettings();
    settings.instrumentationType.store(instrumentationType);
    settings.samplingFrequency.store(samplingFrequency);
    settings.exactAllocations.store(exact ? 1 : 0);
    settings.showSubclassMethods.store(subclassMethods ? 1 : 0);
    settings.timeType.store(timeType);
    settings.disableCPUProfiling.store(cpuOff ? 1 : 0);
    settings.recordCPUOnStartup.store(cpuOnStartup ? 1 : 0);

    // The capture starts after the setup, so the text holds only what initParameters prints. It
    // has to be fetched in any case, since that is what ends the capture.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(session.initParameters());
    Applied applied;
    applied.printed = testing::internal::GetCapturedStderr();
    // Read back from the settings and not from the argument, because initParameters may have
    // cleared it.
    applied.showSubclassMethods = settings.showSubclassMethods.load();
    applied.askedEvents = jvmpi.getEnableOrder();
    applied.recording = cpu->getDefaultManager()->isRecording();
    // A sampler is made for every kind of instrumentation, not just for sampling.
    EXPECT_NE(session.getLiveSamplerSession(), nullptr);
    // Both globals point at or into local objects, so they are cleared before the function returns
    // and those objects go.
    g_liveProfilingSession.store(nullptr);
    g_jvmpiInterface.store(nullptr);
    return applied;
}

TEST(InitParameters, PrintsTheChoicesAndKeepsSubclassMethodsOnlyWithFullInstrumentation) {
    struct Case {
        const char* what;
        int instrumentationType;
        int samplingFrequency;
        bool exact;
        bool subclassMethods;
        int timeType;
        bool cpuOff;
        bool cpuOnStartup;
        const char* printed;
        int showSubclassMethods;
        std::vector<jint> askedEvents;
        bool recording;
    };
    // Subclass methods are asked for in the first dynamic and sampling cases too, yet come back as
    // 0 and print no line. With full instrumentation they stay 1 and change the entry event asked
    // for. The event lists hold what was asked, not what was granted: the refused ENTRY2 is still
    // followed by EXIT. With CPU profiling off no event is asked for, though the other choices are
    // printed as before.
    const Case cases[] = {
        {"dynamic", 1, 5, true, true, 1, false, false,
         "Velkor> Using dynamic instrumentation\nVelkor> Time measurement: elapsed time\n"
         "Velkor> CPU profiling enabled\n",
         0, {}, false},
        {"dynamic, recording from the start", 1, 5, true, false, 1, false, true,
         "Velkor> Using dynamic instrumentation\nVelkor> Time measurement: elapsed time\n"
         "Velkor> CPU profiling enabled\n",
         0, {}, true},
        {"sampling with exact allocations", 3, 5, true, true, 2, false, false,
         "Velkor> Using sampling (5 ms) with exact allocations\nVelkor> Time measurement: estimated cpu time\n"
         "Velkor> CPU profiling enabled\n",
         0, {}, false},
        {"sampling", 3, 20, false, false, 1, false, false,
         "Velkor> Using sampling (20 ms)\nVelkor> Time measurement: elapsed time\nVelkor> CPU profiling enabled\n",
         0, {}, false},
        {"full", 2, 5, true, false, 1, false, false,
         "Velkor> Using full instrumentation\nVelkor> Time measurement: elapsed time\n"
         "Velkor> CPU profiling enabled\n",
         0, {JVMPI_EVENT_METHOD_ENTRY, JVMPI_EVENT_METHOD_EXIT}, false},
        {"full with subclass methods", 2, 5, true, true, 1, false, false,
         "Velkor> Using full instrumentation\nVelkor> Recording concrete subclasses\n"
         "Velkor> Time measurement: elapsed time\nVelkor> CPU profiling enabled\n",
         1, {JVMPI_EVENT_METHOD_ENTRY2, JVMPI_EVENT_METHOD_EXIT}, false},
        {"full, CPU profiling off", 2, 5, true, true, 1, true, false,
         "Velkor> Using full instrumentation\nVelkor> Recording concrete subclasses\n"
         "Velkor> Time measurement: elapsed time\nVelkor> CPU profiling disabled\n",
         1, {}, false},
    };
    for (const Case& c : cases) {
        // Adds the case's name to any failure below, including those raised inside apply.
        SCOPED_TRACE(c.what);
        Applied applied = apply(c.instrumentationType, c.samplingFrequency, c.exact, c.subclassMethods, c.timeType,
                                c.cpuOff, c.cpuOnStartup);
        // The whole output is compared, so an extra line or a changed order of lines fails as
        // well.
        EXPECT_EQ(applied.printed, c.printed);
        EXPECT_EQ(applied.showSubclassMethods, c.showSubclassMethods);
        EXPECT_EQ(applied.askedEvents, c.askedEvents);
        EXPECT_EQ(applied.recording, c.recording);
    }
}

}  // namespace
