#ifndef VELKOR_TEST_LIVECPUFIXTURE_H
#define VELKOR_TEST_LIVECPUFIXTURE_H

// The live CPU recorder on the scripted VM layer with a clock the test sets: a live
// session with its class and CPU parts, threads started and ended through the VM's
// events, hooks called as instrumented code calls them, and call trees read back as text.

#include "JvmpiEventTable.h"
#include "SampledThreadsFixture.h"
#include "ScriptedJvmpi.h"
#include "base/Counter.h"
#include "calltree/CallStackTree.h"
#include "live/LiveClassHelper.h"
#include "live/LiveClassProfilingSession.h"
#include "live/LiveCpuProfilingSession.h"
#include "live/LiveProfilingSession.h"
#include "live/LiveThreadManager.h"
#include "live/SessionConfig.h"
#include "records/ClassData.h"
#include "records/MethodDesc.h"
#include "records/MonitorTimeValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The clock of Counter::getUsec while a test runs.
class TestClock {
public:
    static void install() { Counter::setTimeSource(&TestClock::now); }
    static void uninstall() { Counter::setTimeSource(nullptr); }
    static void set(jlong usec) { s_now.store(usec); }
    static long long now() { return s_now.load(); }

private:
    static inline std::atomic<jlong> s_now{0};
};

// A session whose allocation part knows the classes of the objects a test names.
class ObjectClassSession : public LiveProfilingSession {
public:
    ClassData* getAllocatedClass(jobjectID object) override {
        auto found = _objectClasses.find(object);
        return found != _objectClasses.end() ? found->second : nullptr;
    }
    void setAllocatedClass(jobjectID object, ClassData* classData) { _objectClasses[object] = classData; }

private:
    std::map<jobjectID, ClassData*> _objectClasses;
};

class LiveCpuFixture : public testing::Test {
protected:
    // Classes whose names begin with these are filtered.
    static constexpr const char* FILTERED_PACKAGES[] = {"lib.", "java."};

    void SetUp() override {
        TestClock::install();
        TestClock::set(100);
        ASSERT_TRUE(_session.createMonitors(_jvmpi.getInterface()));
        _jvmpi.getInterface()->NotifyEvent = &LiveCpuFixture::dispatch;
        g_jvmpiInterface.store(_jvmpi.getInterface());
        g_liveProfilingSession.store(&_session);
        configure(SessionConfig::INSTRUMENTATION_DYNAMIC, SessionConfig::TIME_ELAPSED, true);
    }

    void TearDown() override {
        g_liveProfilingSession.store(nullptr);
        g_jvmpiInterface.store(nullptr);
        LiveClassHelper::sleepMethodDesc.store(nullptr);
        LiveClassHelper::waitMethodDesc.store(nullptr);
        TestClock::uninstall();
    }

    // The settings the parts read at construction; then the class and CPU parts, so that a
    // test that changes the mode calls this again before it starts.
    void configure(int instrumentationType, int timeType, bool lineNumbers) {
        SessionConfig& settings = _session.getSettings();
        settings.instrumentationType.store(instrumentationType);
        settings.timeType.store(timeType);
        settings.lineNumbers.store(lineNumbers ? 1 : 0);
        settings.monitorBlockedThreshold.store(100);
        settings.monitorWaitingThreshold.store(100);
        // The records of the parts made before go with them.
        _classes.clear();
        _methods.clear();
        _names.clear();
        _classPart = new KnownMethods(&_session);
        _session.setLiveClassProfilingSession(_classPart);
        std::vector<char*> filters;
        for (const char* package : FILTERED_PACKAGES) {
            filters.push_back(const_cast<char*>(package));
        }
        _classPart->setFilters(filters, false);
        _cpu = new LiveCpuProfilingSession(&_session);
        _session.setLiveCpuProfilingSession(_cpu);
        _cpu->setCpuRecord(true, false);
    }

    // The class record of a dotted name, made once and registered with the class part.
    ClassData* classOf(const std::string& name) {
        auto found = _classes.find(name);
        if (found != _classes.end()) {
            return found->second;
        }
        ClassData* classData = new ClassData(name.c_str(), _classPart);
        _classPart->addClassData(classData);
        _classes[name] = classData;
        return classData;
    }

    // "Class.method": the method's record, made once; also found by a VM method id.
    MethodDesc* method(const std::string& qualified, const char* signature = "()V") {
        auto found = _methods.find(qualified);
        if (found != _methods.end()) {
            return found->second;
        }
        size_t dot = qualified.rfind('.');
        ClassData* classData = classOf(qualified.substr(0, dot));
        MethodDesc* record = new MethodDesc(classData, qualified.substr(dot + 1).c_str(), signature, _classPart);
        _classPart->addMethodDesc(record);
        _methods[qualified] = record;
        _names[record] = qualified.substr(dot + 1);
        _classPart->add(vmIdOf(record), record);
        return record;
    }

