#ifndef VELKOR_ROOTFINDER_H
#define VELKOR_ROOTFINDER_H

#include "containers/ArrayList.h"
#include "containers/PointerHashMap.h"
#include "containers/Tree.h"
#include "heapdump/Reference.h"

#include <list>

class ClassDump;
class HeapDumpItem;
class ReferenceDump;

// Why an object is alive: the chains of references from the class statics and constant
// pools and from the GC roots to it, merged into one tree whose first level holds the
// references straight to the object and whose leaves are the starts.
//
// Searches mark the items they reach through the items' path-search vertex, so only one
// search may run at a time, and items must have no vertex when it begins.
class RootFinder {
public:
    // A new tree (the root has no step): every reference of every class dump, then every
    // GC root, each a start of its own, until maxPaths paths are found (0: no limit).
    static Tree<Reference>* findRoots(HeapDumpItem* target, int maxPaths, ArrayList<ReferenceDump*>* gcRoots,
                                      PointerHashMap<ClassDump>* classDumps);
    // A shortest chain from the start to the target as steps from the target side to the
    // start, or null when the start does not reach the target. The caller owns the list
    // and its steps.
    static std::list<Reference*>* findPath(HeapDumpItem* start, HeapDumpItem* target);
    // Merges the path into the tree, sharing the nodes of equal leading steps; frees the
    // list and the steps the tree already had.
    static void addPathToTree(Tree<Reference>* root, std::list<Reference*>* path);

    // Whether any start reaches the target at all: one pass over the whole graph, so that
    // an object that nothing holds does not cost a search from every start.
    static bool isReachable(HeapDumpItem* target, ArrayList<ReferenceDump*>* gcRoots,
                            PointerHashMap<ClassDump>* classDumps);
};

#endif
