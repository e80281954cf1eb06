#ifndef VELKOR_HEAPDUMP_H
#define VELKOR_HEAPDUMP_H

#include "containers/ArrayList.h"
#include "containers/InstancePool.h"
#include "containers/PointerHashMap.h"
#include "containers/PointerHashSet.h"
#include "heapdump/DumpSources.h"
#include "views/CSTClearVisitor.h"
#include "views/CSTHotspotVisitor.h"

#include <cstdint>
#include <vector>

class CallStackTree;
class ClassData;
class ClassDump;
class DataReader;
class DataWriter;
class HeapDumpDataSet;
class HeapDumpItem;
class HeapItemClass;
class Hotspot;
class RecordContext;
class ReferenceDump;

// The heap-dump part of a session: every item of one heap dump (objects in data set 0 or
// in the unrecorded-items list, class dumps by described class, GC roots), the data sets,
// and the dump allocation tree into which the objects' allocation back-traces are merged.
// Primitive data of the items stay in the swap file, an unnamed temporary file appended
// to in blocks and read back by offset.
//
// A dump that does not fit into the record memory is refused: the store is left empty
// and usable, and the VM goes on. The store sits below the session, which it sees as
// the record context that gives the VM type.
class Heapdump {
public:
    // The record-type bytes of the VM's dump records (roots are every other byte).
    static constexpr unsigned char RECORD_CLASS_DUMP = 0x20;
    static constexpr unsigned char RECORD_INSTANCE_DUMP = 0x21;
    static constexpr unsigned char RECORD_OBJ_ARRAY_DUMP = 0x22;
    static constexpr unsigned char RECORD_PRIM_ARRAY_DUMP = 0x23;
    // Blocks up to this length go through the store's buffer.
    static constexpr int SWAP_BUFFER_SIZE = 8192;

    explicit Heapdump(RecordContext* session);
    virtual ~Heapdump();

    // Takes a new dump; nothing here (the live store asks the VM). The flags keep only
    // what the roots reach and move objects without a recorded allocation aside.
    virtual void doDump(bool reachableOnly, bool recordedOnly);

    // ---- swap file
    // False (after the message) when no temporary file can be made.
    bool createTempFile();
    void deleteTempFile();
    // Appends the block; its offset in the file.
    uint64_t swapOut(const void* data, uint64_t length);
    // Reads length bytes at the offset; zeros (after the message) where the file fails.
    void swapIn(void* buffer, uint64_t length, uint64_t offset);
    // Appends length bytes of the stream; their offset.
    uint64_t readDataToSwap(DataReader* in, uint64_t length);
    // Copies length bytes at the offset to the stream.
    void writeDataFromSwap(DataWriter* out, uint64_t length, uint64_t offset);
    // The swap file failed since the last clearData.
    bool getSwapFailed() const { return _swapFailed; }
    // A scratch block of at least length bytes for one record, reused; null when memory is short.
    unsigned char* getRecordBuffer(uint32_t length);

    // ---- the dump
    // Drops the dump: a new swap file, an empty allocation tree, an empty data set 0.
    void clearData();

    // Parses the VM's dump records (the layer's ID width) into the store, which the
    // caller has cleared: records in order, references resolved at the end, then the
    // allocation back-traces merged. False when the dump did not fit into record memory
    // or the swap file failed: the store is then empty (data set 0 without items).
    bool parseHeapDump(DataReader* in, const DumpSources& sources);
    // One record each, after its type byte; the reader's ID fix-up is the caller's.
    void parseClassDump(DataReader* in, const DumpSources& sources);
    void parseInstanceDump(DataReader* in, const DumpSources& sources);
    void parseObjArrayDump(DataReader* in, const DumpSources& sources);
    void parsePrimArrayDump(DataReader* in, const DumpSources& sources);
    void parseGcRootDump(DataReader* in, unsigned char recordType, const DumpSources& sources);

    // The node of the dump allocation tree that counts the item (made when missing).
    CallStackTree* mergeAllocationBacktrace(HeapDumpItem* item);
    // Every item of data set 0 gets its node of the dump allocation tree.
    void fillAllocationTree();

    // ---- snapshot section
    void write(DataWriter* out);
    void read(DataReader* in, int version);

    // ---- identifiers from the GUI
    // The item of the current dump with that address (an object or a class dump), or null.
    HeapDumpItem* findItem(void* id);
    // The class record with that address among the classes of the current dump (those of
    // its objects and class dumps), or null.
    ClassData* findClass(void* id);

