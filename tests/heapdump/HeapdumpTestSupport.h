#ifndef VELKOR_TEST_HEAPDUMPTESTSUPPORT_H
#define VELKOR_TEST_HEAPDUMPTESTSUPPORT_H

// A store, the session and class part it belongs to, and a described graph whose records
// are parsed into the store the way the live capture does.

#include "DumpGraph.h"
#include "SessionFixture.h"
#include "heapdump/ClassDump.h"
#include "heapdump/HeapDumpDataSet.h"
#include "heapdump/Heapdump.h"
#include "heapdump/InstanceDump.h"
#include "heapdump/ObjArrayDump.h"
#include "heapdump/PrimArrayDump.h"
#include "heapdump/ReferenceDump.h"
#include "session/ProfilingSession.h"
#include "streams/ByteArrayDataReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class HeapdumpTest : public ::testing::Test {
protected:
    HeapdumpTest() : classPart(&session), graph(&classPart), store(&session) {}

    // The graph's records, as the VM layer would deliver them.
    std::string records() const {
        DumpBuffer buffer;
        DumpRecordWriter writer(buffer);
        graph.write(writer);
        return std::string(buffer.begin(), buffer.size());
    }

    bool parse() { return parseInto(store, records()); }

    bool parseInto(Heapdump& target, const std::string& bytes) {
        target.clearData();
        ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
        return target.parseHeapDump(&reader, graph.sources());
    }

    std::vector<HeapDumpItem*> items(Heapdump& from) {
        std::vector<HeapDumpItem*> all;
        HeapDumpDataSet* set = from.getDataSet(0);
        if (set == nullptr) {
            return all;
        }
        PHMIterator<HeapDumpItem>* it = set->getHeapDumpItemIt();
        it->reset();
        while (HeapDumpItem* item = it->next()) {
            all.push_back(item);
        }
        it->reset();
        return all;
    }

    // The primitive data of an item as the swap file holds them.
    std::string data(Heapdump& from, HeapDumpItem* item) {
        fixture::MemoryWriter out;
        switch (item->getKind()) {
        case HeapDumpItem::KIND_INSTANCE:
            from.writeDataFromSwap(&out, static_cast<uint64_t>(item->getClassData()->getTotalInstanceDataSize()),
                                   static_cast<InstanceDump*>(item)->getPrimitiveDataOffset());
            break;
        case HeapDumpItem::KIND_PRIM_ARRAY:
            from.writeDataFromSwap(&out, static_cast<PrimArrayDump*>(item)->getStoredDataSize(),
                                   static_cast<PrimArrayDump*>(item)->getDataOffset());
            break;
        case HeapDumpItem::KIND_CLASS_DUMP: {
            ClassDump* classDump = static_cast<ClassDump*>(item);
            from.writeDataFromSwap(&out, static_cast<uint64_t>(classDump->getDescribedClass()->getStaticDataSize()),
                                   classDump->getStaticDataOffset());
            break;
        }
        default:
            break;
        }
        return out.bytes();
    }

    // The one item of data set 0 that matches.
    HeapDumpItem* find(Heapdump& from, const std::function<bool(HeapDumpItem*)>& matches) {
        HeapDumpItem* found = nullptr;
        for (HeapDumpItem* item : items(from)) {
            if (matches(item)) {
                EXPECT_EQ(nullptr, found) << "two items match";
                found = item;
            }
        }
        return found;
    }

    // The instance of the class whose primitive data are these bytes.
    HeapDumpItem* instance(Heapdump& from, uint64_t classId, const std::string& bytes) {
        ClassData* record = graph.record(classId);
        return find(from, [&](HeapDumpItem* item) {
            return item->getKind() == HeapDumpItem::KIND_INSTANCE && item->getClassData() == record &&
                   data(from, item) == bytes;
        });
    }

    ProfilingSession session;
    ClassProfilingSession classPart;
    DumpGraph graph;
    Heapdump store;
};

// Big-endian bytes of a value of the width, as Java orders them.
inline std::string be(uint64_t value, int width) {
    std::string out;
    for (int i = width - 1; i >= 0; i--) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return out;
}

#endif
