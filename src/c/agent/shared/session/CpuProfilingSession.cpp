/*
 * Serves the GUI's CPU and monitor views from the call trees of the thread managers, and writes
 * and reads the CPU section of a snapshot. A tree request passes through readCpuUpdateParameters,
 * which settles threads, expansion tree, threshold and kind and rebuilds the merged tree when
 * needed; the view-filtered tree, the hot spots and the method graph are then derived from that
 * merge. The statistics commands bypass this state and traverse the threads' current trees. A
 * replaced tree is retired and returns to the node pool only when no view field refers to it. The
 * tree views share their state under _viewLock, which is recursive because its holders call one
 * another.
 */
#include "session/CpuProfilingSession.h"

#include "views/CSTMethodGraphVistor.h"
#include "views/CSTMethodStatsVisitor.h"
#include "calltree/CallStackTree.h"
#include "records/ClassData.h"
#include "session/ClassProfilingSession.h"
#include "views/ClassStats.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "views/Hotspot.h"
#include "records/MethodDesc.h"
#include "records/MonitorLock.h"
#include "threads/MonitorEntry.h"
#include "records/MonitorManager.h"
#include "containers/PointerHashSet.h"
#include "session/ProfilingSession.h"
#include "records/RecordSupport.h"
#include "threads/ThreadDesc.h"
#include "threads/ThreadManager.h"
#include "views/ThreadStateKind.h"
#include "views/TreePath.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Nodes of the GUI's expansion tree are read with a method and a line only. The mask and the
// version must match what the GUI sends, since the threshold and kind follow in the same stream.
const int MASK_EXPANSION = CallStackTree::FIELD_METHOD | CallStackTree::FIELD_LINE;
const int EXPANSION_VERSION = 8;
const char RAW_MONITOR_NAME[] = "[raw monitor]";

// The current tree of every thread of the list, in list order.
template <typename List>
void appendTrees(const List* threads, std::vector<CallStackTree*>* trees) {
    // The size is taken once, so a thread that starts during the loop is left out of this request.
    int count = threads->size();
    for (int i = 0; i < count; i++) {
        trees->push_back(threads->get(i)->getCallStackTree());
    }
}

}  // namespace

// Members are initialised in the header's declaration order, not in the order written here.
// _hotspotIterator needs _hotspots and _retiredTrees needs _nodePool, so those pairs must keep
// their relative places in the header.
CpuProfilingSession::CpuProfilingSession(ProfilingSession* session)
    : ProfilingSessionPart(session),
      _threadManagers(new AppendOnlyList<ThreadManager*>),
      _selectedThreads(new ArrayList<ThreadManager*>),
      _frozen(1),
      _noData(1),
      _objectMonitors(11, 0.75f),
      _rawMonitors(11, 0.75f),
      _lastSentTree(nullptr),
      _mergedTree(nullptr),
      _viewTree(nullptr),
      _expansionTree(nullptr),
      _threshold(0),
      _kind(0),
      _nodePool(new InstancePool<CallStackTree>),
      _hotspotPool(new InstancePool<Hotspot>),
      _hotspots(new PointerHashMap<Hotspot>(11, 0.75f)),
      _hotspotIterator(_hotspots->getPHMIterator()),
      _selectsNothing(false),
      _hotspotOrigin(nullptr),
      _retiredTrees(_nodePool) {
    // An empty root from the start, so that hot spots computed before the first merge have a tree
    // to traverse.
    _mergedTree = newRoot();
}

CpuProfilingSession::~CpuProfilingSession() {
    // The hot spots go first because their back-trace nodes belong to the node pool, which is
    // deleted further down.
    releaseHotspots();
    _lastSentTree = nullptr;
    retireTree(_mergedTree);
    retireTree(_viewTree);
    retireTree(_expansionTree);
    // The fields still count as references while their trees are being retired. Only once they are
    // cleared can the next call hand the trees back to the pool.
    _mergedTree = _viewTree = _expansionTree = nullptr;
    freeUnreferencedTrees();
    delete _hotspotIterator;
    delete _hotspots;
    delete _hotspotPool;
    delete _nodePool;
    for (int i = 0; i < _threadManagers->size(); i++) {
        delete _threadManagers->get(i);
    }
    delete _threadManagers;
    delete _selectedThreads;
    deleteMonitorEntries(&_monitorHistory);
    deleteMonitorEntries(&_currentMonitorEntries);
    _objectMonitors.deleteValues();
    _rawMonitors.deleteValues();
}

