#ifndef VELKOR_CSTMERGEVISITOR_H
#define VELKOR_CSTMERGEVISITOR_H

#include "calltree/CSTVisitor.h"
#include "containers/InstancePool.h"

#include <jni.h>

#include <vector>

class MethodDesc;

// Merges a source tree (a thread's tree, or a merged tree for a further view) into a
// target tree for one thread-state kind. A node is shown when it has no real method, or
// its method is not filtered and its class not view-filtered; a source node gets a target
// node of its own when it or its parent is shown, so calls inside filtered code fold into
// the first filtered node below shown code.
//
// Running and all-states values are inclusive in the source and are copied node by node.
// The off-CPU times of a node belong to that node alone in the source and are made
// inclusive here: each target node gets the amounts of every source node folded into it
// or below it. Those amounts are gathered per level of the target path while the walk is
// below it and handed up as the walk leaves a level, so a deep tree costs one addition
// per node rather than one per ancestor.
class CSTMergeVisitor : public CSTVisitor {
public:
    CSTMergeVisitor();

    // The next walk's source root becomes the start node; the target is its counterpart.
    void initialize(CallStackTree* target, InstancePool<CallStackTree>* pool, bool viewFilter, int kind);

    bool preVisit(CallStackTree* node) override;
    void postVisit(CallStackTree* node) override;

    // Shown in a view: no real method, or neither filtered nor of a view-filtered class.
    static bool isShown(const MethodDesc* method, bool viewFilter);

private:
    // Off-CPU amounts owed to one target node and all of its ancestors.
    struct Pending {
        jlong time;
        unsigned int count;
    };

    bool getsOwnTarget(const CallStackTree* node) const;
    void leaveTargetLevel(bool last);

    CallStackTree* _current;              // current target node
    InstancePool<CallStackTree>* _pool;   // where new target nodes come from
    CallStackTree* _start;                // the source root of this walk; null before it
    bool _viewFilter;
    int _kind;
    std::vector<Pending> _pending;        // one entry per level of the target path below the start
};

#endif
