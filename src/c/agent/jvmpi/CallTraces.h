#ifndef VELKOR_CALLTRACES_H
#define VELKOR_CALLTRACES_H

#include "JvmtiMemory.h"
#include "VelkorJvmpi.h"

#include <jvmti.h>

#include <shared_mutex>
#include <unordered_map>
#include <vector>

// Stack traces with source lines. The line table of each method met in a trace is read
// from the VM once and kept (method ids stay valid for the life of the process).
class CallTraces {
public:
    explicit CallTraces(jvmtiEnv* jvmti);

    // Up to depth frames of the thread (null: the calling thread) into trace; 0 frames when
    // the VM cannot take the trace (a thread that has ended, a bad depth).
    void fill(jthread thread, JVMPI_CallTrace* trace, jint depth);
    // The source line of a position in a method; 0 when none is known.
    jint lineOf(jmethodID method, jlocation location);
    // The lowest and highest line of the method's line table; both 0 without one.
    void lineRange(jmethodID method, jint* start, jint* end);

    CallTraces(const CallTraces&) = delete;
    CallTraces& operator=(const CallTraces&) = delete;

private:
    struct Line {
        jlocation start;
        jint line;
    };
    using LineTable = std::vector<Line>;  // sorted by start; empty when the method has none

    const LineTable& tableOf(jmethodID method);
    // False when the method has no line table.
    bool readLineTable(jmethodID method, JvmtiMemory<jvmtiLineNumberEntry>& entries);

    jvmtiEnv* _jvmti;
    std::shared_mutex _lock;
    std::unordered_map<jmethodID, LineTable> _tables;
};

#endif
