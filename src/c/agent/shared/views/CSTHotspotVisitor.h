#ifndef VELKOR_CSTHOTSPOTVISITOR_H
#define VELKOR_CSTHOTSPOTVISITOR_H

#include "calltree/CSTVisitor.h"
#include "containers/InstancePool.h"
#include "containers/PointerHashMap.h"

class Hotspot;

// Collects every method's self value into one hot spot per method (the method pointer is
// the key; null is a key like any other). With skip-filtered, only first-level nodes and
// nodes of real unfiltered methods count: time in filtered code stays with its caller.
class CSTHotspotVisitor : public CSTVisitor {
public:
    CSTHotspotVisitor();

    void initialize(PointerHashMap<Hotspot>* map, InstancePool<CallStackTree>* nodePool,
                    InstancePool<Hotspot>* hotspotPool, CallStackTree* originRoot, bool cumulatedCount,
                    bool skipFiltered);

    bool preVisit(CallStackTree* node) override;
    void postVisit(CallStackTree* node) override;

private:
    bool counts(const CallStackTree* node) const;

    CallStackTree* _originRoot;
    PointerHashMap<Hotspot>* _map;
    InstancePool<CallStackTree>* _nodePool;
    InstancePool<Hotspot>* _hotspotPool;
    bool _cumulatedCount;
    bool _skipFiltered;
};

#endif
