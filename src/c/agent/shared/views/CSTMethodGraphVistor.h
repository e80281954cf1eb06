#ifndef VELKOR_CSTMETHODGRAPHVISTOR_H
#define VELKOR_CSTMETHODGRAPHVISTOR_H

#include "calltree/CSTVisitor.h"
#include "containers/HashMap.h"
#include "views/MethodGraphEdge.h"
#include "views/NodeData.h"
#include "containers/PointerHashMap.h"

#include <vector>

class DataWriter;

// Builds the method graph of a tree: one edge per caller-to-callee pair with its calls and
// time, one NodeData per method with its total and self time. Recursion is counted once:
// an edge adds a node's time only when the same caller-to-callee call is not already on
// the path above it, and a method's total takes only its outermost call's time. What is
// on the path is counted as the walk goes down and up, so each node costs a constant
// number of lookups, however deep the tree.
class CSTMethodGraphVistor : public CSTVisitor {
public:
    CSTMethodGraphVistor();
    // Destroys what write() has not handed out.
    ~CSTMethodGraphVistor();

    bool preVisit(CallStackTree* node) override;
    void postVisit(CallStackTree* node) override;

    // The edges as a flagged list (byte 1, edge record; byte 0), then the methods (byte 1,
    // ID method, jlong total, jlong self; byte 0), each in map order; the records are
    // destroyed as they are written.
    void write(DataWriter* writer);

    HashMap<MethodGraphEdge, MethodGraphEdge>* getEdges() { return &_edges; }
    PointerHashMap<NodeData>* getNodeData() { return &_nodeData; }

    CSTMethodGraphVistor(const CSTMethodGraphVistor&) = delete;
    CSTMethodGraphVistor& operator=(const CSTMethodGraphVistor&) = delete;

private:
    // An edge of the graph with the number of its calls on the path of the walk.
    struct PathEdge : MethodGraphEdge {
        PathEdge(MethodDesc* caller, MethodDesc* callee) : MethodGraphEdge(caller, callee), onPath(0) {}
        int onPath;
    };

    // What a node of the path put on it, taken off again by its postVisit.
    struct PathEntry {
        PathEdge* edge;     // the edge into the node, or null at a node without parent
        NodeData* nodeData; // null at a node without method
    };

    PathEdge* findEdge(MethodDesc* caller, MethodDesc* callee);
    NodeData* findNodeData(MethodDesc* method);
    void deleteAll();

    HashMap<MethodGraphEdge, MethodGraphEdge> _edges; // each edge (a PathEdge) its own key and value
    PointerHashMap<NodeData> _nodeData;              // MethodDesc* -> NodeData
    MethodGraphEdge _edgeKey;                        // lookup key
    std::vector<PathEntry> _path;
};

#endif
