#ifndef VELKOR_THREADMANAGER_H
#define VELKOR_THREADMANAGER_H

#include "containers/InstancePool.h"
#include "base/LowArena.h"
#include "records/MonitorTimeValues.h"

#include <jni.h>

#include <atomic>

class CallStackTree;
class DataReader;
class DataWriter;
class ThreadDesc;

// One thread's call tree and totals, with its description. The manager's address is the
// thread's identifier on the wire. The live recorder derives from it and changes the tree
// in the thread's own context; the views read it through getCallStackTree() without a
// lock, and clear() only hides the data until the recorder has emptied the tree.
class ThreadManager : public LowArenaObject {
public:
    // Holds 1023 characters and the terminator.
    static constexpr int NAME_BUFFER_SIZE = 1024;

    // A tree with no method and no children, shown for every cleared manager.
    static CallStackTree* const s_emptyCallStackTree;
    // The name of the by-thread monitor statistics (communication thread only).
    static char s_monitorUsageStatsNameBuffer[NAME_BUFFER_SIZE];

    // Empty totals, a root from the manager's own pool, no description, last CPU time -1.
    ThreadManager();
    // Destroys the tree (its nodes do not go back to the pool), the description and the
    // pool. Virtual because the live agent's managers are deleted through this class.
    virtual ~ThreadManager();

    ThreadDesc* getThreadDesc() const { return _threadDesc; }
    // Takes ownership; a description held before is destroyed.
    void setThreadDesc(ThreadDesc* threadDesc);
    bool getIgnored() const { return _ignored != 0; }
    void setIgnored(bool ignored) { _ignored = ignored ? 1 : 0; }
    bool getCleared() const { return _cleared.load(std::memory_order_acquire) != 0; }
    jlong getLastCpuTime() const { return _lastCpuTime.load(std::memory_order_relaxed); }
    void setLastCpuTime(jlong cpuTime) { _lastCpuTime.store(cpuTime, std::memory_order_relaxed); }
    MonitorTimeValues* getMonitorTimeValues() { return &_monitorTimeValues; }
    InstancePool<CallStackTree>* getNodePool() { return &_nodePool; }

    // The shared empty tree while the cleared flag is set, else the root.
    CallStackTree* getCallStackTree() const;
    // Hides the thread's data from the views; the recorder empties the tree later.
    void clear() { _cleared.store(1, std::memory_order_release); }

    // The thread manager record (snapshot); the real tree even while cleared. A manager
    // without description is written with an empty one.
    void write(DataWriter* writer);
    void read(DataReader* reader, int version);
    // Byte 1, "thread [group]" (or "main [main]" without description), the totals.
    void writeMonitorUsageStats(DataWriter* writer);

    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;

protected:
    ThreadDesc* _threadDesc;                 // owned; null until the thread's start event
    CallStackTree* _root;                    // owned; no method; from _nodePool
    // The views and the recorder's thread change these two without a common lock.
    std::atomic<int> _cleared;               // views asked for a clear the recorder has not done
    int _ignored;                            // the agent's or the system's thread
    std::atomic<jlong> _lastCpuTime;         // -1 at construction
    MonitorTimeValues _monitorTimeValues;    // the thread's totals
    InstancePool<CallStackTree> _nodePool;   // every node of the tree comes from it
};

#endif
