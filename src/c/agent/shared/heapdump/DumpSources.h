#ifndef VELKOR_DUMPSOURCES_H
#define VELKOR_DUMPSOURCES_H

#include <jni.h>

class AllocationIndex;
class ClassLookup;
class ThreadManager;

// The threads of the CPU part as the roots of a heap dump see them: the manager of a
// thread's JNI environment, or null; never makes one. The live CPU part implements it.
class ThreadLookup {
public:
    virtual ThreadManager* findThreadManager(JNIEnv* env) = 0;

protected:
    ~ThreadLookup() = default;
};

// What the parse of the VM's dump records asks of the session's parts. Any of them may
// be null: no class is then known, no allocation recorded, no thread found.
struct DumpSources {
    ClassLookup* classes;
    AllocationIndex* allocations;
    ThreadLookup* threads;
};

#endif
