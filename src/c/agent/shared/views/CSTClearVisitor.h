#ifndef VELKOR_CSTCLEARVISITOR_H
#define VELKOR_CSTCLEARVISITOR_H

#include "calltree/CSTVisitor.h"

// Zeroes the value and the second value of every node it visits; the nodes stay.
class CSTClearVisitor : public CSTVisitor {
public:
    bool preVisit(CallStackTree* node) override;
    void postVisit(CallStackTree* node) override;
};

#endif
