// The session's start inside a VM and in launcher mode, the dispatch of the VM's events
// to the parts, and the start of offline mode when the VM has initialised.

#include "LiveSessionFixture.h"

#include "JvmpiEventTable.h"
#include "live/LiveClassProfilingSession.h"
#include "live/LiveCpuProfilingSession.h"
#include "protocol/Communicator.h"

namespace {

using LiveStartUp = LiveSessionFixture;
using LiveStartUpDeathTest = LiveSessionFixture;

TEST_F(LiveStartUp, InsideAVmTheMonitorsThePartsAndTheEventsComeInTheirOrder) {
    std::string messages = start("port=9123");
    // The whole text is compared, so an additional line or another order fails as well.
    EXPECT_EQ("Velkor> Protocol version 19\n"
              "Velkor> Listening on port: 9123.\n"
              "Velkor> Native library initialized\n",
              messages);
    EXPECT_EQ(g_jvmpiInterface.load(), _jvmpi.getInterface());
    std::vector<std::string> monitors;
    for (const ScriptedJvmpi::Call& call : _jvmpi.getCalls()) {
        if (call.name == "RawMonitorCreate") {
            monitors.push_back(call.text);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"_velkor_heap", "_velkor_class", "_velkor_thread", "_velkor_sleep"}), monitors);
    // Sixteen event types in the order they are enabled. The tests that make the VM refuse an
    // event count positions in this list, so a change here moves them too.
    EXPECT_EQ((std::vector<jint>{35, 42, 43, 34, 33, 46, 47, 61, 60, 6, 51, 52, 54, 55, 57, 58}), _jvmpi.getEnableOrder());
    // The fixture's deliver calls through this pointer, so events in the other tests reach the
    // session only because start installs the hook.
    EXPECT_EQ(&notifyEventC, _jvmpi.getInterface()->NotifyEvent);
    ASSERT_NE(nullptr, _session.getLiveClassProfilingSession());
    ASSERT_NE(nullptr, _session.getLiveCpuProfilingSession());
    // The general and the live getter must give the same object, not two parts with separate
    // state.
    EXPECT_EQ(_session.getClassProfilingSession(), _session.getLiveClassProfilingSession());
    EXPECT_EQ(_session.getCpuProfilingSession(), _session.getLiveCpuProfilingSession());
    EXPECT_EQ(Communicator::STATUS_WAITING, _session.getConnectionStatus()) << "the first GUI is awaited";
    EXPECT_EQ(0, _jvmpi.countCalls("CreateSystemThread")) << "no thread before the VM has initialised";
}

TEST_F(LiveStartUp, EnablingStopsAtTheFirstEventTheVmRefuses) {
    // enableEvents is called directly here because init would abort the process when it fails.
    ASSERT_TRUE(_session.initializeJvmpiInterface(nullptr));
    _jvmpi.setEnableEventFailsAt(5);
    EXPECT_FALSE(_session.enableEvents());
    // The refused fifth request is in the list too; what matters is that none follows it.
    EXPECT_EQ((std::vector<jint>{35, 42, 43, 34, 33}), _jvmpi.getEnableOrder());
}

TEST_F(LiveStartUpDeathTest, AVmWithoutTheInterfaceEndsTheProcessWithExitCode1) {
    _jvmpi.setGetEnvFails(true);
    // The statement runs in a child process, so the exit does not end the test run. The expected
    // text is a regular expression, hence the escaped brackets and dots.
    EXPECT_EXIT(_session.init(nullptr, nullptr), testing::ExitedWithCode(1),
                "Velkor> Protocol version 19\nVelkor> The Java Virtual Machine Profiling Interface \\(JVMPI\\) is "
                "not present\\. Exiting\\.\n");
}

TEST_F(LiveStartUpDeathTest, AnEventTheVmRefusesAbortsTheStart) {
    // The sixteenth is the last event to be enabled, so even a refusal after fifteen successes
    // ends the start.
    _jvmpi.setEnableEventFailsAt(16);
    EXPECT_DEATH(_session.init(nullptr, nullptr), "Velkor> Error enabling events\\. Aborting\\.\n");
}

TEST_F(LiveStartUpDeathTest, ACommunicationThreadTheVmDoesNotCreateAbortsTheStart) {
    start("");
    // Setting this after start is early enough, as system threads are first created when the VM
    // reports that it has initialised.
    _jvmpi.setCreateSystemThreadFails(true);
    JVMPI_Event initDone = JvmpiEventTable::newEvent(JVMPI_EVENT_JVM_INIT_DONE, nullptr);
    EXPECT_DEATH(deliver(initDone), "Velkor> ERROR: Could not create communication thread\\.\n");
}

