#ifndef VELKOR_HOTSPOT_H
#define VELKOR_HOTSPOT_H

#include "containers/InstancePool.h"

#include <jni.h>

#include <cstdint>

class CallStackTree;
class DataWriter;
class MethodDesc;

// One method's self value summed over every node of that method in a tree, with the
// back-trace of its callers built when the GUI first opens it. Hot spots come from an
// InstancePool and are set up by initialize().
class Hotspot {
public:
    Hotspot();
    // Destroys the back-trace, if any.
    ~Hotspot();

    void initialize(MethodDesc* method, InstancePool<CallStackTree>* nodePool, CallStackTree* originRoot,
                    bool cumulatedCount, bool skipFiltered);

    // Adds one node's self value and self count.
    void addCstOrigin(CallStackTree* node);

    // The back-trace, built on first use; null while there is no origin tree to build it from.
    CallStackTree* getMergedCallStackTree();
    // Builds the back-trace: root = this hot spot, first level = the callers, and so on.
    void mergeOrigins();
    // Hands the back-trace's nodes back to the node pool.
    void freeMergedCallStackTee();

    MethodDesc* getMethodDesc() const { return _method; }
    jlong getValue() const { return _value; }
    // Summed in 64 bits; the wire narrows it to a U4.
    uint64_t getNumCalls() const { return _numCalls; }
    CallStackTree* getOriginRoot() const { return _originRoot; }

    // The hot-spot record: nothing when the value is not above the threshold; the
    // back-trace down the paths the expansion tree opens below (method, line 0), else the
    // record without children and with the more-children marker.
    void write(DataWriter* writer, jlong threshold, CallStackTree* expanded);
    // Closes a hot-spot list the way an empty root record ends (byte 0, ID 0, U2 0, jlong 0,
    // U4 0), then the total of every hot spot.
    static void writeListEnd(DataWriter* writer, jlong total);
    // Byte 1, byte 2, byte 0, ID method, U2 0, jlong value, U4 number of calls.
    void writeWithoutBacktrace(DataWriter* writer);

    Hotspot* getNextInstance() const { return _nextInstance; }
    void setNextInstance(Hotspot* next) { _nextInstance = next; }

    Hotspot(const Hotspot&) = delete;
    Hotspot& operator=(const Hotspot&) = delete;

private:
    CallStackTree* _mergedBacktrace;       // owned; null until first asked for
    CallStackTree* _originRoot;            // not owned: root of the tree collected from
    MethodDesc* _method;                   // not owned; may be null
    jlong _value;                          // sum of the self values
    uint64_t _numCalls;                    // sum of the self counts
    bool _cumulatedCount;                  // second values include the children's
    bool _skipFiltered;                    // filtered callees count as self
    Hotspot* _nextInstance;                // pool link
    InstancePool<CallStackTree>* _nodePool; // not owned: back-trace nodes
};

#endif
