#ifndef VELKOR_MONITORTIMEVALUES_H
#define VELKOR_MONITORTIMEVALUES_H

#include <jni.h>

class DataReader;
class DataWriter;

// Time spent off the CPU, by kind: waiting (on a condition, sleeping), blocking (entering
// a contended monitor) and network I/O. One record per call-tree node that saw such an
// event, one per thread (its totals) and one per monitor.
class MonitorTimeValues {
public:
    MonitorTimeValues();

    void addWaitingEvent(jlong t);
    void addBlockingEvent(jlong t);
    void addNetIOEvent(jlong t);
    void add(const MonitorTimeValues* other);
    // No event of any kind.
    bool isEmpty() const;

    jlong getWaitingTime() const { return _waitingTime; }
    unsigned int getWaitingCount() const { return _waitingCount; }
    jlong getBlockingTime() const { return _blockingTime; }
    unsigned int getBlockingCount() const { return _blockingCount; }
    jlong getNetIOTime() const { return _netIOTime; }
    unsigned int getNetIOCount() const { return _netIOCount; }

    // Blocking, waiting, net I/O: U4 count and jlong time each. Data before version 7
    // carries no net-I/O pair.
    void write(DataWriter* writer) const;
    void read(DataReader* reader, int version);

private:
    jlong _waitingTime;          // microseconds
    unsigned int _waitingCount;
    jlong _blockingTime;         // microseconds
    unsigned int _blockingCount;
    jlong _netIOTime;            // microseconds
    unsigned int _netIOCount;
};

#endif
