#ifndef VELKOR_CSTBACKTRACEVISITOR_H
#define VELKOR_CSTBACKTRACEVISITOR_H

#include "calltree/CSTVisitor.h"
#include "containers/InstancePool.h"

#include <jni.h>

#include <cstdint>

class MethodDesc;

// Builds a hot spot's back-trace: for every node of the hot-spot method, the chain of its
// callers (the direct parent, then every ancestor with a method up to the tree's root) is
// added below the back-trace root, each back-trace node carrying the part of the hot spot
// that came through that chain. Occurrences below an occurrence count too.
class CSTBacktraceVisitor : public CSTVisitor {
public:
    CSTBacktraceVisitor();

    void initialize(CallStackTree* root, InstancePool<CallStackTree>* pool, MethodDesc* method, bool cumulatedCount,
                    bool skipFiltered);

    bool preVisit(CallStackTree* node) override;
    void postVisit(CallStackTree* node) override;

    // A node's own value: its value less its children's (filtered children transparent
    // with skipFiltered).
    static jlong selfValue(const CallStackTree* node, bool skipFiltered);
    // A node's own count: its second value, less its children's when counts are cumulated.
    static unsigned int selfCount(const CallStackTree* node, bool cumulatedCount, bool skipFiltered);

private:
    CallStackTree* _root;                // back-trace root
    InstancePool<CallStackTree>* _pool;
    MethodDesc* _method;                 // the hot-spot method
    bool _cumulatedCount;
    bool _skipFiltered;
};

#endif
