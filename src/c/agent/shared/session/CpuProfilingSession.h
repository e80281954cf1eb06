#ifndef VELKOR_CPUPROFILINGSESSION_H
#define VELKOR_CPUPROFILINGSESSION_H

#include "containers/AppendOnlyList.h"
#include "containers/ArrayList.h"
#include "views/CSTClassAcceptingStatsVisitor.h"
#include "views/CSTHotspotVisitor.h"
#include "views/CSTMergeVisitor.h"
#include "containers/InstancePool.h"
#include "views/PackageStats.h"
#include "views/RetiredTrees.h"
#include "containers/PointerHashMap.h"
#include "session/ProfilingSessionPart.h"

#include <jni.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class CallStackTree;
class ClassProfilingSession;
class DataReader;
class DataWriter;
class Hotspot;
class MonitorEntry;
class MonitorManager;
class ThreadManager;

// The CPU part of a session: the thread managers with their call trees, the monitor
// events and monitors, and the state of the CPU views the GUI asks for (the merged tree
// of the selected threads for one thread-state kind, the view-filtered tree, the GUI's
// expansion tree, the hot spots). The live agent derives its recording part from it; the
// snapshot loader uses it with the data read from a file.
//
// Identifiers in requests are data, not pointers: thread selections are looked up among
// this part's thread managers (an unknown thread selects nothing), hot spots among the
// hot spots of the last computation, paths only compared against the nodes of trees this
// part sent. Trees that a later request may still browse (the last sent tree, the origin
// of the hot spots' back-traces) live until nothing refers to them any more.
class CpuProfilingSession : public ProfilingSessionPart {
public:
    // Request limits: more than this is corrupt input, not a recording.
    static const int MAX_THREADS = 1 << 20;
    static const int MAX_MONITOR_ENTRIES = 1 << 24;
    // Hot spots below this fraction of the total time are never sent.
    static const int HOTSPOT_TOTAL_DIVISOR = 2000;
    // The GUI's monitor statistics groupings (any other value groups by monitor class).
    static const int GROUP_BY_MONITOR = 1;
    static const int GROUP_BY_THREAD = 2;

    explicit CpuProfilingSession(ProfilingSession* session);
    virtual ~CpuProfilingSession();

    // Tree views (commands 41, 42, 9, 10) and their shared request parameters.
    void readCpuUpdateParameters(DataReader* reader);
    void generateCpuUpdateData();
    void writeHotspotTree(DataWriter* writer, bool skipFiltered);
    void handleCmdInvocationTreeUpdate(DataWriter* writer, DataReader* reader);
    void handleCmdHotspotTreeUpdate(DataWriter* writer, DataReader* reader);
    void handleCmdExpandInvocationNode(DataWriter* writer, DataReader* reader);
    void handleCmdExpandHotspotNode(DataWriter* writer, DataReader* reader);

    // Statistics, thread and monitor views (commands 11, 29, 43, 40, 50, 35, 36, 37).
    void handleCmdThreadDescriptions(DataWriter* writer, DataReader* reader);
    void handleCmdHotspotPackageStats(DataWriter* writer, DataReader* reader);
    void handleCmdHotspotClassStats(DataWriter* writer, DataReader* reader);
    void handleCmdMethodStats(DataWriter* writer, DataReader* reader);
    void handleCmdMethodGraph(DataWriter* writer, DataReader* reader);
    void handleCmdMonitorUsageHistory(DataWriter* writer, DataReader* reader);
    virtual void handleCmdMonitorUsageCurrent(DataWriter* writer, DataReader* reader);
    void handleCmdMonitorUsageStats(DataWriter* writer, DataReader* reader);

    // HTML table rows of the hot spots of at least 1 ms, largest first (the launcher's report).
    void getHotspotsVerbose(std::string& out);

    // Hides the recorded data of every thread that is not ignored.
    void resetData();

    // Grows while threads start (appends are serialised by the thread monitor) and is read
    // without a lock; managers stay for the part's life.
    AppendOnlyList<ThreadManager*>* getThreadManagers() { return _threadManagers; }
    // The manager whose address the identifier is, or null when no manager of this part has it.
    ThreadManager* findThreadManager(void* id) const;
    ArrayList<MonitorEntry*>* getMonitorHistory() { return &_monitorHistory; }
    ArrayList<MonitorEntry*>* getCurrentMonitorEntries() { return &_currentMonitorEntries; }
    PointerHashMap<MonitorManager>* getObjectMonitors() { return &_objectMonitors; }
    PointerHashMap<MonitorManager>* getRawMonitors() { return &_rawMonitors; }
    bool isFrozen() const { return _frozen != 0; }
    void setFrozen(bool frozen) { _frozen = frozen ? 1 : 0; }
    bool hasNoData() const { return _noData != 0; }
    void setNoData(bool noData) { _noData = noData ? 1 : 0; }
    // Replaces the selection (the list becomes the part's; null or empty selects all threads).
    void setSelectedThreads(ArrayList<ThreadManager*>* threads);
    CallStackTree* getMergedTree() const { return _mergedTree; }
    unsigned int getThreshold() const { return _threshold; }
    int getKind() const { return _kind; }

