#include "live/LiveHeapProfilingSession.h"

#include "allocation/HeapItemClass.h"
#include "base/MessageUtil.h"
#include "base/VelkorAssert.h"
#include "calltree/CallStackTree.h"
#include "live/LiveClassProfilingSession.h"
#include "live/LiveCpuProfilingSession.h"
#include "live/LiveProfilingSession.h"
#include "live/LiveThreadManager.h"
#include "records/MonitorLock.h"
#include "records/TypeUtil.h"
#include "streams/DataReader.h"
#include "views/ThreadStateKind.h"

namespace {

const float LIVE_TABLE_LOAD_FACTOR = 0.75f;

bool isArrayKind(int type) {
    return type >= TypeUtil::MINVAL_ARRAY && type <= TypeUtil::MAXVAL_ARRAY;
}

} // namespace

LiveHeapProfilingSession::LiveHeapProfilingSession(LiveProfilingSession* session)
    : HeapProfilingSession(session),
      _liveObjects(new OptHashTable<jobjectID, HeapAllocItem>(LIVE_TABLE_CAPACITY, LIVE_TABLE_LOAD_FACTOR)),
      _itemPool(new TableInstancePool<HeapAllocItem>),
      _arrayItemPool(new TableInstancePool<HeapArrayAllocItem>),
      _gcThread(nullptr),
      _collectedSummaryTree(nullptr),
      _liveSummaryTree(nullptr),
      _arraysAlive(0),
      _objectsAlive(0),
      _frees(0),
      _moves(0),
      _recording(false),
      _summaryPool(new InstancePool<CallStackTree>) {
    _collectedSummaryTree = newSummaryRoot();
    _liveSummaryTree = newSummaryRoot();
    setFrozen(false);
}

LiveHeapProfilingSession::~LiveHeapProfilingSession() {
    _liveSummaryTree->freeAll(_summaryPool);
    _collectedSummaryTree->freeAll(_summaryPool);
    // The pools free every item; the table only its buckets.
    delete _liveObjects;
    delete _itemPool;
    delete _arrayItemPool;
    // The class records' trees, whose nodes may come from this pool, are deleted node by
    // node with their records.
    delete _summaryPool;
}

LiveProfilingSession* LiveHeapProfilingSession::liveSession() const {
    return static_cast<LiveProfilingSession*>(_session);
}

CallStackTree* LiveHeapProfilingSession::newSummaryRoot() {
    CallStackTree* root = _summaryPool->getInstance(false);
    root->initialize(nullptr, nullptr, nullptr, 0);
    return root;
}

CallStackTree* LiveHeapProfilingSession::renewSummaryTree(CallStackTree* old) {
    if (old != nullptr) {
        old->freeAll(_summaryPool);
    }
    return newSummaryRoot();
}

// ---------------------------------------------------------------------------------------
// Switches

void LiveHeapProfilingSession::handleCmdSetRecordAlloc(DataReader* reader) {
    bool record = reader->readByte(0) != 0;
    if (!reader->getError()) {
        setAllocRecord(record, true);
    }
}

// The replacement happens under the heap monitor, so that allocation and free events on
// other threads never see a table or a pool being deleted, and two switches at once (the
// GUI's and the application's through the Controller) follow each other.
void LiveHeapProfilingSession::setAllocRecord(bool record, bool clear) {
    if (record && clear) {
        MonitorLock heap(_session, MONITOR_HEAP);
        // The old records go first: their memory is what the new tables are taken from.
        delete _liveObjects;
        delete _itemPool;
        delete _arrayItemPool;
        _liveObjects = new OptHashTable<jobjectID, HeapAllocItem>(LIVE_TABLE_CAPACITY, LIVE_TABLE_LOAD_FACTOR);
        _itemPool = new TableInstancePool<HeapAllocItem>;
        _arrayItemPool = new TableInstancePool<HeapArrayAllocItem>;
        resetAllocationsGC();
        _liveSummaryTree = renewSummaryTree(_liveSummaryTree);
        // The live class trees hold the paths of the records just dropped, which no free
        // would ever take away again.
        for (int type = TypeUtil::MINVAL_ARRAY; type <= TypeUtil::MAXVAL_ARRAY; type++) {
            _liveArrays[type]->setAllocationTree(renewSummaryTree(_liveArrays[type]->getAllocationTree()));
        }
        _liveIterator->reset();
        while (HeapItemClass* record = _liveIterator->next()) {
            record->setAllocationTree(renewSummaryTree(record->getAllocationTree()));
        }
        _arraysAlive.store(0, std::memory_order_relaxed);
        _objectsAlive.store(0, std::memory_order_relaxed);
    }
    if (record) {
        JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
        if (jvmpi != nullptr) {
            jvmpi->EnableEvent(JVMPI_EVENT_OBJECT_ALLOC, nullptr);
            jvmpi->EnableEvent(JVMPI_EVENT_OBJECT_FREE, nullptr);
        }
    }
    _recording.store(record, std::memory_order_release);
}

