#ifndef VELKOR_PRIMARRAYDUMP_H
#define VELKOR_PRIMARRAYDUMP_H

#include "heapdump/HeapDumpItem.h"

// A primitive array: its elements, as the VM delivered them, lie in the swap file.
class PrimArrayDump : public HeapDumpItem {
public:
    // Elements written to the GUI and into snapshots; the count stays the full count.
    static constexpr uint32_t MAX_WRITTEN_ELEMENTS = 10000;

    // The record of the item type code (4..11); 0 gives a placeholder until parse.
    explicit PrimArrayDump(int itemType);

    // The rest of a primitive-array dump record after its type byte; false when the
    // record cannot be read in step (an unknown element type, the stream ended).
    bool parse(DataReader* in, AllocationIndex* allocations, Heapdump* heapdump);

    uint32_t getNumElements() const { return _numElements; }
    uint64_t getDataOffset() const { return _dataOffset; }
    // Element count times the element width of the item type code.
    uint64_t getDataSize() const;
    // Bytes of element data held in the swap file (a read snapshot holds at most 10000).
    uint64_t getStoredDataSize() const;

    void writeSubclass(DataWriter* out, Heapdump* heapdump);
    bool readSubclass(DataReader* in, int version, Heapdump* heapdump);

private:
    uint32_t _numElements;
    bool _truncated;     // read from a snapshot that carried only the first elements
    uint64_t _dataOffset; // in the swap file
};

#endif