    // ---- data sets and selections; each reads its parameters from the request
    void doReferenceSelection(DataReader* in, PHMIterator<HeapDumpItem>* items, PointerHashMap<HeapDumpItem>* filter,
                              HeapDumpDataSet* target);
    void doClassSelection(DataReader* in, HeapDumpDataSet* source, HeapDumpDataSet* target);
    void doMethodSelection(DataReader* in, HeapDumpDataSet* source, HeapDumpDataSet* target);
    void doAllocSelection(DataReader* in, HeapDumpDataSet* source, HeapDumpDataSet* target);
    void doObjectSelection(DataReader* in, HeapDumpDataSet* source, HeapDumpDataSet* target);
    void doCollectionSelection(DataReader* in, HeapDumpDataSet* source, HeapDumpDataSet* target);

    // ---- reference statistics
    void clearCumulReferenceStats();
    // Counts the references of one item into the filter (null: every reference).
    void collectCumulObjectReferenceStats(HeapDumpItem* item, PointerHashMap<HeapDumpItem>* filter, bool referrers);
    // Source null: the whole dump; target null: no filter.
    void writeCumulObjectReferenceStats(DataWriter* out, HeapDumpDataSet* source, HeapDumpDataSet* target,
                                        bool referrers);
    void writeCumulGcRootReferenceStats(DataWriter* out, HeapDumpDataSet* target, bool referrers);

    // ---- commands. Those whose reply ends with descriptions of the class part answer
    // whether they wrote their payload (the session adds the descriptions after it).
    // 7: summary of data set 0 after doDump, or the empty summary.
    void handleCmdHeapDump(DataWriter* out, DataReader* in);
    // 12: the class view of a data set.
    void handleCmdHeapDumpDataClasses(DataWriter* out, DataReader* in);
    // 13: the dump allocation tree counting a data set's items.
    bool handleCmdHeapDumpDataAllocations(DataWriter* out, DataReader* in);
    // 20: a node of the tree the last command 13 or 53 counted.
    void handleCmdHeapDumpDataExpandAllocationNode(DataWriter* out, DataReader* in);
    // 53: the allocation hot spots of a data set.
    bool handleCmdHeapDumpDataAllocationHotspots(DataWriter* out, DataReader* in);
    // 14: every reference to one item.
    void handleCmdHeapDumpDataSingleReferences(DataWriter* out, DataReader* in);
    // 15: one item.
    void handleCmdHeapDumpDataSingleHeapItemData(DataWriter* out, DataReader* in);
    // 16: the class dump of a class.
    void handleCmdHeapDumpDataClassData(DataWriter* out, DataReader* in);
    // 18 (first) and 19 (next): one item of a data set's transfer with its deep size.
    void handleCmdHeapDumpDataHeapItemData(DataWriter* out, DataReader* in, bool first);
    // 21: a new data set from a source set and a selection.
    bool handleCmdHeapDumpCreateDataSet(DataWriter* out, DataReader* in);
    // 54 and 55: the cumulated incoming and outgoing references of a data set.
    void handleCmdHeapDumpDataCumulIncomingReferences(DataWriter* out, DataReader* in);
    void handleCmdHeapDumpDataCumulOutgoingReferences(DataWriter* out, DataReader* in);
    // 56: the deep size of a data set.
    void handleCmdHeapDumpDeepSizeSet(DataWriter* out, DataReader* in);
    // 47: the tree of the paths from the class statics and the GC roots to one item.
    bool handleCmdHeapDumpPathToRoot(DataWriter* out, DataReader* in);

    // Command 12's records: the previous counts kept, then the set's items counted.
    void createHeapClassStats(HeapItemClass** arrays, PHMIterator<HeapItemClass>* classesIt,
                              PointerHashMap<HeapItemClass>* classes, PHMIterator<HeapDumpItem>* items);
    void clearHeapClassStats(HeapItemClass** arrays, PHMIterator<HeapItemClass>* classesIt);

    // Command 14's rows for the references of x to the target (none when x holds none).
    void writeObjectReferenceStats(DataWriter* out, HeapDumpItem* x, HeapDumpItem* target);

    RecordContext* getSession() const { return _session; }