void LiveHeapProfilingSession::setFreeze(bool freeze) {
    if (freeze) {
        createHeapClassStats();
        createRequestedAllocationTrees();
    }
    setFrozen(freeze);
}

// ---------------------------------------------------------------------------------------
// VM events

void LiveHeapProfilingSession::handleObjectAlloc(JVMPI_Event* event) {
    if (!isRecording()) {
        return;
    }
    // A stack trace of the allocating thread is taken before the heap monitor.
    CallStackTree* node = nullptr;
    LiveCpuProfilingSession* cpu = liveSession()->getLiveCpuProfilingSession();
    if (!liveSession()->isNoCpu() && cpu != nullptr) {
        LiveThreadManager* manager = cpu->getThreadManager(event->env_id, true);
        node = manager != nullptr ? manager->getCurrentCallStackTree() : nullptr;
    }
    MonitorLock heap(_session, MONITOR_HEAP);
    // Recording may have stopped while this thread waited for the monitor.
    if (!isRecording()) {
        return;
    }
    HeapAllocItem* item = newItem(event, node);
    if (item == nullptr) {
        stopOnRecordMemory();
        return;
    }
    // The layer gives a dead object's id to a new one only after its free event; should a
    // free be missed all the same, the old object is dead and counts as collected.
    HeapAllocItem* displaced = _liveObjects->put(item);
    if (displaced != nullptr) {
        collect(displaced);
        releaseItem(displaced);
    }
    updateAllocationTree(item, _liveSummaryTree, false);
    if (liveSession()->isAllocationMonitorClassResolution()) {
        HeapItemClass* record = classRecordOf(item, false);
        if (record != nullptr && record->getAllocationTree() != nullptr) {
            updateAllocationTree(item, record->getAllocationTree(), false);
        }
    }
    if (isArrayKind(item->getType())) {
        _arraysAlive.fetch_add(1, std::memory_order_relaxed);
    } else {
        _objectsAlive.fetch_add(1, std::memory_order_relaxed);
    }
}

HeapAllocItem* LiveHeapProfilingSession::newItem(JVMPI_Event* event, CallStackTree* node) {
    ClassLookup* classes = liveSession()->getLiveClassProfilingSession();
    if (TypeUtil::jvmpiToVelkorArray(event->u.obj_alloc.is_array) > TypeUtil::ITEM_INSTANCE) {
        HeapArrayAllocItem* item = _arrayItemPool->tryGetInstance(RECORD_MEMORY_KEPT_FREE);
        if (item != nullptr) {
            item->initialize(event, node, classes);
        }
        return item;
    }
    HeapAllocItem* item = _itemPool->tryGetInstance(RECORD_MEMORY_KEPT_FREE);
    if (item != nullptr) {
        item->initialize(event, node, classes);
    }
    return item;
}

void LiveHeapProfilingSession::releaseItem(HeapAllocItem* item) {
    if (isArrayKind(item->getType())) {
        _arrayItemPool->freeInstance(static_cast<HeapArrayAllocItem*>(item));
    } else {
        _itemPool->freeInstance(item);
    }
}

// Under the heap monitor; only the thread that stops recording says so.
void LiveHeapProfilingSession::stopOnRecordMemory() {
    if (_recording.exchange(false, std::memory_order_acq_rel)) {
        MessageUtil::message("Allocation recording stopped: the record memory for allocations is used up "
                             "(%d objects and %d arrays recorded alive). The recorded allocations are kept.",
                             _objectsAlive.load(std::memory_order_relaxed),
                             _arraysAlive.load(std::memory_order_relaxed));
    }
}

