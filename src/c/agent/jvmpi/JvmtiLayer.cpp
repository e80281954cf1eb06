/*
 * Serves a JVMPI agent on top of JVMTI: VM callbacks come in, are turned into JVMPI events and go
 * to the agent's NotifyEvent hook on the same thread. getEnv makes the single layer during the
 * VM's load phase, and start takes the capabilities and installs the callbacks. setEnabled
 * switches events, and the callbacks test the same flags before they build anything. Threads,
 * classes and object ids are kept in registries that the callbacks share. The phase, moved on by
 * onVMStart, onVMInit and onVMDeath, decides what may be looked up and delivered.
 */
#include "JvmtiLayer.h"

#include "CallTraces.h"
#include "CapabilityRequest.h"
#include "ClassHookTransfer.h"
#include "ClassLoadEvent.h"
#include "ClassRegistry.h"
#include "HeapDumper.h"
#include "JvmpiCalls.h"
#include "JvmpiEventTable.h"
#include "JvmtiFailure.h"
#include "JvmtiMemory.h"
#include "LocalFrame.h"
#include "MonitorDumper.h"
#include "ObjectIds.h"
#include "ThreadRegistry.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

// Set before start switches any event on, and put back to null only when start fails. The static
// callbacks have no other way to the layer, so each tests it for null first.
JvmtiLayer* JvmtiLayer::s_layer = nullptr;

// C linkage gives the function an unmangled name.
extern "C" jint velkorJvmpiGetEnv(JavaVM* vm, void** penv, jint version) {
    return JvmtiLayer::getEnv(vm, penv, version);
}

namespace {

// The JVMTI event behind a JVMPI event that is switched on and off with it; 0 for the
// events whose JVMTI source is always on (or that have none).
jvmtiEvent jvmtiEventOf(jint eventType) {
    // 0 can stand for "none" because JVMTI numbers its events from 50. OBJECT_FREE, CLASS_LOAD and
    // THREAD_START are among the types that end in the default: setEnabled then changes the
    // layer's own flag alone.
    switch (eventType) {
    case JVMPI_EVENT_METHOD_ENTRY: return JVMTI_EVENT_METHOD_ENTRY;
    case JVMPI_EVENT_METHOD_EXIT: return JVMTI_EVENT_METHOD_EXIT;
    case JVMPI_EVENT_OBJECT_ALLOC: return JVMTI_EVENT_SAMPLED_OBJECT_ALLOC;
    case JVMPI_EVENT_CLASS_LOAD_HOOK: return JVMTI_EVENT_CLASS_FILE_LOAD_HOOK;
    case JVMPI_EVENT_MONITOR_CONTENDED_ENTER: return JVMTI_EVENT_MONITOR_CONTENDED_ENTER;
    case JVMPI_EVENT_MONITOR_CONTENDED_ENTERED: return JVMTI_EVENT_MONITOR_CONTENDED_ENTERED;
    case JVMPI_EVENT_MONITOR_WAIT: return JVMTI_EVENT_MONITOR_WAIT;
    case JVMPI_EVENT_MONITOR_WAITED: return JVMTI_EVENT_MONITOR_WAITED;
    case JVMPI_EVENT_GC_START: return JVMTI_EVENT_GARBAGE_COLLECTION_START;
    case JVMPI_EVENT_GC_FINISH: return JVMTI_EVENT_GARBAGE_COLLECTION_FINISH;
    default: return static_cast<jvmtiEvent>(0);
    }
}

const jint LOCAL_FRAME = 32;
// How long the VM's death waits for deliveries in progress.
const std::chrono::milliseconds DELIVERIES_GRACE(2000);

// Deliveries in progress on this thread (a hook may make the VM exit).
thread_local int t_deliveries = 0;

}  // namespace

// ---------------------------------------------------------------------------------------
// Creation

