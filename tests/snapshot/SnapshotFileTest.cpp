// The snapshot file: its framing in golden bytes, a synthetic session written to a gzip
// file, loaded and written again, and the damaged files the loader must survive.

#include "containers/ArrayList.h"
#include "streams/ByteArrayDataReader.h"
#include "session/SnapshotProfilingSession.h"
#include "SnapshotTestSupport.h"

#include <gtest/gtest.h>

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

std::string writeToMemory(ProfilingSession& session) {
    MemoryDataWriter out;
    session.write(&out);
    return out.bytes();
}

std::string loadData(SnapshotProfilingSession& loader) {
    MemoryDataWriter out;
    loader.writeLoadData(&out);
    return out.bytes();
}

TEST(SnapshotFileTest, HeaderGoldenBytes) {
    TestSession session;
    MemoryDataWriter out;
    session.writeHeader(&out);
    EXPECT_EQ("CA FE D0 0D 00 00 00 08 ", hex(out.bytes()));
}

// Every section slot is followed by its marker; the slots of parts this session does not
// hold (allocation, heap dump) hold what a loader's empty part reads and writes back.
TEST(SnapshotFileTest, SnapshotGoldenBytes) {
    TestSession session;
    ClassData* main = session.addClass("a.Main");
    MethodDesc* run = session.addMethod(main, "run", "()V");
    session.addTelemetryRow(1, 0);

    Bytes expected;
    expected.u4(0xCAFED00D).u4(8);
    expected.u1(1).id(main).str("a.Main").u1(0).u1(0);
    expected.u1(1).id(run).id(main).str("run").str("()V").u1(0);
    expected.u4(0).u1(0);
    expected.marker();                  // class
    expected.u1(0).u1(0);               // allocation: no live, no collected records,
    for (int tree = 0; tree < 2; tree++) {    // two empty requested trees
        expected.u1(1).u1(0).id(nullptr).u2(0).jlong(0).u4(0);
    }
    expected.marker();
    MemoryDataWriter cpu;                // CPU: an empty part, in its own encoding
    session.cpu()->write(&cpu);
    expected.raw(cpu.bytes());
    expected.marker();
    expected.u2(1).jlong(10000);        // sampler
    for (uint32_t column = 1; column < SamplerSession::COLUMN_COUNT; column++) {
        expected.u4(column);
    }
    expected.marker();
    expected.u1(0);                     // no heap dump
    expected.marker();
    EXPECT_EQ(hex(expected), hex(writeToMemory(session)));
    EXPECT_TRUE(session.monitorsReleased());
}

class SnapshotRoundTripTest : public ::testing::Test {
protected:
    TempDir _dir;
    TestSession _original;

    void SetUp() override { fillSession(_original); }
};

TEST_F(SnapshotRoundTripTest, GzipFileLoadsAndWritesTheSameBytes) {
    std::string first = _dir.file("first.vlk");
    saveSnapshot(_original, first);

    SnapshotProfilingSession loaded;
    ASSERT_EQ(8, loaded.openSnapshot(first.c_str()));
    ClassProfilingSession* classes = loaded.getClassProfilingSession();
    ASSERT_EQ(5, classes->getClassList()->size());
    ASSERT_EQ(5, classes->getMethodList()->size()) << "the subclass copy is an entry of its own";
    ClassData* object = classes->getClassList()->get(0);
    ClassData* sub = classes->getClassList()->get(1);
    ClassData* base = classes->getClassList()->get(2);
    EXPECT_STREQ("com.app.Sub", sub->getClassName(false));
    EXPECT_EQ(base, sub->getSuperClassClassData()) << "superclass listed after its subclass";
    EXPECT_EQ(object, base->getSuperClassClassData());
    EXPECT_EQ(2, base->getNumInstanceFields());
    EXPECT_TRUE(classes->getClassList()->get(3)->getIsUnloaded());
    EXPECT_EQ(sub, classes->getMethodList()->get(1)->getClassData()) << "the copy's class";
    EXPECT_TRUE(classes->getMethodList()->get(3)->getIsFiltered()) << "java.lang.Object.<init>";
    EXPECT_FALSE(classes->getMethodList()->get(0)->getIsFiltered());
    EXPECT_EQ(3, loaded.getSamplerSession()->getRowCount());
    EXPECT_EQ(0, loaded.getVMType());
    EXPECT_EQ(1, loaded.getSessionState());
    ASSERT_EQ(1, loaded.getCpuProfilingSession()->getThreadManagers()->size());
    CallStackTree* top = loaded.getCpuProfilingSession()->getThreadManagers()->get(0)->getCallStackTree()->getFirstChild();
    ASSERT_NE(nullptr, top);
    EXPECT_EQ(classes->getMethodList()->get(0), top->getMethodDesc()) << "tree nodes name the loaded methods";

    std::string second = _dir.file("second.vlk");
    saveSnapshot(loaded, second);
    LoadData reply = decodeLoadData(loadData(loaded));
    EXPECT_EQ(8u, reply.version);
    EXPECT_EQ(0, reply.error);
    EXPECT_EQ(15u, reply.oldToNew.size()) << "five classes, five methods, a thread and its four nodes";
    EXPECT_EQ(hex(trailer()), hex(reply.rest));
    EXPECT_TRUE(sameBytesModuloIds(gunzipFile(first), gunzipFile(second), reply.oldToNew));

    MemoryDataWriter again;
    loaded.writeLoadData(&again);
    EXPECT_EQ("00 00 00 08 01 ", hex(again.bytes())) << "a second request finds the file released";
}

