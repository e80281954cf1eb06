/*
 * Walks a call tree and hands each real method's own amount of one kind to a sum object, which
 * groups the amounts by class. initialize() has to run before a walk, because the constructor
 * leaves no sums to add to. All the work is done on the way down, so postVisit stays empty.
 */
#include "views/CSTClassAcceptingStatsVisitor.h"

#include "calltree/CallStackTree.h"
#include "views/ClassAcceptingStats.h"
#include "records/MethodDesc.h"
#include "views/ThreadStateKind.h"

#include <cstdint>

CSTClassAcceptingStatsVisitor::CSTClassAcceptingStatsVisitor()
    : _kind(0), _countMode(false), _divisor(1), _sums(nullptr) {}

void CSTClassAcceptingStatsVisitor::initialize(ClassAcceptingStats* sums, int kind, bool countMode, int divisor) {
    _sums = sums;
    _kind = kind;
    _countMode = countMode;
    _divisor = divisor > 0 ? divisor : 1;
}

bool CSTClassAcceptingStatsVisitor::preVisit(CallStackTree* node) {
    MethodDesc* method = node->getMethodDesc();
    if (!CallStackTree::isRealMethod(method)) {
        return true;
    }
    const CallStackTree* parent = node->getParent();
    // True for a direct child of the root: it has a parent, and that parent has none. The root
    // itself gives false.
    bool firstLevel = parent != nullptr && parent->getParent() == nullptr;
    if (firstLevel && method->getIsFiltered() && !node->hasUnfilteredChildren(false)) {
        return false;
    }
    // Each node is rounded on its own: with a divisor of 1000, two nodes of 600 add 0 and 0, not
    // 1. Counts are divided as well.
    _sums->add(method->getClassData(), amountOf(node) / _divisor);
    return true;
}

void CSTClassAcceptingStatsVisitor::postVisit(CallStackTree*) {}

// The node's own amount of the kind, in 64 bits.
jlong CSTClassAcceptingStatsVisitor::amountOf(const CallStackTree* node) const {
    const MonitorTimeValues* values = node->getMonitorTimeValues();
    if (_countMode) {
        // Own 3 less the children's 5 gives -2 here, not 4294967294.
        if (ThreadStateKind::usesNodeValues(_kind)) {
            // The difference of two 32-bit counts, as a signed 32-bit number.
            return static_cast<int32_t>(node->getSecondValue() - node->getChildrenSecondValue(false));
        }
        return ThreadStateKind::monitorCount(values, _kind);
    }
    jlong amount = 0;
    if (ThreadStateKind::usesNodeValues(_kind)) {
        amount = RecordSupport::subtractWrapping(node->getValue(), node->getChildrenValue(false));
    }
    return RecordSupport::addWrapping(amount, ThreadStateKind::monitorTime(values, _kind));
}
