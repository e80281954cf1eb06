/*
 * Answers the GUI's requests about heap allocations (class counts, allocation call trees, hot
 * spots, package statistics) and writes and reads the allocation section of a snapshot. An update
 * request goes through readAllocationUpdateParameters, which points _requestedTree at the live,
 * collected, merged or class-resolved tree; the handlers then filter and send that tree or collect
 * hot spots from it. Expansion requests walk what the last reply left behind, _transmittedTree or
 * _hotspots, so they depend on an earlier update. Several tree fields may point at the same tree,
 * so after construction they are changed through replaceTree. The node pool and the class records
 * are used under the heap monitor, and where the class monitor is needed as well it is taken
 * second.
 */
#include "session/HeapProfilingSession.h"

#include "allocation/HeapItemClass.h"
#include "calltree/CallStackTree.h"
#include "records/ClassData.h"
#include "records/MonitorLock.h"
#include "records/RecordSupport.h"
#include "records/TypeUtil.h"
#include "session/ClassProfilingSession.h"
#include "session/ProfilingSession.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "views/Hotspot.h"
#include "views/ThreadStateKind.h"
#include "views/TreePath.h"

#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

const int MASK_EXPANSION = CallStackTree::FIELD_METHOD | CallStackTree::FIELD_LINE;
// Expanded nodes arrive in a request that names no format version, so this fixed one is passed to
// the tree reader; snapshot trees use the version given to read() instead.
const int EXPANSION_VERSION = 8;
// write(), writeEmpty() and read() have to use the same mask, or the reader would look for other
// fields than were written.
const int TREE_MASK = CallStackTree::MASK_VIEW;
// Allocation trees carry bytes as values and allocations as second values, as the
// running kind of a CPU tree carries time and calls.
const int KIND_VALUES = ThreadStateKind::RUNNING;

// The selection works like two bits: 1 is live, 2 is collected, and 3 satisfies both this test and
// selectsCollected. A value such as 0 satisfies neither.
bool selectsLive(int selection) {
    return selection == HeapProfilingSession::SELECT_LIVE || selection == 3;
}

bool selectsCollected(int selection) {
    return selection == HeapProfilingSession::SELECT_COLLECTED || selection == 3;
}

// Guards each use of a type code from a request as an index into the array-kind tables.
bool isArrayType(int type) {
    return type >= TypeUtil::MINVAL_ARRAY && type <= TypeUtil::MAXVAL_ARRAY;
}

// Caps the sum at INT64_MAX instead of overflowing. With total = INT64_MAX - 5 and value = 10, the
// limit INT64_MAX - 10 is below total, so the result is INT64_MAX. The value must not be negative,
// because the subtraction itself would then overflow.
jlong addSaturating(jlong total, jlong value) {
    return total > INT64_MAX - value ? INT64_MAX : total + value;
}

// One class of a selection: an array kind by its type code, or a class record by its ID.
struct SelectedClass {
    int type;
    // Comes straight from the request, so it is a mere key until it has been found among the known
    // class records.
    void* id;
};

} // namespace

// The array tables are zeroed first, so slots outside the array type range stay null. Array kinds
// get their records here, while class records are made on demand by getHeapItemClass.
HeapProfilingSession::HeapProfilingSession(ProfilingSession* session)
    : ProfilingSessionPart(session),
      _nodePool(new InstancePool<CallStackTree>),
      _collectedArrays(),
      _collectedClasses(10000, 0.75f),
      _liveArrays(),
      _liveClasses(10000, 0.75f),
      _liveIterator(_liveClasses.getPHMIterator()),
      _collectedIterator(_collectedClasses.getPHMIterator()),
      _frozen(1),
      _requestedLiveTree(nullptr),
      _requestedCollectedTree(nullptr),
      _mergedTree(nullptr),
      _classResolvedTree(nullptr),
      _requestedTree(nullptr),
      _viewFilteredTree(nullptr),
      _transmittedTree(nullptr),
      _expandedNodes(nullptr),
      _hotspotOrigin(nullptr),
      _hotspotPool(new InstancePool<Hotspot>),
      _hotspots(11, 0.75f),
      _hotspotIterator(_hotspots.getPHMIterator()),
      _retiredTrees(_nodePool) {
    for (int type = TypeUtil::MINVAL_ARRAY; type <= TypeUtil::MAXVAL_ARRAY; type++) {
        _collectedArrays[type] = new HeapItemClass(static_cast<unsigned short>(type), nullptr);
        _collectedArrays[type]->setAllocationTree(newRoot());
        _liveArrays[type] = new HeapItemClass(static_cast<unsigned short>(type), nullptr);
        _liveArrays[type]->setAllocationTree(newRoot());
    }
    // These two roots exist from the start, so the snapshot, merge and package code can use them
    // without a null check.
    _requestedLiveTree = newRoot();
    _requestedCollectedTree = newRoot();
}