jint JvmtiLayer::getEnv(JavaVM* vm, void** penv, jint version) {
    if (penv == nullptr) {
        return JNI_ERR;
    }
    if (version != JVMPI_VERSION_1) {
        return JNI_EVERSION;
    }
    // A later call gets the same table whatever the phase, so the load-phase test below applies to
    // the creating call only.
    if (s_layer != nullptr) {
        *penv = &s_layer->_interface;
        return JNI_OK;
    }
    jvmtiEnv* jvmti = nullptr;
    if (vm == nullptr || vm->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_2) != JNI_OK) {
        return JNI_ERR;
    }
    // Some capabilities, early VM start among them, can be had only in the load phase, and classes
    // and threads seen from here on need no catching up. A layer asked for later is refused.
    jvmtiPhase phase;
    if (jvmti->GetPhase(&phase) != JVMTI_ERROR_NONE || phase != JVMTI_PHASE_ONLOAD) {
        return JNI_ERR;
    }
    JvmtiLayer* layer = new JvmtiLayer(vm, jvmti);
    s_layer = layer;  // the callbacks find it from here on
    if (!layer->start()) {
        s_layer = nullptr;
        return JNI_ERR;  // the half-made layer stays: callbacks may still hold it
    }
    *penv = &layer->_interface;
    return JNI_OK;
}

JvmtiLayer::JvmtiLayer(JavaVM* vm, jvmtiEnv* jvmti)
    : _vm(vm), _jvmti(jvmti), _phase(PHASE_ONLOAD), _deliveries(0), _samplingIntervalSet(false) {
    memset(&_capabilities, 0, sizeof(_capabilities));
    // Stored one by one because a default-constructed std::atomic holds no defined value before
    // C++20.
    for (std::atomic<bool>& flag : _enabled) {
        flag.store(false);
    }
    // The ids come first, as the class registry is given a reference to them. The two dumpers
    // receive the layer itself and are made after the registries.
    _ids.reset(new ObjectIds(jvmti));
    _threads.reset(new ThreadRegistry(vm));
    _classes.reset(new ClassRegistry(jvmti, *_ids));
    _traces.reset(new CallTraces(jvmti));
    _heapDumper.reset(new HeapDumper(*this));
    _monitorDumper.reset(new MonitorDumper(*this));
    JvmpiCalls::fillInterface(&_interface);
}

