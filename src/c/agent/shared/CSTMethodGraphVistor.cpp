/*
 * Folds a call tree into a method graph: one edge for each pair of caller and callee and one
 * record per method, summed over the nodes visited. preVisit adds a node's values and pushes what
 * it touched on a path stack; postVisit pops that entry, so the two calls must nest like brackets.
 * Counts of what is on the current path keep recursion from adding the same time twice. write
 * sends the result and then empties the visitor.
 */
#include "CSTMethodGraphVistor.h"

#include "CSTBacktraceVisitor.h"
#include "CallStackTree.h"
#include "ClassAcceptingStats.h"
#include "DataWriter.h"
#include "RecordSupport.h"

CSTMethodGraphVistor::CSTMethodGraphVistor() : _edges(11, 0.75f), _nodeData(11, 0.75f), _edgesOnPath(11, 0.75f) {}

CSTMethodGraphVistor::~CSTMethodGraphVistor() {
    deleteAll();
}

MethodGraphEdge* CSTMethodGraphVistor::findEdge(MethodDesc* caller, MethodDesc* callee) {
    // _edgeKey is a reused probe, so a lookup that hits allocates nothing. A new edge serves as
    // both key and value.
    _edgeKey.setMethodDescs(caller, callee);
    MethodGraphEdge* edge = _edges.get(&_edgeKey);
    if (edge == nullptr) {
        edge = new MethodGraphEdge(caller, callee);
        _edges.put(edge, edge);
    }
    return edge;
}

NodeData* CSTMethodGraphVistor::findNodeData(MethodDesc* method) {
    NodeData* nodeData = _nodeData.get(method);
    if (nodeData == nullptr) {
        nodeData = new NodeData(method);
        _nodeData.put(method, nodeData);
    }
    return nodeData;
}

bool CSTMethodGraphVistor::preVisit(CallStackTree* node) {
    PathEntry entry = {nullptr, nullptr};
    CallStackTree* parent = node->getParent();
    if (parent != nullptr) {
        entry.edge = findEdge(parent->getMethodDesc(), node->getMethodDesc());
        // The outer occurrence of an edge already covers the time of those below it. On the path
        // A, B, A, B the inner A to B edge adds its calls with a time of 0.
        int64_t onPath = ClassAcceptingStats::valueToSum(_edgesOnPath.get(entry.edge));
        entry.edge->addCalls(node->getSecondValue(), onPath > 0 ? 0 : node->getValue());
        _edgesOnPath.put(entry.edge, ClassAcceptingStats::sumToValue(onPath + 1));
    }
    if (node->getMethodDesc() != nullptr) {
        entry.nodeData = findNodeData(node->getMethodDesc());
        NodeData* nodeData = entry.nodeData;
        nodeData->selfTime = RecordSupport::addWrapping(nodeData->selfTime, CSTBacktraceVisitor::selfValue(node, false));
        // Self time is added for each node, total time only for the outermost. If A takes 10 and
        // calls itself for 6, its total is 10, not 16.
        if (nodeData->onPath == 0) {
            nodeData->totalTime = RecordSupport::addWrapping(nodeData->totalTime, node->getValue());
        }
        nodeData->onPath++;
    }
    // Pushed even when both pointers are null, so that postVisit pops the entry of its own node.
    _path.push_back(entry);
    return true;
}

void CSTMethodGraphVistor::postVisit(CallStackTree*) {
    if (_path.empty()) {
        return;
    }
    PathEntry entry = _path.back();
    _path.pop_back();
    if (entry.edge != nullptr) {
        int64_t onPath = ClassAcceptingStats::valueToSum(_edgesOnPath.get(entry.edge));
        _edgesOnPath.put(entry.edge, ClassAcceptingStats::sumToValue(onPath - 1));
    }
    if (entry.nodeData != nullptr) {
        entry.nodeData->onPath--;
    }
}

void CSTMethodGraphVistor::write(DataWriter* writer) {
    HMIterator<MethodGraphEdge, MethodGraphEdge>* edges = _edges.getHMIterator();
    while (MethodGraphEdge* edge = edges->next()) {
        writer->writeByte(1);
        edge->write(writer);
    }
    delete edges;
    writer->writeByte(0);
    PHMIterator<NodeData>* nodes = _nodeData.getPHMIterator();
    while (NodeData* nodeData = nodes->next()) {
        writer->writeByte(1);
        writer->writeID(nodeData->method);
        writer->writeJLong(nodeData->totalTime);
        writer->writeJLong(nodeData->selfTime);
    }
    delete nodes;
    writer->writeByte(0);
    deleteAll();
}

void CSTMethodGraphVistor::deleteAll() {
    // The edges are the map's keys too, so they are gathered first and deleted only once the map
    // has let go of them.
    std::vector<MethodGraphEdge*> edges;
    edges.reserve(_edges.size());
    HMIterator<MethodGraphEdge, MethodGraphEdge>* iterator = _edges.getHMIterator();
    while (MethodGraphEdge* edge = iterator->next()) {
        edges.push_back(edge);
    }
    delete iterator;
    _edges.clear();
    for (MethodGraphEdge* edge : edges) {
        delete edge;
    }
    _nodeData.deleteValues();
    // These two still hold pointers to the edges and node data just deleted.
    _edgesOnPath.clear();
    _path.clear();
}