// Hot spots go first because releasing them needs their iterator, their pool and the node pool.
// The node pool is deleted last, since trees are handed back to it on the way.
HeapProfilingSession::~HeapProfilingSession() {
    releaseHotspots();
    // Must list the same fields as isReferenced. A tree shared by several fields is given up only
    // when the last of them has been cleared.
    CallStackTree** fields[] = {&_requestedLiveTree, &_requestedCollectedTree, &_mergedTree,
                                &_classResolvedTree, &_requestedTree,          &_viewFilteredTree,
                                &_transmittedTree,   &_expandedNodes,          &_hotspotOrigin};
    for (CallStackTree** field : fields) {
        replaceTree(field, nullptr);
    }
    delete _hotspotIterator;
    delete _hotspotPool;
    delete _liveIterator;
    delete _collectedIterator;
    _liveClasses.deleteValues();
    _collectedClasses.deleteValues();
    // Covers every slot, including the ones that were never filled; deleting null does nothing.
    for (int type = 0; type < HeapClassStatsUtil::ARRAY_SLOTS; type++) {
        delete _liveArrays[type];
        delete _collectedArrays[type];
    }
    delete _nodePool;
}

// ---------------------------------------------------------------------------------------
// Trees and records

// The node pool is shared with the recording threads, which take nodes from it under the
// heap monitor: every use of it holds that monitor.
CallStackTree* HeapProfilingSession::newRoot() {
    // Some callers, such as getHeapItemClass during a class-resolved update, already hold this
    // monitor, so it has to be re-entrant.
    MonitorLock heap(_session, MONITOR_HEAP);
    CallStackTree* root = _nodePool->getInstance(false);
    root->initialize(nullptr, nullptr, nullptr, 0);
    return root;
}

// Decides whether a retired tree may be recycled. A new tree field has to be added here and to the
// destructor's list, otherwise its tree could return to the pool while the field still points at
// it.
bool HeapProfilingSession::isReferenced(const CallStackTree* tree) const {
    return tree == _requestedLiveTree || tree == _requestedCollectedTree || tree == _mergedTree ||
           tree == _classResolvedTree || tree == _requestedTree || tree == _viewFilteredTree ||
           tree == _transmittedTree || tree == _expandedNodes || tree == _hotspotOrigin;
}

void HeapProfilingSession::replaceTree(CallStackTree** field, CallStackTree* tree) {
    CallStackTree* old = *field;
    *field = tree;
    // The field is switched before the old tree is retired, so the reference check no longer
    // counts this field. If _requestedTree moves away from the live tree, for instance,
    // _requestedLiveTree still refers to that tree and keeps it alive. Assigning the same tree
    // again must not retire it.
    if (old != tree) {
        MonitorLock heap(_session, MONITOR_HEAP);
        _retiredTrees.retire(old, [this](const CallStackTree* t) { return isReferenced(t); });
    }
}

void HeapProfilingSession::freeUnreferencedTrees() {
    MonitorLock heap(_session, MONITOR_HEAP);
    _retiredTrees.freeUnreferenced([this](const CallStackTree* t) { return isReferenced(t); });
}

