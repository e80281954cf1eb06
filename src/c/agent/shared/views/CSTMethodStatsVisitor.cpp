#include "views/CSTMethodStatsVisitor.h"

#include "calltree/CallStackTree.h"
#include "views/ClassAcceptingStats.h"
#include "views/ThreadStateKind.h"

CSTMethodStatsVisitor::CSTMethodStatsVisitor() : _kind(0), _counts(nullptr), _times(nullptr) {}

void CSTMethodStatsVisitor::initialize(PointerHashMap<void>* counts, PointerHashMap<void>* times, int kind) {
    _counts = counts;
    _times = times;
    _kind = kind;
}

// Kinds running and all states count the node's own invocations (not reduced by its
// children's) and its self time; the off-CPU kinds count the node's events of that kind.
bool CSTMethodStatsVisitor::preVisit(CallStackTree* node) {
    MethodDesc* method = node->getMethodDesc();
    if (!CallStackTree::isRealMethod(method)) {
        return true;
    }
    const MonitorTimeValues* values = node->getMonitorTimeValues();
    int64_t count = ThreadStateKind::monitorCount(values, _kind);
    jlong time = ThreadStateKind::monitorTime(values, _kind);
    if (ThreadStateKind::usesNodeValues(_kind)) {
        count += node->getSecondValue();
        time = RecordSupport::addWrapping(
            time, RecordSupport::subtractWrapping(node->getValue(), node->getChildrenValue(false)));
    }
    addTo(_times, method, time / 1000);
    addTo(_counts, method, count);
    return true;
}

void CSTMethodStatsVisitor::postVisit(CallStackTree*) {}

void CSTMethodStatsVisitor::addTo(PointerHashMap<void>* map, void* key, int64_t amount) {
    int64_t sum = RecordSupport::addWrapping(ClassAcceptingStats::valueToSum(map->get(key)), amount);
    map->put(key, ClassAcceptingStats::sumToValue(sum));
}
