/*
 * Recycles path-search records through a thread's own list: delete pushes a block, new takes the
 * latest one back.
 */
#include "heapdump/VertexRecord.h"

#include "base/VelkorAssert.h"

#include <new>

thread_local VertexRecord* VertexRecord::head = nullptr;

void* VertexRecord::operator new(size_t size) {
    VELKOR_ASSERT(size == sizeof(VertexRecord));
    if (head != nullptr) {
        VertexRecord* record = head;
        // The link must be read before the block goes out, because the constructor then clears it.
        head = record->_next;
        return record;
    }
    return ::operator new(size);
}

void VertexRecord::operator delete(void* block) {
    if (block == nullptr) {
        return;
    }
    VertexRecord* record = static_cast<VertexRecord*>(block);
    record->_next = head;
    head = record;
}

void VertexRecord::releaseFreeList() {
    while (head != nullptr) {
        VertexRecord* record = head;
        head = record->_next;
        ::operator delete(record);
    }
}