// The map keeps ownership of the returned record. Only newRoot locks in here, so the update code
// holds the heap monitor around the call to cover the lookup and the insertion.
HeapItemClass* HeapProfilingSession::getHeapItemClass(ClassData* classData, bool collected) {
    PointerHashMap<HeapItemClass>& classes = collected ? _collectedClasses : _liveClasses;
    HeapItemClass* record = classes.get(classData);
    if (record == nullptr) {
        record = new HeapItemClass(TypeUtil::ITEM_INSTANCE, classData);
        record->setAllocationTree(newRoot());
        classes.put(classData, record);
    }
    return record;
}

HeapItemClass* HeapProfilingSession::getArrayItemClass(int type, bool collected) const {
    // A type outside the array range gives null rather than an out-of-bounds read.
    if (!isArrayType(type)) {
        return nullptr;
    }
    return collected ? _collectedArrays[type] : _liveArrays[type];
}

ClassProfilingSession* HeapProfilingSession::getClassPart() const {
    return _session != nullptr ? _session->getClassProfilingSession() : nullptr;
}

bool HeapProfilingSession::isClassResolutionEnabled() const {
    return _session != nullptr && _session->isAllocClassResolutionEnabled();
}

// Adds to whatever the target already holds, so calling it for several sources builds their sum.
void HeapProfilingSession::mergeInto(CallStackTree* target, CallStackTree* source) {
    if (source == nullptr) {
        return;
    }
    MonitorLock heap(_session, MONITOR_HEAP);
    // There is one merge visitor for the whole part, so it is set up and run under a single hold
    // of the monitor.
    _mergeVisitor.initialize(target, _nodePool, true, KIND_VALUES);
    source->depthFirstTraversal(&_mergeVisitor);
}

// The target is always _classResolvedTree, which the caller must have replaced with a fresh root
// beforehand.
void HeapProfilingSession::mergeClassTrees(HeapItemClass* live, HeapItemClass* collected, int selection) {
    if (selectsLive(selection) && live != nullptr) {
        mergeInto(_classResolvedTree, live->getAllocationTree());
    }
    if (selectsCollected(selection) && collected != nullptr) {
        mergeInto(_classResolvedTree, collected->getAllocationTree());
    }
}

void HeapProfilingSession::createHeapClassStats() {}

void HeapProfilingSession::createRequestedAllocationTrees() {
    // The merged tree is a cache of the two requested trees. Once those are made anew it is stale,
    // and dropping it makes the next request for both sets rebuild it.
    replaceTree(&_mergedTree, nullptr);
}

void HeapProfilingSession::resetAllocationsGC() {}

// ---------------------------------------------------------------------------------------
// Allocation tree and hot spots (24, 25, 51, 52)

