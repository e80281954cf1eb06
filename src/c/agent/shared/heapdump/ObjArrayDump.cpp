/*
 * Keeps an object array as a block of item pointers, read from a dump record or a snapshot and
 * written back as IDs. Both readers set the members only after the whole block has been obtained,
 * so a failed read leaves an empty array.
 */
#include "heapdump/ObjArrayDump.h"

#include "records/ClassData.h"
#include "records/TypeUtil.h"
#include "streams/DataWriter.h"

ObjArrayDump::ObjArrayDump()
    : HeapDumpItem(KIND_OBJ_ARRAY, &g_nonInstanceClassData[TypeUtil::MINVAL_ARRAY]), _numElements(0), _elements(nullptr) {}

bool ObjArrayDump::parse(DataReader* in, AllocationIndex* allocations, bool* outOfMemory) {
    HeapDumpItem::parse(in, allocations, true);
    uint32_t n = static_cast<uint32_t>(in->readU4(0));
    // Read only to move past it: the item keeps the general object-array class given by the
    // constructor.
    in->readID(nullptr);
    // The count is signed on the wire's side: an array never holds more than 2^31 - 1.
    if (in->getError() || n > INT32_MAX) {
        // The elements are still unread at this point, so the stream cannot be continued at the
        // next record.
        in->setError();
        return false;
    }
    HeapDumpItem** elements = readReferenceArray(in, n, outOfMemory);
    if (elements == nullptr) {
        return false;
    }
    _elements = elements;
    _numElements = static_cast<int32_t>(n);
    return true;
}

void ObjArrayDump::writeSubclass(DataWriter* out) {
    out->writeU4(_numElements);
    for (int32_t i = 0; i < _numElements; i++) {
        out->writeID(_elements[i]);
    }
}

bool ObjArrayDump::readSubclass(DataReader* in, int version) {
    uint32_t n = static_cast<uint32_t>(in->readU4(0));
    if (in->getError() || n > INT32_MAX) {
        in->setError();
        return false;
    }
    // Needed only for the call; the caller learns of the failure through the false result.
    bool outOfMemory = false;
    HeapDumpItem** elements = readReferenceArray(in, n, &outOfMemory);
    if (elements == nullptr) {
        return false;
    }
    _elements = elements;
    _numElements = static_cast<int32_t>(n);
    return true;
}

void ObjArrayDump::freeSubclass() {
    delete[] _elements;
    _elements = nullptr;
    _numElements = 0;
}
