/*
 * Groups the nodes of a tree by method: preVisit finds or creates the method's hot spot and passes
 * it the node, whose self amounts the hot spot adds up. Map, pools and origin root come from
 * initialize(), which must run before the walk. No back-trace is built here; each hot spot only
 * receives the node pool and origin root it needs to build one later.
 */
#include "views/CSTHotspotVisitor.h"

#include "calltree/CallStackTree.h"
#include "views/Hotspot.h"
#include "records/MethodDesc.h"

CSTHotspotVisitor::CSTHotspotVisitor()
    : _originRoot(nullptr),
      _map(nullptr),
      _nodePool(nullptr),
      _hotspotPool(nullptr),
      _cumulatedCount(false),
      _skipFiltered(false) {}

void CSTHotspotVisitor::initialize(PointerHashMap<Hotspot>* map, InstancePool<CallStackTree>* nodePool,
                                   InstancePool<Hotspot>* hotspotPool, CallStackTree* originRoot,
                                   bool cumulatedCount, bool skipFiltered) {
    _originRoot = originRoot;
    _map = map;
    _nodePool = nodePool;
    _hotspotPool = hotspotPool;
    _cumulatedCount = cumulatedCount;
    _skipFiltered = skipFiltered;
}

// With skip-filtered a first-level node always counts, any other node (the root
// included) only with a real method that is not filtered.
bool CSTHotspotVisitor::counts(const CallStackTree* node) const {
    if (!_skipFiltered) {
        return true;
    }
    const CallStackTree* parent = node->getParent();
    // A direct child of the root has only the root above it to take its time, so it counts even
    // when filtered.
    if (parent != nullptr && parent->getParent() == nullptr) {
        return true;
    }
    MethodDesc* method = node->getMethodDesc();
    return CallStackTree::isRealMethod(method) && !method->getIsFiltered();
}

bool CSTHotspotVisitor::preVisit(CallStackTree* node) {
    if (!counts(node)) {
        // The walk still goes on below a skipped node, since unfiltered methods called from
        // filtered code count for themselves.
        return true;
    }
    MethodDesc* method = node->getMethodDesc();
    Hotspot* hotspot = _map->get(method);
    if (hotspot == nullptr) {
        hotspot = _hotspotPool->getInstance(false);
        hotspot->initialize(method, _nodePool, _originRoot, _cumulatedCount, _skipFiltered);
        _map->put(method, hotspot);
    }
    hotspot->addCstOrigin(node);
    return true;
}

void CSTHotspotVisitor::postVisit(CallStackTree*) {}