    // ---- contents
    ArrayList<HeapDumpDataSet*>* getDataSets() { return &_dataSets; }
    // Data set k, or null.
    HeapDumpDataSet* getDataSet(int k);
    ArrayList<ReferenceDump*>* getGcRoots() { return &_gcRoots; }
    PointerHashMap<ClassDump>* getClassDumps() { return &_classDumps; }
    ClassDump* getClassDump(ClassData* classData) { return _classDumps.get(classData); }
    CallStackTree* getDumpAllocationTree() const { return _allocationRoot; }
    ArrayList<HeapDumpItem*>* getUnrecordedItems() { return &_unrecordedItems; }

    Heapdump(const Heapdump&) = delete;
    Heapdump& operator=(const Heapdump&) = delete;

private:
    // Deletes every item, root, class dump and data set; no data set is left.
    void deleteDump();
    void newAllocationRoot();
    void fileClassDump(ClassDump* classDump);
    // Keeps an item that failed half-way until no identifier fix-up can write into it.
    void retire(HeapDumpItem* item);
    void deleteRetired();
    // After a refused dump: the message, the fix-up dropped, the store emptied.
    void refuseDump(DataReader* in);
    void swapFailure(const char* format);
    bool flushSwap();
    // Reads one item of a data set or of the unrecorded list, by its U2 code; null when
    // the section cannot go on.
    HeapDumpItem* readItem(DataReader* in, int version);
    int vmType() const;
    // The selection kind byte and its selection from the source into the target.
    void doSelection(DataReader* in, HeapDumpDataSet* source, HeapDumpDataSet* target);
    // The dump allocation tree zeroed, then counting the set's items upwards.
    void countAllocations(HeapDumpDataSet* set);
    void releaseHotspots();
    // The U4 data-set number of a request; null after the message when there is no such set.
    HeapDumpDataSet* readDataSet(DataReader* in);
    // Builds the look-up sets of findItem and findClass for the current dump.
    void indexDump();
    void forgetIndex();

    RecordContext* _session;                    // not owned
    ArrayList<HeapDumpDataSet*> _dataSets;      // owned; 0 holds the items shown
    ArrayList<ReferenceDump*> _gcRoots;         // owned
    PointerHashMap<ClassDump> _classDumps;      // described class -> its class dump, owned
    CallStackTree* _allocationRoot;             // from _nodePool
    ArrayList<HeapDumpItem*> _unrecordedItems;  // owned
    InstancePool<CallStackTree> _nodePool;
    PHMIterator<ClassDump>* _classDumpIt;       // owned, made once
    ArrayList<ClassDump*> _replacedClassDumps;  // owned: replaced while references to them may be pending
    ArrayList<CallStackTree*> _backtrace;       // reused by every merge
    ArrayList<HeapDumpItem*> _retiredItems;     // owned: cut short while references into them may be pending
    std::vector<unsigned char> _recordBuffer;

    // The swap file: descriptor, its name (for messages; removed as soon as it is open),
    // the appended size, and the block not yet written out.
    int _swapFd;
    char* _swapName;
    uint64_t _swapSize;
    unsigned char* _swapBuffer;                 // SWAP_BUFFER_SIZE * 8 bytes of appends
    uint32_t _swapBuffered;                     // bytes in _swapBuffer, from _swapSize - _swapBuffered
    bool _swapFailed;
    bool _outOfMemory;                          // the dump in progress did not fit

    // Look-up of the identifiers the GUI sends, built on first use for the current dump.
    bool _indexed;
    PointerHashMap<HeapDumpItem> _unrecordedIndex; // address -> unrecorded item or class dump
    PointerHashSet<ClassData> _knownClasses;       // classes of the objects and class dumps

    // Reference statistics of the last request: referrers or referred items through array
    // elements, and per GC root kind (51..58) the referred items or the number of roots.
    PointerHashSet<HeapDumpItem> _elementReferences;
    PointerHashSet<HeapDumpItem>* _rootSets[59];   // owned, made on first use
    uint32_t _rootCounters[59];

    // The class view's records, kept from request to request (by class; array kinds by code).
    PointerHashMap<HeapItemClass> _heapItemClasses;  // owned values
    PHMIterator<HeapItemClass>* _heapItemClassIt;    // owned, made once
    HeapItemClass* _arrayItemClasses[12];            // owned; slots 3..11

    // The hot spots of the last command 53, merged from the dump allocation tree.
    InstancePool<Hotspot>* _hotspotPool;             // owned
    PointerHashMap<Hotspot> _hotspots;               // method -> hot spot, from the pool
    PHMIterator<Hotspot>* _hotspotIt;                // owned, made once
    CSTHotspotVisitor _hotspotVisitor;
    CSTClearVisitor _clearVisitor;
};

#endif
