/*
 * Times how long threads block on or wait for one monitor. A start event opens an entry keyed by
 * thread; the matching end event removes it, adds its duration to the monitor's totals and hands
 * it to the CPU part. Waits and contentions sit in separate maps, so a thread can have one of each
 * open. For the agent's own monitors both steps return at once.
 */
#include "live/LiveMonitorManager.h"

#include "live/LiveCpuProfilingSession.h"
#include "live/LiveProfilingSession.h"
#include "live/LiveThreadManager.h"
#include "records/ClassData.h"

#include <strings.h>

#include <cstring>

std::atomic<int> LiveMonitorManager::s_lastDisplayId{0};

namespace {

const char AGENT_PACKAGE[] = "com/velkor/agent/";

}  // namespace

LiveMonitorManager::LiveMonitorManager(bool raw, void* monitorId, LiveProfilingSession* session)
    : MonitorManager(raw, monitorId),
      _cpuPart(session->getLiveCpuProfilingSession()),
      _myMonitor(false),
      _pendingWaits(11, 0.75f),
      _pendingContentions(11, 0.75f) {
    if (!raw) {
        setClassData(session->getAllocatedClass(static_cast<jobjectID>(monitorId)));
    }
    // isAgentClass reads _classData, so the class must be set first; a Java monitor whose class is
    // unknown counts as the program's.
    _myMonitor = raw ? session->isMyMonitor(static_cast<JVMPI_RawMonitor>(monitorId)) : isAgentClass();
    setDisplayId(++s_lastDisplayId);
}

LiveMonitorManager::~LiveMonitorManager() {
    _pendingWaits.deleteValues();
    _pendingContentions.deleteValues();
}

bool LiveMonitorManager::isAgentClass() const {
    const char* name = _classData != nullptr ? _classData->getClassName(true) : nullptr;
    // The final slash is part of the 17 characters compared, so com/velkor/agents/Task does not
    // match.
    return name != nullptr && strncasecmp(name, AGENT_PACKAGE, sizeof(AGENT_PACKAGE) - 1) == 0;
}

void LiveMonitorManager::handleMonitorContendedEnter(LiveThreadManager* thread, jlong time) {
    open(&_pendingContentions, MonitorEntry::TYPE_BLOCKING, thread, time);
}

void LiveMonitorManager::handleMonitorContendedEntered(LiveThreadManager* thread, jlong time) {
    close(&_pendingContentions, thread, time);
}

void LiveMonitorManager::handleMonitorWait(LiveThreadManager* thread, jlong time) {
    open(&_pendingWaits, MonitorEntry::TYPE_WAITING, thread, time);
}

void LiveMonitorManager::handleMonitorWaited(LiveThreadManager* thread, jlong time) {
    close(&_pendingWaits, thread, time);
}

void LiveMonitorManager::open(PointerHashMap<MonitorEntry>* pending, MonitorEntry::Type type,
                              LiveThreadManager* thread, jlong time) {
    if (_myMonitor) {
        return;
    }
    MonitorEntry* entry = new MonitorEntry(type, time, getRaw(), _displayId, _classData, thread,
                                           thread->getCurrentCallStackTree(), nullptr, nullptr, 0);
    // put returns the entry it displaces, which nobody else owns; deleting null is harmless.
    delete pending->put(thread, entry);
}

void LiveMonitorManager::close(PointerHashMap<MonitorEntry>* pending, LiveThreadManager* thread, jlong time) {
    if (_myMonitor) {
        return;
    }
    MonitorEntry* entry = pending->remove(thread);
    // Without a recorded start there is no duration to give.
    if (entry == nullptr) {
        return;
    }
    jlong duration = entry->finished(time);
    if (entry->getType() == MonitorEntry::TYPE_WAITING) {
        _timeValues.addWaitingEvent(duration);
        // A wait on an object of unknown class says nothing a view could show.
        if (!getRaw() && _classData == nullptr) {
            delete entry;
            return;
        }
    } else {
        _timeValues.addBlockingEvent(duration);
    }
    if (_cpuPart != nullptr) {
        // The entry now belongs to the CPU part, so it is not deleted here.
        _cpuPart->addMonitorEntry(entry);
    } else {
        delete entry;
    }
}