TEST_F(LiveStartUp, LauncherModeProfilesTheNamedPackagesWithoutAVm) {
    g_jvmpiInterface.store(_jvmpi.getInterface());  // left from an earlier start: launcher mode clears it
    std::vector<std::string> names = {"app.", "lib.core."};
    // The filters are pointers into the strings of names, which therefore has to live until init
    // has returned.
    std::vector<char*> filters = {&names[0][0], &names[1][0]};
    testing::internal::CaptureStderr();
    // The type of the second argument chooses the mode: a list of filters starts launcher mode, an
    // option text the start inside a VM.
    _session.init(nullptr, filters);
    EXPECT_EQ("Velkor> Init monitoring\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(nullptr, g_jvmpiInterface.load());
    SessionConfig& settings = _session.getSettings();
    EXPECT_TRUE(_session.isDynamicInstrumentation());
    EXPECT_FALSE(_session.isNoCpu());
    EXPECT_FALSE(_session.isLineNumbers());
    EXPECT_EQ(SessionConfig::TIME_ELAPSED, _session.getTimeType());
    EXPECT_EQ(0, settings.recordCPUOnStartup.load());
    EXPECT_EQ(0, settings.recordAllocOnStartup.load());
    ClassProfilingSession* classes = _session.getClassProfilingSession();
    ASSERT_NE(nullptr, classes);
    ASSERT_NE(nullptr, _session.getLiveCpuProfilingSession());
    EXPECT_FALSE(classes->isFilteredClassName("app.Main"));
    EXPECT_FALSE(classes->isFilteredClassName("lib.core.Util"));
    // A true result means the class is left out of the profile. This name shares only "lib." with
    // the filter "lib.core.", and a partial match is not enough.
    EXPECT_TRUE(classes->isFilteredClassName("lib.other.Util"));
    EXPECT_TRUE(classes->isFilteredClassName("java.lang.String"));
    EXPECT_EQ(nullptr, _session.getCommunicator());
    EXPECT_EQ(nullptr, _session.getSamplerSession());
    EXPECT_EQ(0u, _jvmpi.getCalls().size()) << "nothing is asked of a VM";
}

// Offline, the file's settings are read with the options but take effect only when the
// VM has initialised: until then the VM's own classes load unchanged.
TEST_F(LiveStartUp, OfflineTheFilesSettingsApplyWhenTheVmHasInitialised) {
    // The id matches the session in the fixture's configuration, and the file is written before
    // init reads the options.
    std::string messages = start("offline,id=7,config=" + writeConfiguration("startup.xml"));
    EXPECT_NE(std::string::npos, messages.find("Velkor> Offline profiling mode.\n"));
    EXPECT_FALSE(_session.isDynamicInstrumentation());
    EXPECT_FALSE(_session.getClassProfilingSession()->areFiltersSet());

    testing::internal::CaptureStderr();
    // The event is the point where the stored settings take effect: the same getters that answered
    // false above answer true after it.
    deliver(JvmpiEventTable::newEvent(JVMPI_EVENT_JVM_INIT_DONE, nullptr));
    messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ("Velkor> Using dynamic instrumentation\n"
              "Velkor> Time measurement: elapsed time\n"
              "Velkor> CPU profiling enabled\n",
              messages);
    EXPECT_TRUE(_session.isDynamicInstrumentation());
    ClassProfilingSession* classes = _session.getClassProfilingSession();
    EXPECT_TRUE(classes->areFiltersSet());
    EXPECT_FALSE(classes->isFilteredClassName("app.Main")) << "inclusive filters name what is profiled";
    EXPECT_TRUE(classes->isFilteredClassName("other.Main"));
    std::vector<ScriptedJvmpi::SystemThread> threads = _jvmpi.getSystemThreads();
    ASSERT_EQ(1u, threads.size()) << "the sampler alone: offline nothing waits for a GUI";
    EXPECT_EQ("_velkor_native_sampler", threads[0].name);
}

TEST_F(LiveStartUp, EventsReachThePartTheyConcern) {
    start("");
    LiveCpuProfilingSession* cpu = _session.getLiveCpuProfilingSession();
    JNIEnv* env = reinterpret_cast<JNIEnv*>(0x30100);
    JVMPI_Event threadStart = JvmpiEventTable::newEvent(JVMPI_EVENT_THREAD_START, env);
    char name[] = "worker";
    char group[] = "main";
    threadStart.u.thread_start.thread_name = name;
    threadStart.u.thread_start.group_name = group;
    threadStart.u.thread_start.thread_env_id = env;
    // Counted before the event, so that managers already present after the start do not matter.
    int managers = cpu->getThreadManagers()->size();
    deliver(threadStart);
    EXPECT_EQ(managers + 1, cpu->getThreadManagers()->size());

    // A raw monitor of the agent's own is none of the profile's business; any other is.
    const void* sleepMonitor = nullptr;
    // The monitor's address is taken from the recorded creation call, because the event identifies
    // a raw monitor by its pointer and not by its name.
    for (const ScriptedJvmpi::Call& call : _jvmpi.getCalls()) {
        if (call.name == "RawMonitorCreate" && call.text == "_velkor_sleep") {
            sleepMonitor = call.pointer;
        }
    }
    ASSERT_NE(nullptr, sleepMonitor);
    struct Case {
        const void* monitor;
        int rawMonitors;
    };
    // The order of the rows matters, as the count is cumulative: it stays 0 after the agent's own
    // monitor and is 1 after the foreign one, whose two events make a single entry.
    const Case cases[] = {{sleepMonitor, 0}, {reinterpret_cast<void*>(0x4400), 1}};
    for (const Case& c : cases) {
        for (jint type : {JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER, JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED}) {
            JVMPI_Event event = JvmpiEventTable::newEvent(type, env);
            event.u.raw_monitor.id = static_cast<JVMPI_RawMonitor>(const_cast<void*>(c.monitor));
            deliver(event);
        }
        EXPECT_EQ(c.rawMonitors, cpu->getRawMonitors()->size());
    }

    // A requested event reaches its part without the flag.
    ScriptedClassLoad load("app.Main", reinterpret_cast<jobjectID>(0x5100));
    JVMPI_Event classLoad = load.event(env, true);
    // The hook is called directly instead of through deliver, which takes the event by value: the
    // flag is cleared in the event itself, and in a copy the next check could not see that.
    _jvmpi.getInterface()->NotifyEvent(&classLoad);
    EXPECT_EQ(JVMPI_EVENT_CLASS_LOAD, classLoad.event_type);
    EXPECT_NE(nullptr, _session.getLiveClassProfilingSession()->getClassData(reinterpret_cast<jobjectID>(0x5100)));

    // The events of parts this build does not have pass without effect.
    for (jint type : {JVMPI_EVENT_OBJECT_ALLOC, JVMPI_EVENT_OBJECT_ALLOC | JVMPI_REQUESTED_EVENT, JVMPI_EVENT_OBJECT_FREE,
                      JVMPI_EVENT_GC_START, JVMPI_EVENT_GC_FINISH, JVMPI_EVENT_HEAP_DUMP, JVMPI_EVENT_OBJECT_DUMP, 99}) {
        deliver(JvmpiEventTable::newEvent(type, env));
    }
    EXPECT_EQ(managers + 1, cpu->getThreadManagers()->size());
}

TEST_F(LiveStartUp, AShutDownWithoutAGuisSettingsNeitherWaitsNorKeepsTheVm) {
    start("");
    // The setting asks for the VM to be kept, but no GUI has sent settings, so it must have no
    // effect. The event is delivered on this thread, so a shut-down that waited would hang the
    // test here.
    _session.getSettings().vmCannotExit.store(1);
    testing::internal::CaptureStderr();
    deliver(JvmpiEventTable::newEvent(JVMPI_EVENT_JVM_SHUT_DOWN, nullptr));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_FALSE(g_keepVmAlive.load());
}

TEST_F(LiveStartUp, DisablingTheCpuEventsStopsAtTheFirstTheVmRefuses) {
    start("");
    // The layer has no source of the method entries with the receiver's class.
    EXPECT_FALSE(_session.disableCpuEvents());
    // The session is marked as without CPU profiling even though the call reported failure.
    EXPECT_TRUE(_session.isNoCpu());
    // The count includes the refused call: the second request is the one that fails, and no
    // further one is made.
    EXPECT_EQ(2, _jvmpi.countCalls("DisableEvent"));
}

}  // namespace