void HeapProfilingSession::readAllocationUpdateParameters(DataReader* reader) {
    // The whole parameter block is read before any early return, because a caller may have more
    // fields to read: the hot spot request carries its filter flag right after the prefix.
    bool update = reader->readByte(0) != 0;
    int selection = reader->readU4(0);

    // No monitor is held while the GUI's bytes arrive: the nodes come from a pool of this
    // request's own and go to the part's pool when the tree is dropped.
    CallStackTree* expanded = newRoot();
    if (reader->readByte(0) == 1) {
        InstancePool<CallStackTree> requestPool;
        expanded->read(reader, MASK_EXPANSION, &requestPool, EXPANSION_VERSION);
    }
    // Done even when the request asks for no update, so the GUI can change which nodes are open
    // without having the trees recomputed.
    replaceTree(&_expandedNodes, expanded);

    bool resetCollected = reader->readByte(0) != 0;
    int count = RecordSupport::readCount(reader, MAX_SELECTED_CLASSES);
    std::vector<SelectedClass> selected;
    // Stops at the first read error, so a truncated request cannot fill the list up to its
    // announced count.
    for (int i = 0; i < count && !reader->getError(); i++) {
        int type = reader->readU2(0);
        void* id = reader->readID(nullptr);
        selected.push_back(SelectedClass{type, id});
    }
    char* prefix = RecordSupport::readName(reader);
    // Without an update, or after a read error, _requestedTree keeps its earlier value and the
    // caller replies from that.
    if (!update || reader->getError()) {
        delete[] prefix;
        return;
    }

    if (resetCollected) {
        resetAllocationsGC();
    }
    ClassProfilingSession* classPart = getClassPart();
    // Needs both class resolution in the session and something to resolve by. If either is
    // missing, the whole-set trees below are used, even when classes were listed.
    if (isClassResolutionEnabled() && classPart != nullptr && (!selected.empty() || prefix[0] != '\0')) {
        replaceTree(&_classResolvedTree, newRoot());
        // Identifiers from the GUI are data: only those of known class records are used.
        std::unordered_set<const void*> known;
        // Listed classes take precedence; the prefix counts only when the list is empty.
        bool byPrefix = selected.empty();
        size_t prefixLength = strlen(prefix);
        for (ClassData* classData = classPart->getFirstClassData(); classData != nullptr;
             classData = classPart->getNextClassData()) {
            if (!byPrefix) {
                known.insert(classData);
            } else {
                const char* name = classData->getClassName(false);
                // Plain case-sensitive comparison of the first bytes: the prefix "ab" accepts
                // "abc" but not "aab" or "Abc". Array kinds are never found this way, only through
                // an explicit type code.
                if (name != nullptr && strncmp(name, prefix, prefixLength) == 0) {
                    selected.push_back(SelectedClass{TypeUtil::ITEM_INSTANCE, classData});
                    known.insert(classData);
                }
            }
        }
        MonitorLock heap(_session, MONITOR_HEAP);
        for (const SelectedClass& entry : selected) {
            // For an array kind the type code alone decides and the ID is ignored. Any other entry
            // counts only if its ID is a known class record, which is what makes the cast below
            // valid.
            if (isArrayType(entry.type)) {
                mergeClassTrees(_liveArrays[entry.type], _collectedArrays[entry.type], selection);
            } else if (entry.id != nullptr && known.count(entry.id) != 0) {
                ClassData* classData = static_cast<ClassData*>(entry.id);
                mergeClassTrees(getHeapItemClass(classData, false), getHeapItemClass(classData, true), selection);
            }
        }
        // Both fields now share one tree. A later class-resolved request replaces
        // _classResolvedTree first, and the old tree survives as long as another field still
        // points at it.
        replaceTree(&_requestedTree, _classResolvedTree);
    } else {
        // On frozen data the requested trees stay as they are, and with them the merged tree from
        // an earlier request.
        if (!isFrozen()) {
            createRequestedAllocationTrees();
        }
        if (selection == SELECT_LIVE) {
            replaceTree(&_requestedTree, _requestedLiveTree);
        } else if (selection == SELECT_COLLECTED) {
            // Every selection other than 1 and 2 ends up in the merged branch, so 3 is not tested
            // explicitly.
            replaceTree(&_requestedTree, _requestedCollectedTree);
        } else {
            // Built at most once until createRequestedAllocationTrees drops it, so switching
            // between selections on frozen data does not merge again.
            if (_mergedTree == nullptr) {
                CallStackTree* merged = newRoot();
                mergeInto(merged, _requestedLiveTree);
                mergeInto(merged, _requestedCollectedTree);
                replaceTree(&_mergedTree, merged);
            }
            replaceTree(&_requestedTree, _mergedTree);
        }
    }
    delete[] prefix;
    MonitorLock heap(_session, MONITOR_HEAP);
    // Works in place on the selected tree, which may be the requested live or collected tree
    // itself and not a copy.
    _requestedTree->removeFilteredFirstLevelNodes(_nodePool, false);
}

