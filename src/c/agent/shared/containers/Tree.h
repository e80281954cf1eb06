#ifndef VELKOR_TREE_H
#define VELKOR_TREE_H

#include <list>
#include <utility>
#include <vector>

class Heapdump;

// A node with ordered children, owning them but not its record. Trees can be many
// thousands of levels deep (reference paths), so destruction, deleteData and write
// keep their own stack instead of recursing per level.
//
// T provides, for getChild and write:
//     bool equals(const T* other) const;   // both records describe the same child
//     void write(DataWriter*, Heapdump*, int flags);
// Writer is the agent's DataWriter; it is a parameter so that the container does not
// depend on the streams that sit above it.
template <typename T>
class Tree {
public:
    Tree(Tree<T>* parent, T* data) : _parent(parent), _data(data) {}

    // Deletes every node below this one; never any record.
    ~Tree() {
        std::vector<Tree<T>*> pending(_children.begin(), _children.end());
        _children.clear();
        while (!pending.empty()) {
            Tree<T>* node = pending.back();
            pending.pop_back();
            pending.insert(pending.end(), node->_children.begin(), node->_children.end());
            node->_children.clear();
            delete node;  // childless now, so its destructor goes no deeper
        }
    }

    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // A new last child holding data.
    Tree<T>* addChild(T* data) {
        Tree<T>* child = new Tree<T>(this, data);
        _children.push_back(child);
        return child;
    }

    // The first child, in list order, whose record equals data, or null. Children
    // without a record never match.
    Tree<T>* getChild(const T* data) const {
        for (Tree<T>* child : _children) {
            if (child->_data != nullptr && child->_data->equals(data)) {
                return child;
            }
        }
        return nullptr;
    }

    std::list<Tree<T>*>* getChildren() { return &_children; }
    T* getData() const { return _data; }

    // Deletes this node's record, then those of its subtree in depth-first order (each
    // node before its children, children in list order). The nodes stay, with their
    // records cleared so that nothing points at freed memory.
    void deleteData() {
        std::vector<Tree<T>*> pending{this};
        while (!pending.empty()) {
            Tree<T>* node = pending.back();
            pending.pop_back();
            delete node->_data;
            node->_data = nullptr;
            pending.insert(pending.end(), node->_children.rbegin(), node->_children.rend());
        }
    }

    // Depth first: per node the byte 1, its children, the byte 0, then the byte 0 when
    // it has no record, or the byte 1 followed by the record. The record thus comes
    // after the node's children.
    template <typename Writer>
    void write(Writer* writer, Heapdump* heapdump, int flags) const {
        using ChildIterator = typename std::list<Tree<T>*>::const_iterator;
        std::vector<std::pair<const Tree<T>*, ChildIterator>> open;
        writer->writeByte(1);
        open.emplace_back(this, _children.begin());
        while (!open.empty()) {
            const Tree<T>* node = open.back().first;
            ChildIterator& nextChild = open.back().second;
            if (nextChild != node->_children.end()) {
                const Tree<T>* child = *nextChild;
                ++nextChild;
                writer->writeByte(1);
                open.emplace_back(child, child->_children.begin());
            } else {
                writer->writeByte(0);
                node->writeRecord(writer, heapdump, flags);
                open.pop_back();
            }
        }
    }

private:
    template <typename Writer>
    void writeRecord(Writer* writer, Heapdump* heapdump, int flags) const {
        if (_data == nullptr) {
            writer->writeByte(0);
        } else {
            writer->writeByte(1);
            _data->write(writer, heapdump, flags);
        }
    }

    Tree<T>* _parent;               // null at the root
    T* _data;                       // not owned by the node (see deleteData); may be null
    std::list<Tree<T>*> _children;  // owned, in order
};

#endif