// The order matters: capabilities are taken before the events that depend on them are switched on,
// and the callbacks are installed before the first event can arrive. False leaves the layer
// unusable, and getEnv then answers JNI_ERR.
bool JvmtiLayer::start() {
    _capabilities = CapabilityRequest::take(_jvmti);
    if (!_capabilities.can_tag_objects) {
        return false;  // no object ids without tags
    }
    jvmtiEventCallbacks callbacks;
    // JVMTI reads a null entry as "no callback", so the ones not assigned below have to be zero.
    memset(&callbacks, 0, sizeof(callbacks));
    callbacks.VMStart = onVMStart;
    callbacks.VMInit = onVMInit;
    callbacks.VMDeath = onVMDeath;
    callbacks.ThreadStart = onThreadStart;
    callbacks.ThreadEnd = onThreadEnd;
    callbacks.ClassPrepare = onClassPrepare;
    callbacks.ClassFileLoadHook = onClassFileLoadHook;
    callbacks.ObjectFree = onObjectFree;
    callbacks.GarbageCollectionStart = onGcStart;
    callbacks.GarbageCollectionFinish = onGcFinish;
    callbacks.SampledObjectAlloc = onSampledObjectAlloc;
    callbacks.MonitorContendedEnter = onMonitorContendedEnter;
    callbacks.MonitorContendedEntered = onMonitorContendedEntered;
    callbacks.MonitorWait = onMonitorWait;
    callbacks.MonitorWaited = onMonitorWaited;
    callbacks.MethodEntry = onMethodEntry;
    callbacks.MethodExit = onMethodExit;
    if (_jvmti->SetEventCallbacks(&callbacks, sizeof(callbacks)) != JVMTI_ERROR_NONE) {
        return false;
    }
    const jvmtiEvent alwaysOn[] = {JVMTI_EVENT_VM_START,    JVMTI_EVENT_VM_INIT,    JVMTI_EVENT_VM_DEATH,
                                   JVMTI_EVENT_THREAD_START, JVMTI_EVENT_THREAD_END, JVMTI_EVENT_CLASS_PREPARE};
    // These keep the phase and the registries right, whatever the agent enables, so one refusal
    // fails the whole start. Object-free events, below, may be missing.
    for (jvmtiEvent event : alwaysOn) {
        if (_jvmti->SetEventNotificationMode(JVMTI_ENABLE, event, nullptr) != JVMTI_ERROR_NONE) {
            return false;
        }
    }
    if (_capabilities.can_generate_object_free_events &&
        JvmtiFailure::failed(_jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_OBJECT_FREE, nullptr),
                             JvmtiFailure::OBJECT_FREE_EVENTS)) {
        _capabilities.can_generate_object_free_events = 0;  // so that the agent is told they never come
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Events on and off, delivery

bool JvmtiLayer::isEnabled(jint eventType) const {
    // The bound keeps the index inside the flags. A type that still carries JVMPI_REQUESTED_EVENT
    // is far above 64 and answers false.
    return eventType >= 0 && eventType < JvmpiEventTable::EVENT_LIMIT && _enabled[eventType].load(std::memory_order_relaxed);
}

// Checks the type, then switches the JVMTI source if there is one, and changes the flag last. A
// refusal on the way therefore leaves the flag as it was.
jint JvmtiLayer::setEnabled(jint eventType, bool enabled) {
    if (!JvmpiEventTable::canEnable(eventType)) {
        return JVMPI_NOT_AVAILABLE;
    }
    // Both come from JVMTI's ObjectFree, which start has switched on for good or given up; there
    // is no source to switch here, only the capability to check.
    if (eventType == JVMPI_EVENT_OBJECT_FREE || eventType == JVMPI_EVENT_CLASS_UNLOAD) {
        if (!_capabilities.can_generate_object_free_events) {
            return JVMPI_NOT_AVAILABLE;
        }
    }
    jvmtiEvent source = jvmtiEventOf(eventType);
    if (source != 0) {
        // An interval of 0 makes JVMTI sample every allocation; at its default it would report
        // only a fraction of them. It is set at the first enabling and remembered, so later
        // switching on and off does not repeat the call.
        if (enabled && eventType == JVMPI_EVENT_OBJECT_ALLOC && !_samplingIntervalSet.load()) {
            if (_jvmti->SetHeapSamplingInterval(0) != JVMTI_ERROR_NONE) {
                return JVMPI_NOT_AVAILABLE;
            }
            _samplingIntervalSet.store(true);
        }
        // The null thread means all threads. A missing capability is told apart from other errors,
        // because the agent is to hear "not available" and not "failed".
        jvmtiError error = _jvmti->SetEventNotificationMode(enabled ? JVMTI_ENABLE : JVMTI_DISABLE, source, nullptr);
        if (error == JVMTI_ERROR_MUST_POSSESS_CAPABILITY) {
            return JVMPI_NOT_AVAILABLE;
        }
        if (error != JVMTI_ERROR_NONE) {
            return JVMPI_FAIL;
        }
    }
    _enabled[eventType].store(enabled);
    return JVMPI_SUCCESS;
}

void JvmtiLayer::deliver(JVMPI_Event& event) {
    // Counted before the phase is read, so that the VM's death either sees this delivery
    // or this delivery sees the death.
    _deliveries.fetch_add(1);
    t_deliveries++;
    // Read afresh for each delivery, since the agent fills in this member of the table itself and
    // it may still be null.
    void (*hook)(JVMPI_Event*) = _interface.NotifyEvent;
    if (_phase.load() != PHASE_DEAD && hook != nullptr) {
        hook(&event);
    }
    t_deliveries--;
    _deliveries.fetch_sub(1);
}

// Deliveries on the calling thread are left out of the wait, as they cannot end before this
// returns. If a hook makes the VM exit while two other threads are delivering, _deliveries is 3
// and t_deliveries 1, and the loop ends when the count has fallen to 1. A hook that never returns
// holds the VM up for 2 seconds at most.
void JvmtiLayer::awaitDeliveries() {
    auto deadline = std::chrono::steady_clock::now() + DELIVERIES_GRACE;
    while (_deliveries.load() > t_deliveries && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Null for a thread that is not attached to the VM.
JNIEnv* JvmtiLayer::getCurrentJni() const {
    JNIEnv* jni = nullptr;
    if (_vm->GetEnv(reinterpret_cast<void**>(&jni), JNI_VERSION_1_6) != JNI_OK) {
        return nullptr;
    }
    return jni;
}

// ---------------------------------------------------------------------------------------
// Threads

std::shared_ptr<ThreadRecord> JvmtiLayer::registerThread(JNIEnv* jni, jthread thread, JNIEnv* envId) {
    // The thread's id is the id of its Java object: THREAD_START reports it as thread_id, and
    // onVMInit uses it to recognise a thread that is already registered.
    uint32_t id = _ids->idOf(thread);
    return _threads->add(jni, thread, envId, id);
}

// Looks the thread up by its JNIEnv* and, in the live phase, registers the calling thread if it is
// unknown. Null means that the thread cannot be told.
std::shared_ptr<ThreadRecord> JvmtiLayer::findThread(JNIEnv* env) {
    if (env == nullptr) {
        return nullptr;
    }
    std::shared_ptr<ThreadRecord> record = _threads->find(env);
    if (record || _phase.load() != PHASE_LIVE) {
        return record;
    }
    JNIEnv* jni = getCurrentJni();
    // JVMTI can name the current thread but cannot find a thread from a foreign JNIEnv*, so only
    // the caller's own can be added here.
    if (jni != env) {
        return nullptr;
    }
    // A thread the layer has not seen start (none on the JDK here): registered on first use.
    LocalFrame frame(jni, LOCAL_FRAME);
    jthread thread = nullptr;
    if (_jvmti->GetCurrentThread(&thread) != JVMTI_ERROR_NONE || thread == nullptr) {
        return nullptr;
    }
    record = registerThread(jni, thread, jni);
    ThreadRegistry::setCurrent(record);
    return record;
}

// Sends THREAD_START at most once per record: exchange lets one caller through. The record is
// marked even while the event is off, so enabling it later does not announce this thread, though
// its THREAD_END can still go out.
void JvmtiLayer::announce(JNIEnv* jni, ThreadRecord& record) {
    if (record.announced.exchange(true) || !isEnabled(JVMPI_EVENT_THREAD_START)) {
        return;
    }
    LocalFrame frame(jni, LOCAL_FRAME);
    jvmtiThreadInfo info;
    memset(&info, 0, sizeof(info));
    if (JvmtiFailure::failed(_jvmti->GetThreadInfo(record.thread, &info), JvmtiFailure::THREAD_INFO)) {
        return;
    }
    // The event holds bare pointers to these names, so their owners are declared out here, where
    // they outlive the delivery, and not inside the branches that fill them.
    JvmtiText threadName(_jvmti, info.name);
    JvmtiText groupName(_jvmti);
    JvmtiText parentName(_jvmti);
    jvmtiThreadGroupInfo group;
    memset(&group, 0, sizeof(group));
    if (info.thread_group != nullptr &&
        !JvmtiFailure::failed(_jvmti->GetThreadGroupInfo(info.thread_group, &group), JvmtiFailure::THREAD_GROUP)) {
        groupName.data = group.name;
        jvmtiThreadGroupInfo parent;
        memset(&parent, 0, sizeof(parent));
        if (group.parent != nullptr &&
            !JvmtiFailure::failed(_jvmti->GetThreadGroupInfo(group.parent, &parent), JvmtiFailure::THREAD_GROUP)) {
            parentName.data = parent.name;
        }
    }
    // The event's name fields are non-const, hence a writable buffer. A missing thread or group
    // name becomes an empty text, whereas parent_name stays null when there is no parent group.
    static char empty[] = "";
    JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_THREAD_START, record.env);
    event.u.thread_start.thread_name = threadName.data != nullptr ? threadName.data : empty;
    event.u.thread_start.group_name = groupName.data != nullptr ? groupName.data : empty;
    event.u.thread_start.parent_name = parentName.data;
    event.u.thread_start.thread_id = ObjectIds::toObjectID(record.id);
    event.u.thread_start.thread_env_id = record.env;
    deliver(event);
}

void JNICALL JvmtiLayer::onThreadStart(jvmtiEnv*, JNIEnv* jni, jthread thread) {
    JvmtiLayer* layer = s_layer;
    if (layer == nullptr || layer->isDead()) {
        return;
    }
    LocalFrame frame(jni, LOCAL_FRAME);
    std::shared_ptr<ThreadRecord> record = layer->registerThread(jni, thread, jni);
    if (!record) {
        return;
    }
    ThreadRegistry::setCurrent(record);
    // Until onVMInit opens the announcements, a starting thread is only recorded; it is announced
    // from there.
    if (layer->_threads->isAnnouncing()) {
        layer->announce(jni, *record);
    }
}

void JNICALL JvmtiLayer::onThreadEnd(jvmtiEnv*, JNIEnv* jni, jthread) {
    JvmtiLayer* layer = s_layer;
    if (layer == nullptr) {
        return;
    }
    // The end is delivered before the record goes, so the hook can still ask about the thread by
    // its JNIEnv*. The removal happens whether or not the event is enabled.
    std::shared_ptr<ThreadRecord> record = layer->_threads->find(jni);
    if (record && record->announced.load() && layer->isEnabled(JVMPI_EVENT_THREAD_END)) {
        JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_THREAD_END, jni);
        layer->deliver(event);
    }
    layer->_threads->remove(jni);
}

// ---------------------------------------------------------------------------------------
// Classes

bool JvmtiLayer::reportClass(JNIEnv* jni, jclass klass, JNIEnv* envId, bool requested) {
    // True means that nothing is left to tell: the event was delivered, had been delivered before,
    // or is off. False means that the class has no record or could not be read.
    std::shared_ptr<ClassRecord> record = _classes->ensure(jni, klass);
    if (!record) {
        return false;
    }
    // The enabled test stands first so that a class met while CLASS_LOAD is off is not marked as
    // reported. The exchange keeps onClassPrepare and reportLoadedClasses from both reporting a
    // class they meet at the same time. A request skips all this and is answered each time.
    if (!requested && (!isEnabled(JVMPI_EVENT_CLASS_LOAD) || record->reported.exchange(true))) {
        return true;
    }
    ClassLoadEvent content(_jvmti, *_traces);
    if (!content.read(jni, klass)) {
        // The mark set above is taken back, so that a later attempt can still report the class.
        if (!requested) {
            record->reported.store(false);
        }
        return false;
    }
    jint type = JVMPI_EVENT_CLASS_LOAD | (requested ? JVMPI_REQUESTED_EVENT : 0);
    JVMPI_Event event = content.toEvent(type, envId, record->id);
    deliver(event);
    // For a request this is where the class gets its mark: no ordinary CLASS_LOAD follows, and its
    // unload will be reported.
    record->reported.store(true);
    return true;
}

void JvmtiLayer::reportLoadedClasses(JNIEnv* jni) {
    JvmtiMemory<jclass> classes(_jvmti);
    if (JvmtiFailure::failed(_jvmti->GetLoadedClasses(&classes.count, &classes.data), JvmtiFailure::LOADED_CLASSES)) {
        return;
    }
    jni->EnsureLocalCapacity(classes.count + LOCAL_FRAME);  // one local reference per class until each is done
    for (jclass klass : classes) {
        {
            LocalFrame frame(jni, LOCAL_FRAME);
            jint status = 0;
            // Only prepared classes that are neither arrays nor primitives pass. With the JVMTI
            // bits verified 1, prepared 2, initialised 4, array 16 and primitive 32, the mask is
            // 50: an initialised class of status 7 gives 2 and passes, an array gives 16, and a
            // class that is only verified gives 0.
            if (!JvmtiFailure::failed(_jvmti->GetClassStatus(klass, &status), JvmtiFailure::CLASS_STATUS) &&
                (status & (JVMTI_CLASS_STATUS_PREPARED | JVMTI_CLASS_STATUS_ARRAY | JVMTI_CLASS_STATUS_PRIMITIVE)) ==
                    JVMTI_CLASS_STATUS_PREPARED) {
                reportClass(jni, klass, jni, false);
            }
        }
        // The reference comes from the list and not from the inner frame, so it is dropped after
        // that frame has closed. Without this, all the references would pile up until the callback
        // ends.
        jni->DeleteLocalRef(klass);
    }
}

void JNICALL JvmtiLayer::onClassPrepare(jvmtiEnv*, JNIEnv* jni, jthread, jclass klass) {
    JvmtiLayer* layer = s_layer;
    if (layer == nullptr || layer->isDead()) {
        return;
    }
    LocalFrame frame(jni, LOCAL_FRAME);
    layer->_classes->releaseStaleReferences(jni);
    layer->reportClass(jni, klass, jni, false);
}

// Replacement class bytes must come from JVMTI's allocator, because the VM frees them itself. The
// function is static, so that it can be handed on as a plain pointer, and therefore finds the
// layer through s_layer.
unsigned char* JvmtiLayer::allocateForVM(size_t size) {
    unsigned char* block = nullptr;
    if (s_layer == nullptr || s_layer->_jvmti->Allocate(static_cast<jlong>(size), &block) != JVMTI_ERROR_NONE) {
        return nullptr;
    }
    return block;
}

void JvmtiLayer::releaseForVM(unsigned char* block) {
    if (s_layer != nullptr) {
        JvmtiMemory<unsigned char> released(s_layer->_jvmti, block);  // given back as it goes
    }
}

void JNICALL JvmtiLayer::onClassFileLoadHook(jvmtiEnv*, JNIEnv* jni, jclass, jobject, const char*, jobject, jint length,
                                             const unsigned char* data, jint* newLength, unsigned char** newData) {
    JvmtiLayer* layer = s_layer;
    if (layer == nullptr || layer->isDead() || !layer->isEnabled(JVMPI_EVENT_CLASS_LOAD_HOOK) || data == nullptr) {
        return;
    }
    // The agent sees the VM's own bytes, without a copy, which is why the const is cast away.
    // finish reads what the hook left in the event, so it has to follow the delivery and use the
    // same event object.
    ClassHookTransfer transfer(allocateForVM, releaseForVM);
    JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_CLASS_LOAD_HOOK, jni);
    transfer.begin(event, const_cast<unsigned char*>(data), length);
    layer->deliver(event);
    transfer.finish(event, newData, newLength);
}