void HeapProfilingSession::handleCmdAllocationUpdate(DataWriter* writer, DataReader* reader) {
    readAllocationUpdateParameters(reader);
    // Before any computing request there is nothing to show: an empty tree stands in.
    if (_requestedTree == nullptr) {
        replaceTree(&_requestedTree, newRoot());
    }
    replaceTree(&_viewFilteredTree, nullptr);
    CallStackTree* transmitted = _requestedTree;
    ClassProfilingSession* classPart = getClassPart();
    if (classPart != nullptr && classPart->hasViewFilters()) {
        // The view filters are applied to a copy, so _requestedTree stays complete and a later
        // request can show it with other filters.
        CallStackTree* filtered = newRoot();
        mergeInto(filtered, _requestedTree);
        MonitorLock heap(_session, MONITOR_HEAP);
        filtered->removeFilteredFirstLevelNodes(_nodePool, true);
        replaceTree(&_viewFilteredTree, filtered);
        transmitted = filtered;
    }
    // Records exactly the tree that is about to be written, because the paths in later expansion
    // requests refer to its nodes. The previous one is released only now.
    replaceTree(&_transmittedTree, transmitted);
    _transmittedTree->writeUpdate(writer, 0, _expandedNodes, 0, 0);
    ClassProfilingSession::writeUnsentDescriptions(classPart, writer, true);
    ClassProfilingSession::writeUnsentDescriptions(classPart, writer, false);
}

void HeapProfilingSession::handleCmdExpandAllocationNode(DataWriter* writer, DataReader* reader) {
    unsigned int levels = static_cast<unsigned int>(reader->readU4(0));
    int pathLength = reader->readU2(0);
    // Walks _transmittedTree and not _requestedTree: a hot spot request in between may have moved
    // _requestedTree, while the GUI still shows the tree sent last.
    TreePath::writeNodeAtPath(writer, reader, _transmittedTree, pathLength, 0, levels);
}

// Frees each hot spot's merged tree before the hot spot returns to its pool, then empties the map
// so that no recycled pointers remain in it. The origin tree is let go last, after everything
// collected from it.
void HeapProfilingSession::releaseHotspots() {
    MonitorLock heap(_session, MONITOR_HEAP);
    _hotspotIterator->reset();
    while (Hotspot* hotspot = _hotspotIterator->next()) {
        hotspot->freeMergedCallStackTee();
        _hotspotPool->freeInstance(hotspot);
    }
    _hotspots.clear();
    replaceTree(&_hotspotOrigin, nullptr);
}

void HeapProfilingSession::handleCmdAllocationHotspotTreeUpdate(DataWriter* writer, DataReader* reader) {
    readAllocationUpdateParameters(reader);
    bool skipFiltered = reader->readByte(0) != 0;
    writeHotspotTree(writer, skipFiltered);
    ClassProfilingSession* classPart = getClassPart();
    ClassProfilingSession::writeUnsentDescriptions(classPart, writer, true);
    ClassProfilingSession::writeUnsentDescriptions(classPart, writer, false);
}

// A root record whose children are the hot spots above one two-thousandth of all bytes
// allocated, then the total of every hot spot. Before any computing request the list is empty.
void HeapProfilingSession::writeHotspotTree(DataWriter* writer, bool skipFiltered) {
    // The map is reused, so the previous hot spots have to be gone before the visitor fills it
    // again.
    releaseHotspots();
    // Hot spots merge their back-traces from the node pool, also while they are written.
    MonitorLock heap(_session, MONITOR_HEAP);
    jlong threshold = 0;
    if (_requestedTree != nullptr) {
        _hotspotVisitor.initialize(&_hotspots, _nodePool, _hotspotPool, _requestedTree, true, skipFiltered);
        _requestedTree->depthFirstTraversal(&_hotspotVisitor);
        // Keeps the source tree alive for later expansions, even if another request replaces
        // _requestedTree in the meantime.
        replaceTree(&_hotspotOrigin, _requestedTree);
        // Integer division: 1,000,000 bytes give a threshold of 500, while a total below 2000
        // bytes gives 0.
        threshold = _requestedTree->getChildrenValue(false) / HOTSPOT_TOTAL_DIVISOR;
    }
    ClassProfilingSession* classPart = getClassPart();
    writer->writeByte(1);
    jlong total = 0;
    _hotspotIterator->reset();
    while (Hotspot* hotspot = _hotspotIterator->next()) {
        // Skipping values that are not positive also keeps to the precondition of addSaturating.
        if (hotspot->getValue() > 0) {
            total = addSaturating(total, hotspot->getValue());
        }
        // A hot spot hidden by the view filters is not written, but its value is already in the
        // total, which can therefore exceed the sum of the listed ones.
        if (!ClassProfilingSession::isViewFilteredMethodClass(classPart, hotspot->getMethodDesc())) {
            hotspot->write(writer, threshold, _expandedNodes);
        }
    }
    Hotspot::writeListEnd(writer, total);
}

