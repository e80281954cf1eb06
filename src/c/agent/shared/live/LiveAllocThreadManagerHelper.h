#ifndef VELKOR_LIVEALLOCTHREADMANAGERHELPER_H
#define VELKOR_LIVEALLOCTHREADMANAGERHELPER_H

class CallStackTree;
class LiveProfilingSession;
class MethodDesc;
template <typename T> class InstancePool;

// Entries and exits on a (current node, method stack, depth) triple that only move in
// the tree: the replay of an allocation's stack trace, which carries no times.
class LiveAllocThreadManagerHelper {
public:
    // A push as a filtered call (so only the nesting of filtered methods is refused), and
    // the move into the tree when it is accepted.
    static void methodEntry(CallStackTree** current, MethodDesc** stack, int* depth, int stackSize,
                            LiveProfilingSession* session, MethodDesc* method, unsigned short line,
                            InstancePool<CallStackTree>* pool);
    // The exit matching of the thread managers, without any time.
    static void methodExit(CallStackTree** current, MethodDesc** stack, int* depth, MethodDesc* method);
};

#endif
