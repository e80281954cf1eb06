#ifndef VELKOR_REFERENCEDUMP_H
#define VELKOR_REFERENCEDUMP_H

#include "heapdump/HeapDumpItem.h"

class ThreadManager;

// One garbage-collector root: its kind (51..58, the class record's code), the item of
// the object it holds (null when the dump has no item for it) and, for thread-bound
// kinds, the thread.
class ReferenceDump : public HeapDumpItem {
public:
    static constexpr int FIRST_ROOT_KIND = 51;
    static constexpr int LAST_ROOT_KIND = 58;

    // A root of the kind (51..58).
    explicit ReferenceDump(int rootKind);

    // The rest of a root record of the VM's record type.
    void parse(DataReader* in, int recordType, const DumpSources& sources);

    HeapDumpItem* getObjectItem() const { return static_cast<HeapDumpItem*>(_second); }
    ThreadManager* getThread() const { return _thread; }

    // Snapshot form: byte kind, ID of the object's item, ID of the thread.
    void write(DataWriter* out);
    // A root record of a snapshot; null (and the error flag) for a kind outside 51..58,
    // or when memory is short (*outOfMemory).
    static ReferenceDump* read(DataReader* in, int version, bool* outOfMemory);
    // Among the references to an item: byte kind, ID of the object's item, U4 0.
    void writeReference(DataWriter* out);

private:
    ThreadManager* _thread; // not owned; null for the kinds without a thread
};

#endif
