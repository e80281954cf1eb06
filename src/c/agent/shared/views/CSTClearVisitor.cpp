/*
 * Zeroes each node before its children are visited, so postVisit stays empty.
 */
#include "views/CSTClearVisitor.h"

#include "calltree/CallStackTree.h"

bool CSTClearVisitor::preVisit(CallStackTree* node) {
    node->setValue(0);
    node->setSecondValue(0);
    return true;
}

void CSTClearVisitor::postVisit(CallStackTree*) {}
