#ifndef VELKOR_CLASSDUMP_H
#define VELKOR_CLASSDUMP_H

#include "heapdump/HeapDumpItem.h"

class ClassLookup;
template <typename T> class PointerHashMap;

// One class of a heap dump: the objects its constant pool refers to and the values of
// its static fields (references as items, primitive values in the swap file). Its second
// field is the class record it describes.
class ClassDump : public HeapDumpItem {
public:
    ClassDump();

    // A class dump record after its type byte. False when the class is unknown (the
    // message is printed; the rest of the record cannot be read in step) or the stream
    // ended or memory is short; the class dump is then not to be used.
    bool parse(DataReader* in, const DumpSources& sources, Heapdump* heapdump);

    ClassData* getDescribedClass() const { return static_cast<ClassData*>(_second); }
    int getNumConstantReferences() const { return _numConstantReferences; }
    HeapDumpItem** getConstantReferenceItems() const { return _constantItems; }
    unsigned int* getConstantReferenceIndexes() const { return _constantIndexes; }
    int getNumStaticReferences() const { return static_cast<int>(_numStaticReferences); }
    HeapDumpItem** getStaticReferenceItems() const { return _staticItems; }
    uint64_t getStaticDataOffset() const { return _staticDataOffset; }
    // The static reference item of the static field of that index, or null.
    HeapDumpItem* getStaticReferenceItem(unsigned int staticFieldIndex) const;

    // Path step: byte 59 and the constant-pool index, or byte 60 and the static field index.
    void writeReference(DataWriter* out, int i);
    // Every reference from this class to the item, as entries of a flagged list.
    void writeReferences(DataWriter* out, HeapDumpItem* item);

    // ---- reference statistics of one request
    // Clears the written flag and empties the referrer sets (made when missing, one per
    // reference number of the described class's instances).
    void resetReferenceStats();
    // Counts the item in the set of that reference number of the described class's instances.
    void addInstanceReference(int referenceNumber, HeapDumpItem* item);
    // One row (kind 61) per non-empty referrer set.
    void writeInstanceReferences(DataWriter* out, int vmType);
    // The constant-pool row (kind 59) and a row per static reference (kind 60) that the
    // filter (null: none) admits; in referrer mode the class itself is what refers.
    void writeReferences(DataWriter* out, PointerHashMap<HeapDumpItem>* filter, bool referrers, int vmType);
    // writeReferences of this class dump and those of its superclasses, each at most once a request.
    void writeClassReferences(DataWriter* out, PointerHashMap<HeapDumpItem>* filter,
                              PointerHashMap<ClassDump>* classDumps, bool referrers, int vmType);

    void writeSubclass(DataWriter* out, Heapdump* heapdump);
    bool readSubclass(DataReader* in, int version, Heapdump* heapdump);
    void freeSubclass();

private:
    uint16_t _numConstantReferences;
    HeapDumpItem** _constantItems;   // owned; null entries for primitive constants
    unsigned int* _constantIndexes;  // owned
    uint64_t _staticDataOffset;      // in the swap file; 0 without primitive statics
    uint32_t _numStaticReferences;
    HeapDumpItem** _staticItems;     // owned
    // Reference statistics: one set per reference number of the described class's
    // instances, made on first use.
    PointerHashSet<HeapDumpItem>** _referrerSets; // owned
    int _numReferrerSets;
    bool _referencesWritten;
};

#endif
