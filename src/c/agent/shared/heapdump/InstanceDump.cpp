/*
 * Turns one instance record into an item by walking the class chain, which gives the layout that
 * the record itself lacks. References become slots in memory, filled in by the reader's identifier
 * fix-up, while primitive values are appended to the swap file and found again by one offset.
 * Parsing, look-up by field name and the snapshot methods all depend on the same order: own class
 * first, then each superclass.
 */
#include "heapdump/InstanceDump.h"

#include "base/MessageUtil.h"
#include "heapdump/DumpSources.h"
#include "heapdump/Heapdump.h"
#include "records/ClassData.h"
#include "records/ClassLookup.h"
#include "records/TypeUtil.h"
#include "streams/DataWriter.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// The class and its superclasses, as far as they are known, each once.
std::vector<ClassData*> classChain(ClassData* classData) {
    std::vector<ClassData*> chain;
    // Two limits end the walk: the maximum depth, and the check for a class already met, so
    // superclass links that form a loop still give a finite chain.
    for (ClassData* c = classData; c != nullptr && chain.size() < static_cast<size_t>(ClassData::MAX_HIERARCHY_DEPTH);
         c = c->getSuperClassClassData()) {
        for (ClassData* seen : chain) {
            if (seen == c) {
                return chain;
            }
        }
        chain.push_back(c);
    }
    return chain;
}

// Consumes the bytes in steps of at most 4096, so 10000 bytes take reads of 4096, 4096 and 1808. A
// stream error ends the loop early.
void skip(DataReader* in, uint64_t length) {
    char scratch[4096];
    while (length > 0 && !in->getError()) {
        int step = length < sizeof scratch ? static_cast<int>(length) : static_cast<int>(sizeof scratch);
        in->readFully(scratch, step);
        length -= static_cast<uint64_t>(step);
    }
}

} // namespace

InstanceDump::InstanceDump()
    : HeapDumpItem(KIND_INSTANCE, nullptr), _numKeptReferences(0), _keptReferences(nullptr), _dataOffset(0) {}

InstanceDump* InstanceDump::parse(DataReader* in, const DumpSources& sources, Heapdump* heapdump, bool* outOfMemory) {
    jobjectID objectId = static_cast<jobjectID>(in->readID(nullptr));
    jobjectID classId = static_cast<jobjectID>(in->readID(nullptr));
    ClassData* classData = sources.classes != nullptr && classId != nullptr ? sources.classes->getClassData(classId) : nullptr;
    uint32_t length = static_cast<uint32_t>(in->readU4(0));
    if (in->getError()) {
        return nullptr;
    }
    if (classData == nullptr) {
        MessageUtil::message("ERROR: class not found in dump.");
        // The error flag stays clear here, so null with a working stream means one lost record and
        // the next one can still be read.
        skip(in, length);
        return nullptr;
    }
    // The record must hold exactly the fields of the chain as the class records know it,
    // else its values cannot be told apart: it is skipped whole.
    std::vector<ClassData*> chain = classChain(classData);
    // Summed in 64 bits and compared with the record's length. With 8-byte IDs, two references and
    // 12 bytes of primitives give 2 * 8 + 12 = 28.
    uint64_t references = 0;
    uint64_t expected = 0;
    for (ClassData* c : chain) {
        references += static_cast<uint64_t>(c->getNumInstanceFieldReferences());
        expected += static_cast<uint64_t>(c->getInstanceDataSize());
    }
    expected += references * static_cast<uint64_t>(in->getIDWidth());
    if (expected != length || references != static_cast<uint64_t>(classData->getNumTotalInstanceFieldReferences())) {
        skip(in, length);
        return nullptr;
    }
    // The body is read whole before the item exists, so a record cut short leaves
    // nothing behind that the identifier fix-up would still write to.
    unsigned char* body = heapdump->getRecordBuffer(length);
    if (body == nullptr) {
        *outOfMemory = true;
        in->setError();
        return nullptr;
    }
    in->readFully(body, static_cast<int>(length));
    if (in->getError()) {
        return nullptr;
    }
    InstanceDump* item = new InstanceDump();
    // The slots start as null. Without reference fields the array pointer itself stays null, which
    // is why the check below counts null as a failure only when references exist.
    HeapDumpItem** kept = references > 0 ? new (std::nothrow) HeapDumpItem*[references]() : nullptr;
    if (item == nullptr || (references > 0 && kept == nullptr)) {
        delete item;
        delete[] kept;
        *outOfMemory = true;
        in->setError();
        return nullptr;
    }
    item->_classData = classData;
    item->_second = findAllocationNode(sources.allocations, objectId);
    item->_numKeptReferences = static_cast<uint32_t>(references);
    item->_keptReferences = kept;
    // Ties the address used in the dump to the new item, so that references to this object, from
    // whichever record, can be resolved to it.
    in->setOldID(objectId, item);
    const int idWidth = in->getIDWidth();
    const unsigned char* at = body;
    uint32_t next = 0;
    bool first = true;
    for (ClassData* c : chain) {
        ClassFieldEntry* fields = c->getInstanceFields();
        for (int f = 0; f < c->getNumInstanceFields(); f++) {
            if (fields[f].type == JVMPI_CLASS) {
                // Zeroed first because the copy fills only idWidth bytes, which may be fewer than
                // a pointer holds.
                uintptr_t id = 0;
                std::memcpy(&id, at, static_cast<size_t>(idWidth));
                at += idWidth;
                // The reader gets the slot's address, not just its value, so the array must stay
                // where it is until the references are resolved.
                in->setUpdatableID(reinterpret_cast<void**>(&kept[next++]), reinterpret_cast<void*>(id));
                continue;
            }
            int width = TypeUtil::getTypeLength(fields[f].type);
            // Values are appended one by one and only the first offset is kept. An int at offset
            // 100 puts the next value at 104, and _dataOffset stays 100. Nothing else may be
            // appended to the swap file during this loop, or the values would no longer be
            // contiguous.
            uint64_t offset = heapdump->swapOut(at, static_cast<uint64_t>(width));
            at += width;
            if (first) {
                item->_dataOffset = offset;
                first = false;
            }
        }
    }
    return item;
}