// ---------------------------------------------------------------------------------------
// Trees of the views

CallStackTree* CpuProfilingSession::newRoot() {
    CallStackTree* root = _nodePool->getInstance(false);
    root->initialize(nullptr, nullptr, nullptr, 0);
    return root;
}

// A plain address comparison with the five fields that keep a tree. A new field that holds a tree
// between requests has to be added here, or its tree would be recycled while still in use.
bool CpuProfilingSession::isReferenced(const CallStackTree* tree) const {
    return tree == _mergedTree || tree == _viewTree || tree == _expansionTree || tree == _lastSentTree ||
           tree == _hotspotOrigin;
}

// Outside the destructor, callers move their own field off the tree first, because that field
// would otherwise count as a reference. A replaced merged tree, for example, stays alive while it
// is still the last sent tree or the origin of the hot spots.
void CpuProfilingSession::retireTree(CallStackTree* tree) {
    _retiredTrees.retire(tree, [this](const CallStackTree* t) { return isReferenced(t); });
}

void CpuProfilingSession::freeUnreferencedTrees() {
    _retiredTrees.freeUnreferenced([this](const CallStackTree* t) { return isReferenced(t); });
}

// ---------------------------------------------------------------------------------------
// Thread selections

ThreadManager* CpuProfilingSession::findThreadManager(void* id) const {
    // The identifier is only compared, not dereferenced, so any value from a request may be
    // passed.
    for (int i = 0; i < _threadManagers->size(); i++) {
        if (_threadManagers->get(i) == id) {
            return _threadManagers->get(i);
        }
    }
    return nullptr;
}

// With managers A and B known, a request naming A and an unknown thread yields the list {A} and
// false, one naming only unknown threads yields an empty list and true, and a count of zero yields
// an empty list and false.
bool CpuProfilingSession::readThreadSelection(DataReader* reader, ArrayList<ThreadManager*>* list) const {
    int count = reader->readU2(0);
    if (count == 0) {
        return false;
    }
    // The known managers go into a set so that each requested ID needs one lookup instead of a
    // scan. The cast pointer is used only as a key until it has been found there.
    PointerHashSet<ThreadManager> known(11, 0.75f);
    for (int i = 0; i < _threadManagers->size(); i++) {
        known.add(_threadManagers->get(i));
    }
    for (int i = 0; i < count && !reader->getError(); i++) {
        ThreadManager* thread = static_cast<ThreadManager*>(reader->readID(nullptr));
        if (known.contains(thread)) {
            list->add(thread);
        }
    }
    return list->size() == 0;
}

void CpuProfilingSession::collectTrees(ArrayList<ThreadManager*>* selection, bool selectsNothing,
                                       std::vector<CallStackTree*>* trees) const {
    // The flag has to be tested before the list: the list is empty in this case too, and an empty
    // list would select every thread.
    if (selectsNothing) {
        return;
    }
    if (selection->size() > 0) {
        appendTrees(selection, trees);
    } else {
        appendTrees(_threadManagers, trees);
    }
}

// The selection is local, so a statistics request leaves the threads chosen for the tree views
// untouched.
void CpuProfilingSession::readSelectedTrees(DataReader* reader, std::vector<CallStackTree*>* trees) const {
    ArrayList<ThreadManager*> selection;
    bool selectsNothing = readThreadSelection(reader, &selection);
    collectTrees(&selection, selectsNothing, trees);
}

// Compares the lists as sets, on sorted copies without repeats, so the order in which the GUI
// names the threads does not force a new merge: {B, A} equals {A, B}. The lists themselves keep
// their order.
bool CpuProfilingSession::sameThreads(ArrayList<ThreadManager*>* a, ArrayList<ThreadManager*>* b) {
    std::vector<ThreadManager*> left(a->getArray(), a->getArray() + a->size());
    std::vector<ThreadManager*> right(b->getArray(), b->getArray() + b->size());
    std::sort(left.begin(), left.end());
    left.erase(std::unique(left.begin(), left.end()), left.end());
    std::sort(right.begin(), right.end());
    right.erase(std::unique(right.begin(), right.end()), right.end());
    return left == right;
}

// The old list is deleted first, so the argument must not be the list already held. The merged
// tree is not rebuilt here; the new selection takes effect at the next generateCpuUpdateData.
void CpuProfilingSession::setSelectedThreads(ArrayList<ThreadManager*>* threads) {
    std::lock_guard<std::recursive_mutex> guard(_viewLock);
    delete _selectedThreads;
    _selectedThreads = threads != nullptr ? threads : new ArrayList<ThreadManager*>;
    _selectsNothing = false;
}

