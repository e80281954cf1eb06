#ifndef VELKOR_THREADDESC_H
#define VELKOR_THREADDESC_H

#include <jni.h>

class DataReader;
class DataWriter;
class ThreadManager;
template <typename T> class ArrayList;

// Thread status codes, kept by the thread managers and in the status histories.
enum ThreadStatus {
    THREAD_STATUS_DEAD = 1,
    THREAD_STATUS_RUNNING = 63,
    THREAD_STATUS_BLOCKED = 64,
    THREAD_STATUS_WAITING = 65,
    THREAD_STATUS_NET_IO = 66, // history only
};

// Names, start and end time and the not yet sent status history of one thread. The
// thread's identifier on the wire is its manager's address. The live recorder appends
// statuses under the thread monitor; writing a description sends them and empties both
// lists, under the same monitor.
class ThreadDesc {
public:
    // Status times are kept in these units of microseconds (10 ms).
    static constexpr int STATUS_TIME_UNIT = 10000;
    // More statuses than this in one record is corrupt input.
    static constexpr int MAX_STATUSES = 1 << 24;

    // Copies the names that are not null; end time -1, no statuses.
    ThreadDesc(ThreadManager* manager, const char* threadName, const char* groupName, const char* parentName,
               jlong startTime);
    ~ThreadDesc();

    ThreadManager* getThreadManager() const { return _manager; }
    char* getThreadName() const { return _threadName; }
    char* getGroupName() const { return _groupName; }
    char* getParentName() const { return _parentName; }
    jlong getThreadStartTime() const { return _startTime; }
    jlong getThreadEndTime() const { return _endTime; }
    void setThreadEndTime(jlong endTime) { _endTime = endTime; }
    ArrayList<unsigned char>* getThreadStatusList() const { return _statusList; }
    ArrayList<int>* getThreadStatusTimeList() const { return _statusTimeList; }

    // The thread description record; the statuses it carries leave the lists.
    void write(DataWriter* writer);
    // Maps the written thread ID to this description's manager and stores the CPU time
    // into the manager.
    void read(DataReader* reader, int version);

    ThreadDesc(const ThreadDesc&) = delete;
    ThreadDesc& operator=(const ThreadDesc&) = delete;

private:
    ThreadManager* _manager;          // not owned
    char* _threadName;                // owned; may be null
    char* _groupName;                 // owned; may be null
    char* _parentName;                // owned; name of the parent thread group, may be null
    jlong _startTime;                 // microseconds
    jlong _endTime;                   // -1 while the thread runs
    ArrayList<unsigned char>* _statusList; // owned; status codes not yet sent
    ArrayList<int>* _statusTimeList;       // owned; their times in 10 ms units
};

#endif
