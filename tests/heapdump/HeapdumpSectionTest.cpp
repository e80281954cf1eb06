// The heap-dump section of the snapshot: written by a session and read back into the
// same store, the version gates, the empty section, damaged sections, and the swap file.

#include "HeapdumpTestSupport.h"

#include "session/CpuProfilingSession.h"
#include "session/SamplerSession.h"
#include "session/SnapshotProfilingSession.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// A session with a class part and a heap dump, as the live agent's has them.
class DumpSession : public ProfilingSession {
public:
    // The parts are stored in members inherited from ProfilingSession. The test graph registers
    // its class records in the class part made here, so the session has to outlive the graph.
    DumpSession() {
        _cpuProfilingSession = new CpuProfilingSession(this);
        _samplerSession = new SamplerSession(this);
        _classProfilingSession = new ClassProfilingSession(this);
        _heapdump = new Heapdump(this);
    }
};

// A label of an item that does not depend on addresses.
std::string label(HeapdumpTest& test, Heapdump& store, HeapDumpItem* item) {
    // Null targets get a label of their own, so a reference lost on the way through the snapshot
    // shows as a difference.
    if (item == nullptr) {
        return "null";
    }
    // Either the class record or its name can be null; both cases give an empty name, and the
    // label is then the type code with a colon, such as "5:".
    std::string name = item->getClassData() != nullptr && item->getClassData()->getClassName(false) != nullptr
                           ? item->getClassData()->getClassName(false)
                           : "";
    (void)test;
    return std::to_string(item->getType()) + ":" + name;
}

