#ifndef VELKOR_RAWMONITOR_H
#define VELKOR_RAWMONITOR_H

#include "base/LowArena.h"
#include "VelkorJvmpi.h"

#include <condition_variable>
#include <mutex>
#include <thread>

// The raw monitors handed to the agent: re-entrant for their owner, with a timed wait.
// They are the layer's own (not JVMTI's), so any thread may use them, also one the VM does
// not know, in every phase of the VM's life. The record lies below 4 GB, like every
// identifier the agent may keep.
struct _JVMPI_RawMonitor : LowArenaObject {
    std::mutex lock;
    std::condition_variable released;
    std::thread::id owner;
    int entries = 0;
};

class RawMonitor {
public:
    static JVMPI_RawMonitor create(const char* name);
    static jint enter(JVMPI_RawMonitor monitor);
    // JVMPI_FAIL when the caller does not own the monitor.
    static jint exit(JVMPI_RawMonitor monitor);
    // Gives the monitor up for at most ms milliseconds (0: for good, as nothing notifies a
    // raw monitor through this interface) and takes it back with the same entry count.
    // JVMPI_FAIL when the caller does not own it.
    static jint wait(JVMPI_RawMonitor monitor, jlong ms);
};

#endif
