/*
 * Decides what one item contributes to a reference selection. The kind picks the case: for a field
 * reference, one numbered field of an instance is looked at; for an element reference, the whole
 * object array is walked. The null and filter tests come before anything is added, and items of
 * another kind or class leave the target as it was.
 */
#include "heapdump/RefSelHelper.h"

#include "containers/PointerHashMap.h"
#include "heapdump/HeapDumpDataSet.h"
#include "heapdump/InstanceDump.h"
#include "heapdump/ObjArrayDump.h"
#include "records/ClassData.h"

namespace {

const int INSTANCE_FIELD_REFERENCE = 61;
const int ARRAY_ELEMENT_REFERENCE = 62;

bool admits(PointerHashMap<HeapDumpItem>* filter, HeapDumpItem* item) {
    return filter == nullptr || filter->get(item) != nullptr;
}

} // namespace

void RefSelHelper::doSingleReferenceSelection(HeapDumpItem* x, PointerHashMap<HeapDumpItem>* filter,
                                              HeapDumpDataSet* target, bool referrers, int kind,
                                              ClassData* classData, unsigned int index) {
    if (kind == INSTANCE_FIELD_REFERENCE) {
        // Two null class records would compare equal, so the extra null test keeps an instance of
        // unknown class from reaching the calls on classData below.
        if (x->getKind() != HeapDumpItem::KIND_INSTANCE || x->getClassData() != classData || classData == nullptr) {
            return;
        }
        InstanceDump* instance = static_cast<InstanceDump*>(x);
        if (classData->getNumTotalInstanceFieldReferences() == 0) {
            return;
        }
        int reference = classData->getTotalInstanceReferenceIndex(index);
        HeapDumpItem* y = instance->getReferencedItem(reference);
        if (y != nullptr && admits(filter, y)) {
            target->addHeapDumpItem(referrers ? x : y);
        }
    } else if (kind == ARRAY_ELEMENT_REFERENCE) {
        if (x->getKind() != HeapDumpItem::KIND_OBJ_ARRAY) {
            return;
        }
        ObjArrayDump* array = static_cast<ObjArrayDump*>(x);
        HeapDumpItem** elements = array->getElementItems();
        for (int i = 0; i < array->getNumElements(); i++) {
            HeapDumpItem* y = elements[i];
            if (y != nullptr && admits(filter, y)) {
                // With referrers set, an array is offered once per admitted element, so three
                // matches add the same array three times.
                target->addHeapDumpItem(referrers ? x : y);
            }
        }
    }
}
