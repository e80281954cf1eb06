// The allocation views beside the threads that change what they show: a session whose
// internal monitors are real recursive mutexes serves the views over a real connection
// while one thread keeps recording allocations (under the heap monitor) and another walks
// the classes (under the class monitor). The monitors of a mask are taken in the order
// thread, heap, class, as the live session takes them. No request may hang (every wait is
// bounded by a hand-shake or the hang bound) and no heap-usage record may come out torn:
// every class is allocated with one fixed size, so a record's size is its count times it.
// Under ThreadSanitizer every access must be ordered and no lock order inverted.

#include "AllocationFixture.h"

#include "HangBound.h"

#include <cstring>
#include <mutex>

namespace {

// The allocation session with one recursive mutex per internal monitor.
class LockingAllocSession : public AllocViewsSession {
public:
    void enterMonitor(InternalMonitor mask) override {
        if (mask & MONITOR_THREAD) {
            _thread.lock();
        }
        if (mask & MONITOR_HEAP) {
            _heap.lock();
        }
        if (mask & MONITOR_CLASS) {
            _class.lock();
        }
    }
    void exitMonitor(InternalMonitor mask) override {
        if (mask & MONITOR_CLASS) {
            _class.unlock();
        }
        if (mask & MONITOR_HEAP) {
            _heap.unlock();
        }
        if (mask & MONITOR_THREAD) {
            _thread.unlock();
        }
    }

private:
    std::recursive_mutex _thread;
    std::recursive_mutex _heap;
    std::recursive_mutex _class;
};

class AllocationConcurrencyTest : public ::testing::Test {
protected:
    static constexpr int ROUNDS = 8;
    static constexpr int BATCH = 2000; // allocations recorded per round of requests

    AllocationConcurrencyTest() : f(session.getClassProfilingSession(), session.getCpuProfilingSession()) {
        sizes[idOf(f.worker)] = 32;
        sizes[idOf(f.mainClass)] = 24;
        sizes[idOf(f.plain)] = 16;
        sizes[5] = 100; // byte[]
        sizes[10] = 40; // int[]
    }

    // Records allocations until the requests are done, a batch ahead of the rounds begun,
    // along a few paths (one through a filtered method) to ever new call sites.
    void allocator() {
        const Path paths[] = {
            {{f.main, 0}, {f.work, 12}},
            {{f.main, 0}, {f.work, 13}, {f.call, 20}},
            {{f.main, 0}, {f.run, 40}, {f.tiny, 5}},
            {{f.other, 0}, {f.callback, 30}},
        };
        struct Kind {
            ClassData* classData;
            int type;
        };
        const Kind kinds[] = {{f.worker, 2}, {f.mainClass, 2}, {f.plain, 2}, {nullptr, 5}, {nullptr, 10}};
        for (int n = 0; !done.load(); n++) {
            while (n >= (roundsBegun.load() + 1) * BATCH && !done.load()) {
                std::this_thread::yield();
            }
            const Kind& kind = kinds[n % 5];
            uint32_t key = kind.classData != nullptr ? idOf(kind.classData) : static_cast<uint32_t>(kind.type);
            // New call sites keep coming, so that the trees grow while the views copy them.
            Path path = paths[n % 4];
            path.emplace_back(f.inner, static_cast<unsigned short>(n / 4 % 1024));
            session.heap()->allocate(kind.classData, kind.type, path, sizes[key], n % 3 == 0);
            allocations.fetch_add(1);
        }
    }

    // Walks the class part's classes, as class loading and the other views do.
    void classWalker() {
        ClassProfilingSession* classPart = session.getClassProfilingSession();
        while (!done.load()) {
            size_t names = 0;
            for (ClassData* c = classPart->getFirstClassData(); c != nullptr; c = classPart->getNextClassData()) {
                names += strlen(c->getClassName(false));
            }
            EXPECT_GT(names, 0u);
            walks.fetch_add(1);
        }
    }

    // One heap-usage set: every record parses, is of a known class and is whole.
    void checkSet() {
        while (client.readU1() == 1 && !client.failed()) {
            uint16_t type = client.readU2();
            uint32_t id = client.readID();
            uint32_t count = client.readU4();
            uint64_t size = client.readJLong();
            uint32_t key = type == 2 ? id : type;
            auto it = sizes.find(key);
            ASSERT_NE(sizes.end(), it) << "type " << type << " class " << id;
            EXPECT_EQ(uint64_t{count} * it->second, size) << "type " << type << " class " << id;
            recordsSeen++;
        }
    }
    void skipDescriptions() {
        while (client.readU1() == 1 && !client.failed()) {
            client.readBytes(8);
            client.readString();
            client.readString();
        }
        skipClassDescriptions();
    }
    void skipClassDescriptions() {
        while (client.readU1() == 1 && !client.failed()) {
            client.readID();
            client.readString();
            client.readU1();
        }
    }
    // A view-form tree read to its end; the number of records.
    int skipView() {
        int records = 0;
        EXPECT_EQ(1, client.readU1());
        int depth = 1;
        while (depth > 0 && !client.failed()) {
            uint8_t flag = client.readU1();
            if (flag == 1) {
                depth++;
            } else if (flag == 0) {
                client.readBytes(4 + 2 + 8 + 4);
                records++;
                depth--;
            }
        }
        return records;
    }
    void send(int32_t code, const GuiRequest& r = GuiRequest()) { client.request(code, ++requestId, r); }

