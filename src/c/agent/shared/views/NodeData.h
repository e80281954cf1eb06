#ifndef VELKOR_NODEDATA_H
#define VELKOR_NODEDATA_H

#include <jni.h>

class MethodDesc;

// One method of the method graph.
struct NodeData {
    MethodDesc* method;  // not owned
    jlong totalTime;     // microseconds, inclusive, counted once per chain of recursive calls
    jlong selfTime;      // microseconds
    int onPath;          // occurrences of the method on the path of the walk (walk state only)

    explicit NodeData(MethodDesc* m) : method(m), totalTime(0), selfTime(0), onPath(0) {}
};

#endif