// ---------------------------------------------------------------------------------------
// Request parameters and the merged tree

void CpuProfilingSession::readCpuUpdateParameters(DataReader* reader) {
    std::lock_guard<std::recursive_mutex> guard(_viewLock);
    // The fields are consumed in stream order: regenerate flag, threads, expansion tree,
    // threshold, kind, reset flag. Moving one of the reads would misread everything after it.
    bool regenerate = reader->readByte(0) != 0;

    ArrayList<ThreadManager*>* selection = new ArrayList<ThreadManager*>;
    bool selectsNothing = readThreadSelection(reader, selection);
    // Compared before the old list is deleted. The flags are compared as well, because "all
    // threads" and "only unknown threads" both have an empty list and would otherwise look the
    // same.
    bool selectionChanged = selectsNothing != _selectsNothing || !sameThreads(selection, _selectedThreads);
    delete _selectedThreads;
    _selectedThreads = selection;
    _selectsNothing = selectsNothing;

    // An expansion tree is valid for one request only, so the old one goes even when the request
    // brings no new one.
    CallStackTree* oldExpansion = _expansionTree;
    _expansionTree = nullptr;
    retireTree(oldExpansion);
    if (reader->readByte(0) == 1) {
        _expansionTree = newRoot();
        _expansionTree->read(reader, MASK_EXPANSION, _nodePool, EXPANSION_VERSION);
    }

    _threshold = static_cast<unsigned int>(reader->readU4(0));

    int kind = reader->readU4(0);
    bool kindChanged = kind != _kind;
    // The expansion tree precedes the kind in the stream, so it has been read before the change is
    // known. It is dropped then, and the reply for the new kind starts with no opened nodes.
    if (kindChanged && _expansionTree != nullptr) {
        CallStackTree* dropped = _expansionTree;
        _expansionTree = nullptr;
        retireTree(dropped);
    }
    _kind = kind;

    // Freezing suppresses only the plain refresh. With the same threads and kind a frozen part
    // keeps its merged tree, but a change of either rebuilds it, since the old merge would answer
    // a different question.
    if ((regenerate && !_frozen) || selectionChanged || kindChanged) {
        generateCpuUpdateData();
    }
    bool reset = reader->readByte(0) != 0;
    // The reset comes after the merge, so a tree rebuilt by this request still holds the data
    // recorded up to now. A reset flag without the regenerate flag has no effect.
    if (reset && regenerate) {
        resetData();
    }
}

void CpuProfilingSession::generateCpuUpdateData() {
    std::lock_guard<std::recursive_mutex> guard(_viewLock);
    // The merge goes into a new root instead of emptying the old one, which may be the last sent
    // tree or the hot spots' origin and can still be browsed by an expand request.
    CallStackTree* old = _mergedTree;
    _mergedTree = newRoot();
    retireTree(old);
    std::vector<CallStackTree*> sources;
    collectTrees(_selectedThreads, _selectsNothing, &sources);
    for (CallStackTree* source : sources) {
        // Initialised for each source, so that every thread's walk starts again at the root of the
        // common merged tree.
        _mergeVisitor.initialize(_mergedTree, _nodePool, false, _kind);
        source->depthFirstTraversal(&_mergeVisitor);
    }
    _mergedTree->removeFilteredFirstLevelNodes(_nodePool, false);
}

void CpuProfilingSession::resetData() {
    // Only the threads' own data is cleared. The merged tree and the hot spots stay, so the views
    // keep the previous merge until the next rebuild.
    for (int i = 0; i < _threadManagers->size(); i++) {
        ThreadManager* thread = _threadManagers->get(i);
        if (!thread->getIgnored()) {
            thread->clear();
        }
    }
}

// ---------------------------------------------------------------------------------------
// Invocation tree (41, 9)

void CpuProfilingSession::handleCmdInvocationTreeUpdate(DataWriter* writer, DataReader* reader) {
    {
        // Held from reading the parameters until the tree is written, because getHotspotsVerbose
        // replaces the same merged tree, kind and threshold. The block ends before the
        // descriptions, which need none of this state.
        std::lock_guard<std::recursive_mutex> guard(_viewLock);
        readCpuUpdateParameters(reader);
        if (_noData) {
            // A single zero stands for the tree. The parameters have been consumed by then and
            // both description lists still follow, so the reply keeps its shape.
            writer->writeByte(0);
        } else {
            writeInvocationTree(writer);
        }
    }
    writeDescriptions(writer, true);
    writeDescriptions(writer, false);
}

