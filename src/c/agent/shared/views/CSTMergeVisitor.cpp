#include "views/CSTMergeVisitor.h"

#include "calltree/CallStackTree.h"
#include "records/ClassData.h"
#include "records/MethodDesc.h"
#include "views/ThreadStateKind.h"

CSTMergeVisitor::CSTMergeVisitor()
    : _current(nullptr), _pool(nullptr), _start(nullptr), _viewFilter(false), _kind(0) {}

void CSTMergeVisitor::initialize(CallStackTree* target, InstancePool<CallStackTree>* pool, bool viewFilter,
                                 int kind) {
    _current = target;
    _pool = pool;
    _start = nullptr;
    _viewFilter = viewFilter;
    _kind = kind;
    _pending.clear();
}

bool CSTMergeVisitor::isShown(const MethodDesc* method, bool viewFilter) {
    if (!CallStackTree::isRealMethod(method)) {
        return true;
    }
    if (method->getIsFiltered()) {
        return false;
    }
    ClassData* classData = method->getClassData();
    return classData == nullptr || !classData->getIsViewFiltered(viewFilter);
}

// The start node stands for the target itself (its parent counts as shown); any other
// node gets a target node of its own when it or its parent is shown.
bool CSTMergeVisitor::getsOwnTarget(const CallStackTree* node) const {
    if (node == _start) {
        return true;
    }
    const CallStackTree* parent = node->getParent();
    return isShown(node->getMethodDesc(), _viewFilter) || isShown(parent->getMethodDesc(), _viewFilter);
}

bool CSTMergeVisitor::preVisit(CallStackTree* node) {
    if (_start == nullptr) {
        _start = node;
        _pending.push_back(Pending{0, 0});
        return true;
    }
    if (getsOwnTarget(node)) {
        MethodDesc* method = node->getMethodDesc();
        unsigned short line = node->getLine();
        CallStackTree* child = _current->getChild(method, line);
        if (child == nullptr) {
            child = _current->addChild(method, line, _pool);
        }
        _current = child;
        _pending.push_back(Pending{0, 0});
    }
    return true;
}

void CSTMergeVisitor::postVisit(CallStackTree* node) {
    MonitorTimeValues* values = node->getMonitorTimeValues();
    if (values != nullptr && !_pending.empty()) {
        Pending& pending = _pending.back();
        pending.time = RecordSupport::addWrapping(pending.time, ThreadStateKind::monitorTime(values, _kind));
        pending.count += ThreadStateKind::monitorCount(values, _kind);
    }
    if (!getsOwnTarget(node) || _current == nullptr) {
        return;
    }
    if (ThreadStateKind::usesNodeValues(_kind)) {
        _current->addValue(node->getValue(), false);
        _current->addSecondValue(node->getSecondValue(), false);
    }
    leaveTargetLevel(node == _start);
    _current = _current->getParent();
}

// The amounts owed to the level being left are added to its node; the level above owes
// them too. The start target's ancestors, if it has any, get them at once.
void CSTMergeVisitor::leaveTargetLevel(bool last) {
    Pending pending = _pending.back();
    _pending.pop_back();
    if (pending.time == 0 && pending.count == 0) {
        return;
    }
    _current->addValue(pending.time, last);
    _current->addSecondValue(pending.count, last);
    if (!_pending.empty()) {
        Pending& above = _pending.back();
        above.time = RecordSupport::addWrapping(above.time, pending.time);
        above.count += pending.count;
    }
}
