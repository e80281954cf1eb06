/*
 * Checks the dump records byte by byte, then as a round trip, and checks the event table's
 * answers. The layout tests write into a DumpBuffer and compare its content with bytes put
 * together by hand from id() and cat(), so they don't lean on the reader. The round-trip tests
 * share a fixture whose small dump goes through DumpRecordWriter and back through
 * DumpRecordReader, which needs the fixture's class table because class and instance records carry
 * no field types. Broken variants of that dump must be refused with an error text. The last tests
 * cover which events can be enabled or requested and what a new event holds.
 */
#include "DumpBuffer.h"
#include "DumpRecordReader.h"
#include "DumpRecordWriter.h"
#include "JvmpiEventTable.h"
#include "VelkorJvmpi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies the content as unsigned bytes, so that a byte like 0xff compares equal to the expected
// value and isn't sign-extended.
std::vector<unsigned char> bytes(const DumpBuffer& buffer) {
    return std::vector<unsigned char>(buffer.begin(), buffer.end());
}

// An ID as it lies in a record: pointer width, host order.
std::vector<unsigned char> id(uint64_t value) {
    std::vector<unsigned char> out(JVMPI_DUMP_ID_SIZE);
    // Narrowing to uintptr_t first makes the copied bytes right in either byte order: on a 32-bit
    // host the low half of the value is kept, wherever it lies in the uint64_t.
    uintptr_t pointer = static_cast<uintptr_t>(value);
    memcpy(out.data(), &pointer, JVMPI_DUMP_ID_SIZE);
    return out;
}