void CpuProfilingSession::writeInvocationTree(DataWriter* writer) {
    // An empty root stands for "no opened nodes", so writeUpdate gets an expansion tree in either
    // case.
    if (_expansionTree == nullptr) {
        _expansionTree = newRoot();
    }
    CallStackTree* oldView = _viewTree;
    _viewTree = nullptr;
    retireTree(oldView);
    CallStackTree* tree = _mergedTree;
    ClassProfilingSession* classPart = getClassPart();
    if (classPart != nullptr && classPart->hasViewFilters()) {
        // The filters are applied while copying into a separate tree. Filtering _mergedTree itself
        // would also take the hidden nodes from the hot spots and the method graph, which start
        // from the same merge.
        _viewTree = newRoot();
        _mergeVisitor.initialize(_viewTree, _nodePool, true, ThreadStateKind::RUNNING);
        _mergedTree->depthFirstTraversal(&_mergeVisitor);
        _viewTree->removeFilteredFirstLevelNodes(_nodePool, true);
        tree = _viewTree;
    }
    // Set before the sweep: this protects the tree about to be sent and gives up the one sent
    // before it, which can then return to the pool.
    _lastSentTree = tree;
    freeUnreferencedTrees();
    tree->writeUpdate(writer, _threshold, _expansionTree, 0, 0);
}

void CpuProfilingSession::handleCmdExpandInvocationNode(DataWriter* writer, DataReader* reader) {
    std::lock_guard<std::recursive_mutex> guard(_viewLock);
    unsigned int extraLevels = static_cast<unsigned int>(reader->readU4(0));
    unsigned int threshold = static_cast<unsigned int>(reader->readU4(0));
    int pathLength = reader->readU2(0);
    // The path is resolved in the tree of the last reply, not in the current merge, because the
    // GUI took its nodes from that reply. A merge rebuilt since then, for instance by the report,
    // does not disturb it.
    TreePath::writeNodeAtPath(writer, reader, _lastSentTree, pathLength, threshold, extraLevels);
}

// ---------------------------------------------------------------------------------------
// Hot spots (42, 10, the report)

void CpuProfilingSession::releaseHotspots() {
    // Each back-trace is released before its hot spot returns to the pool, and the map is cleared
    // only after the walk because the iterator runs over it.
    _hotspotIterator->reset();
    while (Hotspot* hotspot = _hotspotIterator->next()) {
        hotspot->freeMergedCallStackTee();
        _hotspotPool->freeInstance(hotspot);
    }
    _hotspots->clear();
    // This gives up the reference only; a retired origin tree returns to the pool at the next
    // freeUnreferencedTrees.
    _hotspotOrigin = nullptr;
}

void CpuProfilingSession::computeHotspots(bool skipFiltered) {
    releaseHotspots();
    _hotspotVisitor.initialize(_hotspots, _nodePool, _hotspotPool, _mergedTree, false, skipFiltered);
    _mergedTree->depthFirstTraversal(&_hotspotVisitor);
    // From here on a rebuild of the merged tree parks this tree instead of recycling it, for as
    // long as these hot spots exist. The sweep that follows can free the origin of the previous
    // computation.
    _hotspotOrigin = _mergedTree;
    freeUnreferencedTrees();
}

void CpuProfilingSession::handleCmdHotspotTreeUpdate(DataWriter* writer, DataReader* reader) {
    {
        std::lock_guard<std::recursive_mutex> guard(_viewLock);
        readCpuUpdateParameters(reader);
        bool skipFiltered = reader->readByte(0) != 0;
        writeHotspotTree(writer, skipFiltered);
    }
    writeDescriptions(writer, true);
    writeDescriptions(writer, false);
}

