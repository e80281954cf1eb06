#ifndef VELKOR_CSTCLASSACCEPTINGSTATSVISITOR_H
#define VELKOR_CSTCLASSACCEPTINGSTATSVISITOR_H

#include "calltree/CSTVisitor.h"

#include <jni.h>

class ClassAcceptingStats;

// Sums the self amounts of a kind per class (or package) of the nodes' methods. Each
// node's amount is divided before it is summed (the views sum milliseconds of per-node
// microseconds). First-level nodes of filtered methods that call nothing unfiltered,
// and everything below them, count nothing.
class CSTClassAcceptingStatsVisitor : public CSTVisitor {
public:
    CSTClassAcceptingStatsVisitor();

    // countMode sums counts instead of times; a divisor of 0 or less counts as 1.
    void initialize(ClassAcceptingStats* sums, int kind, bool countMode, int divisor);

    bool preVisit(CallStackTree* node) override;
    void postVisit(CallStackTree* node) override;

private:
    jlong amountOf(const CallStackTree* node) const;

    int _kind;
    bool _countMode;
    int _divisor;
    ClassAcceptingStats* _sums; // not owned
};

#endif