void HeapProfilingSession::handleCmdExpandAllocationHotspotNode(DataWriter* writer, DataReader* reader) {
    unsigned int levels = static_cast<unsigned int>(reader->readU4(0));
    int pathLength = reader->readU2(0);
    // An empty path names no hot spot, so nothing is written.
    if (pathLength == 0) {
        return;
    }
    // The first path element selects the hot spot and the remaining ones lead into its
    // back-traces. With a path length of 3, this element is consumed here and writeNodeAtPath gets
    // 2.
    MethodDesc* method = static_cast<MethodDesc*>(reader->readID(nullptr));
    // The value is not needed for the lookup but has to be consumed, so that the reader stands at
    // the next path element.
    reader->readU2(0);
    // The received pointer serves only as a map key and is not dereferenced, so an unknown one
    // just finds no hot spot.
    Hotspot* hotspot = reader->getError() ? nullptr : _hotspots.get(method);
    CallStackTree* node = nullptr;
    if (hotspot != nullptr) {
        MonitorLock heap(_session, MONITOR_HEAP);
        // Fetching the merged tree may take nodes from the pool, hence the monitor.
        node = hotspot->getMergedCallStackTree();
    }
    TreePath::writeNodeAtPath(writer, reader, node, pathLength - 1, 0, levels);
}

// ---------------------------------------------------------------------------------------
// Heap usage and package statistics (3, 26, 27)

void HeapProfilingSession::handleCmdHeapUsage(DataWriter* writer, DataReader* reader) {
    bool resetCollected = reader->readByte(0) != 0;
    // The reset comes before the records are written, so this reply already reflects it.
    if (resetCollected) {
        MonitorLock heap(_session, MONITOR_HEAP);
        HeapClassStatsUtil::resetHeapItemClasses(_collectedArrays, _collectedIterator);
    }
    if (!isFrozen()) {
        createHeapClassStats();
    }
    {
        // The block limits the monitor to the two writes; the recomputation before it and the
        // descriptions after it run without this hold.
        MonitorLock heap(_session, MONITOR_HEAP);
        HeapClassStatsUtil::writeHeapItemClasses(writer, _liveArrays, _liveIterator, true, false);
        HeapClassStatsUtil::writeHeapItemClasses(writer, _collectedArrays, _collectedIterator, true, false);
    }
    ClassProfilingSession::writeUnsentDescriptions(getClassPart(), writer, false);
}

// Adds instance counts, whereas handleCmdAllocationPackageStats works on tree values. Only class
// records are walked, so array kinds do not contribute. The iterator is shared state, so the
// caller holds the heap monitor for the whole walk.
void HeapProfilingSession::addClassPackageStatsValues(PHMIterator<HeapItemClass>* classes) {
    classes->reset();
    while (HeapItemClass* record = classes->next()) {
        _packageStats.add(record->getClassData(), static_cast<jlong>(record->getInstanceCount()));
    }
}

void HeapProfilingSession::handleCmdAllocationPackageStats(DataWriter* writer, DataReader* reader) {
    bool cumulate = reader->readByte(0) != 0;
    int selection = reader->readU4(0);
    if (!isFrozen()) {
        createRequestedAllocationTrees();
    }
    // The package keys come from the class-file library's string pool, which the class
    // monitor guards; it is taken only after the recomputation has left the heap monitor.
    MonitorLock classes(_session, MONITOR_CLASS);
    // From here to the end the class monitor is held. Code added here must not take the heap
    // monitor, as that would reverse the order used in handleCmdClassPackageStats.
    _classAcceptingVisitor.initialize(&_packageStats, KIND_VALUES, false, 1);
    _packageStats.prepare(cumulate);
    // With selection 3 both trees are added to the same statistics, so a package's figures cover
    // live and collected objects together.
    if (selectsCollected(selection)) {
        _requestedCollectedTree->depthFirstTraversal(&_classAcceptingVisitor);
    }
    if (selectsLive(selection)) {
        _requestedLiveTree->depthFirstTraversal(&_classAcceptingVisitor);
    }
    _packageStats.write(writer);
}

