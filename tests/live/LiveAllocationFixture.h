#ifndef VELKOR_TEST_LIVEALLOCATIONFIXTURE_H
#define VELKOR_TEST_LIVEALLOCATIONFIXTURE_H

// The live allocation recorder on the scripted VM layer: the CPU fixture's session with
// its allocation part, classes of allocated objects loaded through the VM's class-load
// event (Item by id 0x500, Other by 0x501), threads standing in methods through the
// hooks, and the VM's object events delivered as the layer delivers them.

#include "LiveCpuFixture.h"

#include "ScriptedJvmpi.h"
#include "allocation/HeapItemClass.h"
#include "base/LowArena.h"
#include "live/LiveHeapProfilingSession.h"
#include "records/MonitorLock.h"

#include <string>

class LiveAllocationFixture : public LiveCpuFixture {
protected:
    static jobjectID id(uintptr_t value) { return reinterpret_cast<jobjectID>(value); }

    void SetUp() override {
        LiveCpuFixture::SetUp();
        _heap = new LiveHeapProfilingSession(&_session);
        _session.setLiveHeapProfilingSession(_heap);
        _itemClass = loadClass("com.app.Item", 0x500);
        _otherClass = loadClass("com.app.Other", 0x501);
        _thread = startThread("main");
        main = method("com.app.Main.main");
        work = method("com.app.Main.work");
        enter(200, _thread, main, 0);
        enter(300, _thread, work, 12);
    }

    void TearDown() override {
        LowArena::setUsageLimit(0);
        LiveCpuFixture::TearDown();
    }

    ClassData* loadClass(const char* name, uintptr_t classId) {
        ScriptedClassLoad load(name, id(classId));
        JVMPI_Event event = load.event();
        _classPart->handleClassLoad(&event, false);
        return _classPart->getClassData(id(classId));
    }

    // An instance of the class with that id (0 none), or an array when isArray is a primitive type.
    void allocate(uintptr_t object, unsigned int size, uintptr_t classId = 0x500, jint isArray = JVMPI_NORMAL_OBJECT,
               JNIEnv* env = nullptr) {
        JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_OBJECT_ALLOC, env != nullptr ? env : _thread);
        event.u.obj_alloc.class_id = classId != 0 ? id(classId) : nullptr;
        event.u.obj_alloc.is_array = isArray;
        event.u.obj_alloc.size = static_cast<jint>(size);
        event.u.obj_alloc.obj_id = id(object);
        _heap->handleObjectAlloc(&event);
    }
    // As the layer delivers it: on no Java thread.
    void freeObject(uintptr_t object) {
        JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_OBJECT_FREE, nullptr);
        event.u.obj_free.obj_id = id(object);
        _heap->handleObjectFree(&event);
    }
    void moveObject(uintptr_t from, uintptr_t to) {
        JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_OBJECT_MOVE, nullptr);
        event.u.obj_move.obj_id = id(from);
        event.u.obj_move.new_obj_id = id(to);
        _heap->handleObjectMove(&event);
    }

    std::string liveTree() {
        MonitorLock heap(&_session, MONITOR_HEAP);
        return render(_heap->getLiveSummaryTree());
    }
    std::string collectedTree() {
        MonitorLock heap(&_session, MONITOR_HEAP);
        return render(_heap->getCollectedSummaryTree());
    }
    // "count/bytes" of a class's record in the live or collected set.
    std::string counts(ClassData* classData, bool collected) {
        MonitorLock heap(&_session, MONITOR_HEAP);
        HeapItemClass* record = _heap->getHeapItemClass(classData, collected);
        return std::to_string(record->getInstanceCount()) + "/" + std::to_string(record->getInstanceSize());
    }
    std::string classTree(ClassData* classData, bool collected) {
        MonitorLock heap(&_session, MONITOR_HEAP);
        return render(_heap->getHeapItemClass(classData, collected)->getAllocationTree());
    }
    // "arrays objects frees moves"; reading resets frees and moves.
    std::string telemetry() {
        int arrays = -1, objects = -1, frees = -1, moves = -1;
        _heap->getTelemetryData(&arrays, &objects, &frees, &moves);
        return std::to_string(arrays) + " " + std::to_string(objects) + " " + std::to_string(frees) + " " +
               std::to_string(moves);
    }

    LiveHeapProfilingSession* _heap = nullptr;  // the session's
    ClassData* _itemClass = nullptr;
    ClassData* _otherClass = nullptr;
    JNIEnv* _thread = nullptr;
    MethodDesc* main = nullptr;
    MethodDesc* work = nullptr;
};

#endif