TEST_F(SnapshotRoundTripTest, GarbageBeforeAMarkerIsSkipped) {
    std::string bytes = writeToMemory(_original);
    // The class section ends right before the first marker after the header.
    size_t classEnd = bytes.find(Bytes().marker().get(), 8);
    bytes.insert(classEnd, "garbage\xCA\xFE\xD0");
    std::string path = _dir.file("garbage.vlk");
    gzipFile(path, bytes + trailer());

    SnapshotProfilingSession loaded;
    ASSERT_EQ(8, loaded.openSnapshot(path.c_str()));
    EXPECT_EQ(5, loaded.getClassProfilingSession()->getClassList()->size());
    EXPECT_EQ(3, loaded.getSamplerSession()->getRowCount());
    EXPECT_EQ(hex(trailer()), hex(decodeLoadData(loadData(loaded)).rest));
}

// Damaged files: the message of the Part that failed, version 0, nothing of the file
// kept (no record with an identifier of the file left in a pointer field is served), and
// a load data reply that says so.
TEST_F(SnapshotRoundTripTest, DamagedFiles) {
    std::string good = writeToMemory(_original);
    size_t classEnd = good.find(Bytes().marker().get(), 8);
    std::string badMagic = good;
    badMagic.replace(0, 4, "\x12\x34\x56\x78");

    const struct {
        const char* what;
        std::string content; // gzipped into the file; empty: see `raw`
        bool gzip;
        const char* message;
        const char* reply; // the whole load data reply, or its start when the map is kept
        bool replyIsPrefix;
    } cases[] = {
        {"wrong magic", badMagic + trailer(), true, "Velkor> Wrong magic number: 12345678\n", "00 00 00 00 01 00 ", true},
        {"missing last marker", good.substr(0, good.size() - 4), true, "Velkor> error reading heapdump.\n",
         "00 00 00 00 01 ", false},
        {"cut inside the class section", good.substr(0, classEnd - 6), true,
         "Velkor> error reading class profiling session.\n", "00 00 00 00 01 ", false},
        {"cut inside the telemetry rows", good.substr(0, good.size() - 40), true,
         "Velkor> error reading sampler session.\n", "00 00 00 00 01 ", false},
        {"empty file", "", true, "Velkor> Wrong magic number: 0\n", "00 00 00 00 01 ", false},
        {"plain bytes, cut", good.substr(0, 30), false, "Velkor> error reading class profiling session.\n",
         "00 00 00 00 01 ", false},
    };
    for (const auto& c : cases) {
        std::string path = _dir.file("damaged.vlk");
        if (c.gzip) {
            gzipFile(path, c.content);
        } else {
            writeRawFile(path, c.content);
        }
        SnapshotProfilingSession loaded;
        CaptureStderr();
        int version = loaded.openSnapshot(path.c_str());
        EXPECT_EQ(c.message, GetCapturedStderr()) << c.what;
        EXPECT_EQ(0, version) << c.what;
        EXPECT_EQ(0, loaded.getClassProfilingSession()->getClassList()->size()) << c.what;
        EXPECT_EQ(0, loaded.getClassProfilingSession()->getMethodList()->size()) << c.what;
        EXPECT_EQ(0, loaded.getSamplerSession()->getRowCount()) << c.what;
        std::string reply = hex(loadData(loaded));
        if (c.replyIsPrefix) {
            EXPECT_EQ(c.reply, reply.substr(0, strlen(c.reply))) << c.what;
        } else {
            EXPECT_EQ(c.reply, reply) << c.what;
        }
    }
}

// A section reader that gives up on corrupt data fails the stream while bytes are left;
// the search for the marker stops there instead of spinning over a failed reader.
TEST_F(SnapshotRoundTripTest, CorruptCountInMemory) {
    std::string good = writeToMemory(_original);
    size_t filters = good.find(Bytes().u4(2).str("java.").get());
    ASSERT_NE(std::string::npos, filters);
    std::string bad = good;
    bad.replace(filters, 4, Bytes().u4(0x7FFFFFFF).get());

    SnapshotProfilingSession loaded;
    CaptureStderr();
    EXPECT_EQ(0, loaded.readSnapshot(new ByteArrayDataReader(bad.data(), static_cast<int>(bad.size()))));
    EXPECT_EQ("Velkor> error reading class profiling session.\n", GetCapturedStderr());
    EXPECT_EQ(0, loaded.getClassProfilingSession()->getClassList()->size());
}

TEST_F(SnapshotRoundTripTest, TruncatedGzipStream) {
    std::string whole = _dir.file("whole.vlk");
    saveSnapshot(_original, whole);
    std::string compressed = readRawFile(whole);
    std::string path = _dir.file("truncated.vlk");
    writeRawFile(path, compressed.substr(0, compressed.size() / 2));

    SnapshotProfilingSession loaded;
    CaptureStderr();
    EXPECT_EQ(0, loaded.openSnapshot(path.c_str()));
    EXPECT_NE(std::string::npos, GetCapturedStderr().find("Velkor> error reading "));
    EXPECT_EQ(0, loaded.getClassProfilingSession()->getClassList()->size());
    EXPECT_EQ("00 00 00 00 01 ", hex(loadData(loaded)));
}

TEST(SnapshotLoaderTest, FileThatCannotBeOpened) {
    SnapshotProfilingSession loaded;
    CaptureStderr();
    EXPECT_EQ(0, loaded.openSnapshot("/nonexistent/dir/snapshot.vlk"));
    EXPECT_EQ("Velkor> Error opening snapshot.\nVelkor> Wrong magic number: 0\n", GetCapturedStderr());
    EXPECT_EQ("00 00 00 00 01 ", hex(loadData(loaded)));
}

} // namespace
