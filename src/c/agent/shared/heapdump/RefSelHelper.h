#ifndef VELKOR_REFSELHELPER_H
#define VELKOR_REFSELHELPER_H

class ClassData;
class HeapDumpDataSet;
class HeapDumpItem;
template <typename T> class PointerHashMap;

// The part of a reference selection that looks at one item.
class RefSelHelper {
public:
    // Kind 61: an instance of exactly the class whose field of that index refers into the
    // filter (null: anywhere); kind 62: an object array's elements in the filter. The
    // referring item (referrers) or the referred one goes into the target.
    static void doSingleReferenceSelection(HeapDumpItem* x, PointerHashMap<HeapDumpItem>* filter,
                                           HeapDumpDataSet* target, bool referrers, int kind, ClassData* classData,
                                           unsigned int index);
};

#endif
