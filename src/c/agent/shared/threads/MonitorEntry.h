#ifndef VELKOR_MONITORENTRY_H
#define VELKOR_MONITORENTRY_H

#include <jni.h>

class CallStackTree;
class ClassData;
class DataReader;
class DataWriter;
class ThreadManager;

// One monitor event: a thread blocked on entering a contended monitor, or waiting on
// one, with the threads and call-tree nodes involved.
class MonitorEntry {
public:
    enum Type {
        TYPE_BLOCKING = 1, // contention on entering
        TYPE_WAITING = 2,
    };

    // Nothing set (the form before read()).
    MonitorEntry();
    MonitorEntry(char type, jlong startTime, bool raw, int displayId, ClassData* monitorClass,
                 ThreadManager* waitingThread, CallStackTree* waitingNode, ThreadManager* owningThread,
                 CallStackTree* owningNode, int duration);

    // Duration = end time - start time, truncated to 32 bits; returns it.
    int finished(jlong endTime);
    // A waiting entry against the waiting threshold, any other against the blocking one.
    bool isAboveThreshold(int blockingThreshold, int waitingThreshold) const;

    char getType() const { return _type; }
    jlong getStartTime() const { return _startTime; }
    int getDuration() const { return _duration; }
    bool getRaw() const { return _raw != 0; }
    int getDisplayId() const { return _displayId; }
    ClassData* getMonitorClass() const { return _monitorClass; }
    ThreadManager* getWaitingThread() const { return _waitingThread; }
    CallStackTree* getWaitingNode() const { return _waitingNode; }
    ThreadManager* getOwningThread() const { return _owningThread; }
    CallStackTree* getOwningNode() const { return _owningNode; }

    // The monitor entry record: for the GUI with the two stacks as lists of method IDs,
    // for the snapshot with the IDs of the two nodes.
    void write(DataWriter* writer, bool withMethodIds);
    // One stack: byte 1 and the method ID for the node and each ancestor up to the root,
    // then byte 0 (a null node gives byte 0 alone).
    void writeMethodIds(DataWriter* writer, CallStackTree* node);
    // The snapshot form; threads and nodes are read before the entries, so their IDs
    // resolve at once.
    void read(DataReader* reader);

private:
    jlong _startTime;             // microseconds
    int _duration;                // microseconds, set when the event ends
    int _raw;                     // a raw monitor of the VM
    int _displayId;               // the monitor's display number
    ClassData* _monitorClass;     // not owned; null for a raw monitor or when unknown
    ThreadManager* _waitingThread; // not owned
    CallStackTree* _waitingNode;  // not owned; that thread's node at the time
    ThreadManager* _owningThread; // not owned; may be null
    CallStackTree* _owningNode;   // not owned; may be null
    char _type;                   // Type
};

#endif
