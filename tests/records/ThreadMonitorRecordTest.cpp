// Thread descriptions and managers, monitor entries and managers, method-graph edges:
// their GUI and snapshot records, round trips with identifier fix-up, and names that do
// not fit their buffers.

#include "RecordTestSupport.h"

#include "containers/ArrayList.h"
#include "streams/ByteArrayDataReader.h"
#include "streams/IDClaimMap.h"
#include "containers/HashMap.h"
#include "views/MethodGraphEdge.h"
#include "threads/MonitorEntry.h"
#include "records/MonitorManager.h"
#include "records/MonitorTimeValues.h"
#include "threads/ThreadDesc.h"
#include "threads/ThreadManager.h"

#include <memory>

using fixture::Bytes;
using fixture::MemoryWriter;
using fixture::SessionFixture;
using fixture::hex;

namespace {

// Builds threads, monitors and graph edges, writes each into a memory buffer and compares the
// bytes in hex with a record laid out by hand. For reading, the bytes go through a
// ByteArrayDataReader with identifier update switched on first, so that the old addresses in the
// data are mapped to the newly read objects. References to records already read resolve at once,
// and updateIDs() is called after the last record for what is still open. The hand-built bytes fix
// field order and widths, so a change to a write method needs the same change in its read method
// and here.
std::string treeBytes(CallStackTree* root) {
    MemoryWriter writer;
    root->write(&writer, CallStackTree::MASK_FULL);
    return writer.bytes();
}

// The string a record carries at `offset`: a U2 length and the bytes.
std::string stringAt(const std::string& bytes, size_t offset) {
    // The casts stop a signed char from spreading its sign bit into the length. For 1022 the two
    // bytes are 0x03 and 0xFE, giving 768 + 254; without the cast 0xFE could count as -2.
    size_t length = (static_cast<unsigned char>(bytes[offset]) << 8) | static_cast<unsigned char>(bytes[offset + 1]);
    return bytes.substr(offset + 2, length);
}

// Appends three pairs of a 4-byte count and an 8-byte time, in the order blocking, waiting, net
// I/O. The builder is changed in place and returned, so the call can stand alone or be chained.
Bytes& emptyTimes(Bytes& b) {
    return b.u4(0).jlong(0).u4(0).jlong(0).u4(0).jlong(0);
}

}  // namespace

TEST(ThreadDescTest, StatusesAreSentOnceInMicroseconds) {
    std::unique_ptr<ThreadManager> owner(new ThreadManager());
    ThreadManager& manager = *owner;
    // The CPU time is kept by the manager but written in the description's record, after the start
    // and end times, which is why 777 shows up below.
    manager.setLastCpuTime(777);
    ThreadDesc* desc = new ThreadDesc(&manager, "worker", "pool", nullptr, 123);
    manager.setThreadDesc(desc);
    desc->setThreadEndTime(456);
    for (int time = 1; time <= 5; time++) {
        desc->getThreadStatusList()->add(time % 2 ? THREAD_STATUS_RUNNING : THREAD_STATUS_BLOCKED);
        desc->getThreadStatusTimeList()->add(time);
    }
    // A time whose microseconds no longer fit in 32 bits.
    desc->getThreadStatusList()->add(THREAD_STATUS_DEAD);
    // Times are multiplied by 10000 when written: 400000000 becomes 4000000000000, while an
    // unsigned 32-bit value ends at 4294967295. The product has to be computed in 64 bits.
    desc->getThreadStatusTimeList()->add(400000000);

    MemoryWriter first;
    desc->write(&first);
    Bytes expected;
    // The record opens with the manager's identifier, not one of its own. The null parent name is
    // written as an empty string, and 6 counts the five statuses of the loop plus the final one.
    expected.id(&manager).str("worker").str("pool").str("").jlong(123).jlong(456).jlong(777).u4(6);
    for (int time = 1; time <= 5; time++) {
        expected.u1(time % 2 ? 63 : 64).jlong(time * 10000LL);
    }
    expected.u1(1).jlong(4000000000000LL);
    EXPECT_EQ(hex(expected), hex(first.bytes()));

    // Writing takes the statuses out of the lists, so a second record repeats the names and times
    // but carries a count of 0. A caller that writes twice can't expect the same bytes.
    MemoryWriter second;
    desc->write(&second);
    EXPECT_EQ(hex(Bytes().id(&manager).str("worker").str("pool").str("").jlong(123).jlong(456).jlong(777).u4(0)),
              hex(second.bytes()));
}