    // Every allocation command once, and a snapshot.
    void round(int index) {
        send(3, GuiRequest().u1(index % 2));
        checkSet();
        checkSet();
        skipClassDescriptions();

        for (bool resolved : {false, true}) {
            session.classResolution = resolved;
            AllocParams params;
            params.selection = static_cast<uint32_t>(1 + index % 3);
            params.resetCollected = index % 4 == 3;
            if (resolved) {
                params.classes = {{2, idOf(f.worker)}, {5, 0}};
                params.prefix = index % 2 == 0 ? "" : "com.app.";
                if (index % 2 == 1) {
                    params.classes.clear();
                }
            }
            send(24, params.encode());
            EXPECT_GE(skipView(), 1);
            skipDescriptions();
        }
        session.classResolution = false;
        send(25, GuiRequest().u4(2).u2(1).id(idOf(f.main)).u2(0));
        skipViewOrNothing();

        send(26, GuiRequest().u1(1).u4(3));
        skipPackages();
        send(27, GuiRequest().u1(index % 2).u4(3));
        skipPackages();

        AllocParams hot;
        hot.selection = 3;
        send(51, hot.encode().u1(index % 2));
        skipView();
        client.readJLong();
        skipDescriptions();
        send(52, GuiRequest().u4(1).u2(1).id(idOf(f.work)).u2(0));
        skipViewOrNothing();

        send(32);
        std::vector<uint8_t> snapshot = client.readPackets();
        EXPECT_GT(snapshot.size(), 8u);
    }
    void skipViewOrNothing() {
        // A missing node is the byte 0; a node is a view-form tree.
        uint8_t first = client.readU1();
        if (first == 1) {
            int depth = 1;
            while (depth > 0 && !client.failed()) {
                uint8_t flag = client.readU1();
                if (flag == 1) {
                    depth++;
                } else if (flag == 0) {
                    client.readBytes(4 + 2 + 8 + 4);
                    depth--;
                }
            }
        } else {
            EXPECT_EQ(0, first);
        }
    }
    void skipPackages() {
        while (client.readU1() == 1 && !client.failed()) {
            client.readString();
            client.readU4();
        }
    }

    LockingAllocSession session;
    CpuSessionFixture f;
    std::map<uint32_t, uint32_t> sizes; // class ID or array type -> the size of each allocation
    std::atomic<bool> done{false};
    std::atomic<int> roundsBegun{0};
    std::atomic<int> allocations{0};
    std::atomic<int> walks{0};
    int recordsSeen = 0;
    GuiClient client;
    int32_t requestId = 100;
};

TEST_F(AllocationConcurrencyTest, ViewsServeWhileAllocationsAreRecordedAndClassesWalked) {
    std::unique_ptr<Server> server(new Server(&session));
    std::thread recording([this] { allocator(); });
    std::thread walking([this] { classWalker(); });
    // The requests begin once both threads are at work.
    EXPECT_TRUE(HangBound::waitUntil([this] { return allocations.load() > 0 && walks.load() > 0; }));
    ASSERT_TRUE(client.connect(server->port()));
    for (int index = 0; index < ROUNDS && !client.failed(); index++) {
        roundsBegun.store(index);
        round(index);
    }
    done.store(true);
    recording.join();
    walking.join();
    EXPECT_FALSE(client.failed());
    EXPECT_GT(recordsSeen, 0);
    client.sendRequest(23, 0);
    client.readHeader();
    client.close();
    server.reset();

    // Once still: the counts the views show are those recorded.
    int live = 0;
    int collected = 0;
    for (int n = 0; n < allocations.load(); n++) {
        (n % 3 == 0 ? collected : live)++;
    }
    GuiClient last;
    server.reset(new Server(&session));
    ASSERT_TRUE(last.connect(server->port()));
    session.resetDifferentialDataTransfer();
    last.request(3, 1, GuiRequest().u1(0));
    uint32_t liveCount = 0;
    while (last.readU1() == 1 && !last.failed()) {
        last.readU2();
        last.readID();
        liveCount += last.readU4();
        last.readJLong();
    }
    EXPECT_EQ(static_cast<uint32_t>(live), liveCount);
    last.sendRequest(23, 0);
    last.readHeader();
    last.close();
    server.reset();
}

} // namespace
