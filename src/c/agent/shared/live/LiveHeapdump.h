#ifndef VELKOR_LIVEHEAPDUMP_H
#define VELKOR_LIVEHEAPDUMP_H

#include "heapdump/DumpSources.h"
#include "heapdump/Heapdump.h"
#include "records/ClassLookup.h"
#include "streams/ByteArrayDataReader.h"

#include "VelkorJvmpi.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class ClassData;
class DataReader;
class HeapDumpDataSet;
class HeapDumpItem;
class LiveProfilingSession;

// The heap-dump store of the live agent. doDump asks the VM for a heap dump, copies the
// records the VM hands over into a spill file (so the VM's buffer is held only while its
// event lasts), parses them under the heap and class monitors and then, as asked, keeps
// only what the roots and classes reach and moves objects without a recorded allocation
// out of data set 0. It also answers the object dumps that class records ask for to
// learn their superclass.
//
// The VM delivers the dump event, and every object dump asked for during the parse, on
// the thread that asked, inside RequestEvent. One dump runs at a time; a second caller
// waits for the first. A VM that refuses or never delivers a dump with data is asked a
// bounded number of times within a bounded time, and the dump is then empty.
class LiveHeapdump : public Heapdump, private ClassLookup, private ThreadLookup {
public:
    // Requests of one doDump, and the time after which no new one is made.
    static constexpr int MAX_DUMP_REQUESTS = 8;
    static constexpr long long DUMP_REQUEST_TIME_LIMIT_MS = 60000;

    explicit LiveHeapdump(LiveProfilingSession* session);
    ~LiveHeapdump() override;

    // First flag: keep only what the GC roots and class dumps reach; second: move the
    // objects without a recorded allocation to the unrecorded-items list.
    void doDump(bool reachableOnly, bool recordedOnly) override;
    // Whether the last doDump ended with a parsed dump (false: the store is empty).
    bool isDumpTaken() const { return _dumpTaken.load(std::memory_order_acquire); }

    // ---- VM events
    void handleHeapDump(JVMPI_Event* event);
    // A requested object dump: a class dump record teaches its class the superclass and
    // instance size; its references cannot be resolved and stay null.
    void handleObjectDump(JVMPI_Event* event);
    // A requested allocation: the instance size of the class last parsed.
    void handleObjectAlloc(JVMPI_Event* event);

    // Adds everything the start item reaches to the set (not the start, nor class dumps,
    // which are no members of data sets); the referent of a reference object is not
    // followed and is cleared in the instance for good.
    void addReferencedItems(HeapDumpItem* start, HeapDumpDataSet* set);

    // Where the spill file is made; empty: TMPDIR, else the system's temporary directory.
    // Tests point it at a place that cannot hold files.
    void setSpillDirectory(const std::string& directory) { _spillDirectory = directory; }

    LiveHeapdump(const LiveHeapdump&) = delete;
    LiveHeapdump& operator=(const LiveHeapdump&) = delete;

protected:
    // The session's parts as the parse asks them.
    virtual DumpSources dumpSources();

private:
    ClassData* getClassData(jobjectID classId) override;
    ThreadManager* findThreadManager(JNIEnv* env) override;

    // A new spill file holding the bytes, open at its start; false (nothing left behind)
    // when it cannot be made or written whole.
    bool spill(const char* begin, uint64_t length);
    void removeSpillFile();
    // Parses a whole dump under the heap and class monitors; a dump cut short or one
    // that does not fit leaves the store empty.
    void parseDump(DataReader* in);
    void keepReachable();
    void splitRecorded();
    static void requestSuperClass(ClassData* classData);

    LiveProfilingSession* _liveSession;  // not owned
    ByteArrayDataReader _objectDumpReader;
    ByteArrayDataReader _memoryReader;
    ClassData* _lastParsedClass;         // class records live as long as the process

    std::mutex _dumpLock;                // one doDump at a time
    // State of the dump in progress, written inside the dump event on the dumping thread.
    bool _dumpReceived;
    int _spillFd;
    std::string _spillName;
    uint64_t _dumpLength;
    bool _parsed;
    std::atomic<bool> _dumpTaken;
    std::string _spillDirectory;

    static std::atomic<LiveHeapdump*> s_current;  // the one that answers superclass requests
};

#endif