// Frees come on a VM thread after a collection, many at a time, while allocations go on:
// they take the heap monitor like every other change of the records.
void LiveHeapProfilingSession::handleObjectFree(JVMPI_Event* event) {
    MonitorLock heap(_session, MONITOR_HEAP);
    HeapAllocItem* item = _liveObjects->remove(event->u.obj_free.obj_id);
    if (item == nullptr) {
        return;
    }
    collect(item);
    _frees.fetch_add(1, std::memory_order_relaxed);
    releaseItem(item);
}

void LiveHeapProfilingSession::collect(HeapAllocItem* item) {
    if (isArrayKind(item->getType())) {
        _arraysAlive.fetch_sub(1, std::memory_order_relaxed);
    } else {
        _objectsAlive.fetch_sub(1, std::memory_order_relaxed);
    }
    registerCollectedItem(item);
}

void LiveHeapProfilingSession::handleObjectMove(JVMPI_Event* event) {
    MonitorLock heap(_session, MONITOR_HEAP);
    HeapAllocItem* item = _liveObjects->remove(event->u.obj_move.obj_id);
    if (item == nullptr) {
        return;
    }
    item->setTableKey(event->u.obj_move.new_obj_id);
    // An object recorded under the new id is dead: its memory now holds the moved one.
    HeapAllocItem* displaced = _liveObjects->put(item);
    if (displaced != nullptr) {
        collect(displaced);
        releaseItem(displaced);
    }
    _moves.fetch_add(1, std::memory_order_relaxed);
}

// A collection the VM starts on no Java thread is charged to no thread.
void LiveHeapProfilingSession::handleGcStart(JVMPI_Event* event) {
    LiveCpuProfilingSession* cpu = liveSession()->getLiveCpuProfilingSession();
    if (liveSession()->isNoCpu() || cpu == nullptr || event->env_id == nullptr) {
        _gcThread.store(nullptr, std::memory_order_release);
        return;
    }
    LiveThreadManager* manager = cpu->getThreadManager(event->env_id, true);
    _gcThread.store(manager, std::memory_order_release);
    if (manager != nullptr) {
        manager->setGCStart();
    }
}

void LiveHeapProfilingSession::handleGcFinish(JVMPI_Event*) {
    if (liveSession()->isNoCpu()) {
        return;
    }
    LiveThreadManager* manager = _gcThread.exchange(nullptr, std::memory_order_acq_rel);
    if (manager != nullptr) {
        manager->setGCFinish();
    }
}

// ---------------------------------------------------------------------------------------
// Look-ups and telemetry

HeapAllocItem* LiveHeapProfilingSession::getHeapAllocItem(jobjectID objectId) {
    MonitorLock heap(_session, MONITOR_HEAP);
    return _liveObjects->get(objectId);
}

ClassData* LiveHeapProfilingSession::getAllocatedClass(jobjectID objectId) {
    MonitorLock heap(_session, MONITOR_HEAP);
    HeapAllocItem* item = _liveObjects->get(objectId);
    return item != nullptr ? item->getClassData() : nullptr;
}

