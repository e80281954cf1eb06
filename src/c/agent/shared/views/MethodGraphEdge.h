#ifndef VELKOR_METHODGRAPHEDGE_H
#define VELKOR_METHODGRAPHEDGE_H

#include <jni.h>

#include <cstdint>

class DataWriter;
class MethodDesc;

// One caller-to-callee edge of the method graph, its own key in the graph's hash map.
class MethodGraphEdge {
public:
    // Nothing set: a lookup key.
    MethodGraphEdge();
    MethodGraphEdge(MethodDesc* caller, MethodDesc* callee);

    void setMethodDescs(MethodDesc* caller, MethodDesc* callee);
    MethodDesc* getCaller() const { return _caller; }
    MethodDesc* getCallee() const { return _callee; }
    jlong getTime() const { return _time; }
    uint64_t getCalls() const { return _calls; }

    // The caller's address plus 29 times the callee's, as 32-bit numbers with wrap-around.
    int hashCode() const;
    bool equals(const MethodGraphEdge* other) const;

    void addCalls(unsigned int calls, jlong time);

    // ID caller, ID callee, jlong time, U4 calls (a larger sum stops at the largest U4).
    void write(DataWriter* writer) const;

private:
    MethodDesc* _caller; // not owned; null for calls from a tree's root
    MethodDesc* _callee; // not owned
    jlong _time;         // microseconds
    uint64_t _calls;     // summed over every path the edge is met on
};

#endif
