#ifndef VELKOR_TEST_ALLOCATIONFIXTURE_H
#define VELKOR_TEST_ALLOCATIONFIXTURE_H

// A synthetic allocation recording on the records of the CPU fixture (classes com.app.Main,
// com.app.util.Worker, com.lib.Lib filtered by "com.lib.", Plain; their methods), held by
// an allocation part that recomputes as the live agent's does: the live counts from a
// table of live objects, the requested trees as copies of two summary trees.
//
// Live objects (path from below the root, bytes):
//   Worker   main@0 > work@12            32   twice
//   Worker   main@0 > work@13            32
//   byte[]   main@0 > work@12 > call@20 100   (call is filtered)
//   Object[] main@0 > run@40             24
// Collected objects:
//   Worker   main@0 > work@12            32   three times
//   int[]    main@0 > tiny@5             40
//   Plain    other@0                     16   (other is filtered)

#include "ServedViews.h"

#include "allocation/HeapItemClass.h"
#include "records/MonitorLock.h"
#include "session/HeapProfilingSession.h"

#include <utility>
#include <vector>

using Path = std::vector<std::pair<MethodDesc*, unsigned short>>;

// Allocation part whose data the test adds; the recomputations follow the live agent's rules.
class TestHeapPart : public HeapProfilingSession {
public:
    explicit TestHeapPart(ProfilingSession* session)
        : HeapProfilingSession(session), _liveSummary(newRoot()), _collectedSummary(newRoot()) {}
    ~TestHeapPart() override {
        _liveSummary->freeAll(_nodePool);
        _collectedSummary->freeAll(_nodePool);
    }

    // An instance of classData, or an array of kind type when classData is null.
    void allocate(ClassData* classData, int type, const Path& path, unsigned int size, bool collected) {
        MonitorLock heap(_session, MONITOR_HEAP);
        HeapItemClass* record = classData != nullptr ? getHeapItemClass(classData, collected)
                                                     : getArrayItemClass(type, collected);
        addPath(record->getAllocationTree(), path, size);
        addPath(collected ? _collectedSummary : _liveSummary, path, size);
        if (collected) {
            record->addInstance(size);
        } else {
            _liveObjects.push_back(LiveObject{classData, type, size});
        }
    }

    int heapClassStatsRuns = 0;
    int resetsGC = 0;

protected:
    void createHeapClassStats() override {
        heapClassStatsRuns++;
        MonitorLock heap(_session, MONITOR_HEAP);
        HeapClassStatsUtil::resetHeapItemClasses(_liveArrays, _liveIterator);
        for (const LiveObject& object : _liveObjects) {
            HeapItemClass* record = object.classData != nullptr ? getHeapItemClass(object.classData, false)
                                                                : getArrayItemClass(object.type, false);
            record->addInstance(object.size);
        }
    }

    void createRequestedAllocationTrees() override {
        HeapProfilingSession::createRequestedAllocationTrees();
        CallStackTree* live = newRoot();
        CallStackTree* collected = newRoot();
        {
            MonitorLock heap(_session, MONITOR_HEAP);
            _mergeVisitor.initialize(live, _nodePool, false, 1);
            _liveSummary->depthFirstTraversal(&_mergeVisitor);
            _mergeVisitor.initialize(collected, _nodePool, false, 1);
            _collectedSummary->depthFirstTraversal(&_mergeVisitor);
        }
        replaceTree(&_requestedLiveTree, live);
        replaceTree(&_requestedCollectedTree, collected);
    }

    void resetAllocationsGC() override { resetsGC++; }

private:
    struct LiveObject {
        ClassData* classData;
        int type;
        unsigned int size;
    };

    void addPath(CallStackTree* root, const Path& path, unsigned int size) {
        CallStackTree* node = root;
        for (const auto& step : path) {
            CallStackTree* child = node->getChild(step.first, step.second);
            node = child != nullptr ? child : node->addChild(step.first, step.second, _nodePool);
        }
        if (node != root) {
            node->countAndAdd(size, true);
            // The root of a summary tree stays 0.
            root->setValue(0);
            root->setSecondValue(0);
        }
    }

    CallStackTree* _liveSummary;
    CallStackTree* _collectedSummary;
    std::vector<LiveObject> _liveObjects;
};

// The CPU test session with the allocation part, live (not frozen) unless told otherwise.
class AllocViewsSession : public ViewsSession {
public:
    AllocViewsSession() {
        _heapProfilingSession = new TestHeapPart(this);
        heap()->setFrozen(false);
    }
    TestHeapPart* heap() { return static_cast<TestHeapPart*>(_heapProfilingSession); }
    bool isAllocClassResolutionEnabled() const override { return classResolution; }
    bool classResolution = false;
};

// The recording described at the top of this file.
inline void addAllocations(TestHeapPart* heap, const CpuSessionFixture& f) {
    heap->allocate(f.worker, 2, {{f.main, 0}, {f.work, 12}}, 32, false);
    heap->allocate(f.worker, 2, {{f.main, 0}, {f.work, 12}}, 32, false);
    heap->allocate(f.worker, 2, {{f.main, 0}, {f.work, 13}}, 32, false);
    heap->allocate(nullptr, 5, {{f.main, 0}, {f.work, 12}, {f.call, 20}}, 100, false);
    heap->allocate(nullptr, 3, {{f.main, 0}, {f.run, 40}}, 24, false);
    for (int i = 0; i < 3; i++) {
        heap->allocate(f.worker, 2, {{f.main, 0}, {f.work, 12}}, 32, true);
    }
    heap->allocate(nullptr, 8, {{f.main, 0}, {f.tiny, 5}}, 40, true);
    heap->allocate(f.plain, 2, {{f.other, 0}}, 16, true);
}

// The request body that commands 24 and 51 begin with.
struct AllocParams {
    bool update = true;
    uint32_t selection = 1;
    const Opened* opened = nullptr;
    bool resetCollected = false;
    std::vector<std::pair<uint16_t, uint32_t>> classes; // item type code, class ID
    std::string prefix;

    GuiRequest encode() const {
        GuiRequest r;
        r.u1(update ? 1 : 0).u4(selection);
        if (opened != nullptr) {
            encodeOpened(r, *opened);
        } else {
            r.u1(0);
        }
        r.u1(resetCollected ? 1 : 0).u4(static_cast<uint32_t>(classes.size()));
        for (const auto& c : classes) {
            r.u2(c.first).id(c.second);
        }
        r.string(prefix);
        return r;
    }
};

#endif