void HeapProfilingSession::handleCmdClassPackageStats(DataWriter* writer, DataReader* reader) {
    bool cumulate = reader->readByte(0) != 0;
    int selection = reader->readU4(0);
    // Only the live counts have to be recomputed, so a request for collected objects alone skips
    // this. It runs before the monitors below are taken.
    if (selectsLive(selection)) {
        createHeapClassStats();
    }
    // Heap before class, the order every thread takes them in: the sets change under the heap monitor.
    MonitorLock heap(_session, MONITOR_HEAP);
    MonitorLock classes(_session, MONITOR_CLASS);
    _packageStats.prepare(cumulate);
    if (selectsCollected(selection)) {
        addClassPackageStatsValues(_collectedIterator);
    }
    if (selectsLive(selection)) {
        addClassPackageStatsValues(_liveIterator);
    }
    _packageStats.write(writer);
}

void HeapProfilingSession::resetDifferentialDataTransfer() {
    MonitorLock heap(_session, MONITOR_HEAP);
    HeapClassStatsUtil::resetHeapItemClasses(_liveArrays, _liveIterator);
    // The collected set gets a different reset from the live one: resetHeapItemClasses on it is
    // what handleCmdHeapUsage does when the GUI asks to reset the collected objects, which a new
    // connection does not ask for.
    HeapClassStatsUtil::resetOldInstances(_collectedArrays, _collectedIterator);
}

// ---------------------------------------------------------------------------------------
// Snapshot section

void HeapProfilingSession::write(DataWriter* writer) {
    // Frozen data is written as it stands; otherwise both recomputations run before the monitor is
    // taken for the writes.
    if (!isFrozen()) {
        createHeapClassStats();
        createRequestedAllocationTrees();
    }
    MonitorLock heap(_session, MONITOR_HEAP);
    // The order is part of the format: live records, collected records, collected tree, live tree.
    // The trees come in the opposite order to the records, and read() relies on exactly this
    // sequence.
    HeapClassStatsUtil::writeHeapItemClasses(writer, _liveArrays, _liveIterator, false, true);
    HeapClassStatsUtil::writeHeapItemClasses(writer, _collectedArrays, _collectedIterator, false, true);
    _requestedCollectedTree->write(writer, TREE_MASK);
    _requestedLiveTree->write(writer, TREE_MASK);
}

// Byte for byte what a part without allocations writes, so that a loaded snapshot is
// written back as it was read.
void HeapProfilingSession::writeEmpty(DataWriter* writer) {
    // One zero byte for each of the two empty record sets, in place of the live and the collected
    // records.
    writer->writeByte(0);
    writer->writeByte(0);
    // Being static, this has no session and no node pool, so a local root stands for both empty
    // trees.
    CallStackTree empty;
    empty.initialize(nullptr, nullptr, nullptr, 0);
    empty.write(writer, TREE_MASK);
    empty.write(writer, TREE_MASK);
}

void HeapProfilingSession::read(DataReader* reader, int version) {
    HeapClassStatsUtil::readHeapItemClasses(reader, version, _liveArrays, &_liveClasses, true, _nodePool);
    HeapClassStatsUtil::readHeapItemClasses(reader, version, _collectedArrays, &_collectedClasses, true, _nodePool);
    // A leading byte tells whether a tree follows. If it is zero or reading has failed, the empty
    // root made by the constructor remains, so the field is never null.
    if (reader->readByte(0) != 0 && !reader->getError()) {
        _requestedCollectedTree->read(reader, TREE_MASK, _nodePool, version);
    }
    if (reader->readByte(0) != 0 && !reader->getError()) {
        _requestedLiveTree->read(reader, TREE_MASK, _nodePool, version);
    }
}