    // The VM's method id of a record in these tests.
    static jmethodID vmIdOf(const MethodDesc* record) { return reinterpret_cast<jmethodID>(const_cast<MethodDesc*>(record)); }
    // The id instrumented code passes to the hooks.
    static int hookIdOf(const MethodDesc* record) {
        return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record)));
    }

    // A thread started through the VM's event, with an environment id made up for it.
    JNIEnv* startThread(const char* name, const char* group = "main", const char* parent = "system") {
        JNIEnv* env = reinterpret_cast<JNIEnv*>(static_cast<uintptr_t>(0x20000 + 0x100 * ++_threadCount));
        JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_THREAD_START, env);
        std::string nameCopy = name;
        std::string groupCopy = group;
        std::string parentCopy = parent;
        event.u.thread_start.thread_name = &nameCopy[0];
        event.u.thread_start.group_name = &groupCopy[0];
        event.u.thread_start.parent_name = &parentCopy[0];
        event.u.thread_start.thread_id = reinterpret_cast<jobjectID>(static_cast<uintptr_t>(0x7000 + _threadCount));
        event.u.thread_start.thread_env_id = env;
        _cpu->handleThreadStart(&event);
        return env;
    }

    void endThread(JNIEnv* env) {
        JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_THREAD_END, env);
        _cpu->handleThreadEnd(&event);
    }

    // Hooks at a time of the script.
    void enter(jlong at, JNIEnv* env, MethodDesc* record, unsigned short line, bool filtered = false) {
        TestClock::set(at);
        _cpu->agentMethodEntry(env, hookIdOf(record), line, filtered);
    }
    void exit(jlong at, JNIEnv* env, MethodDesc* record, bool filtered = false) {
        TestClock::set(at);
        _cpu->agentMethodExit(env, hookIdOf(record), filtered);
    }

    // A monitor event of the VM at a time of the script.
    void monitorEvent(jlong at, jint type, JNIEnv* env, void* monitor) {
        TestClock::set(at);
        JVMPI_Event event = JvmpiEventTable::newEvent(type, env);
        switch (type) {
        case JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER:
        case JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED:
            event.u.raw_monitor.id = static_cast<JVMPI_RawMonitor>(monitor);
            break;
        case JVMPI_EVENT_MONITOR_WAIT:
            event.u.monitor_wait.object = static_cast<jobjectID>(monitor);
            break;
        default:
            event.u.monitor.object = static_cast<jobjectID>(monitor);
        }
        bool raw = type == JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER || type == JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED;
        if (type == JVMPI_EVENT_MONITOR_CONTENDED_ENTER || type == JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER) {
            _cpu->handleMonitorContendedEnter(raw, &event);
        } else if (type == JVMPI_EVENT_MONITOR_CONTENDED_ENTERED || type == JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED) {
            _cpu->handleMonitorContendedEntered(raw, &event);
        } else if (type == JVMPI_EVENT_MONITOR_WAIT) {
            _cpu->handleMonitorWait(&event);
        } else {
            _cpu->handleMonitorWaited(&event);
        }
    }

    LiveThreadManager* manager(JNIEnv* env) { return _cpu->getThreadManager(env, false); }

    // A tree as "name@line value/count{children}", children sorted by their text (child lists
    // run newest first; the order is not what these tests look at). Times off the CPU show
    // as [w waiting/count b blocking/count n netio/count] when there are any.
    std::string render(const CallStackTree* node) {
        std::string text = nameOf(node->getMethodDesc()) + "@" + std::to_string(node->getLine()) + " " +
                           std::to_string(node->getValue()) + "/" + std::to_string(node->getSecondValue());
        const MonitorTimeValues* times = node->getMonitorTimeValues();
        if (times != nullptr && !times->isEmpty()) {
            text += " [w" + std::to_string(times->getWaitingTime()) + "/" + std::to_string(times->getWaitingCount()) +
                    " b" + std::to_string(times->getBlockingTime()) + "/" + std::to_string(times->getBlockingCount()) +
                    " n" + std::to_string(times->getNetIOTime()) + "/" + std::to_string(times->getNetIOCount()) + "]";
        }
        std::vector<std::string> children;
        for (const CallStackTree* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
            children.push_back(render(child));
        }
        std::sort(children.begin(), children.end());
        if (!children.empty()) {
            text += "{";
            for (size_t i = 0; i < children.size(); i++) {
                text += (i > 0 ? ", " : "") + children[i];
            }
            text += "}";
        }
        return text;
    }

    std::string treeOf(JNIEnv* env) { return render(manager(env)->getCallStackTree()); }
    std::string nameOf(const MethodDesc* record) {
        if (record == nullptr) {
            return "root";
        }
        auto found = _names.find(record);
        return found != _names.end() ? found->second : record->getMethodName();
    }
    // The name of the method of a thread's current node.
    std::string currentOf(JNIEnv* env) { return nameOf(manager(env)->getCurrentNode()->getMethodDesc()); }

    static std::string totals(MonitorTimeValues* times) {
        return "w" + std::to_string(times->getWaitingTime()) + "/" + std::to_string(times->getWaitingCount()) + " b" +
               std::to_string(times->getBlockingTime()) + "/" + std::to_string(times->getBlockingCount()) + " n" +
               std::to_string(times->getNetIOTime()) + "/" + std::to_string(times->getNetIOCount());
    }

    ScriptedJvmpi _jvmpi;
    ObjectClassSession _session;
    KnownMethods* _classPart = nullptr;      // the session's; finds records by the VM's method id
    LiveCpuProfilingSession* _cpu = nullptr;  // the session's

private:
    // The session's event dispatch as far as these parts need it: the monitor dump that the
    // current-monitor view requests arrives here synchronously.
    static void dispatch(JVMPI_Event* event) {
        LiveProfilingSession* session = g_liveProfilingSession.load();
        jint type = event->event_type & ~JVMPI_REQUESTED_EVENT;
        if (session != nullptr && type == JVMPI_EVENT_MONITOR_DUMP) {
            session->getLiveCpuProfilingSession()->handleMonitorDump(event);
        }
    }

    int _threadCount = 0;
    std::map<std::string, ClassData*> _classes;
    std::map<std::string, MethodDesc*> _methods;
    std::map<const MethodDesc*, std::string> _names;
};

#endif
