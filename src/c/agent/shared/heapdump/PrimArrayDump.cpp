/*
 * Keeps a primitive array as an element count, a type code and an offset, with the values
 * themselves in the swap file. A dump record is stored in full, but a snapshot holds at most
 * MAX_WRITTEN_ELEMENTS values, so the full size and the stored size can differ after reading one.
 */
#include "heapdump/PrimArrayDump.h"

#include "heapdump/Heapdump.h"
#include "records/ClassData.h"
#include "records/TypeUtil.h"
#include "streams/DataWriter.h"

#include <algorithm>

namespace {

// The lower bound is excluded because MINVAL_ARRAY is the code of object arrays.
bool isPrimitiveArrayCode(int code) {
    return code > TypeUtil::MINVAL_ARRAY && code <= TypeUtil::MAXVAL_ARRAY;
}

} // namespace

PrimArrayDump::PrimArrayDump(int itemType)
    : HeapDumpItem(KIND_PRIM_ARRAY,
                   &g_nonInstanceClassData[isPrimitiveArrayCode(itemType) ? itemType : TypeUtil::MINVAL_ARRAY]),
      _numElements(0),
      _truncated(false),
      _dataOffset(0) {}

uint64_t PrimArrayDump::getDataSize() const {
    // Multiplied in 64 bits: 1,000,000,000 elements of 8 bytes do not fit into 32.
    return static_cast<uint64_t>(_numElements) * static_cast<uint64_t>(TypeUtil::getVelkorTypeLength(static_cast<char>(getType())));
}

uint64_t PrimArrayDump::getStoredDataSize() const {
    uint32_t stored = _truncated ? std::min(_numElements, MAX_WRITTEN_ELEMENTS) : _numElements;
    return static_cast<uint64_t>(stored) * static_cast<uint64_t>(TypeUtil::getVelkorTypeLength(static_cast<char>(getType())));
}

bool PrimArrayDump::parse(DataReader* in, AllocationIndex* allocations, Heapdump* heapdump) {
    HeapDumpItem::parse(in, allocations, true);
    uint32_t n = static_cast<uint32_t>(in->readU4(0));
    int elementType = in->readByte(0);
    int code = TypeUtil::jvmpiToVelkorArray(elementType);
    if (in->getError() || !isPrimitiveArrayCode(code)) {
        // Without a primitive element type the length of the values is unknown.
        in->setError();
        return false;
    }
    // Replaces the class chosen at construction, since the element type is known only now.
    _classData = &g_nonInstanceClassData[code];
    _numElements = n;
    _dataOffset = heapdump->readDataToSwap(in, static_cast<uint64_t>(n) * TypeUtil::getTypeLength(static_cast<char>(elementType)));
    return !in->getError();
}

void PrimArrayDump::writeSubclass(DataWriter* out, Heapdump* heapdump) {
    // The full count is written even when fewer values follow, which is how the reader detects a
    // shortened array.
    out->writeU4(static_cast<int>(_numElements));
    uint64_t width = static_cast<uint64_t>(TypeUtil::getVelkorTypeLength(static_cast<char>(getType())));
    heapdump->writeDataFromSwap(out, std::min(_numElements, MAX_WRITTEN_ELEMENTS) * width, _dataOffset);
}

bool PrimArrayDump::readSubclass(DataReader* in, int version, Heapdump* heapdump) {
    _numElements = static_cast<uint32_t>(in->readU4(0));
    // Must be set before getStoredDataSize is called, which would otherwise ask for values the
    // snapshot does not hold. A count equal to the maximum is not truncated.
    _truncated = _numElements > MAX_WRITTEN_ELEMENTS;
    _dataOffset = heapdump->readDataToSwap(in, getStoredDataSize());
    return !in->getError();
}
