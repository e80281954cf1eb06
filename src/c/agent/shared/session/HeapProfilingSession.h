#ifndef VELKOR_HEAPPROFILINGSESSION_H
#define VELKOR_HEAPPROFILINGSESSION_H

#include "allocation/HeapClassStatsUtil.h"
#include "containers/InstancePool.h"
#include "containers/PointerHashMap.h"
#include "session/ProfilingSessionPart.h"
#include "views/CSTClassAcceptingStatsVisitor.h"
#include "views/CSTHotspotVisitor.h"
#include "views/CSTMergeVisitor.h"
#include "views/PackageStats.h"
#include "views/RetiredTrees.h"

#include <atomic>

class CallStackTree;
class ClassData;
class ClassProfilingSession;
class DataReader;
class DataWriter;
class HeapItemClass;
class Hotspot;

// The allocation part of a session: per-class allocation statistics of live and of
// collected objects, the allocation call trees the GUI asked for, and the allocation
// views (heap usage, allocation tree and hot spots with their expansions, package
// statistics) and the allocation section of a snapshot. The snapshot loader serves it as
// it is, frozen on the loaded data; the live agent derives its recording part from it and
// recomputes the data on the three virtual operations.
//
// Identifiers in requests are data: classes the GUI selects are looked up among the class
// part's records, hot spots among those of the last computation, paths only compared
// against the nodes of trees this part sent. A replaced tree lives on while a later
// request may still browse it (the last sent tree, the origin of the hot spots).
class HeapProfilingSession : public ProfilingSessionPart {
public:
    // The GUI's set selection.
    static const int SELECT_LIVE = 1;
    static const int SELECT_COLLECTED = 2;
    // More selected classes than this in one request is corrupt input.
    static const int MAX_SELECTED_CLASSES = 1 << 20;
    // Hot spots below this fraction of all allocated bytes are never sent.
    static const int HOTSPOT_TOTAL_DIVISOR = 2000;

    explicit HeapProfilingSession(ProfilingSession* session);
    virtual ~HeapProfilingSession();

    // The class's record in the live or the collected set, made (with an empty tree) when absent.
    HeapItemClass* getHeapItemClass(ClassData* classData, bool collected);
    HeapItemClass* getArrayItemClass(int type, bool collected) const;

    void readAllocationUpdateParameters(DataReader* reader);
    void writeHotspotTree(DataWriter* writer, bool skipFiltered);

    void handleCmdHeapUsage(DataWriter* writer, DataReader* reader);
    void handleCmdAllocationUpdate(DataWriter* writer, DataReader* reader);
    void handleCmdExpandAllocationNode(DataWriter* writer, DataReader* reader);
    void handleCmdAllocationPackageStats(DataWriter* writer, DataReader* reader);
    void handleCmdClassPackageStats(DataWriter* writer, DataReader* reader);
    void handleCmdAllocationHotspotTreeUpdate(DataWriter* writer, DataReader* reader);
    void handleCmdExpandAllocationHotspotNode(DataWriter* writer, DataReader* reader);

    void addClassPackageStatsValues(PHMIterator<HeapItemClass>* classes);
    // The next reply to a new connection carries every non-empty record.
    void resetDifferentialDataTransfer();

    // The allocation section of a snapshot.
    void write(DataWriter* writer);
    void read(DataReader* reader, int version);
    // The section of a session without an allocation part: two empty sets, two empty trees.
    static void writeEmpty(DataWriter* writer);

    bool isFrozen() const { return _frozen.load(std::memory_order_acquire) != 0; }
    void setFrozen(bool frozen) { _frozen.store(frozen ? 1 : 0, std::memory_order_release); }
    CallStackTree* getRequestedLiveTree() const { return _requestedLiveTree; }
    CallStackTree* getRequestedCollectedTree() const { return _requestedCollectedTree; }

    HeapProfilingSession(const HeapProfilingSession&) = delete;
    HeapProfilingSession& operator=(const HeapProfilingSession&) = delete;

protected:
    // Recomputes the live set's counts (live part).
    virtual void createHeapClassStats();
    // Makes the requested trees anew from the recorded ones (live part; here: drops the merged tree).
    virtual void createRequestedAllocationTrees();
    // Forgets the collected allocation trees (live part).
    virtual void resetAllocationsGC();

    // A new empty root from the part's pool.
    CallStackTree* newRoot();
    // Points a tree field at another tree; the old tree goes back to the pool once no
    // field of this part refers to it.
    void replaceTree(CallStackTree** field, CallStackTree* tree);

    InstancePool<CallStackTree>* _nodePool; // owned: every tree of this part
    HeapItemClass* _collectedArrays[HeapClassStatsUtil::ARRAY_SLOTS]; // owned; slots 3..11
    PointerHashMap<HeapItemClass> _collectedClasses;                  // owned values
    HeapItemClass* _liveArrays[HeapClassStatsUtil::ARRAY_SLOTS];      // owned; slots 3..11
    PointerHashMap<HeapItemClass> _liveClasses;                       // owned values
    PHMIterator<HeapItemClass>* _liveIterator;                        // owned
    PHMIterator<HeapItemClass>* _collectedIterator;                   // owned
    std::atomic<int> _frozen;                                         // 1 here; the live part starts at 0
    CallStackTree* _requestedLiveTree;      // copies the views work on while recording goes on
    CallStackTree* _requestedCollectedTree;
    CallStackTree* _mergedTree;             // live and collected merged; null until asked for
    CSTMergeVisitor _mergeVisitor;

private:
    bool isReferenced(const CallStackTree* tree) const;
    void freeUnreferencedTrees();
    ClassProfilingSession* getClassPart() const;
    bool isClassResolutionEnabled() const;
    // Merges the live and/or collected trees of one class or array kind into the class-resolved tree.
    void mergeClassTrees(HeapItemClass* live, HeapItemClass* collected, int selection);
    void mergeInto(CallStackTree* target, CallStackTree* source);
    void releaseHotspots();

    CallStackTree* _classResolvedTree;      // merge of the selected classes' trees, or null
    CallStackTree* _requestedTree;          // what the last computing update request selected, or null
    CallStackTree* _viewFilteredTree;       // the requested tree with the view filters applied, or null
    CallStackTree* _transmittedTree;        // the tree of the last allocation-tree reply, or null
    CallStackTree* _expandedNodes;          // the GUI's opened nodes, or null
    CallStackTree* _hotspotOrigin;          // the tree the hot spots were collected from, or null
    InstancePool<Hotspot>* _hotspotPool;    // owned
    PointerHashMap<Hotspot> _hotspots;      // owned values (through the pool): method -> hot spot
    PHMIterator<Hotspot>* _hotspotIterator; // owned
    CSTHotspotVisitor _hotspotVisitor;
    CSTClassAcceptingStatsVisitor _classAcceptingVisitor;
    PackageStats _packageStats;
    RetiredTrees _retiredTrees;
};

#endif