// ---------------------------------------------------------------------------------------
// Objects and collections

void JNICALL JvmtiLayer::onObjectFree(jvmtiEnv*, jlong tag) {
    JvmtiLayer* layer = s_layer;
    if (layer == nullptr) {
        return;
    }
    // The tag is all that is left of the object. It carries the id together with flag bits, which
    // decide the path below. JNI cannot be used in this callback, so the events carry a null env.
    uint32_t id = ObjectIds::idOfTag(tag);
    // An id with this bit is retired without an event, even when OBJECT_FREE is enabled.
    if ((tag & ObjectIds::EPHEMERAL_BIT) != 0) {
        layer->_ids->retire(id);
        return;
    }
    {
        // A freed class can give two events, CLASS_UNLOAD and then OBJECT_FREE, both with the same
        // id. The unload goes out only if the agent has been told of the load.
        if ((tag & ObjectIds::CLASS_BIT) != 0) {
            std::shared_ptr<ClassRecord> record = layer->_classes->remove(id);
            if (record && record->reported.load() && layer->isEnabled(JVMPI_EVENT_CLASS_UNLOAD)) {
                JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_CLASS_UNLOAD, nullptr);
                event.u.class_unload.class_id = ObjectIds::toObjectID(id);
                layer->deliver(event);
            }
        }
        if (layer->isEnabled(JVMPI_EVENT_OBJECT_FREE)) {
            JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_OBJECT_FREE, nullptr);
            event.u.obj_free.obj_id = ObjectIds::toObjectID(id);
            layer->deliver(event);
        }
    }
    // Released last: given back earlier, the id could go to a new object while the agent is still
    // being told that the old one has died.
    layer->_ids->release(id);
}

