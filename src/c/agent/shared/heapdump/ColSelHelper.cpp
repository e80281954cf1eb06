/*
 * Collects the contents of Java collections from a heap dump into a data set by following fields
 * by name. Each walk reads fields through one helper that gives null for anything but an instance,
 * so an unexpected item ends that path without a bad cast. The linked walks also keep a set of
 * visited entries, whose add fails on a repeat.
 */
#include "heapdump/ColSelHelper.h"

#include "containers/PointerHashSet.h"
#include "heapdump/HeapDumpDataSet.h"
#include "heapdump/InstanceDump.h"
#include "heapdump/ObjArrayDump.h"

#include <deque>

namespace {

// The field of that name when the item is an instance; null otherwise.
HeapDumpItem* field(HeapDumpItem* item, const char* name) {
    if (item == nullptr || item->getKind() != HeapDumpItem::KIND_INSTANCE) {
        return nullptr;
    }
    return static_cast<InstanceDump*>(item)->getReferencedItem(name);
}

void addEntry(HeapDumpDataSet* target, HeapDumpItem* entry, bool keys, bool values, const char* keyField) {
    // A missing field gives null here, which addHeapDumpItem ignores.
    if (keys) {
        target->addHeapDumpItem(field(entry, keyField));
    }
    if (values) {
        target->addHeapDumpItem(field(entry, "value"));
    }
}

} // namespace

void ColSelHelper::addArray(HeapDumpDataSet* target, HeapDumpItem* array) {
    if (array == nullptr || array->getKind() != HeapDumpItem::KIND_OBJ_ARRAY) {
        return;
    }
    ObjArrayDump* elements = static_cast<ObjArrayDump*>(array);
    for (int i = 0; i < elements->getNumElements(); i++) {
        target->addHeapDumpItem(elements->getElementItems()[i]);
    }
}

void ColSelHelper::addLinkedList(HeapDumpDataSet* target, InstanceDump* list) {
    HeapDumpItem* header = field(list, "header");
    if (header == nullptr) {
        return;
    }
    PointerHashSet<HeapDumpItem> seen(11, 0.75f);
    // The header counts as seen from the start, so the walk stops on coming back to it and never
    // adds its element. An empty list, whose header points to itself, adds nothing.
    seen.add(header);
    for (HeapDumpItem* e = field(header, "next"); e != nullptr && seen.add(e); e = field(e, "next")) {
        target->addHeapDumpItem(field(e, "element"));
    }
}

void ColSelHelper::addHashMap(HeapDumpDataSet* target, HeapDumpItem* map, bool keys, bool values,
                              const char* keyField) {
    HeapDumpItem* table = field(map, "table");
    if (table == nullptr || table->getKind() != HeapDumpItem::KIND_OBJ_ARRAY) {
        return;
    }
    ObjArrayDump* slots = static_cast<ObjArrayDump*>(table);
    // An entry belongs to one chain; seeing it again means the chains loop.
    PointerHashSet<HeapDumpItem> seen(11, 0.75f);
    // One set serves all slots, so a chain that runs into an earlier one stops there. Empty slots
    // are null and are passed over.
    for (int i = 0; i < slots->getNumElements(); i++) {
        for (HeapDumpItem* e = slots->getElementItems()[i]; e != nullptr && seen.add(e); e = field(e, "next")) {
            addEntry(target, e, keys, values, keyField);
        }
    }
}

void ColSelHelper::addTreeMap(HeapDumpDataSet* target, HeapDumpItem* map, bool keys, bool values) {
    // An explicit stack keeps a deep, damaged tree from exhausting the call stack. The right child
    // is pushed last and taken first: a root 5 with children 3 and 8 is visited as 5, 8, 3.
    std::deque<HeapDumpItem*> stack;
    PointerHashSet<HeapDumpItem> seen(11, 0.75f);
    if (HeapDumpItem* root = field(map, "root")) {
        stack.push_back(root);
    }
    while (!stack.empty()) {
        HeapDumpItem* e = stack.back();
        stack.pop_back();
        if (!seen.add(e)) {
            continue;
        }
        addEntry(target, e, keys, values, "key");
        if (HeapDumpItem* left = field(e, "left")) {
            stack.push_back(left);
        }
        if (HeapDumpItem* right = field(e, "right")) {
            stack.push_back(right);
        }
    }
}