    // The CPU section of a snapshot.
    void write(DataWriter* writer);
    void read(DataReader* reader, int version);

    CpuProfilingSession(const CpuProfilingSession&) = delete;
    CpuProfilingSession& operator=(const CpuProfilingSession&) = delete;

protected:
    // Replaces the current monitor entries with those of a fresh monitor dump (live part).
    virtual void generateCurrentMonitorEntryData();

    AppendOnlyList<ThreadManager*>* _threadManagers; // owned with the managers, in order of appearance
    ArrayList<MonitorEntry*> _monitorHistory;       // owned with the entries; finished, not yet sent
    ArrayList<MonitorEntry*> _currentMonitorEntries; // owned with the entries; at the last monitor dump
    ArrayList<ThreadManager*>* _selectedThreads;    // owned (not the managers); known managers only
    // Switched by the GUI's and the Controller's threads while others read them.
    std::atomic<int> _frozen;                       // 1 here; the live part starts at 0
    std::atomic<int> _noData;                       // CPU recording never switched on
    PointerHashMap<MonitorManager> _objectMonitors; // owned values: Java object monitors by monitor ID
    PointerHashMap<MonitorManager> _rawMonitors;    // owned values: raw monitors by monitor ID

private:
    // The trees a tree view works on, taken from the part's node pool.
    CallStackTree* newRoot();
    // Drops a tree the part no longer works on; it goes back to the pool once nothing refers to it.
    void retireTree(CallStackTree* tree);
    void freeUnreferencedTrees();
    bool isReferenced(const CallStackTree* tree) const;

    // Reads a U2 count and that many thread IDs; the known ones go into the list, in the
    // given order. True when threads were named but none of them is known: such a
    // selection selects nothing (an empty list selects every thread).
    bool readThreadSelection(DataReader* reader, ArrayList<ThreadManager*>* list) const;
    // The current trees of the selected threads (all threads for an empty selection).
    void collectTrees(ArrayList<ThreadManager*>* selection, bool selectsNothing,
                      std::vector<CallStackTree*>* trees) const;
    // The thread selection of a statistics request, as current trees.
    void readSelectedTrees(DataReader* reader, std::vector<CallStackTree*>* trees) const;
    static bool sameThreads(ArrayList<ThreadManager*>* a, ArrayList<ThreadManager*>* b);

    void releaseHotspots();
    void computeHotspots(bool skipFiltered);
    void writeInvocationTree(DataWriter* writer);
    void writeDescriptions(DataWriter* writer, bool methods);
    ClassProfilingSession* getClassPart() const;

    void writeMonitorUsageStatsGroupedByMonitors(DataWriter* writer);
    void writeMonitorUsageStatsGroupedByThreads(DataWriter* writer);
    void writeMonitorUsageStatsGroupedByMonitorClasses(DataWriter* writer);
    static void writeMonitorEntries(DataWriter* writer, ArrayList<MonitorEntry*>* list, bool withMethodIds);
    static void readMonitorEntries(DataReader* reader, ArrayList<MonitorEntry*>* list);
    static void writeMonitorManagers(DataWriter* writer, PointerHashMap<MonitorManager>* map);
    static void readMonitorManagers(DataReader* reader, int version, PointerHashMap<MonitorManager>* map);
    static void deleteMonitorEntries(ArrayList<MonitorEntry*>* list);

    CallStackTree* _lastSentTree;                  // the tree the last invocation-tree reply wrote
    CallStackTree* _mergedTree;                    // owned; the merge of the threads for the kind
    CallStackTree* _viewTree;                      // owned; the merged tree with the view filters applied
    CallStackTree* _expansionTree;                 // owned; the GUI's opened nodes, or null
    unsigned int _threshold;                       // from the last request
    int _kind;                                     // thread-state kind of the last request
    InstancePool<CallStackTree>* _nodePool;        // owned: merged, view, expansion and back-trace nodes
    InstancePool<Hotspot>* _hotspotPool;           // owned
    PointerHashMap<Hotspot>* _hotspots;            // owned: method -> hot spot of the last computation
    PHMIterator<Hotspot>* _hotspotIterator;        // owned
    CSTMergeVisitor _mergeVisitor;
    CSTHotspotVisitor _hotspotVisitor;
    CSTClassAcceptingStatsVisitor _classAcceptingVisitor;
    PackageStats _packageStats;

    bool _selectsNothing;                          // the GUI named threads, none of them known
    CallStackTree* _hotspotOrigin;                 // the tree the hot spots were collected from
    RetiredTrees _retiredTrees;                    // replaced trees still referred to
    std::recursive_mutex _viewLock;                // the hot-spot report against the GUI's tree views
};

#endif