// A root record whose children are the hot spots above the threshold, then the total of
// every hot spot. The threshold is at least one two-thousandth of the total time,
// compared in 64 bits.
void CpuProfilingSession::writeHotspotTree(DataWriter* writer, bool skipFiltered) {
    std::lock_guard<std::recursive_mutex> guard(_viewLock);
    computeHotspots(skipFiltered);
    // With a requested threshold of 100, a total of 1,000,000 gives 500 and the quotient wins,
    // while a total of 100,000 gives 50 and the requested 100 stands.
    jlong threshold = std::max(static_cast<jlong>(_threshold),
                               _mergedTree->getChildrenValue(false) / HOTSPOT_TOTAL_DIVISOR);
    writer->writeByte(1);
    jlong total = 0;
    // The iterator is a shared member left at its end by an earlier walk, so it is reset before
    // each use.
    _hotspotIterator->reset();
    while (Hotspot* hotspot = _hotspotIterator->next()) {
        total = RecordSupport::addWrapping(total, hotspot->getValue());
        // A hot spot hidden by the view filters has already been added to the total, so the total
        // can exceed the sum of the hot spots sent.
        if (!ClassProfilingSession::isViewFilteredMethodClass(getClassPart(), hotspot->getMethodDesc())) {
            hotspot->write(writer, threshold, _expansionTree);
        }
    }
    Hotspot::writeListEnd(writer, total);
}

void CpuProfilingSession::handleCmdExpandHotspotNode(DataWriter* writer, DataReader* reader) {
    std::lock_guard<std::recursive_mutex> guard(_viewLock);
    unsigned int extraLevels = static_cast<unsigned int>(reader->readU4(0));
    int pathLength = reader->readU2(0);
    if (pathLength == 0) {
        return;
    }
    // The first path step is the hot spot itself and the rest lead into its back-trace: of a path
    // of length 3, one step is consumed here and two are left for TreePath. The ID serves only as
    // a map key.
    MethodDesc* method = static_cast<MethodDesc*>(reader->readID(nullptr));
    // The step's second field is read to keep the stream in step and then discarded, since hot
    // spots are keyed by method alone.
    reader->readU2(0);
    Hotspot* hotspot = _hotspots->get(method);
    CallStackTree* node = hotspot != nullptr ? hotspot->getMergedCallStackTree() : nullptr;
    TreePath::writeNodeAtPath(writer, reader, node, pathLength - 1, 0, extraLevels);
}

void CpuProfilingSession::getHotspotsVerbose(std::string& out) {
    std::lock_guard<std::recursive_mutex> guard(_viewLock);
    // The report works on the state of the GUI's views: it overwrites threshold and kind and
    // rebuilds the merge for the current thread selection, even when frozen. A later GUI request
    // for another kind sees the difference and rebuilds again.
    _threshold = 1000;
    _kind = ThreadStateKind::RUNNING;
    generateCpuUpdateData();
    computeHotspots(true);

    std::vector<std::pair<jlong, Hotspot*>> rows;
    _hotspotIterator->reset();
    while (Hotspot* hotspot = _hotspotIterator->next()) {
        MethodDesc* method = hotspot->getMethodDesc();
        // The division truncates, so a value of 999 becomes 0 and is left out, while 1999 is
        // reported as 1.
        jlong milliseconds = hotspot->getValue() / 1000;
        if (CallStackTree::isRealMethod(method) && method->getClassData() != nullptr && milliseconds >= 1) {
            rows.emplace_back(milliseconds, hotspot);
        }
    }
    // Equal times keep the reverse of the map's order.
    std::reverse(rows.begin(), rows.end());
    // The sort must be stable for that order to hold. Map order A=5, B=7, C=5 is reversed to C, B,
    // A and sorted to B, C, A.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const std::pair<jlong, Hotspot*>& a, const std::pair<jlong, Hotspot*>& b) {
                         return a.first > b.first;
                     });
    for (const std::pair<jlong, Hotspot*>& row : rows) {
        MethodDesc* method = row.second->getMethodDesc();
        const char* className = method->getClassData()->getClassName(false);
        const char* methodName = method->getMethodName();
        // These two are the only method names in which the JVM allows angle brackets; unescaped, a
        // browser would take them for tags.
        if (methodName != nullptr && strcmp(methodName, "<init>") == 0) {
            methodName = "&lt;init&gt;";
        } else if (methodName != nullptr && strcmp(methodName, "<clinit>") == 0) {
            methodName = "&lt;clinit&gt;";
        }
        // Just large enough: three pieces of markup of 9 characters, up to 20 digits for the
        // calls, up to 16 for a 64-bit value divided by 1000, and the terminator make 64.
        char numbers[64];
        out += "<tr><td>";
        out += className != nullptr ? className : "";
        out += ".";
        out += methodName != nullptr ? methodName : "";
        snprintf(numbers, sizeof(numbers), "</td><td>%" PRIu64 "</td><td>%" PRId64 "</td><tr>",
                 row.second->getNumCalls(), static_cast<int64_t>(row.first));
        out += numbers;
    }
}

// ---------------------------------------------------------------------------------------
// Descriptions and monitors of the session

