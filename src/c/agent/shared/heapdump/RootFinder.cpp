#include "heapdump/RootFinder.h"

#include "heapdump/ClassDump.h"
#include "heapdump/HeapDumpItem.h"
#include "heapdump/PathStartItem.h"
#include "heapdump/ReferenceDump.h"
#include "heapdump/VertexRecord.h"
#include "records/ClassData.h"

#include <cstdint>
#include <vector>

namespace {

// The item reference i of x leads to as far as paths go: none through the referent of
// a reference object (it does not keep its object alive) nor out of the agent's own
// objects.
HeapDumpItem* followedReference(HeapDumpItem* x, int i) {
    HeapDumpItem* y = x->getReferencedItem(i);
    if (y != nullptr && x->getKind() == HeapDumpItem::KIND_INSTANCE) {
        ClassData* classData = x->getClassData();
        if (classData == nullptr || classData->getIsAgentClass() || classData->isFieldReferent(i)) {
            return nullptr;
        }
    }
    return y;
}

// Marks an item as reached in the reachability pass; never a vertex.
char reachedMark;

} // namespace

Tree<Reference>* RootFinder::findRoots(HeapDumpItem* target, int maxPaths, ArrayList<ReferenceDump*>* gcRoots,
                                       PointerHashMap<ClassDump>* classDumps) {
    Tree<Reference>* root = new Tree<Reference>(nullptr, nullptr);
    if (target == nullptr || !isReachable(target, gcRoots, classDumps)) {
        return root;
    }
    // The maximum travels as U4: taken unsigned, so that no value makes the room negative.
    uint32_t maximum = static_cast<uint32_t>(maxPaths);
    uint32_t found = 0;
    auto room = [&]() { return maximum == 0 || found < maximum; };
    auto add = [&](HeapDumpItem* start) {
        if (std::list<Reference*>* path = findPath(start, target)) {
            addPathToTree(root, path);
            found++;
        }
    };

    PathStartItem start;
    PHMIterator<ClassDump> dumps(classDumps);
    while (room()) {
        ClassDump* classDump = dumps.next();
        if (classDump == nullptr) {
            break;
        }
        int count = classDump->getReferenceCount();
        for (int j = 0; j < count && room(); j++) {
            start.set(classDump, j);
            add(&start);
        }
    }
    for (int r = 0; r < gcRoots->size() && room(); r++) {
        add(gcRoots->get(r));
    }
    return root;
}

std::list<Reference*>* RootFinder::findPath(HeapDumpItem* start, HeapDumpItem* target) {
    if (start == nullptr || target == nullptr || start == target) {
        return nullptr;
    }
    // Breadth first: every vertex is one deeper than the one it was reached from, so the
    // vertices in the order they were made are the queue, least depth first, and also
    // the list of every item to unmark afterwards. A chain of millions of references
    // costs memory per item reached, never stack.
    std::vector<VertexRecord*> vertices;
    vertices.push_back(new VertexRecord(start, nullptr, 0));
    start->setPathVertex(vertices.back());
    bool reached = false;
    for (size_t head = 0; head < vertices.size() && !reached; head++) {
        VertexRecord* v = vertices[head];
        HeapDumpItem* x = v->getItem();
        int count = x->getReferenceCount();
        for (int i = 0; i < count; i++) {
            HeapDumpItem* y = followedReference(x, i);
            if (y == nullptr || y->getPathVertex() != nullptr) {
                continue;
            }
            VertexRecord* w = new VertexRecord(y, v, i);
            y->setPathVertex(w);
            vertices.push_back(w);
            if (y == target) {
                // The target's vertex is final once made; what the search would reach
                // beyond it cannot change the path.
                reached = true;
                break;
            }
        }
    }

    std::list<Reference*>* path = nullptr;
    if (reached) {
        path = new std::list<Reference*>();
        for (VertexRecord* w = static_cast<VertexRecord*>(target->getPathVertex()); w->getParent() != nullptr;
             w = w->getParent()) {
            HeapDumpItem* holder = w->getParent()->getItem();
            if (holder->getKind() == HeapDumpItem::KIND_PATH_START) {
                PathStartItem* through = static_cast<PathStartItem*>(holder);
                path->push_back(new Reference(through->getThroughItem(), through->getReferenceNumber()));
            } else {
                path->push_back(new Reference(holder, w->getIndex()));
            }
        }
    }
    for (VertexRecord* v : vertices) {
        v->getItem()->setPathVertex(nullptr);
        delete v;
    }
    return path;
}

void RootFinder::addPathToTree(Tree<Reference>* root, std::list<Reference*>* path) {
    Tree<Reference>* node = root;
    for (Reference* step : *path) {
        if (Tree<Reference>* child = node->getChild(step)) {
            delete step;
            node = child;
        } else {
            node = node->addChild(step);
        }
    }
    delete path;
}

bool RootFinder::isReachable(HeapDumpItem* target, ArrayList<ReferenceDump*>* gcRoots,
                             PointerHashMap<ClassDump>* classDumps) {
    std::vector<HeapDumpItem*> marked;
    std::vector<HeapDumpItem*> pending;
    auto reach = [&](HeapDumpItem* y) {
        if (y != nullptr && y->getPathVertex() == nullptr) {
            y->setPathVertex(&reachedMark);
            marked.push_back(y);
            pending.push_back(y);
        }
    };
    // The starts lead on through exactly their references.
    PHMIterator<ClassDump> dumps(classDumps);
    while (ClassDump* classDump = dumps.next()) {
        int count = classDump->getReferenceCount();
        for (int j = 0; j < count; j++) {
            reach(classDump->getReferencedItem(j));
        }
    }
    for (int r = 0; r < gcRoots->size(); r++) {
        reach(gcRoots->get(r)->getObjectItem());
    }
    while (!pending.empty() && target->getPathVertex() == nullptr) {
        HeapDumpItem* x = pending.back();
        pending.pop_back();
        int count = x->getReferenceCount();
        for (int i = 0; i < count; i++) {
            reach(followedReference(x, i));
        }
    }
    bool reachable = target->getPathVertex() != nullptr;
    for (HeapDumpItem* item : marked) {
        item->setPathVertex(nullptr);
    }
    return reachable;
}
