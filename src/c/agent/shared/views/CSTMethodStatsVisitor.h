#ifndef VELKOR_CSTMETHODSTATSVISITOR_H
#define VELKOR_CSTMETHODSTATSVISITOR_H

#include "calltree/CSTVisitor.h"
#include "containers/PointerHashMap.h"

#include <cstdint>

// Sums per method (the method pointer is the key) a count and a self time in
// milliseconds of one kind; each node's time is divided before it is summed. The maps'
// values are 64-bit sums (ClassAcceptingStats::valueToSum reads them).
class CSTMethodStatsVisitor : public CSTVisitor {
public:
    CSTMethodStatsVisitor();

    void initialize(PointerHashMap<void>* counts, PointerHashMap<void>* times, int kind);

    bool preVisit(CallStackTree* node) override;
    void postVisit(CallStackTree* node) override;

private:
    static void addTo(PointerHashMap<void>* map, void* key, int64_t amount);

    int _kind;
    PointerHashMap<void>* _counts; // not owned
    PointerHashMap<void>* _times;  // not owned
};

#endif