ClassProfilingSession* CpuProfilingSession::getClassPart() const {
    // The result can be null, which is why descriptions and the hot-spot filter go through static
    // functions that take the class part as an argument.
    return _session != nullptr ? _session->getClassProfilingSession() : nullptr;
}

void CpuProfilingSession::writeDescriptions(DataWriter* writer, bool methods) {
    ClassProfilingSession::writeUnsentDescriptions(getClassPart(), writer, methods);
}

// ---------------------------------------------------------------------------------------
// Statistics and the method graph (11, 29, 43, 40, 50)

void CpuProfilingSession::handleCmdThreadDescriptions(DataWriter* writer, DataReader*) {
    MonitorLock lock(_session, MONITOR_THREAD);
    for (int i = 0; i < _threadManagers->size(); i++) {
        ThreadManager* thread = _threadManagers->get(i);
        // Each record is led by a 1 and the list is closed by a 0, so threads can be skipped
        // without a count having to be known in advance.
        if (!thread->getIgnored() && thread->getThreadDesc() != nullptr) {
            writer->writeByte(1);
            thread->getThreadDesc()->write(writer);
        }
    }
    writer->writeByte(0);
}

void CpuProfilingSession::handleCmdHotspotPackageStats(DataWriter* writer, DataReader* reader) {
    bool cumulate = reader->readByte(0) != 0;
    int kind = reader->readU4(0);
    std::vector<CallStackTree*> trees;
    readSelectedTrees(reader, &trees);
    // The package keys come from the class-file library's string pool, which the class
    // monitor guards.
    MonitorLock lock(_session, MONITOR_CLASS);
    _classAcceptingVisitor.initialize(&_packageStats, kind, false, 1000);
    // The statistics object is a member that outlives the request, so it is prepared before the
    // first tree is traversed.
    _packageStats.prepare(cumulate);
    for (CallStackTree* tree : trees) {
        tree->depthFirstTraversal(&_classAcceptingVisitor);
    }
    _packageStats.write(writer);
}

void CpuProfilingSession::handleCmdHotspotClassStats(DataWriter* writer, DataReader* reader) {
    int kind = reader->readU4(0);
    std::vector<CallStackTree*> trees;
    readSelectedTrees(reader, &trees);
    ClassStats stats;
    // The visitor is a member shared with the package statistics, while its target here is a local
    // object. Each use therefore has to initialise it before traversing.
    _classAcceptingVisitor.initialize(&stats, kind, false, 1000);
    for (CallStackTree* tree : trees) {
        tree->depthFirstTraversal(&_classAcceptingVisitor);
    }
    stats.write(writer);
    writeDescriptions(writer, false);
}

void CpuProfilingSession::handleCmdMethodStats(DataWriter* writer, DataReader* reader) {
    int kind = reader->readU4(0);
    std::vector<CallStackTree*> trees;
    readSelectedTrees(reader, &trees);
    // The maps carry the sums in the pointer values themselves, converted back by valueToSum. They
    // point to nothing, so there are no values to delete afterwards.
    PointerHashMap<void> counts(11, 0.75f);
    PointerHashMap<void> times(11, 0.75f);
    CSTMethodStatsVisitor visitor;
    visitor.initialize(&counts, &times, kind);
    for (CallStackTree* tree : trees) {
        tree->depthFirstTraversal(&visitor);
    }
    PHMIterator<void>* iterator = counts.getPHMIterator();
    while (PHMEntry<void>* entry = iterator->nextPHMEntry()) {
        writer->writeByte(1);
        writer->writeID(entry->getKey());
        writer->writeU4(ClassAcceptingStats::toU4(ClassAcceptingStats::valueToSum(entry->getValue())));
        writer->writeU4(ClassAcceptingStats::toU4(ClassAcceptingStats::valueToSum(times.get(entry->getKey()))));
    }
    delete iterator;
    writer->writeByte(0);
    writeDescriptions(writer, true);
    writeDescriptions(writer, false);
}

void CpuProfilingSession::handleCmdMethodGraph(DataWriter* writer, DataReader* reader) {
    {
        std::lock_guard<std::recursive_mutex> guard(_viewLock);
        readCpuUpdateParameters(reader);
        CSTMethodGraphVistor visitor;
        // The graph is built from the merged tree, so it follows this request's threads and kind
        // but does not use the view-filtered tree.
        _mergedTree->depthFirstTraversal(&visitor);
        visitor.write(writer);
    }
    writeDescriptions(writer, true);
    writeDescriptions(writer, false);
}