// JVMTI sends this with the VM stopped and forbids JNI here, so there is no env to pass, and the
// agent's hook is bound by the same limits.
void JNICALL JvmtiLayer::onGcStart(jvmtiEnv*) {
    JvmtiLayer* layer = s_layer;
    if (layer != nullptr && layer->isEnabled(JVMPI_EVENT_GC_START)) {
        JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_GC_START, nullptr);
        layer->deliver(event);
    }
}

void JNICALL JvmtiLayer::onGcFinish(jvmtiEnv*) {
    JvmtiLayer* layer = s_layer;
    if (layer != nullptr && layer->isEnabled(JVMPI_EVENT_GC_FINISH)) {
        JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_GC_FINISH, nullptr);
        layer->deliver(event);
    }
}

void JNICALL JvmtiLayer::onSampledObjectAlloc(jvmtiEnv*, JNIEnv* jni, jthread, jobject object, jclass klass, jlong size) {
    JvmtiLayer* layer = s_layer;
    if (layer == nullptr || layer->isDead() || !layer->isEnabled(JVMPI_EVENT_OBJECT_ALLOC)) {
        return;
    }
    jlong classTag = layer->_ids->tagOf(klass);
    // A class without the bit has not been given its class id yet. idOfClass sees to that, and the
    // tag is read again to pick it up. The local frame is opened on this path only, as the
    // callback may run for every allocation.
    if ((classTag & ObjectIds::CLASS_BIT) == 0) {
        LocalFrame frame(jni, LOCAL_FRAME);
        layer->_classes->idOfClass(jni, klass);
        classTag = layer->_ids->tagOf(klass);
    }
    uint32_t objectId = layer->_ids->idOfNew(object);
    if (objectId == 0) {
        return;  // no id left: the object stays unknown to the agent
    }
    JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_OBJECT_ALLOC, jni);
    event.u.obj_alloc.class_id = (classTag & ObjectIds::CLASS_BIT) != 0 ? ObjectIds::toObjectID(ObjectIds::idOfTag(classTag)) : nullptr;
    event.u.obj_alloc.is_array = ObjectIds::arrayTypeOfTag(classTag);
    // The JVMPI field is a jint: an array of 3,000,000,000 bytes is reported as 2,147,483,647 and
    // does not turn negative.
    event.u.obj_alloc.size = size > INT_MAX ? INT_MAX : static_cast<jint>(size);
    event.u.obj_alloc.obj_id = ObjectIds::toObjectID(objectId);
    layer->deliver(event);
}

