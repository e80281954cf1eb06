/*
 * Builds an inverted call tree for one method: each occurrence met during a traversal adds its own
 * value and count to its chain of callers below the result root. Occurrences with the same chain
 * share nodes, where their figures add up. initialize() must supply the root and pool before the
 * traversal starts.
 */
#include "views/CSTBacktraceVisitor.h"

#include "calltree/CallStackTree.h"
#include "records/RecordSupport.h"

CSTBacktraceVisitor::CSTBacktraceVisitor()
    : _root(nullptr), _pool(nullptr), _method(nullptr), _cumulatedCount(false), _skipFiltered(false) {}

void CSTBacktraceVisitor::initialize(CallStackTree* root, InstancePool<CallStackTree>* pool, MethodDesc* method,
                                     bool cumulatedCount, bool skipFiltered) {
    _root = root;
    _pool = pool;
    _method = method;
    _cumulatedCount = cumulatedCount;
    _skipFiltered = skipFiltered;
}

jlong CSTBacktraceVisitor::selfValue(const CallStackTree* node, bool skipFiltered) {
    // A node of value 100 whose children total 70 has 30 of its own.
    return RecordSupport::subtractWrapping(node->getValue(), node->getChildrenValue(skipFiltered));
}

unsigned int CSTBacktraceVisitor::selfCount(const CallStackTree* node, bool cumulatedCount, bool skipFiltered) {
    unsigned int count = node->getSecondValue();
    // With a cumulated count of 10 and 4 in the children, the result is 6; otherwise the 10 is
    // used as it stands.
    return cumulatedCount ? count - node->getChildrenSecondValue(skipFiltered) : count;
}

// The walk up from an occurrence takes the direct parent (even without a method: an
// occurrence right below the root) and then every ancestor with a method; it ends at the
// first one without (the root).
bool CSTBacktraceVisitor::preVisit(CallStackTree* node) {
    if (node->getMethodDesc() != _method) {
        return true;
    }
    jlong value = selfValue(node, _skipFiltered);
    unsigned int count = selfCount(node, _cumulatedCount, _skipFiltered);
    // For root > A > B > M with M as the method, M's own figures go to B below the result root,
    // then to A below B.
    CallStackTree* current = _root;
    for (CallStackTree* ancestor = node->getParent(); ancestor != nullptr; ancestor = ancestor->getParent()) {
        // Without the exemption for the direct parent, an occurrence right below the root would
        // add nothing to the result.
        if (ancestor != node->getParent() && ancestor->getMethodDesc() == nullptr) {
            break;
        }
        CallStackTree* next = current->getChild(ancestor->getMethodDesc(), ancestor->getLine());
        if (next == nullptr) {
            next = current->addChild(ancestor->getMethodDesc(), ancestor->getLine(), _pool);
        }
        next->addValue(value, false);
        next->addSecondValue(count, false);
        current = next;
    }
    return true;
}

// Nothing to undo, as preVisit keeps its position in a local variable.
void CSTBacktraceVisitor::postVisit(CallStackTree*) {}
