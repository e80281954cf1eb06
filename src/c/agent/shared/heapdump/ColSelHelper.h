#ifndef VELKOR_COLSELHELPER_H
#define VELKOR_COLSELHELPER_H

class HeapDumpDataSet;
class HeapDumpItem;
class InstanceDump;

// The contents of the collection objects of the Java class library, found through their
// fields by name. A dump is data: a missing or null field ends the walk, a field that
// holds an item of another kind is treated as null, and a chain that comes back to an
// entry already seen ends, so that a damaged or cyclic structure is walked once.
class ColSelHelper {
public:
    // Every element of an object array (nothing for any other item or null).
    static void addArray(HeapDumpDataSet* target, HeapDumpItem* array);
    // The "element" of each entry from the header's "next" round to the header.
    static void addLinkedList(HeapDumpDataSet* target, InstanceDump* list);
    // For each entry of each chain of the "table": its key field (keys) and "value" (values).
    static void addHashMap(HeapDumpDataSet* target, HeapDumpItem* map, bool keys, bool values, const char* keyField);
    // For each entry of the tree from "root": its "key" (keys) and "value" (values).
    static void addTreeMap(HeapDumpDataSet* target, HeapDumpItem* map, bool keys, bool values);
};

#endif
