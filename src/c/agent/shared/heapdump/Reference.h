#ifndef VELKOR_REFERENCE_H
#define VELKOR_REFERENCE_H

class DataWriter;
class Heapdump;
class HeapDumpItem;

// One step of a path to the GC roots: the item that holds the reference (a class dump,
// an instance, an object array or a GC root) and the reference's number in that item
// (for a class dump its constant-pool references first, then its static ones).
class Reference {
public:
    Reference(HeapDumpItem* item, int index) : _item(item), _index(index) {}

    HeapDumpItem* getItem() const { return _item; }
    int getIndex() const { return _index; }

    // The same step: the same item and the same reference number.
    bool equals(const Reference* other) const { return _item == other->_item && _index == other->_index; }

    // The step in a path reply, by the kind of the holding item.
    void write(DataWriter* out, Heapdump* heapdump, int vmType) const;

private:
    HeapDumpItem* _item; // not owned
    int _index;
};

#endif