// Joins the parts without separators or padding, so an expected record reads as its fields in
// order.
std::vector<unsigned char> cat(std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(DumpBufferTest, NumbersAreBigEndianAndIdsHostOrderPointerWide) {
    DumpBuffer buffer;
    // A value wider than its field loses its high bits: 0x1ff goes out as 0xff.
    buffer.putU1(0x1ff);
    buffer.putU2(0x0102);
    buffer.putU4(0x01020304);
    buffer.putBigEndian(0x0102030405060708ull, 8);
    buffer.putID(0x11223344);
    std::vector<unsigned char> expected = cat({{0xff, 0x01, 0x02, 0x01, 0x02, 0x03, 0x04,
                                                0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
                                               id(0x11223344)});
    EXPECT_EQ(bytes(buffer), expected);
    EXPECT_EQ(JVMPI_DUMP_ID_SIZE, static_cast<int>(sizeof(void*)));
    EXPECT_FALSE(buffer.hasError());
}

TEST(DumpBufferTest, GrowingKeepsTheContent) {
    DumpBuffer buffer;
    // 100000 numbers of four bytes make 400000 bytes. Each number is its own index, so a block
    // lost or moved while the buffer grows shows up as a wrong value at a known place.
    for (uint32_t i = 0; i < 100000; i++) {
        buffer.putU4(i);
    }
    ASSERT_EQ(buffer.size(), 400000u);
    const unsigned char* at = reinterpret_cast<const unsigned char*>(buffer.begin());
    // Sampling every 9973rd number gives eleven checks, from 0 to 99730, spread over the whole
    // buffer.
    for (uint32_t i = 0; i < 100000; i += 9973) {
        // The top byte is widened to uint32_t before the shift, since shifting it by 24 as an int
        // could reach the sign bit.
        uint32_t value = (uint32_t(at[4 * i]) << 24) | (at[4 * i + 1] << 16) | (at[4 * i + 2] << 8) | at[4 * i + 3];
        EXPECT_EQ(value, i);
    }
}

TEST(DumpBufferTest, PrependPlacesTheHeadBeforeTheBodyWithOrWithoutRoomInTheGap) {
    // The cases are a head smaller than the gap, one that fills it exactly, no gap at all, and a
    // head longer than the gap. In the last two the head can't fit into the reserved space, yet
    // the content must come out the same.
    struct Case {
        size_t gap;
        size_t headLength;
    } cases[] = {{4096, 10}, {4096, 4096}, {0, 10}, {4096, 10000}};
    for (const Case& c : cases) {
        DumpBuffer buffer(c.gap);
        std::vector<unsigned char> body(70000);
        for (size_t i = 0; i < body.size(); i++) {
            // The pattern repeats only after 256 bytes, so a body displaced by a few bytes doesn't
            // match.
            body[i] = static_cast<unsigned char>(i * 7);
        }
        buffer.putBytes(body.data(), body.size());
        std::vector<unsigned char> head(c.headLength, 0xab);
        buffer.prepend(head.data(), head.size());
        std::vector<unsigned char> expected = cat({head, body});
        EXPECT_EQ(bytes(buffer), expected) << "gap " << c.gap << " head " << c.headLength;
    }
}

TEST(DumpRecordWriterTest, RootRecordsCarryWhatTheirTypeNames) {
    // Every case passes the same object 7, environment 0x99 and depth 3. The expected bytes show
    // which of them a type keeps: a sticky class drops both extras, a thread block keeps the
    // environment, a Java frame keeps both. For a JNI global, 0x99 stands for the reference.
    struct Case {
        int type;
        std::vector<unsigned char> expected;
    } cases[] = {
        {JVMPI_GC_ROOT_UNKNOWN, cat({{0xff}, id(7)})},
        {JVMPI_GC_ROOT_JNI_GLOBAL, cat({{0x01}, id(7), id(0x99)})},
        {JVMPI_GC_ROOT_JNI_LOCAL, cat({{0x02}, id(7), id(0x99), {0, 0, 0, 3}})},
        {JVMPI_GC_ROOT_JAVA_FRAME, cat({{0x03}, id(7), id(0x99), {0, 0, 0, 3}})},
        {JVMPI_GC_ROOT_NATIVE_STACK, cat({{0x04}, id(7), id(0x99)})},
        {JVMPI_GC_ROOT_STICKY_CLASS, cat({{0x05}, id(7)})},
        {JVMPI_GC_ROOT_THREAD_BLOCK, cat({{0x06}, id(7), id(0x99)})},
        {JVMPI_GC_ROOT_MONITOR_USED, cat({{0x07}, id(7)})},
    };
    for (const Case& c : cases) {
        DumpBuffer buffer;
        DumpRecordWriter(buffer).writeRoot(c.type, 7, 0x99, 3);
        EXPECT_EQ(bytes(buffer), c.expected) << "root type " << c.type;
    }
}

TEST(DumpRecordWriterTest, ObjectRecordsHaveTheirLayout) {
    DumpBuffer buffer;
    DumpRecordWriter writer(buffer);
    // The length field counts the bytes of the values, not their number: an int, an ID and a char
    // take 4 + 8 + 2 = 14 bytes with 64-bit pointers. The values follow without padding or type
    // bytes.
    writer.writeInstanceDump(5, 6, {{JVMPI_INT, 0x01020304}, {JVMPI_CLASS, 9}, {JVMPI_CHAR, 0x41}});
    // A null element is written as ID 0 and still counts, so the length here is 2. The element
    // count comes before the element class.
    writer.writeObjArrayDump(10, 6, {5, 0});
    // A primitive array gives its element type once, after the count, and then the bare elements.
    writer.writePrimArrayDump(11, JVMPI_SHORT, {0x1234, 0xfffe});
    std::vector<unsigned char> expected = cat({
        {0x21}, id(5), id(6), {0, 0, 0, static_cast<unsigned char>(4 + JVMPI_DUMP_ID_SIZE + 2)},
        {0x01, 0x02, 0x03, 0x04}, id(9), {0x00, 0x41},
        {0x22}, id(10), {0, 0, 0, 2}, id(6), id(5), id(0),
        {0x23}, id(11), {0, 0, 0, 2}, {JVMPI_SHORT}, {0x12, 0x34, 0xff, 0xfe},
    });
    EXPECT_EQ(bytes(buffer), expected);
}

TEST(DumpRecordWriterTest, ClassDumpAndMonitorRecordsHaveTheirLayout) {
    DumpBuffer buffer;
    DumpRecordWriter writer(buffer);
    // Interfaces and statics go out without a count, and statics without their types as well, so a
    // reader must know both from elsewhere. Constants do carry a U2 count, and each has a U2 index
    // and a type byte before its ID. The four zero IDs after the loader are part of the layout and
    // must stay.
    ClassDumpRecord record;
    record.classId = 20;
    record.superId = 21;
    record.loaderId = 22;
    record.instanceSize = 24;
    record.interfaces = {23};
    record.constants = {{3, 30}};
    record.statics = {{JVMPI_BOOLEAN, 1}, {JVMPI_CLASS, 31}, {JVMPI_LONG, 0x0102030405060708ull}};
    writer.writeClassDump(record);
    // The owner and entry count come first, then two lists, each with its own U4 count: one thread
    // entering, two waiting to be notified. The leading 0x01 is also the type byte of a JNI global
    // root, so a monitor dump can't be told from a heap dump by its first byte.
    writer.writeJavaMonitor(40, 0x77, 2, {0x78}, {0x79, 0x7a});
    std::vector<unsigned char> expected = cat({
        {0x20}, id(20), id(21), id(22), id(0), id(0), id(0), id(0), {0, 0, 0, 24}, id(23),
        {0, 1}, {0, 3, JVMPI_CLASS}, id(30),
        {1}, id(31), {1, 2, 3, 4, 5, 6, 7, 8},
        {0x01}, id(40), id(0x77), {0, 0, 0, 2}, {0, 0, 0, 1}, id(0x78), {0, 0, 0, 2}, id(0x79), id(0x7a),
    });
    EXPECT_EQ(bytes(buffer), expected);
}

// Values laid out in place, as the heap walk lays them out with storeValue.
std::vector<unsigned char> laidOut(const std::vector<DumpValue>& values) {
    std::vector<unsigned char> out;
    for (const DumpValue& value : values) {
        // The offset is taken before the resize and the pointer after it, because growing the
        // vector can move its storage.
        size_t at = out.size();
        out.resize(at + static_cast<size_t>(DumpRecordWriter::valueWidth(value.type)));
        DumpRecordWriter::storeValue(out.data() + at, value.type, value.bits);
    }
    return out;
}

// The heap walk hands its records' values over already laid out; the records must not
// differ from those written from the values.
TEST(DumpRecordWriterTest, RecordsFromValuesAndFromLaidOutValuesAreTheSame) {
    // The empty case covers records that end right after their fixed part. The second case mixes
    // all four value widths, so a wrong offset after one value spoils those behind it.
    struct Case {
        const char* name;
        size_t constants;
        std::vector<DumpValue> values;
    } cases[] = {
        {"no values", 0, {}},
        {"every width", 2,
         {{JVMPI_BOOLEAN, 1}, {JVMPI_CHAR, 0x263a}, {JVMPI_CLASS, 31}, {JVMPI_FLOAT, 0x3fc00000},
          {JVMPI_LONG, 0x0102030405060708ull}}},
        {"more constants than a U2 counts", 0x10001, {{JVMPI_INT, 5}}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> values = laidOut(c.values);

        ClassDumpRecord record;
        record.classId = 20;
        record.superId = 21;
        record.instanceSize = 16;
        // Two interfaces are reflected in the 2 * id term of countAt below, so the two places must
        // change together.
        record.interfaces = {23, 24};
        for (size_t i = 0; i < c.constants; i++) {
            record.constants.push_back(DumpConstant{static_cast<unsigned int>(i + 1), 1000 + i});
        }
        record.statics = c.values;
        DumpBuffer fromValues;
        DumpBuffer fromLaidOut;
        DumpRecordWriter(fromValues).writeClassDump(record);
        DumpRecordWriter(fromLaidOut).writeClassDump(record, values.data(), values.size());
        EXPECT_EQ(bytes(fromLaidOut), bytes(fromValues)) << "class dump, " << c.name;
        // This local hides the id() helper for the rest of the loop body.
        const size_t id = JVMPI_DUMP_ID_SIZE;
        // The constant count lies behind the type byte, seven IDs, the U4 instance size and two
        // interface IDs: 1 + 56 + 4 + 16 = 77 with 64-bit pointers.
        const size_t countAt = 1 + 7 * id + 4 + 2 * id;
        // A U2 count stops at 0xffff, so of 0x10001 constants 65535 are written. Cutting the count
        // to 16 bits instead would give 1, with a count that no longer matches the constants
        // behind it.
        const size_t written = std::min<size_t>(c.constants, 0xffff);
        // Each written constant takes 3 bytes plus an ID. With 64-bit pointers the last case comes
        // to 77 + 2 + 65535 * 11 + 4 = 720968 bytes. The check is an ASSERT because the count is
        // read from the buffer next.
        ASSERT_EQ(fromValues.size(), countAt + 2 + written * (3 + id) + values.size()) << c.name;
        const unsigned char* count = reinterpret_cast<const unsigned char*>(fromValues.begin()) + countAt;
        EXPECT_EQ((size_t(count[0]) << 8) | count[1], written) << c.name;

        DumpBuffer instanceFromValues;
        DumpBuffer instanceFromLaidOut;
        DumpRecordWriter(instanceFromValues).writeInstanceDump(5, 20, c.values);
        DumpRecordWriter(instanceFromLaidOut).writeInstanceDump(5, 20, values.data(), values.size());
        EXPECT_EQ(bytes(instanceFromLaidOut), bytes(instanceFromValues)) << "instance dump, " << c.name;
    }
    std::vector<uint64_t> shorts = {0x1234, 0xfffe};
    DumpBuffer arrayFromValues;
    DumpBuffer arrayFromLaidOut;
    DumpRecordWriter(arrayFromValues).writePrimArrayDump(11, JVMPI_SHORT, shorts);
    // The head takes the number of elements, not their bytes, and the caller must then append
    // exactly that many laid-out elements for the record to be complete.
    DumpRecordWriter(arrayFromLaidOut).writePrimArrayDumpHead(11, JVMPI_SHORT, 2);
    std::vector<unsigned char> elements = laidOut({{JVMPI_SHORT, 0x1234}, {JVMPI_SHORT, 0xfffe}});
    arrayFromLaidOut.putBytes(elements.data(), elements.size());
    EXPECT_EQ(bytes(arrayFromLaidOut), bytes(arrayFromValues));
}

TEST(DumpRecordWriterTest, ValueWidthsAndSignatureTypes) {
    // Objects and arrays both become JVMPI_CLASS with the width of an ID. Void has no value, so it
    // gives type 0, and type 0 has width 0.
    struct Case {
        char signature;
        int type;
        int width;
    } cases[] = {
        {'Z', JVMPI_BOOLEAN, 1}, {'B', JVMPI_BYTE, 1}, {'C', JVMPI_CHAR, 2}, {'S', JVMPI_SHORT, 2},
        {'I', JVMPI_INT, 4},     {'F', JVMPI_FLOAT, 4}, {'J', JVMPI_LONG, 8}, {'D', JVMPI_DOUBLE, 8},
        {'L', JVMPI_CLASS, JVMPI_DUMP_ID_SIZE}, {'[', JVMPI_CLASS, JVMPI_DUMP_ID_SIZE}, {'V', 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DumpRecordWriter::typeOfSignature(c.signature), c.type) << c.signature;
        EXPECT_EQ(DumpRecordWriter::valueWidth(c.type), c.width) << c.signature;
    }
}

// A small dump with a class chain, every value type, arrays and roots.
class DumpRoundTripTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Ids 100 to 102 are classes and 1000 to 1002 objects. The table names no superclass: that
        // Derived extends Base is told by superId in Derived's class dump.
        classes[100] = DumpClassInfo{"Base", 0, {JVMPI_INT}, {JVMPI_LONG, JVMPI_CLASS}};
        classes[101] = DumpClassInfo{"Derived", 1, {JVMPI_CLASS, JVMPI_DOUBLE},
                                     {JVMPI_BOOLEAN, JVMPI_BYTE, JVMPI_CHAR, JVMPI_SHORT, JVMPI_FLOAT}};
        classes[102] = DumpClassInfo{"Iface", 0, {}, {}};
        DumpRecordWriter writer(buffer);
        writer.writeRoot(JVMPI_GC_ROOT_JAVA_FRAME, 1000, 0x5000, 2);
        // This root names a class, not an object, and must still count as resolved because class
        // 100 has a class dump.
        writer.writeRoot(JVMPI_GC_ROOT_STICKY_CLASS, 100, 0, 0);
        ClassDumpRecord base;
        base.classId = 100;
        base.statics = {{JVMPI_INT, 0xfffffff6}};
        writer.writeClassDump(base);
        ClassDumpRecord iface;
        iface.classId = 102;
        writer.writeClassDump(iface);
        ClassDumpRecord derived;
        derived.classId = 101;
        derived.superId = 100;
        derived.instanceSize = 40;
        derived.interfaces = {102};
        // The constant refers to 1001 before that array's record is written. References may point
        // forward, so they can be judged only once the whole dump is read.
        derived.constants = {{7, 1001}};
        derived.statics = {{JVMPI_CLASS, 1000}, {JVMPI_DOUBLE, 0x400921fb54442d18ull}};
        writer.writeClassDump(derived);
        // Derived's own five fields come first, then Base's long and reference. The order must
        // follow the instanceTypes of 101 and then of 100, or the bytes decode as other values.
        writer.writeInstanceDump(1000, 101,
                                 {{JVMPI_BOOLEAN, 1}, {JVMPI_BYTE, 0x80}, {JVMPI_CHAR, 0x263a}, {JVMPI_SHORT, 0x8000},
                                  {JVMPI_FLOAT, 0x3fc00000}, {JVMPI_LONG, 0x8000000000000001ull}, {JVMPI_CLASS, 1001}});
        // The array points back at 1000, which refers to it in turn, and it holds a null that must
        // not count as dangling.
        writer.writeObjArrayDump(1001, 101, {1000, 0, 1002});
        writer.writePrimArrayDump(1002, JVMPI_DOUBLE, {0x3ff0000000000000ull});
    }

    std::map<uint64_t, DumpClassInfo> classes;
    DumpBuffer buffer;
};

TEST_F(DumpRoundTripTest, ReaderGivesBackWhatWasWritten) {
    DumpRecordReader reader(classes);
    ASSERT_TRUE(reader.readHeapDump(buffer.begin(), buffer.end())) << reader.getError();
    ASSERT_EQ(reader.roots.size(), 2u);
    EXPECT_EQ(reader.roots[0].type, JVMPI_GC_ROOT_JAVA_FRAME);
    EXPECT_EQ(reader.roots[0].envId, 0x5000u);
    EXPECT_EQ(reader.roots[0].depth, 2u);
    // This is the order of writing, not of IDs: Base, Iface, Derived.
    EXPECT_EQ(reader.classDumpOrder, (std::vector<uint64_t>{100, 102, 101}));
    const ClassDumpRecord& derived = reader.classDumps.at(101);
    EXPECT_EQ(derived.superId, 100u);
    EXPECT_EQ(derived.instanceSize, 40u);
    EXPECT_EQ(derived.interfaces, (std::vector<uint64_t>{102}));
    ASSERT_EQ(derived.constants.size(), 1u);
    EXPECT_EQ(derived.constants[0].index, 7u);
    EXPECT_EQ(derived.statics[1].bits, 0x400921fb54442d18ull);
    const DumpRecordReader::Instance& instance = reader.instances.at(1000);
    std::vector<uint64_t> values;
    for (const DumpValue& value : instance.values) {
        values.push_back(value.bits);
    }
    // Values come back as raw bits without sign extension: the byte 0x80 stays 0x80 and the short
    // 0x8000 stays 0x8000. Base's fields are the last two.
    EXPECT_EQ(values, (std::vector<uint64_t>{1, 0x80, 0x263a, 0x8000, 0x3fc00000, 0x8000000000000001ull, 1001}));
    EXPECT_EQ(reader.objArrays.at(1001).elements, (std::vector<uint64_t>{1000, 0, 1002}));
    EXPECT_EQ(reader.primArrays.at(1002).elements, (std::vector<uint64_t>{0x3ff0000000000000ull}));
    EXPECT_EQ(reader.countDanglingReferences(), 0u);
}

TEST_F(DumpRoundTripTest, ReaderRejectsBrokenDumps) {
    std::vector<char> good(buffer.begin(), buffer.end());
    // Three bytes fewer cut into the single eight-byte element of the last array, leaving five of
    // them.
    std::vector<char> truncated(good.begin(), good.end() - 3);
    std::vector<char> unknownType = good;
    // The stray byte follows a complete dump, so nothing but the unknown record type can make the
    // reading fail.
    unknownType.push_back(0x42);
    std::vector<char> twice = good;
    {
        DumpBuffer again;
        // The added record is well formed and has another element type; its only fault is that ID
        // 1002 is already taken.
        DumpRecordWriter(again).writePrimArrayDump(1002, JVMPI_INT, {1});
        twice.insert(twice.end(), again.begin(), again.end());
    }
    std::vector<char> shortInstance;
    {
        DumpBuffer dump;
        DumpRecordWriter writer(dump);
        ClassDumpRecord base;
        base.classId = 100;
        base.statics = {{JVMPI_INT, 0}};
        writer.writeClassDump(base);
        // The record's length agrees with its bytes, so the fault shows only against the class
        // table, which gives Base a long and a reference.
        writer.writeInstanceDump(1000, 100, {{JVMPI_LONG, 1}});  // one field short
        shortInstance.assign(dump.begin(), dump.end());
    }
    struct Case {
        const char* name;
        // The cases refer to the vectors above, which outlive them, and so don't copy the dumps.
        const std::vector<char>& dump;
    } cases[] = {{"truncated", truncated}, {"unknown type", unknownType}, {"object twice", twice},
                 {"instance length", shortInstance}};
    for (const Case& c : cases) {
        // A new reader for each case keeps the records and error of one dump away from the next.
        DumpRecordReader reader(classes);
        EXPECT_FALSE(reader.readHeapDump(c.dump.data(), c.dump.data() + c.dump.size())) << c.name;
        EXPECT_FALSE(reader.getError().empty()) << c.name;
    }
}

TEST(JvmpiEventTableTest, WhatCanBeEnabledAndRequested) {
    // The two answers are independent: CLASS_LOAD allows both, OBJECT_ALLOC can only be enabled,
    // the dumps can only be requested, and METHOD_ENTRY2 allows neither. Number 99 stands for a
    // type the table doesn't know, which must be refused both ways.
    struct Case {
        jint type;
        bool enable;
        bool request;
    } cases[] = {
        {JVMPI_EVENT_CLASS_LOAD, true, true},          {JVMPI_EVENT_OBJECT_ALLOC, true, false},
        {JVMPI_EVENT_OBJECT_MOVE, true, false},        {JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER, true, false},
        {JVMPI_EVENT_METHOD_ENTRY2, false, false},     {JVMPI_EVENT_HEAP_DUMP, false, true},
        {JVMPI_EVENT_OBJECT_DUMP, false, true},        {JVMPI_EVENT_MONITOR_DUMP, false, true},
        {JVMPI_EVENT_GC_FINISH, true, false},          {99, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JvmpiEventTable::canEnable(c.type), c.enable) << JvmpiEventTable::getName(c.type);
        EXPECT_EQ(JvmpiEventTable::canRequest(c.type), c.request) << JvmpiEventTable::getName(c.type);
    }
    // The request flag is ignored when the name is looked up.
    EXPECT_STREQ(JvmpiEventTable::getName(JVMPI_EVENT_CLASS_LOAD | JVMPI_REQUESTED_EVENT), "CLASS_LOAD");
}

TEST(JvmpiEventTableTest, NewEventsCarryTheirTypeAndThreadAndNothingElse) {
    // An arbitrary address is enough, since the test just compares the pointer.
    JNIEnv* const thread = reinterpret_cast<JNIEnv*>(0x1000);
    struct Case {
        jint type;
        JNIEnv* env;
    } cases[] = {{JVMPI_EVENT_CLASS_LOAD, thread}, {JVMPI_EVENT_HEAP_DUMP | JVMPI_REQUESTED_EVENT, thread},
                 {JVMPI_EVENT_GC_START, nullptr}};
    for (const Case& c : cases) {
        JVMPI_Event event = JvmpiEventTable::newEvent(c.type, c.env);
        // The request flag stays in the event type, unlike in the name lookup.
        EXPECT_EQ(event.event_type, c.type);
        EXPECT_EQ(event.env_id, c.env);
        // Comparing the union as raw bytes covers all its members at once, including those wider
        // than the one this event type uses.
        std::vector<unsigned char> data(sizeof(event.u));
        memcpy(data.data(), &event.u, sizeof(event.u));
        EXPECT_EQ(data, std::vector<unsigned char>(sizeof(event.u), 0)) << JvmpiEventTable::getName(c.type);
    }
}

}  // namespace