// ---------------------------------------------------------------------------------------
// Monitor views (35, 36, 37)

void CpuProfilingSession::writeMonitorEntries(DataWriter* writer, ArrayList<MonitorEntry*>* list,
                                              bool withMethodIds) {
    // The count comes first and must equal the number of entries written, as readMonitorEntries
    // relies on it. Replies to the GUI pass true for withMethodIds, the snapshot passes false.
    writer->writeU4(list->size());
    for (int i = 0; i < list->size(); i++) {
        list->get(i)->write(writer, withMethodIds);
    }
}

void CpuProfilingSession::deleteMonitorEntries(ArrayList<MonitorEntry*>* list) {
    for (int i = 0; i < list->size(); i++) {
        delete list->get(i);
    }
    list->clear();
}

void CpuProfilingSession::handleCmdMonitorUsageHistory(DataWriter* writer, DataReader*) {
    {
        // Writing and deleting happen under one hold of the monitors. An event added between the
        // two steps would be deleted without having been sent.
        MonitorLock lock(_session, MONITOR_THREAD | MONITOR_HEAP);
        writeMonitorEntries(writer, &_monitorHistory, true);
        deleteMonitorEntries(&_monitorHistory);
    }
    writeDescriptions(writer, true);
    writeDescriptions(writer, false);
}

void CpuProfilingSession::handleCmdMonitorUsageCurrent(DataWriter* writer, DataReader*) {
    // While frozen, the entries of the last dump are sent again.
    if (!_frozen) {
        generateCurrentMonitorEntryData();
    }
    writeMonitorEntries(writer, &_currentMonitorEntries, true);
    writeDescriptions(writer, true);
    writeDescriptions(writer, false);
}

// Does nothing here, so entries read from a snapshot stay as they are; the live part overrides it
// with a real dump.
void CpuProfilingSession::generateCurrentMonitorEntryData() {}

void CpuProfilingSession::handleCmdMonitorUsageStats(DataWriter* writer, DataReader* reader) {
    int grouping = reader->readU4(0);
    {
        MonitorLock lock(_session, MONITOR_THREAD | MONITOR_HEAP);
        if (grouping == GROUP_BY_MONITOR) {
            writeMonitorUsageStatsGroupedByMonitors(writer);
        } else if (grouping == GROUP_BY_THREAD) {
            writeMonitorUsageStatsGroupedByThreads(writer);
        } else {
            writeMonitorUsageStatsGroupedByMonitorClasses(writer);
        }
    }
    writeDescriptions(writer, false);
}

void CpuProfilingSession::writeMonitorUsageStatsGroupedByMonitors(DataWriter* writer) {
    // Object monitors and raw monitors form one list, so the closing zero is written once, after
    // both maps.
    for (PointerHashMap<MonitorManager>* map : {&_objectMonitors, &_rawMonitors}) {
        PHMIterator<MonitorManager>* iterator = map->getPHMIterator();
        while (MonitorManager* monitor = iterator->next()) {
            monitor->writeStats(writer);
        }
        delete iterator;
    }
    writer->writeByte(0);
}

void CpuProfilingSession::writeMonitorUsageStatsGroupedByThreads(DataWriter* writer) {
    for (int i = 0; i < _threadManagers->size(); i++) {
        ThreadManager* thread = _threadManagers->get(i);
        if (!thread->getIgnored()) {
            thread->writeMonitorUsageStats(writer);
        }
    }
    writer->writeByte(0);
}

void CpuProfilingSession::writeMonitorUsageStatsGroupedByMonitorClasses(DataWriter* writer) {
    PointerHashMap<MonitorTimeValues> byClass(11, 0.75f);
    PHMIterator<MonitorManager>* monitors = _objectMonitors.getPHMIterator();
    while (MonitorManager* monitor = monitors->next()) {
        MonitorTimeValues* values = monitor->getMonitorTimeValues();
        // Monitors without recorded times are passed over before a sum is created, so a class
        // whose monitors are all empty gets no row.
        if (values->isEmpty()) {
            continue;
        }
        MonitorTimeValues* sum = byClass.get(monitor->getClassData());
        // The first monitor of a class creates the sum and later ones add to it, so two monitors
        // of one class give a single row. The sums belong to this method and are freed by
        // deleteValues below.
        if (sum == nullptr) {
            sum = new MonitorTimeValues();
            byClass.put(monitor->getClassData(), sum);
        }
        sum->add(values);
    }
    delete monitors;

    PHMIterator<MonitorTimeValues>* sums = byClass.getPHMIterator();
    while (PHMEntry<MonitorTimeValues>* entry = sums->nextPHMEntry()) {
        ClassData* classData = static_cast<ClassData*>(entry->getKey());
        writer->writeByte(1);
        // Monitors without a class record gather under the null key and are sent with an empty
        // name.
        writer->writeString(classData != nullptr ? classData->getClassName(false) : "");
        entry->getValue()->write(writer);
    }
    delete sums;
    byClass.deleteValues();

    // Raw monitors are not split by class: they are added up into one row with a fixed name, which
    // is sent only when it holds any times.
    MonitorTimeValues raw;
    monitors = _rawMonitors.getPHMIterator();
    while (MonitorManager* monitor = monitors->next()) {
        raw.add(monitor->getMonitorTimeValues());
    }
    delete monitors;
    if (!raw.isEmpty()) {
        writer->writeByte(1);
        writer->writeString(RAW_MONITOR_NAME);
        raw.write(writer);
    }
    writer->writeByte(0);
}

