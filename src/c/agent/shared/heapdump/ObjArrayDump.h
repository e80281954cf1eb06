#ifndef VELKOR_OBJARRAYDUMP_H
#define VELKOR_OBJARRAYDUMP_H

#include "heapdump/HeapDumpItem.h"

// An object array: one item pointer per element (null for null and for an object the
// dump does not hold).
class ObjArrayDump : public HeapDumpItem {
public:
    ObjArrayDump();

    // The rest of an object-array dump record after its type byte; false when the stream
    // ended or memory is short (*outOfMemory).
    bool parse(DataReader* in, AllocationIndex* allocations, bool* outOfMemory);

    int getNumElements() const { return _numElements; }
    HeapDumpItem** getElementItems() const { return _elements; }

    void writeSubclass(DataWriter* out);
    bool readSubclass(DataReader* in, int version);
    void freeSubclass();

private:
    int32_t _numElements;
    HeapDumpItem** _elements; // owned
};

#endif
