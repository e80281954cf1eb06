/*
 * Writes one step of a path to the GC roots, in a layout chosen by the kind of the holding item.
 * Class dumps write their own form; instances and object arrays write the reference, then the
 * item, then a zero; a root writes its type, its thread and a zero.
 */
#include "heapdump/Reference.h"

#include "heapdump/ClassDump.h"
#include "heapdump/HeapDumpItem.h"
#include "heapdump/ReferenceDump.h"
#include "records/ClassData.h"
#include "streams/DataWriter.h"

namespace {

const int ARRAY_ELEMENT_REFERENCE = 62;

} // namespace

void Reference::write(DataWriter* out, Heapdump* heapdump, int vmType) const {
    switch (_item->getKind()) {
    case HeapDumpItem::KIND_CLASS_DUMP:
        static_cast<ClassDump*>(_item)->writeReference(out, _index);
        return;
    case HeapDumpItem::KIND_INSTANCE:
        // An instance holds references only when its class is known.
        _item->getClassData()->writeInstanceReference(out, _index);
        _item->write(out, heapdump, vmType);
        out->writeU4(0);
        return;
    case HeapDumpItem::KIND_OBJ_ARRAY:
        out->writeByte(ARRAY_ELEMENT_REFERENCE);
        out->writeID(nullptr);
        out->writeU4(_index);
        _item->write(out, heapdump, vmType);
        out->writeU4(0);
        return;
    case HeapDumpItem::KIND_ROOT: {
        ReferenceDump* root = static_cast<ReferenceDump*>(_item);
        out->writeByte(static_cast<unsigned char>(root->getType()));
        out->writeID(root->getThread());
        out->writeU4(0);
        return;
    }
    // Nothing is written for these two. RootFinder replaces a path start by the item it leads
    // through before it makes the step.
    case HeapDumpItem::KIND_PRIM_ARRAY:
    case HeapDumpItem::KIND_PATH_START:
        // Neither holds a reference a path could take.
        break;
    }
}
