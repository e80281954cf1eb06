#ifndef VELKOR_HEAPCLASSSTATSUTIL_H
#define VELKOR_HEAPCLASSSTATSUTIL_H

#include "containers/PointerHashMap.h"

class CallStackTree;
class DataReader;
class DataWriter;
class HeapItemClass;
template <typename T> class InstancePool;

// A set of allocation statistics: the records of the nine array kinds, indexed by item
// type code (slots 3..11 of an array of ARRAY_SLOTS), and the class records by class.
// Written as a flagged list: byte 1 and a record for each that qualifies (array kinds
// first, in type order, then the classes in map order), then byte 0.
class HeapClassStatsUtil {
public:
    static const int ARRAY_SLOTS = 12;

    // With onlyModified, the records changed since their last reset; otherwise the non-empty ones.
    static void writeHeapItemClasses(DataWriter* writer, HeapItemClass** arrays, PHMIterator<HeapItemClass>* classes,
                                     bool onlyModified, bool withTree);
    // Records of an array kind replace the set's record of that kind, class records go
    // into the map under their class. A set that names one array kind or one class
    // twice, or a type code that is neither, is corrupt: the stream fails.
    static void readHeapItemClasses(DataReader* reader, int version, HeapItemClass** arrays,
                                    PointerHashMap<HeapItemClass>* classes, bool withTree,
                                    InstancePool<CallStackTree>* pool);
    static void resetHeapItemClasses(HeapItemClass** arrays, PHMIterator<HeapItemClass>* classes);
    static void resetOldInstances(HeapItemClass** arrays, PHMIterator<HeapItemClass>* classes);
};

#endif
