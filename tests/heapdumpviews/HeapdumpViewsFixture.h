#ifndef VELKOR_TEST_HEAPDUMPVIEWSFIXTURE_H
#define VELKOR_TEST_HEAPDUMPVIEWSFIXTURE_H

// A session that owns a class part and a heap-dump store filled from a described graph,
// served over a real loopback connection, and the GUI's side of the heap-dump commands.

#include "DumpGraph.h"
#include "GuiClient.h"
#include "ServedViews.h"
#include "SessionFixture.h"
#include "heapdump/ClassDump.h"
#include "heapdump/HeapDumpDataSet.h"
#include "heapdump/Heapdump.h"
#include "heapdump/InstanceDump.h"
#include "session/ClassProfilingSession.h"
#include "session/ProfilingSession.h"
#include "streams/ByteArrayDataReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// With the CPU and sampler parts, whose sections every snapshot carries.
class HeapdumpSession : public ProfilingSession {
public:
    HeapdumpSession() {
        _cpuProfilingSession = new CpuProfilingSession(this);
        _samplerSession = new SamplerSession(this);
        _classProfilingSession = new ClassProfilingSession(this);
        _heapdump = new Heapdump(this);
    }
};

inline DumpGraph::Field fieldOf(const char* name, const char* signature) {
    return DumpGraph::Field{name, signature};
}

class HeapdumpViewsFixture : public ::testing::Test {
protected:
    HeapdumpViewsFixture() : graph(session.getClassProfilingSession()) {}

    void TearDown() override { disconnect(); }

    Heapdump* store() { return session.getHeapdump(); }

    // The graph's records parsed into the store as the live capture does, then served.
    void parseAndServe() {
        DumpBuffer buffer;
        DumpRecordWriter writer(buffer);
        graph.write(writer);
        std::string bytes(buffer.begin(), buffer.size());
        store()->clearData();
        ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
        ASSERT_TRUE(store()->parseHeapDump(&reader, graph.sources()));
        serve();
    }

    void serve() {
        server.reset(new Server(&session));
        client.reset(new GuiClient());
        ASSERT_TRUE(client->connect(server->port()));
    }

    void disconnect() {
        if (client == nullptr) {
            return;
        }
        if (!client->failed()) {
            client->sendRequest(23, 0);
            client->readHeader();
        }
        client->close();
        server.reset();
        client.reset();
    }

    void send(int32_t code, const GuiRequest& parameters = GuiRequest()) { client->request(code, ++requestId, parameters); }

    std::string read(size_t n) {
        std::vector<uint8_t> bytes = client->readBytes(n);
        return std::string(bytes.begin(), bytes.end());
    }
    // The payload is exactly these bytes: a surplus shows in the next reply's header.
    void expectPayload(const std::string& expected) { EXPECT_EQ(fixture::hex(expected), fixture::hex(read(expected.size()))); }

    // Method descriptions (ID, class ID, name, signature), then the class descriptions.
    void skipMethodAndClassDescriptions() {
        while (client->readU1() == 1 && !client->failed()) {
            client->readID();
            client->readID();
            client->readString();
            client->readString();
        }
        skipClassDescriptions();
    }

    // Class descriptions: ID, name, then with load information both field lists, the
    // superclass and the unloaded flag.
    void skipClassDescriptions() {
        while (client->readU1() == 1 && !client->failed()) {
            client->readID();
            client->readString();
            if (client->readU1() == 0) {
                continue;
            }
            for (int list = 0; list < 2; list++) {
                uint32_t n = client->readU4();
                for (uint32_t i = 0; i < n && !client->failed(); i++) {
                    client->readString();
                    client->readString();
                    client->readU1();
                }
            }
            client->readID();
            client->readU1();
        }
    }

    // The one item of data set 0 that matches.
    HeapDumpItem* find(const std::function<bool(HeapDumpItem*)>& matches) {
        HeapDumpItem* found = nullptr;
        for (HeapDumpItem* item : itemsOf(0)) {
            if (matches(item)) {
                EXPECT_EQ(nullptr, found) << "two items match";
                found = item;
            }
        }
        return found;
    }
    // The instance of the class whose kept references are these (by the item's class).
    HeapDumpItem* instanceOf(uint64_t classId, const std::function<bool(InstanceDump*)>& matches) {
        ClassData* record = graph.record(classId);
        return find([&](HeapDumpItem* item) {
            return item->getKind() == HeapDumpItem::KIND_INSTANCE && item->getClassData() == record &&
                   matches(static_cast<InstanceDump*>(item));
        });
    }
    HeapDumpItem* ofKind(HeapDumpItem::Kind kind) {
        return find([&](HeapDumpItem* item) { return item->getKind() == kind; });
    }

    // The items of a data set in its map order.
    std::vector<HeapDumpItem*> itemsOf(int set) {
        std::vector<HeapDumpItem*> all;
        HeapDumpDataSet* dataSet = store()->getDataSet(set);
        if (dataSet == nullptr) {
            return all;
        }
        PHMIterator<HeapDumpItem> it(dataSet->getIdToHeapDumpItems());
        while (HeapDumpItem* item = it.next()) {
            all.push_back(item);
        }
        return all;
    }

    // The heap-dump item record as the store writes it.
    std::string record(HeapDumpItem* item) {
        fixture::MemoryWriter out;
        item->write(&out, store(), 0);
        return out.bytes();
    }

    // Command 21 with an object selection of these items (not excluded), from data set 0.
    void createObjectSet(const std::vector<HeapDumpItem*>& items) {
        GuiRequest r;
        r.u4(0).u1(5).u1(0);
        for (HeapDumpItem* item : items) {
            r.u1(1).id(idOf(item));
        }
        r.u1(0);
        send(21, r);
        readSummary();
        skipClassDescriptions();
    }

    struct Summary {
        uint32_t number, objects;
        uint64_t objectSize;
        uint32_t classes, onlyClass, arrays;
        uint64_t arraySize;
        uint16_t arrayType;
        uint8_t sameNode;
    };
    Summary readSummary() {
        Summary s;
        s.number = client->readU4();
        s.objects = client->readU4();
        s.objectSize = client->readJLong();
        s.classes = client->readU4();
        s.onlyClass = client->readID();
        s.arrays = client->readU4();
        s.arraySize = client->readJLong();
        s.arrayType = client->readU2();
        s.sameNode = client->readU1();
        return s;
    }
    static std::string summaryBytes(uint32_t number, uint32_t objects, uint64_t objectSize, uint32_t classes,
                                    const void* onlyClass, uint32_t arrays, uint64_t arraySize, uint16_t arrayType,
                                    uint8_t sameNode) {
        return fixture::Bytes().u4(number).u4(objects).jlong(static_cast<int64_t>(objectSize)).u4(classes)
            .id(onlyClass).u4(arrays).jlong(static_cast<int64_t>(arraySize)).u2(arrayType).u1(sameNode);
    }

    HeapdumpSession session;
    DumpGraph graph;
    std::unique_ptr<Server> server;
    std::unique_ptr<GuiClient> client;
    int32_t requestId = 200;
};

#endif
