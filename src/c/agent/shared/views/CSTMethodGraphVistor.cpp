/*
 * Turns one walk over a call tree into a graph of caller-to-callee edges and per-method times.
 * preVisit adds a node's amounts and pushes what it touched onto a path stack; postVisit pops that
 * entry and lowers the same counters, so the onPath counts describe the chain from the root to the
 * current node. write() sends the result and empties the graph, so a later walk starts from
 * nothing.
 */
#include "views/CSTMethodGraphVistor.h"

#include "views/CSTBacktraceVisitor.h"
#include "calltree/CallStackTree.h"
#include "streams/DataWriter.h"
#include "records/RecordSupport.h"

CSTMethodGraphVistor::CSTMethodGraphVistor() : _edges(11, 0.75f), _nodeData(11, 0.75f) {}

CSTMethodGraphVistor::~CSTMethodGraphVistor() {
    deleteAll();
}

CSTMethodGraphVistor::PathEdge* CSTMethodGraphVistor::findEdge(MethodDesc* caller, MethodDesc* callee) {
    // One reusable key serves every lookup, so an edge is allocated only for a new pair. The key
    // itself is never put into the map, because the next lookup changes it.
    _edgeKey.setMethodDescs(caller, callee);
    PathEdge* edge = static_cast<PathEdge*>(_edges.get(&_edgeKey));
    if (edge == nullptr) {
        edge = new PathEdge(caller, callee);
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
        // The calls of every node count, but time only while this edge is not yet on the path, so
        // onPath must be read before it is raised. For A, B, A, B nested with B values 100 and 40,
        // the edge A to B gets both call counts but a time of 100, as the 40 is already inside it.
        entry.edge->addCalls(node->getSecondValue(), entry.edge->onPath > 0 ? 0 : node->getValue());
        entry.edge->onPath++;
    }
    if (node->getMethodDesc() != nullptr) {
        entry.nodeData = findNodeData(node->getMethodDesc());
        NodeData* nodeData = entry.nodeData;
        // Self values of nested calls do not overlap, so recursion needs no check here, unlike the
        // total below.
        nodeData->selfTime = RecordSupport::addWrapping(nodeData->selfTime, CSTBacktraceVisitor::selfValue(node, false));
        if (nodeData->onPath == 0) {
            nodeData->totalTime = RecordSupport::addWrapping(nodeData->totalTime, node->getValue());
        }
        nodeData->onPath++;
    }
    // Pushed even when both pointers are null, so that each postVisit pops the entry of its own
    // node.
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
        entry.edge->onPath--;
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
    // The edges are the map's keys as well as its values. They are gathered first and deleted only
    // after the map is cleared, so the map never holds a key that is already destroyed.
    std::vector<PathEdge*> edges;
    edges.reserve(_edges.size());
    HMIterator<MethodGraphEdge, MethodGraphEdge>* iterator = _edges.getHMIterator();
    while (MethodGraphEdge* edge = iterator->next()) {
        edges.push_back(static_cast<PathEdge*>(edge));
    }
    delete iterator;
    _edges.clear();
    for (PathEdge* edge : edges) {
        delete edge;
    }
    _nodeData.deleteValues();
    _path.clear();
}
