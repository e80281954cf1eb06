#ifndef VELKOR_INSTANCEDUMP_H
#define VELKOR_INSTANCEDUMP_H

#include "heapdump/HeapDumpItem.h"

// An instance: one kept reference per reference field of its class chain (the class's
// own fields first, then each superclass's), and its primitive field values, which lie
// in the swap file, contiguous in the same order.
class InstanceDump : public HeapDumpItem {
public:
    InstanceDump();

    // An instance dump record after its type byte. Null when the class is unknown or the
    // record does not match its class (the record is then skipped) or memory is short
    // (the stream's error flag is then set, and *outOfMemory).
    static InstanceDump* parse(DataReader* in, const DumpSources& sources, Heapdump* heapdump, bool* outOfMemory);

    int getNumKeptReferences() const { return static_cast<int>(_numKeptReferences); }
    HeapDumpItem** getKeptReferences() const { return _keptReferences; }
    void clearReferencedItem(int i);
    // The kept reference of the first reference field of that name, searching the class
    // and then each superclass; null when none has it.
    HeapDumpItem* getReferencedItem(const char* fieldName) const;
    using HeapDumpItem::getReferencedItem;
    uint64_t getPrimitiveDataOffset() const { return _dataOffset; }

    void writeSubclass(DataWriter* out, Heapdump* heapdump);
    bool readSubclass(DataReader* in, int version, Heapdump* heapdump);
    void freeSubclass();

private:
    uint32_t _numKeptReferences;
    HeapDumpItem** _keptReferences; // owned
    uint64_t _dataOffset;           // in the swap file; 0 when the chain has no primitive field
};

#endif