class SectionTest : public HeapdumpTest {
protected:
    // Every item of a store with its data and references, sorted: two stores with the same
    // dump describe alike.
    std::vector<std::string> describe(Heapdump& from) {
        std::vector<std::string> lines;
        // One item with its data, size and direct references. Targets are described by label and
        // data alone, without their own references, so a cycle such as holder to array to holder
        // cannot loop.
        auto line = [&](HeapDumpItem* item) {
            std::string text = label(*this, from, item) + " data=" + fixture::hex(data(from, item)) + " size=" +
                               std::to_string(item->getSize(0)) + " refs=";
            for (int i = 0; i < item->getReferenceCount(); i++) {
                HeapDumpItem* target = item->getReferencedItem(i);
                text += label(*this, from, target) + "/" + (target != nullptr ? fixture::hex(data(from, target)) : "") + ",";
            }
            return text;
        };
        for (HeapDumpItem* item : items(from)) {
            lines.push_back("item " + line(item));
        }
        for (int i = 0; i < from.getGcRoots()->size(); i++) {
            lines.push_back("root " + line(from.getGcRoots()->get(i)));
        }
        PHMIterator<ClassDump>* it = from.getClassDumps()->getPHMIterator();
        while (ClassDump* classDump = it->next()) {
            std::string text = std::string("class ") + classDump->getDescribedClass()->getClassName(false) + " " + line(classDump);
            // The indexes are added here because the reference list shows the targets of the
            // constants but not their places in the constant pool.
            for (int i = 0; i < classDump->getNumConstantReferences(); i++) {
                text += " cp" + std::to_string(classDump->getConstantReferenceIndexes()[i]);
            }
            lines.push_back(text);
        }
        // The iterator is allocated for the caller, who has to delete it.
        delete it;
        // Two stores may hand out the same items in different orders, so the lines are compared as
        // a sorted list. Duplicates stay in it and count.
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

TEST_F(SectionTest, ASnapshotCarriesTheDumpAndTheLoaderReadsItBack) {
    DumpSession writer;
    DumpGraph sessionGraph(writer.getClassProfilingSession());
    uint64_t object = sessionGraph.addClass("java.lang.Object", 0, {}, {});
    uint64_t holder = sessionGraph.addClass("app.Holder", object, {{"count", "I"}, {"first", "Ljava/lang/Object;"}},
                                            {{"id", "J"}, {"items", "[Ljava/lang/Object;"}, {"flag", "Z"}}, 32, 1);
    uint64_t bytes = sessionGraph.addPrimArray(JVMPI_BYTE, {1, 2, 3});
    // Two classes and two arrays take the IDs 0x1008 to 0x1020, so the fifth object gets 0x1028.
    // The array needs this ID before the holder exists, because the two refer to each other; the
    // check after addInstance guards the arithmetic.
    uint64_t first = 0x1000 + 8 * 4 + 8;  // the holder after the array below
    uint64_t array = sessionGraph.addObjArray({bytes, first, 0});
    uint64_t h = sessionGraph.addInstance(holder, {0x1122334455667788ull, array, 1});
    ASSERT_EQ(first, h);
    sessionGraph.setStatic(holder, 0, 77);
    sessionGraph.setStatic(holder, 1, h);
    sessionGraph.addConstant(holder, 5, bytes);
    // This root names a class object and so has no item; it checks that a root without an object
    // survives the round trip.
    sessionGraph.addRoot(JVMPI_GC_ROOT_STICKY_CLASS, holder);
    sessionGraph.addRoot(JVMPI_GC_ROOT_JNI_GLOBAL, h);
    sessionGraph.addRoot(JVMPI_GC_ROOT_MONITOR_USED, array);
    DumpBuffer buffer;
    DumpRecordWriter records(buffer);
    sessionGraph.write(records);
    Heapdump* dump = writer.getHeapdump();
    dump->clearData();
    ByteArrayDataReader reader(buffer.begin(), static_cast<int>(buffer.size()));
    ASSERT_TRUE(dump->parseHeapDump(&reader, sessionGraph.sources()));

    fixture::MemoryWriter out;
    writer.write(&out);
    std::string snapshot = out.bytes();

    SnapshotProfilingSession loader;
    ASSERT_EQ(ProfilingSession::SNAPSHOT_VERSION,
              loader.readSnapshot(new ByteArrayDataReader(snapshot.data(), static_cast<int>(snapshot.size()))));
    ASSERT_NE(nullptr, loader.getHeapdump());
    // Items of the two stores lie at different addresses, so the stores are compared by their
    // descriptions rather than by pointers.
    std::vector<std::string> before = describe(*dump);
    std::vector<std::string> after = describe(*loader.getHeapdump());
    EXPECT_EQ(before, after);
    // The byte array, the object array and the holder instance; the two classes appear among the
    // class dumps instead.
    EXPECT_EQ(3u, items(*loader.getHeapdump()).size());
    EXPECT_EQ(3, loader.getHeapdump()->getGcRoots()->size());
    EXPECT_EQ(2, loader.getHeapdump()->getClassDumps()->size());

    // Written again, the loaded dump gives the same section bytes but for the identifiers:
    // the lengths agree.
    fixture::MemoryWriter again;
    loader.write(&again);
    EXPECT_EQ(snapshot.size(), again.bytes().size());
}

TEST_F(SectionTest, AStoreWithoutADumpWritesTheSingleByteZero) {
    fixture::MemoryWriter out;
    store.write(&out);
    EXPECT_EQ(std::string(1, '\0'), out.bytes());
    Heapdump other(&session);
    ByteArrayDataReader reader(out.bytes().data(), 1);
    reader.enableIDUpdate(true);
    other.read(&reader, 8);
    EXPECT_FALSE(reader.getError());
    // Reading the lone zero byte creates no data set at all, which tells a missing dump from one
    // that is present but empty.
    EXPECT_EQ(nullptr, other.getDataSet(0));
}

// A primitive array carries only its first 10000 elements, and keeps its full count.
TEST_F(SectionTest, ALongPrimitiveArrayTravelsWithItsFirstTenThousandElements) {
    std::vector<uint64_t> elements;
    // One element more than the section carries. The values repeat every 128 elements, so each
    // fits in a byte.
    for (uint64_t i = 0; i < 10001; i++) {
        elements.push_back(i & 0x7F);
    }
    graph.addPrimArray(JVMPI_BYTE, elements);
    ASSERT_TRUE(parse());
    fixture::MemoryWriter out;
    store.write(&out);
    // Flag, list flag, U2 code, three IDs, U4 size, U4 count, 10000 bytes.
    const size_t itemBytes = 2 + 3 * 4 + 4 + 4 + 10000;
    ASSERT_GT(out.bytes().size(), 2 + itemBytes);
    // The count lies at offset 20, after 2 flag bytes, 2 bytes of code, 12 bytes of IDs and 4 of
    // size. It says 10001 although 10000 bytes follow, so a reader must cap the length it takes
    // from the count.
    EXPECT_EQ(fixture::hex(fixture::Bytes().u4(10001).get()), fixture::hex(out.bytes().substr(2 + 2 + 12 + 4, 4)));
    EXPECT_EQ(0, out.bytes()[2 + itemBytes]) << "the data set's list ends right after the 10000 bytes";

    Heapdump other(&session);
    ByteArrayDataReader reader(out.bytes().data(), static_cast<int>(out.bytes().size()));
    reader.enableIDUpdate(true);
    other.read(&reader, 8);
    // References were read as identifiers and are resolved here, after the whole section is in.
    reader.updateIDs();
    ASSERT_FALSE(reader.getError());
    std::vector<HeapDumpItem*> read = items(other);
    ASSERT_EQ(1u, read.size());
    PrimArrayDump* prim = static_cast<PrimArrayDump*>(read[0]);
    EXPECT_EQ(10001u, prim->getNumElements());
    // The size comes from the full count: 10001 + 12 = 10013, rounded up to 10016. The data kept
    // is 10000 bytes, so the length of the data must not be taken for the element count.
    EXPECT_EQ(HeapDumpSizes::primArraySize(10001, 0), prim->getSize(0));
    EXPECT_EQ(10000u, data(other, prim).size());
}

// A section with one byte[2]; version 6 and later have the unrecorded list's count.
std::string oneArraySection(bool withUnrecordedList) {
    fixture::Bytes b;
    // In order: the section flag, the list flag, code 5, three IDs, size 16, count 2, the two
    // elements and the zero that ends the list. The code lies at offsets 2 and 3, which the test
    // of bad item codes overwrites.
    b.u1(1).u1(1).u2(5).u4(0).u4(0x5000).u4(0).u4(16).u4(2).u1(9).u1(8).u1(0);
    if (withUnrecordedList) {
        b.u4(0);
    }
    b.u4(0).u1(0).u1(0);
    return b.get();
}

TEST_F(SectionTest, VersionsFiveAndSixDifferInTheUnrecordedList) {
    struct Case {
        int version;
        bool withList;
    } cases[] = {{5, false}, {6, true}, {8, true}};
    for (const Case& c : cases) {
        Heapdump other(&session);
        std::string bytes = oneArraySection(c.withList);
        ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
        reader.enableIDUpdate(true);
        other.read(&reader, c.version);
        EXPECT_FALSE(reader.getError()) << c.version;
        // The two forms differ by 4 bytes, so a reader that applied the wrong version rule would
        // end beside the end of the section.
        EXPECT_EQ(0, reader.available()) << c.version << ": read to its end";
        ASSERT_EQ(1u, items(other).size()) << c.version;
        EXPECT_EQ(fixture::hex(std::string("\x09\x08", 2)), fixture::hex(data(other, items(other)[0])));
    }
}

TEST_F(SectionTest, ItemCodesOutsideTheObjectKindsFailTheSection) {
    // Data set items use the codes 2 to 11. Tried here are both neighbours of that range, 0, the
    // root code 51 and the largest 16-bit value; 1 and 51 are valid codes elsewhere in a dump but
    // not in this list.
    for (unsigned code : {0u, 1u, 12u, 51u, 0xFFFFu}) {
        std::string bytes = oneArraySection(true);
        // The code is stored high byte first, so 51 becomes 00 33.
        bytes[3] = static_cast<char>(code & 0xFF);
        bytes[2] = static_cast<char>(code >> 8);
        Heapdump other(&session);
        ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
        reader.enableIDUpdate(true);
        other.read(&reader, 8);
        EXPECT_TRUE(reader.getError()) << code;
        EXPECT_EQ(0u, items(other).size()) << code;
    }
}

// The swap file is made in the temporary directory and never left behind.
TEST_F(SectionTest, TheSwapFileLivesInTheTemporaryDirectoryAndLeavesNothingBehind) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/vlk-swap-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const char* old = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv. Later on old is
    // tested for null but not read.
    std::string saved = old != nullptr ? old : "";
    setenv("TMPDIR", folder, 1);
    auto entries = [&] {
        int count = 0;
        DIR* dir = opendir(folder);
        while (dirent* entry = readdir(dir)) {
            // Names that start with a dot are left out, which drops the "." and ".." entries.
            count += entry->d_name[0] != '.';
        }
        closedir(dir);
        return count;
    };
    {
        Heapdump swap(&session);
        swap.clearData();
        // swapOut returns the offset of its block. "abc" fills 0 to 2, the empty block takes no
        // room at 3, and "defg" starts at 3 as well.
        uint64_t first = swap.swapOut("abc", 3);
        uint64_t empty = swap.swapOut("", 0);
        uint64_t second = swap.swapOut("defg", 4);
        EXPECT_EQ(0u, first);
        EXPECT_EQ(3u, empty) << "an empty block lies at the file's end";
        EXPECT_EQ(3u, second);
        char back[4] = {};
        swap.swapIn(back, 4, second);
        EXPECT_EQ(0, std::memcmp(back, "defg", 4));
        // A read of no bytes must succeed at any offset, even here, far past the 7 bytes written.
        swap.swapIn(back, 0, 12345);
        EXPECT_FALSE(swap.getSwapFailed());
        EXPECT_EQ(0, entries()) << "the open swap file has no name in the folder";
        swap.clearData();
        EXPECT_EQ(0u, swap.swapOut("x", 1)) << "a new dump starts a new file";
    }
    // The store has been destroyed at the end of the block above, so this covers the file started
    // after clearData too.
    EXPECT_EQ(0, entries());
    if (old != nullptr) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        // TMPDIR was not set before, and an empty value would not be the same as none.
        unsetenv("TMPDIR");
    }
    rmdir(folder);
}

// Offsets are 64-bit: data past 2 GB read back right.
TEST_F(SectionTest, PrimitiveDataPastTwoGigabytesReadBackRight) {
    // Delivers as many zero bytes as are asked for, so more than 2 GB can be streamed to the swap
    // file without being held in memory.
    class Zeros : public DataReader {
    public:
        int mdRead(char* buffer, int count) override {
            std::memset(buffer, 0, static_cast<size_t>(count));
            return count;
        }
    } zeros;
    store.clearData();
    // 2^31 + 4096 = 2147487744 bytes, just past what a signed 32-bit offset can hold. The marker
    // behind them is found again only if writing and reading both keep the full offset.
    uint64_t bulk = store.readDataToSwap(&zeros, (uint64_t(1) << 31) + 4096);
    uint64_t marker = store.swapOut("marker", 6);
    EXPECT_EQ(0u, bulk);
    EXPECT_EQ((uint64_t(1) << 31) + 4096, marker);
    char back[6] = {};
    store.swapIn(back, 6, marker);
    EXPECT_EQ(0, std::memcmp(back, "marker", 6));
    EXPECT_FALSE(store.getSwapFailed());
    store.clearData();
}

} // namespace
