#ifndef VELKOR_DUMPRECORDWRITER_H
#define VELKOR_DUMPRECORDWRITER_H

#include "DumpBuffer.h"

#include <cstdint>
#include <vector>

// One field value, array element or constant of a dump record: a JVMPI basic type and
// its bits (an object id for JVMPI_CLASS, the raw bits of float and double).
struct DumpValue {
    int type;
    uint64_t bits;
};

struct DumpConstant {
    unsigned int index;  // constant-pool index
    uint64_t objectId;
};

// The fields of a class dump record, in record order.
struct ClassDumpRecord {
    uint64_t classId = 0;
    uint64_t superId = 0;
    uint64_t loaderId = 0;
    uint64_t signersId = 0;
    uint64_t domainId = 0;
    uint32_t instanceSize = 0;
    std::vector<uint64_t> interfaces;
    std::vector<DumpConstant> constants;
    std::vector<DumpValue> statics;
};

// Writes the records of heap, object and monitor dumps in the layer's layout
// (VelkorJvmpi.h). The layer writes its dumps with it, and tests script dumps with it.
class DumpRecordWriter {
public:
    explicit DumpRecordWriter(DumpBuffer& buffer) : _buffer(buffer) {}

    // Width in bytes of a value of the type inside a record (JVMPI_CLASS: an ID); 0 for an
    // unknown type.
    static int valueWidth(int type);
    // The JVMPI type of a field signature's first character; 0 when unknown.
    static int typeOfSignature(char first);

    void writeValue(int type, uint64_t bits);
    // writeValue's bytes at a place laid out earlier, valueWidth(type) long.
    static void storeValue(unsigned char* at, int type, uint64_t bits);

    // A root record: type JVMPI_GC_ROOT_*, the object, then what the type carries
    // (envId for thread roots, depth for frame roots, the reference for a JNI global).
    void writeRoot(int rootType, uint64_t objectId, uint64_t envOrReference, uint32_t depth);
    // A class dump; its first 0xffff constants (the count is a U2).
    void writeClassDump(const ClassDumpRecord& record);
    void writeInstanceDump(uint64_t objectId, uint64_t classId, const std::vector<DumpValue>& values);
    void writeObjArrayDump(uint64_t arrayId, uint64_t elementClassId, const std::vector<uint64_t>& elements);
    // count elements of elementType, given as bits (each cut to the type's width).
    void writePrimArrayDump(uint64_t arrayId, int elementType, const std::vector<uint64_t>& elements);

    // The same records with their values given as they lie in the record (the heap walk
    // lays them out in place, with storeValue): record.statics is not read, and the
    // array's count elements are for the caller to put after its head.
    void writeClassDump(const ClassDumpRecord& record, const unsigned char* staticValues, size_t length);
    void writeInstanceDump(uint64_t objectId, uint64_t classId, const unsigned char* values, size_t length);
    void writePrimArrayDumpHead(uint64_t arrayId, int elementType, uint32_t count);

    // A Java-monitor record of a monitor dump.
    void writeJavaMonitor(uint64_t objectId, uint64_t ownerEnv, uint32_t entryCount,
                          const std::vector<uint64_t>& entering, const std::vector<uint64_t>& notifyWaiting);

    DumpBuffer& buffer() { return _buffer; }

private:
    // Everything of a record before its values.
    void writeClassDumpHead(const ClassDumpRecord& record);
    void writeInstanceDumpHead(uint64_t objectId, uint64_t classId, uint32_t length);

    DumpBuffer& _buffer;
};

#endif
