// The telemetry table: its section encoding, what command 22 and a snapshot take from
// it, and the 16-bit row count.

#include "streams/ByteArrayDataReader.h"
#include "session/ProfilingSession.h"
#include "session/SamplerSession.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Row = int[SamplerSession::COLUMN_COUNT];

// Fixture with one session and one sampler. `_sampler` takes the address of `_session`, so
// `_session` has to stay declared before it. Rows go in through `addRow` and the expected bytes
// come from `rowBytes`, which use the same base-plus-column rule.
class SamplerSessionTest : public ::testing::Test {
protected:
    ProfilingSession _session;
    SamplerSession _sampler{&_session};

    // Gives the columns of a row different values, so two swapped columns show up in a comparison:
    // base 100 yields 101, 102 and so on after the time.
    void addRow(int time, int base) {
        Row row = {time};
        for (int column = 1; column < SamplerSession::COLUMN_COUNT; column++) {
            row[column] = base + column;
        }
        _sampler.addRow(row);
    }
    // One row on the wire: an 8-byte time, then 4 bytes for each other column. The time is passed
    // already scaled, being 10000 times the value given to `addRow`.
    static Bytes rowBytes(int64_t timeUsec, int base) {
        Bytes bytes;
        bytes.jlong(timeUsec);
        for (int column = 1; column < SamplerSession::COLUMN_COUNT; column++) {
            bytes.u4(static_cast<uint32_t>(base + column));
        }
        return bytes;
    }
    std::string writeSection() {
        MemoryDataWriter out;
        _sampler.write(&out);
        return out.bytes();
    }
};

TEST_F(SamplerSessionTest, SectionGoldenBytes) {
    EXPECT_EQ(hex(Bytes().u2(0)), hex(writeSection())) << "an empty table is a count of 0";

    addRow(1, 100);
    addRow(-3, -20); // times before the clock's origin stay signed
    // The time -3 becomes -30000 over all eight bytes, and the first column, -20 + 1 = -19, goes
    // out as its 32-bit two's complement.
    std::string expected = Bytes().u2(2).raw(rowBytes(10000, 100)).raw(rowBytes(-30000, -20));
    EXPECT_EQ(hex(expected), hex(writeSection()));
}

TEST_F(SamplerSessionTest, SectionReadsBackRowByRow) {
    addRow(1, 100);
    addRow(123456, 7);
    std::string bytes = writeSection();
    ProfilingSession other;
    SamplerSession copy(&other);
    ByteArrayDataReader in(bytes.data(), static_cast<int>(bytes.size()));
    copy.read(&in, ProfilingSession::SNAPSHOT_VERSION);
    EXPECT_FALSE(in.getError());
    ASSERT_EQ(2, copy.getRowCount());
    for (int row = 0; row < 2; row++) {
        for (int column = 0; column < SamplerSession::COLUMN_COUNT; column++) {
            auto c = static_cast<SamplerSession::Column>(column);
            EXPECT_EQ(_sampler.getValue(row, c), copy.getValue(row, c)) << row << "/" << column;
        }
    }
}

TEST_F(SamplerSessionTest, SectionCutShortKeepsOnlyWholeRows) {
    addRow(1, 1);
    addRow(2, 2);
    std::string bytes = writeSection();
    // The count still says 2, but the second row is now one byte short, so the reader must fail
    // without adding it.
    bytes.resize(bytes.size() - 1);
    SamplerSession copy(&_session);
    ByteArrayDataReader in(bytes.data(), static_cast<int>(bytes.size()));
    copy.read(&in, ProfilingSession::SNAPSHOT_VERSION);
    EXPECT_TRUE(in.getError());
    EXPECT_EQ(1, copy.getRowCount());
}

TEST_F(SamplerSessionTest, TelemetryCommandEmptiesTheTableAndSnapshotDoesNot) {
    addRow(5, 50);
    MemoryDataWriter snapshot;
    _sampler.write(&snapshot);
    EXPECT_EQ(1, _sampler.getRowCount());

    MemoryDataWriter reply;
    _sampler.handleCmdTelemetryData(&reply);
    // Time 5 is sent as 50000. The reply has the same layout as the section; only the effect on
    // the table differs.
    EXPECT_EQ(hex(Bytes().u2(1).raw(rowBytes(50000, 50))), hex(reply.bytes()));
    EXPECT_EQ(0, _sampler.getRowCount());
}

// More rows than the count can hold: the command sends the oldest and keeps the rest
// for the next request; a snapshot keeps the newest.
TEST_F(SamplerSessionTest, RowsBeyondTheSixteenBitCount) {
    const int extra = 3;
    // 65535 + 3 = 65538 rows. Each row has its own index as time and base, so a value read later
    // tells which row it came from.
    const int total = SamplerSession::MAX_ROWS_PER_TRANSFER + extra;
    for (int row = 0; row < total; row++) {
        addRow(row, row);
    }

    MemoryDataWriter snapshot;
    _sampler.write(&snapshot);
    ByteArrayDataReader snapshotIn(snapshot.bytes().data(), static_cast<int>(snapshot.bytes().size()));
    SamplerSession fromSnapshot(&_session);
    fromSnapshot.read(&snapshotIn, ProfilingSession::SNAPSHOT_VERSION);
    ASSERT_EQ(SamplerSession::MAX_ROWS_PER_TRANSFER, fromSnapshot.getRowCount());
    // Rows 0, 1 and 2 were left out, so the first one read back has time 3. `getValue` returns the
    // time in the unit of `addRow`, not the scaled one.
    EXPECT_EQ(extra, fromSnapshot.getValue(0, SamplerSession::COLUMN_TIME));
    EXPECT_EQ(total, _sampler.getRowCount());

    MemoryDataWriter first;
    _sampler.handleCmdTelemetryData(&first);
    EXPECT_EQ(hex(Bytes().u2(0xFFFF).get()), hex(first.bytes().substr(0, 2)));
    ASSERT_EQ(extra, _sampler.getRowCount());
    EXPECT_EQ(SamplerSession::MAX_ROWS_PER_TRANSFER, _sampler.getValue(0, SamplerSession::COLUMN_TIME));
    // The row now in front is number 65535, whose first column after the time is 65535 + 1.
    EXPECT_EQ(SamplerSession::MAX_ROWS_PER_TRANSFER + 1, _sampler.getValue(0, SamplerSession::COLUMN_CLASSES));

    MemoryDataWriter second;
    _sampler.handleCmdTelemetryData(&second);
    // 2 bytes of count and three rows of 48 bytes, each an 8-byte time and ten 4-byte columns: 146
    // in total.
    EXPECT_EQ(2u + extra * 48u, second.bytes().size());
    EXPECT_EQ(0, _sampler.getRowCount());
}

} // namespace