TEST(ThreadDescTest, ReadingDividesTimesBackAndRejectsImpossibleCounts) {
    ThreadManager manager;
    // The identifier 0x4440 stands for the manager in the old process and is used only as a map
    // key. The second time, 39999, is deliberately no multiple of 10000.
    const std::string bytes = Bytes()
                                  .id(reinterpret_cast<void*>(0x4440)).str("t").str("g").str("p")
                                  .jlong(1).jlong(-1).jlong(99).u4(2).u1(63).jlong(20000).u1(65).jlong(39999);
    ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
    // Has to come before the read, since the old identifier is entered in the map while the record
    // is being read.
    reader.enableIDUpdate(true);
    ThreadDesc desc(&manager, nullptr, nullptr, nullptr, 0);
    desc.read(&reader, 8);
    EXPECT_FALSE(reader.getError());
    EXPECT_EQ(&manager, reader.getOldToNewPointer()->get(reinterpret_cast<void*>(0x4440)));
    EXPECT_STREQ("p", desc.getParentName());
    // Reading the description also sets the CPU time on the manager that was passed to its
    // constructor.
    EXPECT_EQ(99, manager.getLastCpuTime());
    ASSERT_EQ(2, desc.getThreadStatusTimeList()->size());
    EXPECT_EQ(2, desc.getThreadStatusTimeList()->get(0));
    // Integer division drops the remainder: 39999 / 10000 is 3, not 4. Times that were written by
    // this code divide back exactly.
    EXPECT_EQ(3, desc.getThreadStatusTimeList()->get(1));
    EXPECT_EQ(65, desc.getThreadStatusList()->get(1));

    // Each record below holds exactly one status pair, whatever its count announces. The field
    // statuses is the number of pairs expected to survive the read.
    struct Case {
        const char* name;
        uint32_t count;
        bool fails;
        int statuses;
    };
    // A count above the limit is refused before the first pair, so nothing is kept. One million
    // gets past that check, yields the one pair present and fails on the second. 0xFFFFFFFF is -1
    // as a signed int, so no pair is read and the stream stays without error.
    const Case cases[] = {
        {"more than the limit", ThreadDesc::MAX_STATUSES + 1u, true, 0},
        {"a huge count the data does not hold", 1000000, true, 1},
        {"negative: none", 0xFFFFFFFF, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string record =
            Bytes().id(nullptr).str("").str("").str("").jlong(0).jlong(0).jlong(0).u4(c.count).u1(63).jlong(10000);
        ByteArrayDataReader cut(record.data(), static_cast<int>(record.size()));
        ThreadDesc read(&manager, nullptr, nullptr, nullptr, 0);
        read.read(&cut, 8);
        EXPECT_EQ(c.fails, cut.getError());
        EXPECT_EQ(c.statuses, read.getThreadStatusList()->size());
        // Status and time belong together by index, so both lists must have the same length even
        // after a read that broke off.
        EXPECT_EQ(c.statuses, read.getThreadStatusTimeList()->size());
    }
}

TEST(ThreadManagerTest, SnapshotRecordGoldenBytes) {
    SessionFixture f;
    // The tree's bytes are taken from the tree's own write method, so this test pins down what
    // surrounds the tree and stays valid if the node encoding changes.
    const std::string tree = treeBytes(f.thread->getCallStackTree());
    MemoryWriter writer;
    f.thread->write(&writer);
    Bytes expected;
    expected.id(f.thread);
    // The manager's identifier appears twice: once at the head of its own record and once as the
    // first field of the embedded description.
    expected.id(f.thread).str("main").str("main").str("system").jlong(5000).jlong(-1).jlong(700).u4(2);
    expected.u1(63).jlong(10000).u1(65).jlong(20000);
    // After the tree come the cleared flag, the ignored flag and the last CPU time.
    expected.raw(tree).u1(0).u1(0).jlong(700);
    // Only the middle pair is filled: one waiting event with a total time of 100.
    expected.u4(0).jlong(0).u4(1).jlong(100).u4(0).jlong(0);
    EXPECT_EQ(hex(expected), hex(writer.bytes()));
    // The statuses went out with the record.
    EXPECT_EQ(0, f.thread->getThreadDesc()->getThreadStatusList()->size());

    // Without a description the record carries an empty one.
    std::unique_ptr<ThreadManager> bare(new ThreadManager());
    MemoryWriter bareWriter;
    bare->write(&bareWriter);
    Bytes bareExpected;
    bareExpected.id(bare.get()).id(bare.get()).str("").str("").str("").jlong(0).jlong(-1).jlong(-1).u4(0);
    // A tree with nothing but its root: the node's own identifier, a null method, and zeros for
    // the remaining fields.
    bareExpected.u1(1).u1(0).id(bare->getCallStackTree()).id(nullptr).u2(0).jlong(0).u4(0).u1(0);
    bareExpected.u1(0).u1(0).jlong(-1);
    emptyTimes(bareExpected);
    EXPECT_EQ(hex(bareExpected), hex(bareWriter.bytes()));
}

TEST(ThreadManagerTest, AClearedManagerShowsTheEmptyTreeButItsRecordKeepsTheData) {
    SessionFixture f;
    CallStackTree* root = f.thread->getCallStackTree();
    // Taken before clear(), because getCallStackTree() returns a different tree afterwards.
    const std::string tree = treeBytes(root);
    f.thread->clear();
    EXPECT_TRUE(f.thread->getCleared());
    // The empty tree is a static object shared by cleared managers. Adding a child or a method to
    // it would show up in all of them, hence the two checks that follow.
    EXPECT_EQ(ThreadManager::s_emptyCallStackTree, f.thread->getCallStackTree());
    EXPECT_FALSE(ThreadManager::s_emptyCallStackTree->hasChildren());
    EXPECT_EQ(nullptr, ThreadManager::s_emptyCallStackTree->getMethodDesc());
    MemoryWriter writer;
    f.thread->write(&writer);
    const std::string bytes = writer.bytes();
    // The position of the tree depends on the names and statuses before it, so the bytes are
    // searched for. The first byte behind the match is the cleared flag.
    size_t at = bytes.find(tree);
    ASSERT_NE(std::string::npos, at);
    EXPECT_EQ(1, bytes[at + tree.size()]) << "cleared flag";
}

TEST(ThreadManagerTest, ManagersAndMonitorEntriesReadBackWithFixedUpIdentifiers) {
    SessionFixture f;
    // The ignored flag and the net I/O time are moved off their defaults, so that a read which
    // skipped them would be noticed.
    f.thread->setIgnored(true);
    f.thread->getMonitorTimeValues()->addNetIOEvent(3);
    MemoryWriter writer;
    f.thread->write(&writer);
    // The entry follows the thread in the same stream. Its thread and node identifiers can only be
    // resolved on the spot because the records they name were read earlier.
    f.entry->write(&writer, false);
    const std::string bytes = writer.bytes();

    ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
    reader.enableIDUpdate(true);
    ThreadManager copy;
    copy.read(&reader, 8);
    MonitorEntry entry;
    entry.read(&reader);
    // Threads and nodes come before the entries: resolved without updateIDs.
    EXPECT_EQ(&copy, entry.getWaitingThread());
    EXPECT_EQ(nullptr, entry.getOwningThread());
    EXPECT_EQ(nullptr, entry.getOwningNode());
    reader.updateIDs();
    ASSERT_FALSE(reader.getError());
    // Nothing may be left over: a field that is written but not read, or read with another width,
    // would show here.
    EXPECT_EQ(0, reader.available());

    // The key is the address the original had when it was written, the value is the new object.
    // Every later reference to that thread goes through this entry.
    EXPECT_EQ(&copy, reader.getOldToNewPointer()->get(f.thread));
    ThreadDesc* desc = copy.getThreadDesc();
    ASSERT_NE(nullptr, desc);
    EXPECT_EQ(&copy, desc->getThreadManager());
    EXPECT_STREQ("system", desc->getParentName());
    EXPECT_EQ(5000, desc->getThreadStartTime());
    EXPECT_EQ(-1, desc->getThreadEndTime());
    ASSERT_EQ(2, desc->getThreadStatusTimeList()->size());
    EXPECT_EQ(2, desc->getThreadStatusTimeList()->get(1));
    EXPECT_EQ(700, copy.getLastCpuTime());
    EXPECT_TRUE(copy.getIgnored());
    EXPECT_FALSE(copy.getCleared());
    EXPECT_EQ(100, copy.getMonitorTimeValues()->getWaitingTime());
    EXPECT_EQ(3, copy.getMonitorTimeValues()->getNetIOTime());

    // The tree came back reversed: <init> first now, then main with its work node.
    CallStackTree* root = copy.getCallStackTree();
    // The root's value is the sum of its two children, 1000 for main and 100 for <init>.
    EXPECT_EQ(1100, root->getValue());
    ASSERT_NE(nullptr, root->getFirstChild());
    EXPECT_EQ(100, root->getFirstChild()->getValue());
    CallStackTree* mainNode = root->getFirstChild()->getNextSibling();
    ASSERT_NE(nullptr, mainNode);
    EXPECT_EQ(1000, mainNode->getValue());
    CallStackTree* workNode = mainNode->getFirstChild();
    ASSERT_NE(nullptr, workNode);
    EXPECT_EQ(12, workNode->getLine());
    EXPECT_EQ(3u, workNode->getSecondValue());
    EXPECT_EQ(2u, workNode->getMonitorTimeValues()->getWaitingCount());
    // The methods were never read here: their identifiers resolve to nothing.
    EXPECT_EQ(nullptr, workNode->getMethodDesc());
    // Compares addresses: the entry must point at the node inside the copied tree, not at an equal
    // node or at the original one.
    EXPECT_EQ(workNode, entry.getWaitingNode());
    EXPECT_EQ(250, entry.getDuration());
    EXPECT_EQ(MonitorEntry::TYPE_BLOCKING, entry.getType());
    EXPECT_EQ(1, entry.getDisplayId());
    EXPECT_EQ(9000, entry.getStartTime());
    // The class was not in the data either, so its identifier ends up as null in the same way as
    // the methods.
    EXPECT_EQ(nullptr, entry.getMonitorClass());
}

TEST(ThreadManagerTest, VersionThreeDataHasNoLeadingIdentifier) {
    void* oldId = reinterpret_cast<void*>(0x7770);
    Bytes bytes;
    bytes.id(oldId).str("old").str("g").str("p").jlong(1).jlong(2).jlong(3).u4(0);  // description
    bytes.u1(0);                                                                   // no tree
    // Cleared flag, ignored flag and the last CPU time.
    bytes.u1(1).u1(0).jlong(44);
    bytes.u4(1).jlong(5).u4(2).jlong(6);  // no net-I/O pair before version 7
    const std::string data = bytes;
    ByteArrayDataReader reader(data.data(), static_cast<int>(data.size()));
    reader.enableIDUpdate(true);
    ThreadManager manager;
    // The version passed in decides the layout. With 3 the first identifier is already the
    // description's, and it is the one that gets mapped to the manager.
    manager.read(&reader, 3);
    EXPECT_FALSE(reader.getError());
    EXPECT_EQ(0, reader.available());
    EXPECT_EQ(&manager, reader.getOldToNewPointer()->get(oldId));
    EXPECT_STREQ("old", manager.getThreadDesc()->getThreadName());
    EXPECT_TRUE(manager.getCleared());
    // The CPU time occurs twice, as 3 in the description and as 44 behind the flags. The later one
    // is read last and wins.
    EXPECT_EQ(44, manager.getLastCpuTime());
    EXPECT_EQ(6, manager.getMonitorTimeValues()->getWaitingTime());
    // The data holds no tree, yet callers still get a node and need no null check.
    EXPECT_FALSE(manager.getCallStackTree() == nullptr);
}

TEST(ThreadManagerTest, MonitorUsageNamesAreFormattedIntoTheirBuffer) {
    struct Case {
        const char* name;
        const char* threadName;
        const char* groupName;
        bool description;
        std::string expected;
    };
    const std::string longName(3000, 'x');
    // The name has the form thread [group]. In the last case 3000 characters meet a buffer that
    // holds 1023 plus the terminator, so the group and its brackets are lost as well.
    const Case cases[] = {
        {"no description", nullptr, nullptr, false, "main [main]"},
        {"thread and group", "worker-1", "pool", true, "worker-1 [pool]"},
        {"missing names count as empty", nullptr, "g", true, " [g]"},
        {"too long: cut to the buffer", longName.c_str(), "g", true, std::string(1023, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadManager manager;
        if (c.description) {
            manager.setThreadDesc(new ThreadDesc(&manager, c.threadName, c.groupName, nullptr, 0));
        }
        // One blocking event of 9 fills the first pair of the record and leaves the waiting and
        // net I/O pairs at zero.
        manager.getMonitorTimeValues()->addBlockingEvent(9);
        MemoryWriter writer;
        manager.writeMonitorUsageStats(&writer);
        Bytes expected;
        expected.u1(1).str(c.expected).u4(1).jlong(9).u4(0).jlong(0).u4(0).jlong(0);
        EXPECT_EQ(hex(expected), hex(writer.bytes()));
    }
}

// ---------------------------------------------------------------------------------------
// Monitors

TEST(MonitorEntryTest, GuiFormCarriesTheStacksAsMethodIds) {
    SessionFixture f;
    MemoryWriter writer;
    // The second argument selects the form: true for the GUI, with whole stacks, false for a
    // snapshot, with node identifiers.
    f.entry->write(&writer, true);
    Bytes expected;
    expected.u1(1).jlong(9000).u1(0).u4(1).id(f.main).u4(250).id(f.thread).id(nullptr);
    // A stack runs from the node up to the root. Each step is a byte 1 and a method ID, and a byte
    // 0 ends it; the root counts as a step with a null ID.
    expected.u1(1).id(f.mainWork).u1(1).id(f.mainMain).u1(1).id(nullptr).u1(0);  // work, main, root
    // With no owning node the stack is just the closing 0, so the reader still finds two stacks in
    // each entry.
    expected.u1(0);                                                                 // no owner
    EXPECT_EQ(hex(expected), hex(writer.bytes()));

    // Waiting in a first-level node: its method and the root's null ID.
    MonitorEntry waiting(MonitorEntry::TYPE_WAITING, 1, true, 7, nullptr, f.thread, f.mainNode, f.thread,
                         f.workNode, 5);
    MemoryWriter second;
    waiting.write(&second, true);
    Bytes both;
    // Here one thread is both waiting and owning. The 5 before the two threads is the duration,
    // which comes after the class although the constructor takes it last.
    both.u1(2).jlong(1).u1(1).u4(7).id(nullptr).u4(5).id(f.thread).id(f.thread);
    both.u1(1).id(f.mainMain).u1(1).id(nullptr).u1(0);
    both.u1(1).id(f.mainWork).u1(1).id(f.mainMain).u1(1).id(nullptr).u1(0);
    EXPECT_EQ(hex(both), hex(second.bytes()));

    MemoryWriter snapshot;
    // The snapshot form shares the fields up to the owning thread, then names the two nodes by
    // identifier. That is enough there because the thread's tree is stored in the snapshot too.
    waiting.write(&snapshot, false);
    EXPECT_EQ(hex(Bytes().u1(2).jlong(1).u1(1).u4(7).id(nullptr).u4(5).id(f.thread).id(f.thread).id(f.mainNode).id(f.workNode)),
              hex(snapshot.bytes()));
}

TEST(MonitorEntryTest, DurationsAndThresholds) {
    struct Case {
        char type;
        jlong start;
        jlong end;
        int duration;
        bool above;  // with blocking threshold 100 and waiting threshold 10
    };
    // The type picks the threshold, and the limit itself counts as above: a block of 99 is below
    // 100, one of 100 is not. An end before the start gives a negative duration, which is below
    // either threshold.
    const Case cases[] = {
        {MonitorEntry::TYPE_BLOCKING, 1000, 1099, 99, false},
        {MonitorEntry::TYPE_BLOCKING, 1000, 1100, 100, true},
        {MonitorEntry::TYPE_WAITING, 0, 10, 10, true},
        {MonitorEntry::TYPE_WAITING, 0, 9, 9, false},
        {MonitorEntry::TYPE_WAITING, 0, (1LL << 32) + 5, 5, false},  // truncated to 32 bits
        {MonitorEntry::TYPE_BLOCKING, 50, 20, -30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << ", " << c.start << " to " << c.end);
        MonitorEntry entry(c.type, c.start, false, 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        // Returns the duration and also stores it in the entry. The threshold check takes no end
        // time, so it depends on this call having come first.
        EXPECT_EQ(c.duration, entry.finished(c.end));
        EXPECT_EQ(c.above, entry.isAboveThreshold(100, 10));
    }
}

TEST(MonitorManagerTest, SnapshotRecordGoldenBytesAndRoundTrip) {
    SessionFixture f;
    MemoryWriter writer;
    f.main->write(&writer);  // the class record, so the monitor's class resolves
    f.monitor->write(&writer);
    const std::string bytes = writer.bytes();
    Bytes expected;
    // After the three time pairs come the display ID, the class identifier, the monitor's VM
    // identifier and the raw flag.
    expected.u4(1).jlong(250).u4(0).jlong(0).u4(0).jlong(0).u4(1).id(f.main).id(reinterpret_cast<void*>(0x2000)).u1(0);
    // Only the tail is compared, because the class record in front has a length of its own.
    EXPECT_EQ(hex(expected), hex(bytes.substr(bytes.size() - expected.get().size())));

    ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
    reader.enableIDUpdate(true);
    // The byte 1 that announces a class is consumed here by the caller; ClassData::read starts at
    // the identifier behind it.
    ASSERT_EQ(1, reader.readByte(0));
    ClassData mainCopy;
    mainCopy.read(&reader, 8);
    MonitorManager copy;
    // The class was read just before, so its identifier is already in the map. That is why this
    // test can do without updateIDs().
    copy.read(&reader, 8);
    EXPECT_FALSE(reader.getError());
    EXPECT_EQ(&mainCopy, copy.getClassData());
    EXPECT_EQ(reinterpret_cast<void*>(0x2000), copy.getMonitorId());  // a VM identifier, not fixed up
    EXPECT_EQ(1, copy.getDisplayId());
    EXPECT_FALSE(copy.getRaw());
    EXPECT_EQ(250, copy.getMonitorTimeValues()->getBlockingTime());
}

TEST(MonitorManagerTest, StatisticsNamesFitTheirBufferWithoutSplittingACharacter) {
    ClassData named("com.app.Lock", nullptr);
    // 1022 ASCII bytes and a two-byte character: the buffer's 1023 bytes end inside it.
    const std::string longName = std::string(1022, 'a') + "\xC3\xA9" + "tail";
    ClassData tooLong(longName.c_str(), nullptr);
    struct Case {
        const char* name;
        bool raw;
        ClassData* classData;
        int displayId;
        bool events;
        std::string expected;  // empty: nothing is written
    };
    // The name ends in the display ID, and a raw monitor, which has no class, gets a fixed label.
    // In the last case the first byte of the two-byte character would still fit as byte 1023, but
    // it is dropped too, leaving 1022 bytes. The ID suffix is cut off with it.
    const Case cases[] = {
        {"class", false, &named, 3, true, "com.app.Lock (id: 3)"},
        {"raw monitor", true, nullptr, 7, true, "[raw monitor] (id: 7)"},
        {"no events", false, &named, 4, false, ""},
        {"cut before a split character", false, &tooLong, 1, true, std::string(1022, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorManager manager(c.raw, reinterpret_cast<void*>(0x10));
        manager.setDisplayId(c.displayId);
        manager.setClassData(c.classData);
        if (c.events) {
            manager.getMonitorTimeValues()->addWaitingEvent(2);
        }
        MemoryWriter writer;
        manager.writeStats(&writer);
        // A monitor without events writes nothing at all, not even the leading byte 1.
        if (c.expected.empty()) {
            EXPECT_EQ("", writer.bytes());
            continue;
        }
        // Offset 1 skips that leading byte. The name is checked on its own first, so a failure
        // shows readable text and not just hex.
        EXPECT_EQ(c.expected, stringAt(writer.bytes(), 1));
        EXPECT_EQ(hex(Bytes().u1(1).str(c.expected).u4(0).jlong(0).u4(1).jlong(2).u4(0).jlong(0)),
                  hex(writer.bytes()));
    }
}

// ---------------------------------------------------------------------------------------
// Method graph

TEST(MethodGraphEdgeTest, HashEqualityAndRecord) {
    // Makes pointers from plain numbers. They are never dereferenced: hash, equality and record
    // use only the address.
    auto method = [](uintptr_t address) { return reinterpret_cast<MethodDesc*>(address); };
    MethodGraphEdge edge(method(0x10), method(0x20));
    // 16 + 29 * 32 = 944. The factor makes the order of the two methods count.
    EXPECT_EQ(0x10 + 29 * 0x20, edge.hashCode());
    // 0xFFFFFFFF is -1 in 32 bits, so the sum is -1 + 29 * 2 = 57.
    EXPECT_EQ(57, MethodGraphEdge(method(0xFFFFFFFF), method(2)).hashCode());  // wraps at 32 bits
    EXPECT_EQ(29 * 0x20, MethodGraphEdge(nullptr, method(0x20)).hashCode());

    HashMap<MethodGraphEdge, MethodGraphEdge> edges(11, 0.75f);
    edges.put(&edge, &edge);
    MethodGraphEdge key;
    key.setMethodDescs(method(0x10), method(0x20));
    // The key is a different object from the stored edge, so this lookup works only if equality
    // compares the two methods and not the addresses of the edges.
    EXPECT_EQ(&edge, edges.get(&key));
    key.setMethodDescs(method(0x20), method(0x10));
    // An edge has a direction: with caller and callee swapped the hash is 32 + 29 * 16 = 496, and
    // the edge is not found.
    EXPECT_EQ(nullptr, edges.get(&key));

    // Calls and times add up separately: 2 + 1 = 3 calls and 300 + 5000000000 = 5000000300, which
    // needs more than 32 bits. The record puts the time before the count.
    edge.addCalls(2, 300);
    edge.addCalls(1, 5000000000LL);
    MemoryWriter writer;
    edge.write(&writer);
    EXPECT_EQ(hex(Bytes().id(method(0x10)).id(method(0x20)).jlong(5000000300LL).u4(3)), hex(writer.bytes()));
}

TEST(ThreadManagerTest, AMonitorEntryNeverResolvesToARecordOfAnotherKind) {
    // A damaged snapshot names the thread where a monitor class and a call-tree node
    // belong: those fields stay empty instead of pointing at the thread's manager.
    SessionFixture f;
    MemoryWriter writer;
    f.thread->write(&writer);
    Bytes entryBytes;
    entryBytes.u1(MonitorEntry::TYPE_BLOCKING).jlong(9000).u1(0).u4(1);
    entryBytes.id(f.thread).u4(250);              // monitor class: the thread's identifier
    entryBytes.id(f.thread).id(nullptr);          // waiting thread (right), no owner
    entryBytes.id(f.thread).id(nullptr);          // waiting node: the thread's identifier
    const std::string bytes = writer.bytes() + std::string(entryBytes);

    ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
    reader.enableIDUpdate(true);
    ThreadManager copy;
    copy.read(&reader, 8);
    MonitorEntry entry;
    entry.read(&reader);
    reader.updateIDs();
    // An identifier of the wrong kind is not a stream error; the entry is read to its end and only
    // the field is left null.
    ASSERT_FALSE(reader.getError());
    EXPECT_EQ(0, reader.available());
    // The same identifier resolves where a thread is expected. So the two nulls below come from
    // the kind of record, not from an unknown identifier.
    EXPECT_EQ(&copy, entry.getWaitingThread());
    EXPECT_EQ(nullptr, entry.getMonitorClass());
    EXPECT_EQ(nullptr, entry.getWaitingNode());
}