// ---------------------------------------------------------------------------------------
// Snapshot section

void CpuProfilingSession::writeMonitorManagers(DataWriter* writer, PointerHashMap<MonitorManager>* map) {
    PHMIterator<MonitorManager>* iterator = map->getPHMIterator();
    while (MonitorManager* monitor = iterator->next()) {
        writer->writeByte(1);
        monitor->write(writer);
    }
    delete iterator;
    writer->writeByte(0);
}

void CpuProfilingSession::write(DataWriter* writer) {
    if (!_frozen) {
        generateCurrentMonitorEntryData();
    }
    MonitorLock lock(_session, MONITOR_THREAD | MONITOR_HEAP);
    // The order from here on is the file format, and read takes the parts in the same order. A
    // change on one side needs the same change on the other, with a version check for older files.
    writer->writeByte(_noData ? 1 : 0);
    writer->writeU4(_threadManagers->size());
    for (int i = 0; i < _threadManagers->size(); i++) {
        _threadManagers->get(i)->write(writer);
    }
    writeMonitorEntries(writer, &_monitorHistory, false);
    writeMonitorEntries(writer, &_currentMonitorEntries, false);
    writeMonitorManagers(writer, &_objectMonitors);
    writeMonitorManagers(writer, &_rawMonitors);
}

void CpuProfilingSession::readMonitorEntries(DataReader* reader, ArrayList<MonitorEntry*>* list) {
    int count = RecordSupport::readCount(reader, MAX_MONITOR_ENTRIES);
    for (int i = 0; i < count && !reader->getError(); i++) {
        MonitorEntry* entry = new MonitorEntry();
        entry->read(reader);
        // Added even if its read failed, so that the list owns the entry and the destructor frees
        // it.
        list->add(entry);
    }
}

void CpuProfilingSession::readMonitorManagers(DataReader* reader, int version, PointerHashMap<MonitorManager>* map) {
    while (reader->readByte(0) != 0 && !reader->getError()) {
        // Remembers how many IDs were pending before this record. If the record is rejected, the
        // ones it added are dropped, as they would otherwise be resolved into a deleted object.
        int mark = reader->pendingIDMark();
        MonitorManager* monitor = new MonitorManager();
        monitor->read(reader, version);
        if (map->get(monitor->getMonitorId()) != nullptr) {
            // A snapshot holds each monitor once; the record's class slot goes with it.
            reader->setError();
            reader->dropPendingIDs(mark);
            delete monitor;
            return;
        }
        map->put(monitor->getMonitorId(), monitor);
    }
}

void CpuProfilingSession::read(DataReader* reader, int version) {
    // Snapshots up to version 2 have no such byte. The version is tested first so that nothing is
    // consumed from them, and they count as having data.
    _noData = version > 2 && reader->readByte(0) != 0 ? 1 : 0;
    int threads = RecordSupport::readCount(reader, MAX_THREADS);
    for (int i = 0; i < threads && !reader->getError(); i++) {
        ThreadManager* thread = new ThreadManager();
        thread->read(reader, version);
        // The manager joins the list whether or not its read succeeded, so the part owns and
        // deletes it in both cases; the loop condition then stops at the error.
        _threadManagers->add(thread);
    }
    readMonitorEntries(reader, &_monitorHistory);
    readMonitorEntries(reader, &_currentMonitorEntries);
    readMonitorManagers(reader, version, &_objectMonitors);
    readMonitorManagers(reader, version, &_rawMonitors);
}