// ---------------------------------------------------------------------------------------
// Monitors and methods

void JvmtiLayer::deliverMonitorEvent(jint type, JNIEnv* jni, jobject object, jlong timeout) {
    if (isDead() || !isEnabled(type)) {
        return;
    }
    JVMPI_Event event = JvmpiEventTable::newEvent(type, jni);
    // The id is made only after the enabled test, so monitors get none on account of an event that
    // is off.
    jobjectID id = object != nullptr ? ObjectIds::toObjectID(_ids->idOf(object)) : nullptr;
    // A wait has its own member of the event's union, with room for the timeout. The other three
    // types use the common one and ignore the timeout, so their callbacks pass 0.
    if (type == JVMPI_EVENT_MONITOR_WAIT) {
        event.u.monitor_wait.object = id;
        event.u.monitor_wait.timeout = timeout;
    } else {
        event.u.monitor.object = id;
    }
    deliver(event);
}

void JNICALL JvmtiLayer::onMonitorContendedEnter(jvmtiEnv*, JNIEnv* jni, jthread, jobject object) {
    if (s_layer != nullptr) {
        s_layer->deliverMonitorEvent(JVMPI_EVENT_MONITOR_CONTENDED_ENTER, jni, object, 0);
    }
}

void JNICALL JvmtiLayer::onMonitorContendedEntered(jvmtiEnv*, JNIEnv* jni, jthread, jobject object) {
    if (s_layer != nullptr) {
        s_layer->deliverMonitorEvent(JVMPI_EVENT_MONITOR_CONTENDED_ENTERED, jni, object, 0);
    }
}

