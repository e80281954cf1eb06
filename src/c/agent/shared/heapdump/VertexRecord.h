#ifndef VELKOR_VERTEXRECORD_H
#define VELKOR_VERTEXRECORD_H

#include <cstddef>

class HeapDumpItem;

// What a path search knows of one item it reached: from where, through which
// reference, and how many steps from the start. Searches make one per reached item,
// so the records are recycled through a free list of their own.
class VertexRecord {
public:
    VertexRecord(HeapDumpItem* item, VertexRecord* parent, int index)
        : _item(item), _parent(parent), _index(index), _depth(parent != nullptr ? parent->_depth + 1 : 0),
          _next(nullptr) {}

    HeapDumpItem* getItem() const { return _item; }
    VertexRecord* getParent() const { return _parent; }
    int getIndex() const { return _index; }
    int getDepth() const { return _depth; }

    bool operator<(const VertexRecord& other) const { return _depth < other._depth; }
    bool operator>(const VertexRecord& other) const { return _depth > other._depth; }

    // From the free list when it holds a record, else from the system.
    static void* operator new(size_t size);
    // Onto the free list.
    static void operator delete(void* block);
    // Gives the free list's records back to the system, so that the memory of one large
    // search does not stay with the process once the request is answered.
    static void releaseFreeList();

private:
    HeapDumpItem* _item;
    VertexRecord* _parent; // null at the start
    int _index;            // reference number in the parent's item
    int _depth;
    VertexRecord* _next;   // free-list link

    // One list per thread: a snapshot loader's search and the live agent's can run in
    // one process at once, each on its own thread.
    static thread_local VertexRecord* head;
};

#endif