void LiveHeapProfilingSession::getTelemetryData(int* arraysAlive, int* objectsAlive, int* frees, int* moves) {
    *arraysAlive = _arraysAlive.load(std::memory_order_relaxed);
    *objectsAlive = _objectsAlive.load(std::memory_order_relaxed);
    *frees = _frees.exchange(0, std::memory_order_relaxed);
    *moves = _moves.exchange(0, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// Trees and class records

HeapItemClass* LiveHeapProfilingSession::classRecordOf(HeapAllocItem* item, bool collected) {
    int type = item->getType();
    if (isArrayKind(type)) {
        return getArrayItemClass(type, collected);
    }
    ClassData* classData = item->getClassData();
    if (classData == nullptr) {
        return nullptr;
    }
    // Made here rather than by the base's look-up, whose new tree would come from the
    // views' pool: recording threads take nodes only from the summary pool.
    PointerHashMap<HeapItemClass>& classes = collected ? _collectedClasses : _liveClasses;
    HeapItemClass* record = classes.get(classData);
    if (record == nullptr) {
        record = new HeapItemClass(TypeUtil::ITEM_INSTANCE, classData);
        record->setAllocationTree(newSummaryRoot());
        classes.put(classData, record);
    }
    return record;
}

void LiveHeapProfilingSession::updateAllocationTree(HeapAllocItem* item, CallStackTree* root, bool remove) {
    if (liveSession()->isNoAllocationMonitor()) {
        return;
    }
    _path.clear();
    for (CallStackTree* node = item->getAllocationCallStackTree(); node != nullptr && node->getMethodDesc() != nullptr;
         node = node->getParent()) {
        _path.add(node);
    }
    unsigned int size = item->getSize();
    CallStackTree* target = root;
    for (int i = _path.size() - 1; i >= 0; i--) {
        CallStackTree* step = _path.get(i);
        CallStackTree* child = target->getChild(step->getMethodDesc(), step->getLine());
        if (remove) {
            // A path that was never added (the tree was renewed since) has nothing to take away.
            if (child == nullptr) {
                return;
            }
            child->decreaseAndRemove(size);
        } else {
            if (child == nullptr) {
                child = target->addChild(step->getMethodDesc(), step->getLine(), _summaryPool);
            }
            child->countAndAdd(size, false);
        }
        target = child;
    }
}

void LiveHeapProfilingSession::registerCollectedItem(HeapAllocItem* item) {
    VELKOR_ASSERT(item != nullptr && "heapItem");
    updateAllocationTree(item, _liveSummaryTree, true);
    updateAllocationTree(item, _collectedSummaryTree, false);
    HeapItemClass* collected = classRecordOf(item, true);
    if (liveSession()->isAllocationMonitorClassResolution()) {
        HeapItemClass* live = classRecordOf(item, false);
        if (live != nullptr && collected != nullptr && live->getAllocationTree() != nullptr &&
            collected->getAllocationTree() != nullptr) {
            updateAllocationTree(item, live->getAllocationTree(), true);
            updateAllocationTree(item, collected->getAllocationTree(), false);
        }
    }
    if (collected != nullptr) {
        collected->addInstance(item->getSize());
    }
}

void LiveHeapProfilingSession::clearHeapClassStats() {
    MonitorLock heap(_session, MONITOR_HEAP);
    HeapClassStatsUtil::resetHeapItemClasses(_liveArrays, _liveIterator);
}

void LiveHeapProfilingSession::createHeapClassStats() {
    MonitorLock heap(_session, MONITOR_HEAP);
    clearHeapClassStats();
    OptHashTable<jobjectID, HeapAllocItem>::Iterator items(_liveObjects);
    while (HeapAllocItem* item = items.next()) {
        HeapItemClass* record = classRecordOf(item, false);
        if (record != nullptr) {
            record->addInstance(item->getSize());
        }
    }
}

// The copies come from the views' pool on the thread that serves the views; only the
// reading of the summary trees needs the heap monitor.
void LiveHeapProfilingSession::createRequestedAllocationTrees() {
    HeapProfilingSession::createRequestedAllocationTrees();
    CallStackTree* live = newRoot();
    CallStackTree* collected = newRoot();
    {
        MonitorLock heap(_session, MONITOR_HEAP);
        _mergeVisitor.initialize(live, _nodePool, false, ThreadStateKind::RUNNING);
        _liveSummaryTree->depthFirstTraversal(&_mergeVisitor);
        _mergeVisitor.initialize(collected, _nodePool, false, ThreadStateKind::RUNNING);
        _collectedSummaryTree->depthFirstTraversal(&_mergeVisitor);
    }
    replaceTree(&_requestedLiveTree, live);
    replaceTree(&_requestedCollectedTree, collected);
}

void LiveHeapProfilingSession::resetAllocationsGC() {
    MonitorLock heap(_session, MONITOR_HEAP);
    _collectedSummaryTree = renewSummaryTree(_collectedSummaryTree);
    if (!liveSession()->isAllocationMonitorClassResolution()) {
        return;
    }
    for (int type = TypeUtil::MINVAL_ARRAY; type <= TypeUtil::MAXVAL_ARRAY; type++) {
        _collectedArrays[type]->setAllocationTree(renewSummaryTree(_collectedArrays[type]->getAllocationTree()));
    }
    _collectedIterator->reset();
    while (HeapItemClass* record = _collectedIterator->next()) {
        record->setAllocationTree(renewSummaryTree(record->getAllocationTree()));
    }
}