void JNICALL JvmtiLayer::onMonitorWait(jvmtiEnv*, JNIEnv* jni, jthread, jobject object, jlong timeout) {
    if (s_layer != nullptr) {
        s_layer->deliverMonitorEvent(JVMPI_EVENT_MONITOR_WAIT, jni, object, timeout);
    }
}

void JNICALL JvmtiLayer::onMonitorWaited(jvmtiEnv*, JNIEnv* jni, jthread, jobject object, jboolean) {
    if (s_layer != nullptr) {
        s_layer->deliverMonitorEvent(JVMPI_EVENT_MONITOR_WAITED, jni, object, 0);
    }
}

// While enabled, this runs at every method call, so it does no look-ups: the method's id is passed
// on as the VM gave it.
void JNICALL JvmtiLayer::onMethodEntry(jvmtiEnv*, JNIEnv* jni, jthread, jmethodID method) {
    JvmtiLayer* layer = s_layer;
    if (layer != nullptr && !layer->isDead() && layer->isEnabled(JVMPI_EVENT_METHOD_ENTRY)) {
        JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_METHOD_ENTRY, jni);
        event.u.method.method_id = method;
        layer->deliver(event);
    }
}

// JVMTI reports an exit by exception here as well. The flag that tells it from a normal return is
// dropped, so the agent sees both alike.
void JNICALL JvmtiLayer::onMethodExit(jvmtiEnv*, JNIEnv* jni, jthread, jmethodID method, jboolean, jvalue) {
    JvmtiLayer* layer = s_layer;
    if (layer != nullptr && !layer->isDead() && layer->isEnabled(JVMPI_EVENT_METHOD_EXIT)) {
        JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_METHOD_EXIT, jni);
        event.u.method.method_id = method;
        layer->deliver(event);
    }
}

