#ifndef VELKOR_RETIREDTREES_H
#define VELKOR_RETIREDTREES_H

#include "calltree/CallStackTree.h"
#include "containers/InstancePool.h"

#include <algorithm>
#include <vector>

// Trees that a view has replaced but that a later request may still browse: the tree the
// last reply sent (its nodes are expanded by path), the tree hot spots were collected from
// (their back-traces are built from it on demand). A replaced tree goes back to the node
// pool only once none of the view's fields refers to it any more; before that, its nodes
// would be handed out again while a path walk still follows them.
class RetiredTrees {
public:
    explicit RetiredTrees(InstancePool<CallStackTree>* pool) : _pool(pool) {}

    // Takes the tree (once; null is ignored), then frees every retired tree no longer referred to.
    template <typename Referenced>
    void retire(CallStackTree* tree, Referenced isReferenced) {
        if (tree != nullptr && std::find(_trees.begin(), _trees.end(), tree) == _trees.end()) {
            _trees.push_back(tree);
        }
        freeUnreferenced(isReferenced);
    }

    template <typename Referenced>
    void freeUnreferenced(Referenced isReferenced) {
        size_t kept = 0;
        for (CallStackTree* tree : _trees) {
            if (isReferenced(tree)) {
                _trees[kept++] = tree;
            } else {
                tree->freeAll(_pool);
            }
        }
        _trees.resize(kept);
    }

    RetiredTrees(const RetiredTrees&) = delete;
    RetiredTrees& operator=(const RetiredTrees&) = delete;

private:
    InstancePool<CallStackTree>* _pool; // not owned
    std::vector<CallStackTree*> _trees;
};

#endif
