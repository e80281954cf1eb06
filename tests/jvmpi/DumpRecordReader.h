#ifndef VELKOR_DUMPRECORDREADER_H
#define VELKOR_DUMPRECORDREADER_H

#include "DumpRecordWriter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// What a CLASS_LOAD event told of a class: enough to decode its dump records.
struct DumpClassInfo {
    std::string name;
    int numInterfaces = 0;
    std::vector<int> staticTypes;    // JVMPI types in statics order
    std::vector<int> instanceTypes;  // own instance fields, in instances order
};

// Decodes the layer's heap-dump and monitor-dump records for tests, checking the layout
// on the way: every record complete, every object once, lengths that agree.
class DumpRecordReader {
public:
    struct Root {
        int type;
        uint64_t objectId;
        uint64_t envId;   // thread roots; the reference of a JNI global
        uint32_t depth;   // frame roots
    };
    struct Instance {
        uint64_t classId;
        std::vector<DumpValue> values;  // the class's own fields first, then each superclass's
    };
    struct ObjArray {
        uint64_t elementClassId;
        std::vector<uint64_t> elements;
    };
    struct PrimArray {
        int type;
        std::vector<uint64_t> elements;
    };
    struct Monitor {
        uint64_t objectId;
        uint64_t ownerEnv;
        uint32_t entryCount;
        std::vector<uint64_t> entering;
        std::vector<uint64_t> notifyWaiting;
    };

    explicit DumpRecordReader(const std::map<uint64_t, DumpClassInfo>& classes) : _classes(classes) {}

    // False at the first fault, described by getError().
    bool readHeapDump(const char* begin, const char* end);
    bool readObjectDump(const char* data, size_t length);
    bool readMonitorDump(const char* begin, const char* end);

    const std::string& getError() const { return _error; }

    std::vector<Root> roots;
    std::vector<uint64_t> classDumpOrder;
    std::map<uint64_t, ClassDumpRecord> classDumps;
    std::map<uint64_t, Instance> instances;
    std::map<uint64_t, ObjArray> objArrays;
    std::map<uint64_t, PrimArray> primArrays;
    std::vector<Monitor> monitors;

    // Whether the id names an object of the dump (instance or array).
    bool isObject(uint64_t id) const;
    // References (instance fields, array elements, statics, constants, roots) to ids that
    // are neither objects nor class dumps of the dump.
    size_t countDanglingReferences() const;
    // Where the first dangling references are, for test messages.
    std::string describeDanglingReferences(size_t maximum) const;

private:
    struct Cursor;
    struct RawInstance {
        uint64_t classId;
        std::vector<unsigned char> bytes;
    };

    bool readRecord(Cursor& cursor, int type);
    bool readClassDump(Cursor& cursor);
    bool decodeInstances();
    bool fail(const std::string& message);
    bool claim(uint64_t id);
    void visitDangling(const std::function<void(const std::string&, uint64_t)>& visit) const;

    const std::map<uint64_t, DumpClassInfo>& _classes;
    std::map<uint64_t, RawInstance> _raw;
    std::string _error;
};

#endif