// ---------------------------------------------------------------------------------------
// The VM's life

void JNICALL JvmtiLayer::onVMStart(jvmtiEnv*, JNIEnv*) {
    JvmtiLayer* layer = s_layer;
    if (layer == nullptr) {
        return;
    }
    // The classes prepared so far cannot be listed yet (JVMTI lists loaded classes in the
    // live phase only): they are reported when the VM has initialised.
    layer->_phase.store(PHASE_START);
}

// Catches up with what happened before the live phase, in a fixed order: the initial thread is
// registered, then other early threads if needed, then loaded classes are reported, then threads
// are announced, and JVM_INIT_DONE comes last. The phase is set first, because findThread
// registers unknown callers in the live phase only, and a hook may lead there.
void JNICALL JvmtiLayer::onVMInit(jvmtiEnv*, JNIEnv* jni, jthread thread) {
    JvmtiLayer* layer = s_layer;
    if (layer == nullptr) {
        return;
    }
    layer->_phase.store(PHASE_LIVE);
    LocalFrame frame(jni, LOCAL_FRAME);
    std::shared_ptr<ThreadRecord> main = layer->registerThread(jni, thread, jni);
    ThreadRegistry::setCurrent(main);
    if (!layer->_capabilities.can_generate_early_vmstart) {
        // Without early starts the threads the VM made before are not known with their
        // JNIEnv*: each gets a stand-in identity (its record's address).
        JvmtiMemory<jthread> threads(layer->_jvmti);
        if (!JvmtiFailure::failed(layer->_jvmti->GetAllThreads(&threads.count, &threads.data),
                                  JvmtiFailure::LIVE_THREADS)) {
            for (jthread other : threads) {
                if (!jni->IsSameObject(other, thread)) {
                    uint32_t id = layer->_ids->idOf(other);
                    // Threads that onThreadStart has recorded keep their real JNIEnv*.
                    if (!layer->_threads->findById(id)) {
                        // Memory of the layer's own: no JNIEnv* can ever have its address.
                        JNIEnv* standIn = reinterpret_cast<JNIEnv*>(new char[1]);
                        layer->_threads->add(jni, other, standIn, id);
                    }
                }
                jni->DeleteLocalRef(other);
            }
        }
    }
    layer->reportLoadedClasses(jni);
    std::vector<std::shared_ptr<ThreadRecord>> pending = layer->_threads->openAnnouncements();
    // The initial thread moves to the front and the others keep their order: A, B, main, C becomes
    // main, A, B, C.
    std::stable_partition(pending.begin(), pending.end(),
                          [&](const std::shared_ptr<ThreadRecord>& record) { return record == main; });
    for (const std::shared_ptr<ThreadRecord>& record : pending) {
        // Should a thread also reach announce through onThreadStart, the record's flag lets only
        // the first of the two through.
        layer->announce(jni, *record);
    }
    if (layer->isEnabled(JVMPI_EVENT_JVM_INIT_DONE)) {
        JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_JVM_INIT_DONE, jni);
        layer->deliver(event);
    }
}

void JNICALL JvmtiLayer::onVMDeath(jvmtiEnv*, JNIEnv* jni) {
    JvmtiLayer* layer = s_layer;
    if (layer == nullptr) {
        return;
    }
    // The phase changes before the wait, so that no new delivery reaches the hook and the count
    // can only run down.
    layer->_phase.store(PHASE_DEAD);
    layer->awaitDeliveries();
    // Called directly, because deliver turns everything away once the phase is dead. The shutdown
    // event is the one exception to that rule.
    void (*hook)(JVMPI_Event*) = layer->_interface.NotifyEvent;
    if (layer->isEnabled(JVMPI_EVENT_JVM_SHUT_DOWN) && hook != nullptr) {
        JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_JVM_SHUT_DOWN, jni);
        hook(&event);
    }
}