void InstanceDump::clearReferencedItem(int i) {
    if (i >= 0 && static_cast<uint32_t>(i) < _numKeptReferences) {
        _keptReferences[i] = nullptr;
    }
}

HeapDumpItem* InstanceDump::getReferencedItem(const char* fieldName) const {
    // Counts reference fields across the whole chain, matching the slot order set by parse.
    // Primitive fields do not advance it.
    uint32_t next = 0;
    for (ClassData* c : classChain(_classData)) {
        ClassFieldEntry* fields = c->getInstanceFields();
        for (int f = 0; f < c->getNumInstanceFields(); f++) {
            if (fields[f].type != JVMPI_CLASS) {
                continue;
            }
            // A count read from a snapshot is not compared with the class, so the array may be
            // shorter than the chain's reference fields.
            if (next >= _numKeptReferences) {
                return nullptr;
            }
            // The first match wins, so a field of the class hides one of the same name in a
            // superclass.
            if (fields[f].name != nullptr && std::strcmp(fields[f].name, fieldName) == 0) {
                return _keptReferences[next];
            }
            next++;
        }
    }
    return nullptr;
}

void InstanceDump::writeSubclass(DataWriter* out, Heapdump* heapdump) {
    out->writeU4(static_cast<int>(_numKeptReferences));
    for (uint32_t i = 0; i < _numKeptReferences; i++) {
        out->writeID(_keptReferences[i]);
    }
    // The size of the primitive data is not written. The reader takes it from the class record,
    // which must therefore be known, with the same layout, before the item is read.
    int dataSize = _classData != nullptr ? _classData->getTotalInstanceDataSize() : 0;
    heapdump->writeDataFromSwap(out, static_cast<uint64_t>(dataSize), _dataOffset);
}

bool InstanceDump::readSubclass(DataReader* in, int version, Heapdump* heapdump) {
    uint32_t n = static_cast<uint32_t>(in->readU4(0));
    if (in->getError()) {
        return false;
    }
    bool outOfMemory = false;
    HeapDumpItem** kept = readReferenceArray(in, n, &outOfMemory);
    if (kept == nullptr) {
        return false;
    }
    // Set before the primitive data is read, so freeSubclass releases the array even when that
    // read fails.
    _keptReferences = kept;
    _numKeptReferences = n;
    int dataSize = _classData->getTotalInstanceDataSize();
    _dataOffset = dataSize > 0 ? heapdump->readDataToSwap(in, static_cast<uint64_t>(dataSize)) : 0;
    return !in->getError();
}

// Resets the pointer and the count together, so a second call does nothing and loops over the
// references find none.
void InstanceDump::freeSubclass() {
    delete[] _keptReferences;
    _keptReferences = nullptr;
    _numKeptReferences = 0;
}
