#ifndef VELKOR_LIVEHEAPPROFILINGSESSION_H
#define VELKOR_LIVEHEAPPROFILINGSESSION_H

#include "allocation/AllocationIndex.h"
#include "allocation/HeapAllocItem.h"
#include "containers/ArrayList.h"
#include "containers/InstancePool.h"
#include "containers/OptHashTable.h"
#include "containers/TableInstancePool.h"
#include "session/HeapProfilingSession.h"

#include "VelkorJvmpi.h"

#include <atomic>

class CallStackTree;
class ClassData;
class DataReader;
class HeapItemClass;
class LiveProfilingSession;
class LiveThreadManager;

// The live allocation part: the VM's object events become allocation records in a table
// keyed by object id, their allocation paths are counted into a summary tree of live and
// one of collected allocations, and the per-class records count collected objects as
// they die and live objects when a view asks. It also keeps the allocation counts of the
// telemetry rows, switches recording and freezes the allocation views.
//
// Allocation, free and move events arrive on many threads at once (frees on a VM thread
// after a collection), while views and snapshots read on others: every event takes the
// heap monitor for the table, the item pools, the summary and class trees and the counts,
// and so does switching. The summary trees, and what recording adds to the class trees,
// take their nodes from a pool of their own that only the heap monitor guards; the views'
// pool is never shared with the recording threads outside that monitor.
//
// Allocation records live in the low arena and grow with the user's program. When the
// arena would be left with less than a reserve for the records that cannot be refused,
// recording stops with one message; what was recorded stays and frees are still counted.
class LiveHeapProfilingSession : public HeapProfilingSession, public AllocationIndex {
public:
    static const int LIVE_TABLE_CAPACITY = 1000000;
    // Arena bytes that allocation records leave to the records no operation can refuse.
    static constexpr size_t RECORD_MEMORY_KEPT_FREE = size_t(32) << 20;

    explicit LiveHeapProfilingSession(LiveProfilingSession* session);
    ~LiveHeapProfilingSession() override;

    // --- switches
    // Command 49: one byte, non-zero = on; no reply payload.
    void handleCmdSetRecordAlloc(DataReader* reader);
    // With record and clear, all live data and the collected trees start afresh (the
    // collected class counts remain); switching on enables the allocation and free events.
    void setAllocRecord(bool record, bool clear);
    bool isRecording() const { return _recording.load(std::memory_order_acquire); }
    // Freezing recomputes the views' data once; while frozen the views show that moment.
    void setFreeze(bool freeze);

    // --- VM events
    void handleObjectAlloc(JVMPI_Event* event);
    void handleObjectFree(JVMPI_Event* event);
    void handleObjectMove(JVMPI_Event* event);
    void handleGcStart(JVMPI_Event* event);
    void handleGcFinish(JVMPI_Event* event);

    // The live record of an object, or null. The caller holds the heap monitor while it
    // uses the record (a heap dump's parse does); otherwise use getAllocatedClass.
    HeapAllocItem* getHeapAllocItem(jobjectID objectId) override;
    // The class recorded for a live object, or null.
    ClassData* getAllocatedClass(jobjectID objectId);
    // Arrays and instances alive, frees and moves since the last call (which resets these two).
    void getTelemetryData(int* arraysAlive, int* objectsAlive, int* frees, int* moves);

    // --- recomputation for the views
    void createHeapClassStats() override;
    void clearHeapClassStats();
    void createRequestedAllocationTrees() override;
    void resetAllocationsGC() override;

    // --- under the heap monitor
    // Adds the item's allocation path to the tree under root, or takes it away.
    void updateAllocationTree(HeapAllocItem* item, CallStackTree* root, bool remove);
    // Moves a freed item's path from the live to the collected trees and counts it collected.
    void registerCollectedItem(HeapAllocItem* item);

    // The summary trees (callers hold the heap monitor).
    CallStackTree* getLiveSummaryTree() const { return _liveSummaryTree; }
    CallStackTree* getCollectedSummaryTree() const { return _collectedSummaryTree; }

    LiveHeapProfilingSession(const LiveHeapProfilingSession&) = delete;
    LiveHeapProfilingSession& operator=(const LiveHeapProfilingSession&) = delete;

private:
    LiveProfilingSession* liveSession() const;
    CallStackTree* newSummaryRoot();
    // Gives the old tree's nodes back to the summary pool and answers a new empty root.
    CallStackTree* renewSummaryTree(CallStackTree* old);
    // The item's record in the live or collected set, made with an empty tree on first
    // use; null for an instance without class.
    HeapItemClass* classRecordOf(HeapAllocItem* item, bool collected);
    // A record from the pool of the event's kind, or null when record memory runs short.
    HeapAllocItem* newItem(JVMPI_Event* event, CallStackTree* node);
    void releaseItem(HeapAllocItem* item);
    // Takes a live item out of the live counts and trees into the collected ones.
    void collect(HeapAllocItem* item);
    void stopOnRecordMemory();

    OptHashTable<jobjectID, HeapAllocItem>* _liveObjects;  // owned; items of both kinds
    TableInstancePool<HeapAllocItem>* _itemPool;            // owned
    TableInstancePool<HeapArrayAllocItem>* _arrayItemPool;  // owned
    ArrayList<CallStackTree*> _path;                        // reused while copying a path
    std::atomic<LiveThreadManager*> _gcThread;              // the thread that started the last collection
    CallStackTree* _collectedSummaryTree;
    CallStackTree* _liveSummaryTree;
    // Written under the heap monitor, read by the sampler under the thread monitor.
    std::atomic<int> _arraysAlive;
    std::atomic<int> _objectsAlive;
    std::atomic<int> _frees;
    std::atomic<int> _moves;
    std::atomic<bool> _recording;
    InstancePool<CallStackTree>* _summaryPool;  // owned; nodes that recording adds
};

#endif
