#ifndef VELKOR_TEST_LIVECLASSFIXTURE_H
#define VELKOR_TEST_LIVECLASSFIXTURE_H

// The live class part on the scripted VM layer: a live session with its raw monitors, the
// class part made and owned by it, and the VM's class events handed to the part as the
// session's event hook hands them on (the requested flag taken off the type).

#include "base/Platform.h"
#include "containers/ArrayList.h"
#include "live/LiveClassHelper.h"
#include "live/LiveClassProfilingSession.h"
#include "live/LiveProfilingSession.h"
#include "live/SessionConfig.h"
#include "protocol/Communicator.h"

#include "HookClassTestSupport.h"
#include "JvmpiEventTable.h"
#include "ScriptedJvmpi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace liveclasstest {

// A communicator that serves nothing; a test sets the status the start-up wait reads.
class StatusCommunicator : public Communicator {
public:
    explicit StatusCommunicator(ProfilingSession* session) : Communicator(session) {}
    using Communicator::setStatus;
    bool establishConnection() override { return false; }
    void cleanupConnection() override {}
};

// The session with a communicator put in place, as the reconnection loop does.
class ConnectedSession : public LiveProfilingSession {
public:
    StatusCommunicator* connect() {
        auto* communicator = new StatusCommunicator(this);
        installCommunicator(communicator);
        return communicator;
    }
};

inline std::vector<unsigned char> unsignedBytes(const std::vector<char>& bytes) {
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

inline std::vector<char> signedBytes(const std::vector<unsigned char>& bytes) {
    return std::vector<char>(bytes.begin(), bytes.end());
}

inline jobjectID objectId(uintptr_t id) {
    return reinterpret_cast<jobjectID>(id);
}

inline jmethodID methodId(uintptr_t id) {
    return reinterpret_cast<jmethodID>(id);
}

class LiveClassFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_session.createMonitors(_jvmpi.getInterface()));
        g_jvmpiInterface.store(_jvmpi.getInterface());
        g_liveProfilingSession.store(&_session);
        makeClassPart();
        JVMPI_Interface* jvmpi = _jvmpi.getInterface();
        jvmpi->NotifyEvent = dispatch;
        for (jint type : {JVMPI_EVENT_CLASS_LOAD_HOOK, JVMPI_EVENT_CLASS_LOAD, JVMPI_EVENT_CLASS_UNLOAD,
                          JVMPI_EVENT_OBJECT_MOVE}) {
            ASSERT_EQ(jvmpi->EnableEvent(type, nullptr), JVMPI_SUCCESS);
        }
        // The records of the two wait methods are the process's; each test finds its own.
        LiveClassHelper::sleepMethodDesc.store(nullptr);
        LiveClassHelper::waitMethodDesc.store(nullptr);
        // The Windows build announces its platform with the first class the hook looks at;
        // settled here, so that the cases see the hook's own messages alone.
        Platform::getPlatformId();
    }

    void TearDown() override {
        LiveClassHelper::sleepMethodDesc.store(nullptr);
        LiveClassHelper::waitMethodDesc.store(nullptr);
        s_classPart = nullptr;
        g_liveProfilingSession.store(nullptr);
        g_jvmpiInterface.store(nullptr);
    }

    // The class events as the session's event hook hands them to the class part.
    static void dispatch(JVMPI_Event* event) {
        bool requested = (event->event_type & JVMPI_REQUESTED_EVENT) != 0;
        event->event_type &= ~JVMPI_REQUESTED_EVENT;
        switch (event->event_type) {
            case JVMPI_EVENT_CLASS_LOAD_HOOK:
                s_classPart->handleClassLoadHook(event);
                break;
            case JVMPI_EVENT_CLASS_LOAD:
                s_classPart->handleClassLoad(event, requested);
                break;
            case JVMPI_EVENT_CLASS_UNLOAD:
                s_classPart->handleClassUnload(event);
                break;
            case JVMPI_EVENT_OBJECT_MOVE:
                s_classPart->handleObjectMove(event);
                break;
            default:
                break;
        }
    }

    // A new class part for the session, as its start-up makes one; the session owns it.
    void makeClassPart() {
        _classPart = new LiveClassProfilingSession(&_session);
        _session.setLiveClassProfilingSession(_classPart);
        s_classPart = _classPart;
    }

    void setInstrumentation(int type) { _session.getSettings().instrumentationType.store(type); }

    void load(ScriptedClassLoad& classLoad) {
        JVMPI_Event event = classLoad.event();
        ASSERT_TRUE(_jvmpi.deliver(event));
    }

    // A class of the given VM name without members.
    void load(const char* vmName, uintptr_t id) {
        ScriptedClassLoad classLoad(vmName, objectId(id));
        load(classLoad);
    }

    void unload(uintptr_t id) {
        JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_CLASS_UNLOAD, nullptr);
        event.u.class_unload.class_id = objectId(id);
        ASSERT_TRUE(_jvmpi.deliver(event));
    }

    // What the VM defines for the class, and the verbose messages of the hook.
    struct Hooked {
        std::vector<char> defined;
        bool changed;
        std::string messages;
    };

    Hooked hook(const std::vector<char>& bytes) {
        testing::internal::CaptureStderr();
        std::vector<unsigned char> defined = _jvmpi.deliverClassLoadHook(unsignedBytes(bytes));
        Hooked hooked;
        hooked.messages = testing::internal::GetCapturedStderr();
        hooked.defined = signedBytes(defined);
        hooked.changed = hooked.defined != bytes;
        return hooked;
    }

    int methodCount() const { return _classPart->getMethodList()->size(); }
    int classCount() const { return _classPart->getClassList()->size(); }

    ScriptedJvmpi _jvmpi;
    ConnectedSession _session;
    LiveClassProfilingSession* _classPart = nullptr;  // owned by the session

private:
    static LiveClassProfilingSession* s_classPart;
};

inline LiveClassProfilingSession* LiveClassFixture::s_classPart = nullptr;

}  // namespace liveclasstest

#endif
