#ifndef VELKOR_CSTVISITOR_H
#define VELKOR_CSTVISITOR_H

class CallStackTree;

// A walk over a call tree (CallStackTree::depthFirstTraversal): preVisit of a node, then,
// when it answered true, the walks of its children in list order, then postVisit of the
// node. Visitors are embedded in their owners and set up again for each walk; they are
// never deleted through this base.
class CSTVisitor {
public:
    virtual bool preVisit(CallStackTree* node) = 0;
    virtual void postVisit(CallStackTree* node) = 0;

protected:
    ~CSTVisitor() = default;
};

#endif
