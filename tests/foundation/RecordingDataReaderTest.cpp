// A reader that keeps a copy of what it passes on: the copy read again gives the same
// values; a source that runs dry fails the recorder, with what did arrive kept.
#include "streams/ByteArrayDataReader.h"
#include "streams/RecordingDataReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char SOURCE[] = {0x00, 0x00, 0x01, 0x02, 0x00, 0x03, 'a', 'b', 'c', 0x7F};

TEST(RecordingDataReader, KeepsEveryByteItPassesOnForASecondReading) {
    ByteArrayDataReader source(SOURCE, sizeof(SOURCE));
    RecordingDataReader recorder(&source);
    EXPECT_EQ(recorder.readU4(0), 0x0102);
    char* text = recorder.readString(nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    delete[] text;
    EXPECT_FALSE(recorder.getError());
    ASSERT_EQ(recorder.getByteCount(), 9);
    EXPECT_EQ(std::string(recorder.getBytes(), 9), std::string(SOURCE, 9));

    ByteArrayDataReader copy(recorder.getBytes(), recorder.getByteCount());
    EXPECT_EQ(copy.readU4(0), 0x0102);
    EXPECT_EQ(copy.readU2(0), 3);
    EXPECT_FALSE(copy.getError());
    EXPECT_EQ(recorder.readByte(0), 0x7F);  // the source goes on where the recorder stopped
}

TEST(RecordingDataReader, ASourceThatRunsDryFailsTheRecorderWithWhatArrivedKept) {
    ByteArrayDataReader source(SOURCE, 6);
    RecordingDataReader recorder(&source);
    EXPECT_EQ(recorder.readU4(0), 0x0102);
    EXPECT_EQ(recorder.readString(nullptr), nullptr);
    EXPECT_TRUE(recorder.getError());
    EXPECT_TRUE(source.getError());
    EXPECT_EQ(recorder.readByte(9), 9);
    EXPECT_EQ(std::string(recorder.getBytes(), recorder.getByteCount()), std::string(SOURCE, 6));
}

// A failure the recorder's caller latches (a count beyond a limit) stays with the recorder.
TEST(RecordingDataReader, AnErrorLatchedOnTheRecorderLeavesTheSourceAlone) {
    ByteArrayDataReader source(SOURCE, sizeof(SOURCE));
    RecordingDataReader recorder(&source);
    recorder.readU4(0);
    recorder.setError();
    EXPECT_EQ(recorder.readByte(5), 5);
    EXPECT_FALSE(source.getError());
    EXPECT_EQ(recorder.getByteCount(), 4);
}

}  // namespace
