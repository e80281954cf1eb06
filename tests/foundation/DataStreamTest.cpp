/*
 * Checks the byte format, the blocking and the failure rules of the stream writers and readers
 * over memory, a byte counter and gzip files. A writer gathers typed values in a 16384-byte buffer
 * and hands blocks to its medium through mdSend; a reader decodes values from what mdRead
 * delivers. RecordingWriter and ChunkedReader are in-memory media that expose those calls, and
 * written() turns a sequence of writes into the bytes most tests compare or read back. Both sides
 * latch a failure in _error, after which reads give their defaults. Buffered bytes reach the
 * medium only by a flush or an overflow, and a gzip file must be closed before it is read.
 */
#include "streams/ByteArrayDataReader.h"
#include "streams/CountingDataWriter.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "streams/GzFileDataReader.h"
#include "streams/GzFileDataWriter.h"
#include "base/LowArena.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Takes ints so that values such as 0xAB and character literals fit in one braced list; each is
// cut to its low 8 bits.
Bytes bytes(std::initializer_list<int> values) {
    Bytes result;
    for (int value : values) {
        result.push_back(static_cast<uint8_t>(value));
    }
    return result;
}

// Joins the blocks in the order they were sent, so a comparison with the result checks the content
// without depending on where the writer cut it.
Bytes concat(const std::vector<Bytes>& blocks) {
    Bytes all;
    for (const Bytes& block : blocks) {
        all.insert(all.end(), block.begin(), block.end());
    }
    return all;
}

// Keeps every mdSend call as one block, so tests see how the writer cuts the stream.
class RecordingWriter : public DataWriter {
public:
    // A copy of each block's bytes, because the memory behind the pointer may be reused for the
    // next block.
    std::vector<Bytes> blocks;
    std::vector<const void*> sources;  // where each block was sent from
    bool failing = false;

    // Records the block before it looks at failing, so a test can still see what was offered to a
    // medium that refuses it. A refusal latches _error and returns -1; turning failing off again
    // does not clear the flag.
    int mdSend(const void* data, int count) override {
        const uint8_t* begin = static_cast<const uint8_t*>(data);
        blocks.emplace_back(begin, begin + count);
        sources.push_back(data);
        if (failing) {
            _error = true;
            return -1;
        }
        return count;
    }

    Bytes all() const { return concat(blocks); }
};

// Everything written, flushed, as one sequence of bytes.
Bytes written(const std::function<void(DataWriter&)>& write) {
    RecordingWriter writer;
    write(writer);
    // Without this flush a short sequence would stay in the buffer and the result would be empty,
    // since destroying a writer drops what it still holds.
    writer.flush();
    return writer.all();
}

// Delivers at most `chunk` bytes per call, as a socket does, and counts the calls.
class ChunkedReader : public DataReader {
public:
    // A small chunk splits values over several deliveries: with chunk 3, a 4-byte number arrives
    // as 3 bytes and then 1.
    ChunkedReader(Bytes data, int chunk) : _data(std::move(data)), _chunk(chunk) {}

    int calls = 0;
    int nextResult = 1;  // > 0: deliver; otherwise return it without setting the flag

    int mdRead(char* buffer, int count) override {
        ++calls;
        // Leaves _error alone on purpose, so a test can tell whether the caller of mdRead latches
        // the failure itself.
        if (nextResult <= 0) {
            return nextResult;
        }
        size_t left = _data.size() - _offset;
        // Running dry is a failure only for the call that finds nothing left; the delivery that
        // hands out the last byte still succeeds.
        if (left == 0) {
            _error = true;
            return 0;
        }
        // The smallest of what remains, what was asked for and the chunk limit, so neither the
        // source nor the caller's buffer is overrun.
        size_t n = std::min({left, static_cast<size_t>(count), static_cast<size_t>(_chunk)});
        std::memcpy(buffer, _data.data() + _offset, n);
        _offset += n;
        return static_cast<int>(n);
    }

    void fail() { _error = true; }

private:
    Bytes _data;
    size_t _offset = 0;
    int _chunk;
};

// Hands on only the address and the size of the vector, so data has to stay alive and unchanged
// while the reader is used; the callers keep it in a named variable for that reason.
ByteArrayDataReader readerOver(const Bytes& data) {
    return ByteArrayDataReader(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
}

// The process id keeps test processes running at the same time apart, and name keeps the tests
// within one process apart. Nothing is created here; each test removes the file it made.
std::string temporaryPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/vlk-streams-" + std::to_string(getpid()) + "-" + name;
}

// ---------------------------------------------------------------- encodings

struct WriteCase {
    const char* name;
    std::function<void(DataWriter&)> write;
    Bytes expected;
};

TEST(DataWriter, TypedWritesProduceBigEndianGoldenBytes) {
    // Numbers go out high byte first: 258 is 1 * 256 + 2, hence 01 02. The jlong with only bit 31
    // set in its low word would expose a sign extension spilling into the high word. Strings are a
    // two-byte length and the bytes without a terminator, so an embedded zero survives when the
    // count is given, while null and a negative count both become length 0.
    const WriteCase cases[] = {
        {"byte", [](DataWriter& w) { w.writeByte(0xAB); }, bytes({0xAB})},
        {"u2 258", [](DataWriter& w) { w.writeU2(258); }, bytes({0x01, 0x02})},
        {"u2 negative", [](DataWriter& w) { w.writeU2(-2); }, bytes({0xFF, 0xFE})},
        {"u4 258", [](DataWriter& w) { w.writeU4(258); }, bytes({0, 0, 1, 2})},
        {"u4 min", [](DataWriter& w) { w.writeU4(INT_MIN); }, bytes({0x80, 0, 0, 0})},
        {"u4 -1", [](DataWriter& w) { w.writeU4(-1); }, bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {"jlong 258", [](DataWriter& w) { w.writeJLong(258); }, bytes({0, 0, 0, 0, 0, 0, 1, 2})},
        {"jlong low word with top bit", [](DataWriter& w) { w.writeJLong((1LL << 32) + (1LL << 31)); },
         bytes({0, 0, 0, 1, 0x80, 0, 0, 0})},
        {"jlong -2", [](DataWriter& w) { w.writeJLong(-2); }, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})},
        {"jlong min", [](DataWriter& w) { w.writeJLong(LLONG_MIN); }, bytes({0x80, 0, 0, 0, 0, 0, 0, 0})},
        {"string null", [](DataWriter& w) { w.writeString(nullptr); }, bytes({0, 0})},
        {"string empty", [](DataWriter& w) { w.writeString(""); }, bytes({0, 0})},
        {"string abc", [](DataWriter& w) { w.writeString("abc"); }, bytes({0, 3, 'a', 'b', 'c'})},
        {"string with count", [](DataWriter& w) { w.writeString("abcdef", 3); }, bytes({0, 3, 'a', 'b', 'c'})},
        {"string with count keeps zeros", [](DataWriter& w) { w.writeString("a\0b", 3); }, bytes({0, 3, 'a', 0, 'b'})},
        {"string null with count", [](DataWriter& w) { w.writeString(nullptr, 5); }, bytes({0, 0})},
        {"string negative count", [](DataWriter& w) { w.writeString("abc", -1); }, bytes({0, 0})},
        {"flagged list", [](DataWriter& w) { w.writeByte(1); w.writeU2(7); w.writeByte(1); w.writeU2(8); w.writeByte(0); },
         bytes({1, 0, 7, 1, 0, 8, 0})},
    };
    for (const WriteCase& c : cases) {
        // Each case gets a writer of its own through written(), so bytes of one case cannot hide
        // an error in the next.
        EXPECT_EQ(written(c.write), c.expected) << c.name;
    }
}

struct ReadCase {
    const char* name;
    Bytes input;
    // The result is widened to long long, which holds the unsigned 16-bit and the signed 64-bit
    // results alike without changing their value.
    std::function<long long(DataReader&)> read;
    long long expected;
};

TEST(DataReader, TypedReadsDecodeBigEndianGoldenBytes) {
    // The same bits read differently by width: FF FE as u2 is 65534, while FF FF FF FE as u4 is
    // -2. In the jlong case the low word 80 00 00 00 must count as 2147483648, giving 6442450944;
    // taken as signed it would be subtracted from the high part instead.
    const ReadCase cases[] = {
        {"byte is unsigned", bytes({0xFF}), [](DataReader& r) { return r.readByte(0); }, 255},
        {"u2 is unsigned", bytes({0xFF, 0xFE}), [](DataReader& r) { return r.readU2(0); }, 65534},
        {"u2 258", bytes({0x01, 0x02}), [](DataReader& r) { return r.readU2(0); }, 258},
        {"u4 is signed", bytes({0xFF, 0xFF, 0xFF, 0xFE}), [](DataReader& r) { return r.readU4(0); }, -2},
        {"u4 258", bytes({0, 0, 1, 2}), [](DataReader& r) { return r.readU4(0); }, 258},
        {"jlong low word unsigned", bytes({0, 0, 0, 1, 0x80, 0, 0, 0}), [](DataReader& r) { return r.readJLong(0); },
         (1LL << 32) + (1LL << 31)},
        {"jlong -1", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), [](DataReader& r) { return r.readJLong(0); },
         -1},
        {"jlong min", bytes({0x80, 0, 0, 0, 0, 0, 0, 0}), [](DataReader& r) { return r.readJLong(0); }, LLONG_MIN},
    };
    for (const ReadCase& c : cases) {
        ByteArrayDataReader reader = readerOver(c.input);
        EXPECT_EQ(c.read(reader), c.expected) << c.name;
        EXPECT_FALSE(reader.getError()) << c.name;
        // Nothing left over shows that the read took exactly the width of its type.
        EXPECT_EQ(reader.available(), 0) << c.name;
    }
}

TEST(DataReader, EveryTypedReadReturnsItsDefaultOnceTheStreamFailed) {
    // Each read meets an empty stream, and once more a stream that holds too few bytes.
    const ReadCase cases[] = {
        {"byte", bytes({}), [](DataReader& r) { return r.readByte(7); }, 7},
        {"u2 default cut to 16 bits", bytes({0x12}), [](DataReader& r) { return r.readU2(-1); }, 65535},
        {"u4", bytes({1, 2, 3}), [](DataReader& r) { return r.readU4(-5); }, -5},
        {"jlong", bytes({1, 2, 3, 4, 5}), [](DataReader& r) { return r.readJLong(-9); }, -9},
        {"id", bytes({1, 2, 3}), [](DataReader& r) { return static_cast<long long>(reinterpret_cast<uintptr_t>(r.readID(reinterpret_cast<void*>(0x40)))); }, 0x40},
    };
    for (const ReadCase& c : cases) {
        ByteArrayDataReader reader = readerOver(c.input);
        // The default passes through the return type of the read, so -1 given to readU2 comes back
        // as 65535.
        EXPECT_EQ(c.read(reader), c.expected) << c.name;
        EXPECT_TRUE(reader.getError()) << c.name;
        // The bytes that were too few for the value are used up by the failed read, so they cannot
        // be mistaken for the start of another one.
        EXPECT_EQ(reader.available(), 0) << c.name;
        // Latched: a later read fails as well, even a one-byte one.
        EXPECT_EQ(reader.readByte(3), 3) << c.name;
    }
}

TEST(DataReader, FlaggedListEndsAtTheZeroFlagOrAtAFailure) {
    // Three elements of a flag and a 4-byte value, then the zero flag: 3 * 5 + 1 = 16 bytes.
    Bytes list = written([](DataWriter& w) {
        for (int value : {10, 20, 30}) {
            w.writeByte(1);
            w.writeU4(value);
        }
        w.writeByte(0);
    });
    // Cutting one byte removes just the end flag, so all three values arrive but the stream has
    // failed. Cutting to 7 leaves the first element, a flag and one byte of the second value.
    // Cutting to 0 leaves nothing.
    for (size_t cut : {list.size(), list.size() - 1, size_t{7}, size_t{0}}) {
        Bytes input(list.begin(), list.begin() + static_cast<long>(cut));
        ByteArrayDataReader reader = readerOver(input);
        std::vector<int> values;
        // The default 0 is also the end flag, which is what stops this loop on a failed stream;
        // with any other default it would not end.
        while (reader.readByte(0) != 0) {
            // A value cut short is still appended, as the default 0: with 7 bytes the list becomes
            // 10, 0. A caller has to look at getError() before it believes the last element.
            values.push_back(reader.readU4(0));
        }
        if (cut == list.size()) {
            EXPECT_EQ(values, (std::vector<int>{10, 20, 30}));
            EXPECT_FALSE(reader.getError());
        } else {
            EXPECT_TRUE(reader.getError()) << cut;
            // Only an upper bound, because the number of values depends on the cut: 3 for 15
            // bytes, 2 for 7 and 0 for an empty input.
            EXPECT_LE(values.size(), 3u) << cut;
        }
    }
}

// ---------------------------------------------------------------- identifiers

struct Record : LowArenaObject {
    int value = 0;
};

TEST(DataStreamIdentifiers, WriteIdIsTheLowWordInHostOrder) {
    // The address is made up and is never dereferenced; only its 32 bits matter. Unlike writeU4,
    // the identifier keeps the byte order of the machine, so it is 04 03 02 01 on a little-endian
    // one.
    Bytes id = written([](DataWriter& w) { w.writeID(reinterpret_cast<void*>(0x01020304)); });
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    EXPECT_EQ(id, bytes({0x04, 0x03, 0x02, 0x01}));
#else
    EXPECT_EQ(id, bytes({0x01, 0x02, 0x03, 0x04}));
#endif
    Bytes input = bytes({0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    ByteArrayDataReader reader = readerOver(input);
    uint32_t expected;
    // Copying the bytes into an integer gives the value in host order, so this check needs no
    // branch for the byte order.
    std::memcpy(&expected, "\x04\x03\x02\x01", 4);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(reader.readID(nullptr)), expected);
    // Zero-extended: a top bit in the identifier never reaches the upper half.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(reader.readID(nullptr)), uintptr_t{0xFFFFFFFF});
}

TEST(DataStreamIdentifiers, LowArenaRecordsRoundTripThroughMemoryAndGzipStreams) {
    std::vector<Record*> records;
    // Fifty small objects and one large block cover both ways of obtaining an address whose upper
    // half is zero, which writeID requires.
    for (int i = 0; i < 50; ++i) {
        records.push_back(new Record);
    }
    void* block = LowArena::allocate(100000);
    // The block is used for its address alone. No Record is constructed in it, so its value must
    // not be read and it must not be deleted as one.
    records.push_back(static_cast<Record*>(block));

    RecordingWriter memory;
    std::string path = temporaryPath("ids.gz");
    auto* file = new GzFileDataWriter(path.c_str());
    // The same identifiers go to both media, so any difference on reading back comes from the
    // medium and not from the encoding.
    for (DataWriter* writer : {static_cast<DataWriter*>(&memory), static_cast<DataWriter*>(file)}) {
        for (Record* record : records) {
            writer->writeID(record);
        }
        writer->flush();
        EXPECT_FALSE(writer->getError());
    }
    // Closes the file before it is opened for reading below; until then zlib may still hold the
    // end of the compressed stream.
    delete file;

    Bytes stream = memory.all();
    // Four bytes for each identifier, although a pointer may have eight: 51 records give 204
    // bytes.
    ASSERT_EQ(stream.size(), 4 * records.size());
    ByteArrayDataReader fromMemory = readerOver(stream);
    GzFileDataReader fromFile(path.c_str());
    for (DataReader* reader : {static_cast<DataReader*>(&fromMemory), static_cast<DataReader*>(&fromFile)}) {
        for (Record* record : records) {
            // Compares addresses: the 32 bits read, extended with zeros, must be the very pointer
            // that was written.
            EXPECT_EQ(reader->readID(nullptr), record);
        }
        EXPECT_FALSE(reader->getError());
    }
    std::remove(path.c_str());
    // The block goes back to the arena that gave it and leaves the list before the loop, because
    // delete may be applied only to the records made with new.
    LowArena::release(block);
    records.pop_back();
    for (Record* record : records) {
        delete record;
    }
}

TEST(DataStreamIdentifiersDeathTest, AnAddressAboveFourGigabytesIsNeverWritten) {
    int onTheStack = 0;
    // The first address past the limit, the highest one, and a real address from the stack.
    const void* const addresses[] = {reinterpret_cast<void*>(uintptr_t{1} << 32),
                                     reinterpret_cast<void*>(~uintptr_t{0}), &onTheStack};
    for (const void* address : addresses) {
        // Checks the assumption the test rests on: the stack has to lie above 4 GB, or writing its
        // address would be legal and no death would follow.
        ASSERT_NE(reinterpret_cast<uintptr_t>(address) >> 32, 0u);
        RecordingWriter writer;
        // The statement runs in a child process, so the abort does not end the test program; the
        // text must appear in what the child prints to stderr.
        EXPECT_DEATH(writer.writeID(address), "assertion failed") << address;
    }
}

// ---------------------------------------------------------------- strings

TEST(DataStreamStrings, RoundTripAtTheLengthLimits) {
    // 255 and 256 lie on either side of the step where the high length byte becomes nonzero, and
    // 65535 is the longest length that two bytes can state.
    for (size_t length : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{65535}}) {
        std::string text(length, 'x');
        for (size_t i = 0; i < length; ++i) {
            // A repeating alphabet instead of one letter, so a text that is shifted or has lost a
            // byte does not compare equal.
            text[i] = static_cast<char>('a' + i % 26);
        }
        Bytes stream = written([&](DataWriter& w) {
            w.writeString(text.c_str());
            w.writeString(text.c_str(), static_cast<int>(length));
        });
        // Two copies, each with its two length bytes: for length 256 that is 2 * 258 = 516 bytes,
        // the first two being 1 and 0.
        ASSERT_EQ(stream.size(), 2 * (2 + length));
        EXPECT_EQ(stream[0], length >> 8);
        EXPECT_EQ(stream[1], length & 0xFF);
        ByteArrayDataReader reader = readerOver(stream);
        for (int form = 0; form < 2; ++form) {
            char* read = reader.readString(nullptr);
            ASSERT_NE(read, nullptr) << length;
            EXPECT_EQ(std::string(read), text);
            // A string that was read successfully is a new array owned by the caller, to be freed
            // with delete[].
            delete[] read;
        }
        EXPECT_FALSE(reader.getError());
    }
}

TEST(DataStreamStrings, NullAndEmptyReadBackAsANewEmptyString) {
    Bytes stream = written([](DataWriter& w) {
        w.writeString(nullptr);
        w.writeString("");
    });
    // Null and the empty string share one encoding, so a reader cannot tell them apart and null
    // does not survive a round trip.
    EXPECT_EQ(stream, bytes({0, 0, 0, 0}));
    ByteArrayDataReader reader = readerOver(stream);
    char def[] = "default";
    for (int i = 0; i < 2; ++i) {
        char* read = reader.readString(def);
        ASSERT_NE(read, nullptr);
        // The default stands for a failed read only. Getting it here would also make the delete[]
        // below free an array that did not come from new.
        EXPECT_NE(read, def);
        EXPECT_STREQ(read, "");
        delete[] read;
    }
}

TEST(DataStreamStrings, LongerThan65535BytesIsCutToItsLow16BitsAndTheStreamStaysReadable) {
    std::string text(70000, 'q');
    // 70000 - 65536 = 4464 bytes are kept, so index 4463 is the last one to arrive and 4464 the
    // first one dropped. Different letters there reveal a cut that is off by one.
    text[4463] = 'L';
    text[4464] = 'X';
    for (int form = 0; form < 2; ++form) {
        Bytes stream = written([&](DataWriter& w) {
            if (form == 0) {
                w.writeString(text.c_str());
            } else {
                w.writeString(text.c_str(), static_cast<int>(text.size()));
            }
            // A value after the string shows that the length and the bytes written agree: were all
            // 70000 bytes sent under the length 4464, this read would meet text instead.
            w.writeU4(0x5A5A5A5A);
        });
        ASSERT_EQ(stream.size(), 2u + 4464u + 4u) << form;
        // 4464 is 17 * 256 + 112, so the length bytes are 17 and 112.
        EXPECT_EQ(stream[0], 4464 >> 8);
        EXPECT_EQ(stream[1], 4464 & 0xFF);
        ByteArrayDataReader reader = readerOver(stream);
        char* read = reader.readString(nullptr);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(std::string(read), text.substr(0, 4464));
        delete[] read;
        EXPECT_EQ(reader.readU4(0), 0x5A5A5A5A);
        EXPECT_FALSE(reader.getError());
    }
}

TEST(DataStreamStrings, ATruncatedOrFailedStreamGivesTheDefaultAndKeepsNothing) {
    char def[] = "default";
    const Bytes inputs[] = {
        bytes({}),                        // no length
        bytes({0x00}),                    // half a length
        bytes({0x00, 0x10, 'a', 'b'}),    // 16 announced, 2 there
        bytes({0xFF, 0xFF, 'a'}),         // the largest length over one byte
    };
    for (const Bytes& input : inputs) {
        ByteArrayDataReader reader = readerOver(input);
        // Compares pointers, not text: the caller gets its own default back, so there is no new
        // array to free on failure.
        EXPECT_EQ(reader.readString(def), def);
        EXPECT_TRUE(reader.getError());
        EXPECT_EQ(reader.available(), 0);
    }
    // A reader that failed earlier is not asked for anything.
    ChunkedReader failed(bytes({0x00, 0x01, 'a'}), 100);
    failed.fail();
    EXPECT_EQ(failed.readString(def), def);
    // The latched flag is looked at before the medium, although a complete string was waiting
    // there.
    EXPECT_EQ(failed.calls, 0);
}

// ---------------------------------------------------------------- buffering

struct BufferCase {
    const char* name;
    int buffered;               // bytes written first
    int count;                  // then one write of this many bytes
    std::vector<int> sent;      // block sizes the medium saw after the second write
    std::vector<int> onFlush;   // and after a flush
};

TEST(DataWriter, BuffersUpTo16384BytesAndSendsLargerWritesAsOneBlock) {
    // A write that still fits is buffered, even if it fills the buffer exactly: 16000 + 384 =
    // 16384. With 385 the 16000 go out first and the 385 wait for the flush. A write above 16384
    // sends the buffer and then itself, so 20000 after 100 gives blocks of 100 and 20000 and
    // leaves the flush nothing to do.
    const BufferCase cases[] = {
        {"fills up", 16000, 384, {}, {16384}},
        {"overflows by one", 16000, 385, {16000}, {385}},
        {"500 after 16000", 16000, 500, {16000}, {500}},
        {"20000 after 100", 100, 20000, {100, 20000}, {}},
        {"16384 into an empty buffer", 0, 16384, {}, {16384}},
        {"16385 into an empty buffer", 0, 16385, {16385}, {}},
        {"one byte after a full buffer", 16384, 1, {16384}, {1}},
        {"a full buffer after a full buffer", 16384, 16384, {16384}, {16384}},
    };
    for (const BufferCase& c : cases) {
        RecordingWriter writer;
        std::vector<char> first(static_cast<size_t>(c.buffered), 'a');
        std::vector<char> second(static_cast<size_t>(c.count), 'b');
        writer.writeBuffered(first.data(), c.buffered);
        // Holds because no case buffers more than 16384 bytes at first; reaching the limit exactly
        // does not send.
        EXPECT_TRUE(writer.blocks.empty()) << c.name;
        writer.writeBuffered(second.data(), c.count);
        std::vector<int> sizes;
        for (const Bytes& block : writer.blocks) {
            sizes.push_back(static_cast<int>(block.size()));
        }
        EXPECT_EQ(sizes, c.sent) << c.name;
        // A block larger than the buffer goes out from the caller's memory, uncopied.
        if (c.count > DataWriter::BUFFER_SIZE) {
            // The address seen by mdSend is the caller's own array, so that array only has to stay
            // valid for the duration of the call.
            EXPECT_EQ(writer.sources.back(), second.data()) << c.name;
        }
        // Remembers how many blocks the writes caused, so that the sizes collected next belong to
        // the flush alone.
        size_t before = writer.blocks.size();
        writer.flush();
        sizes.clear();
        for (size_t i = before; i < writer.blocks.size(); ++i) {
            sizes.push_back(static_cast<int>(writer.blocks[i].size()));
        }
        EXPECT_EQ(sizes, c.onFlush) << c.name;
        // Order is kept across blocks.
        Bytes expected(first.begin(), first.end());
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(writer.all(), expected) << c.name;
    }
}

TEST(DataWriter, FlushOfAnEmptyBufferAndEmptyWritesSendNothing) {
    RecordingWriter writer;
    writer.flush();
    // Counts of zero and below are ignored, so a negative count neither moves the buffer position
    // nor reaches the medium.
    writer.writeBuffered("x", 0);
    writer.writeBuffered("x", -5);
    writer.flush();
    EXPECT_TRUE(writer.blocks.empty());
}

TEST(DataWriter, DeletingWithoutFlushLosesTheBufferedBytes) {
    CountingDataWriter* writer = new CountingDataWriter;
    writer->writeU4(1);
    writer->writeString("never sent");
    // The 4 bytes of the number and the 12 of the string are far below the buffer size, so none
    // has been sent. Whoever needs the bytes must flush before deleting.
    EXPECT_EQ(writer->getByteCount(), 0);
    delete writer;  // nothing reaches the medium; ASan checks the buffer is freed
}

TEST(DataWriter, AFailedMediumLatchesTheFlagAndStillReceivesEveryBlock) {
    RecordingWriter writer;
    writer.failing = true;
    writer.writeU4(1);
    writer.flush();
    EXPECT_TRUE(writer.getError());
    // The medium works again from here on, yet the flag has to stay: the flag says that something
    // was lost, not that the last block failed.
    writer.failing = false;
    writer.writeU4(2);
    writer.flush();
    EXPECT_TRUE(writer.getError());
    // The writer does not skip the medium after an error; both blocks are offered, the refused one
    // included.
    EXPECT_EQ(writer.all(), bytes({0, 0, 0, 1, 0, 0, 0, 2}));
}

// ---------------------------------------------------------------- packets

TEST(DataWriter, PacketModeFramesEachBlockAndEndsWithAZeroByte) {
    RecordingWriter writer;
    writer.writeBuffered("abc", 3);
    writer.setWritePacketSize(true);  // flushes unframed first
    ASSERT_EQ(writer.blocks, std::vector<Bytes>({bytes({'a', 'b', 'c'})}));
    writer.setWritePacketSize(true);  // the same mode again: nothing
    writer.writeBuffered("0123456789", 10);
    writer.flush();
    // A packet is three separate sends: the byte 1, the length as a big-endian u4 (10 is 0x0A) and
    // the payload. The first three letters carry no frame because they were buffered before the
    // mode changed.
    EXPECT_EQ(writer.blocks, std::vector<Bytes>({bytes({'a', 'b', 'c'}), bytes({1}), bytes({0, 0, 0, 0x0A}),
                                                 bytes({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'})}));
    writer.blocks.clear();
    writer.setWritePacketSize(false);
    // Leaving packet mode sends the end byte at once, without a flush, so a reader that loops over
    // packets sees a 0 where the next 1 would be.
    EXPECT_EQ(writer.blocks, std::vector<Bytes>({bytes({0})}));
    // The mode is already off, so no second end byte follows; one would be taken as the start of
    // whatever comes next.
    writer.setWritePacketSize(false);
    writer.flush();
    EXPECT_EQ(writer.blocks, std::vector<Bytes>({bytes({0})}));
}

TEST(DataWriter, PacketModeFramesTheBufferedBlockAndALargeWriteSeparately) {
    RecordingWriter writer;
    writer.setWritePacketSize(true);
    std::vector<char> small(100, 's');
    std::vector<char> large(20000, 'L');
    writer.writeBuffered(small.data(), 100);
    writer.writeBuffered(large.data(), 20000);
    writer.writeU2(0x0102);
    writer.setWritePacketSize(false);  // flushes the last packet framed, then the end byte
    // Three packets of three sends each and the end byte make 10 blocks. The assertion stops the
    // test before the indexes below could run past the end.
    ASSERT_EQ(writer.blocks.size(), 10u);
    EXPECT_EQ(writer.blocks[0], bytes({1}));
    EXPECT_EQ(writer.blocks[1], bytes({0, 0, 0, 100}));
    EXPECT_EQ(writer.blocks[2].size(), 100u);
    EXPECT_EQ(writer.blocks[3], bytes({1}));
    // 20000 is 0x4E20. The large write is a packet of its own, sent after the buffered 100 bytes,
    // so the order of the data is kept.
    EXPECT_EQ(writer.blocks[4], bytes({0, 0, 0x4E, 0x20}));
    EXPECT_EQ(writer.blocks[5].size(), 20000u);
    EXPECT_EQ(writer.blocks[6], bytes({1}));
    EXPECT_EQ(writer.blocks[7], bytes({0, 0, 0, 2}));
    EXPECT_EQ(writer.blocks[8], bytes({1, 2}));
    EXPECT_EQ(writer.blocks[9], bytes({0}));
}

TEST(CountingDataWriter, CountsWhatReachesTheMediumIncludingFraming) {
    CountingDataWriter writer;
    writer.writeU4(1);
    writer.writeJLong(2);
    writer.writeString("abc");
    EXPECT_EQ(writer.getByteCount(), 0);  // still buffered
    writer.flush();
    // The string counts 5: two length bytes and three letters, 17 bytes in all.
    EXPECT_EQ(writer.getByteCount(), 4 + 8 + 5);

    // Sets only the count back; the writer goes on with its mode and its buffer.
    writer.reset();
    writer.setWritePacketSize(true);
    std::vector<char> large(20000, 'L');
    writer.writeU2(1);
    writer.writeBuffered(large.data(), 20000);
    writer.flush();
    // A frame costs 5 bytes, the flag and the length. The 2-byte value was pushed out by the large
    // write, so there are two packets: 7 + 20005 = 20012 bytes.
    EXPECT_EQ(writer.getByteCount(), (5 + 2) + (5 + 20000));
    writer.setWritePacketSize(false);
    // One more for the end byte, 20013 in all.
    EXPECT_EQ(writer.getByteCount(), (5 + 2) + (5 + 20000) + 1);
    EXPECT_FALSE(writer.getError());

    // reset leaves buffered bytes alone.
    writer.writeU4(5);
    writer.reset();
    writer.flush();
    // The value written before the reset is counted when it reaches the medium, after the reset.
    // Packet mode is off again, so there is no frame.
    EXPECT_EQ(writer.getByteCount(), 4);
}

// ---------------------------------------------------------------- reading

TEST(DataReader, ReadFullyGathersShortDeliveriesIntoWholeValues) {
    Bytes stream = written([](DataWriter& w) {
        w.writeU4(0x01020304);
        w.writeJLong(-3);
        w.writeString("hello, world");
        w.writeU2(-1);
    });
    // No typed value wider than 3 bytes can arrive in one delivery, so the reads below succeed
    // only if they keep asking until the value is complete.
    ChunkedReader reader(stream, 3);
    EXPECT_EQ(reader.readU4(0), 0x01020304);
    EXPECT_EQ(reader.readJLong(0), -3);
    char* text = reader.readString(nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hello, world");
    delete[] text;
    EXPECT_EQ(reader.readU2(0), 65535);
    EXPECT_FALSE(reader.getError());
    EXPECT_EQ(reader.available(), 1);  // the base says so while nothing failed
    // The stream is used up, so this read fails, and available() turns to 0 as a result.
    reader.readByte(0);
    EXPECT_EQ(reader.available(), 0);
}

TEST(DataReader, ReadFullyAsksNothingForNoBytesOrAfterAFailure) {
    ChunkedReader reader(bytes({1, 2, 3, 4}), 10);
    char buffer[4];
    EXPECT_EQ(reader.readFully(buffer, 0), 0);
    EXPECT_EQ(reader.readFully(buffer, -1), 0);
    EXPECT_EQ(reader.read(buffer, 0), 0);
    // None of the three calls reached the medium. On a socket, asking for nothing could otherwise
    // block or look like the end.
    EXPECT_EQ(reader.calls, 0);
    reader.fail();
    EXPECT_EQ(reader.readFully(buffer, 4), 0);
    // Four bytes are still there, but after a failure they are out of reach.
    EXPECT_EQ(reader.calls, 0);
    EXPECT_EQ(reader.readU4(9), 9);
    EXPECT_EQ(reader.calls, 0);
}

TEST(DataReader, AMediumThatDeliversNothingEndsTheReadAsAFailure) {
    // 0 and -1 are treated alike. The medium leaves the flag unset here, so readFully has to latch
    // the failure itself; if it merely tried again it would never return.
    for (int result : {0, -1}) {
        ChunkedReader reader(bytes({1, 2, 3, 4}), 10);
        reader.nextResult = result;
        char buffer[4];
        EXPECT_EQ(reader.readFully(buffer, 4), 0) << result;
        EXPECT_EQ(reader.calls, 1) << result;
        EXPECT_TRUE(reader.getError()) << result;
    }
}

TEST(DataReader, ReadIsOneDeliveryOfTheMedium) {
    ChunkedReader reader(bytes({1, 2, 3, 4, 5}), 3);
    char buffer[5];
    EXPECT_EQ(reader.read(buffer, 5), 3);
    EXPECT_EQ(reader.read(buffer, 5), 2);
    // read() passes on short deliveries as they come: 1, 2, 3 and then 4, 5, the second written
    // from the start of the buffer.
    EXPECT_EQ(buffer[1], 5);
    EXPECT_EQ(reader.calls, 2);
}

TEST(ByteArrayDataReader, TenBytesHoldTwoU4sThenTheReadFails) {
    Bytes data = bytes({0, 0, 0, 1, 0, 0, 0, 2, 0xAA, 0xBB});
    ByteArrayDataReader reader = readerOver(data);
    EXPECT_EQ(reader.available(), 10);
    EXPECT_EQ(reader.readU4(-1), 1);
    EXPECT_EQ(reader.readU4(-1), 2);
    EXPECT_EQ(reader.available(), 2);
    EXPECT_EQ(reader.readU4(-1), -1);
    // The failed read used up the two bytes that remained, although it returned only the default.
    EXPECT_EQ(reader.available(), 0);
    EXPECT_TRUE(reader.getError());

    // A new block clears the flag.
    reader.setByteArray(reinterpret_cast<const char*>(data.data()) + 8, 2);
    // The flag belongs to the block being read, so one reader can serve many blocks, one after
    // another, without an earlier failure spoiling the next.
    EXPECT_FALSE(reader.getError());
    EXPECT_EQ(reader.readU2(0), 0xAABB);
    EXPECT_FALSE(reader.getError());
}

TEST(ByteArrayDataReader, APartialDeliveryCopiesWhatRemainsAndNeverMore) {
    Bytes data = bytes({1, 2, 3, 0x77});
    ByteArrayDataReader reader(reinterpret_cast<const char*>(data.data()), 3);  // the 0x77 is outside
    char buffer[8];
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(reader.read(buffer, 2), 2);
    EXPECT_EQ(reader.read(buffer, INT_MAX), 1);  // no overflow of position + count
    EXPECT_EQ(buffer[0], 3);
    // The 2 is left from the first read. Had the byte outside the block been copied as well, 0x77
    // would stand here.
    EXPECT_EQ(buffer[1], 2);  // untouched: only one byte remained
    // A delivery shorter than the request latches the failure in a byte array, even though it
    // returned a byte.
    EXPECT_TRUE(reader.getError());
    EXPECT_EQ(reader.read(buffer, 4), 0);
    EXPECT_EQ(reader.available(), 0);
}

TEST(ByteArrayDataReader, SetBackRereadsAndAnUncheckedBlockNeverFails) {
    Bytes data = written([](DataWriter& w) {
        w.writeU4(11);
        w.writeU4(22);
    });
    // The length -1 turns the check of the end off, so the caller has to know from elsewhere how
    // many bytes may be read.
    ByteArrayDataReader reader(reinterpret_cast<const char*>(data.data()), -1);
    EXPECT_EQ(reader.readU4(0), 11);
    reader.setBack(4);
    EXPECT_EQ(reader.readU4(0), 11);
    EXPECT_EQ(reader.readU4(0), 22);
    EXPECT_FALSE(reader.getError());
    // Without a length there is nothing to count down from, so available() must not be used as a
    // loop condition on such a block.
    EXPECT_LT(reader.available(), 0);
    reader.setBack(8);
    // The two numbers, reread as one jlong, become its high and low words.
    EXPECT_EQ(reader.readJLong(0), (11LL << 32) | 22);
}

// Typed reads take their bytes without asking mdRead; plain reads, available() and setBack
// must see the same position whichever way the bytes before them were taken.
TEST(ByteArrayDataReader, TypedAndPlainReadsShareOnePosition) {
    // 4 + 2 + 1 + 8 + 4 + 4 = 23 bytes, the last four being the string with its length.
    Bytes data = written([](DataWriter& w) {
        w.writeU4(0x01020304);
        w.writeU2(0x0506);
        w.writeByte(7);
        w.writeJLong(0x08090A0B0C0D0E0FLL);
        w.writeID(reinterpret_cast<void*>(static_cast<uintptr_t>(0x10111213)));
        w.writeString("ab");
    });
    ByteArrayDataReader reader = readerOver(data);
    EXPECT_EQ(reader.readU4(0), 0x01020304);
    EXPECT_EQ(reader.available(), static_cast<int>(data.size()) - 4);
    char pair[2];
    // Takes 05 06, the bytes of the u2 that follows, as a plain read.
    EXPECT_EQ(reader.read(pair, 2), 2);
    EXPECT_EQ(pair[0], 5);
    EXPECT_EQ(reader.readByte(0), 7);
    // Back over the byte 7 and the two bytes read plainly, to the start of the u2, so that it can
    // be read again as a typed value.
    reader.setBack(3);
    EXPECT_EQ(reader.readU2(0), 0x0506);
    EXPECT_EQ(reader.readByte(0), 7);
    EXPECT_EQ(reader.readJLong(0), 0x08090A0B0C0D0E0FLL);
    EXPECT_EQ(reader.readID(nullptr), reinterpret_cast<void*>(static_cast<uintptr_t>(0x10111213)));
    EXPECT_EQ(reader.available(), 4);
    reader.setBack(4);
    uint32_t id = 0;
    // The raw bytes of an identifier copied into an integer give its value, since writeID keeps
    // the order of the machine; a u4 read this way would be reversed on a little-endian one.
    EXPECT_EQ(reader.readFully(&id, 4), 4);
    EXPECT_EQ(id, 0x10111213u);
    char* text = reader.readString(nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ab");
    delete[] text;
    EXPECT_EQ(reader.available(), 0);
    EXPECT_FALSE(reader.getError());
    // A number cut by the end: the rest is consumed, the default returned.
    reader.setBack(3);
    // Three bytes remain, 02 'a' 'b', one too few for a u4.
    EXPECT_EQ(reader.readU4(-5), -5);
    EXPECT_TRUE(reader.getError());
    EXPECT_EQ(reader.available(), 0);
}

TEST(ByteArrayDataReaderDeathTest, SetBackBeforeTheStartEndsTheProcess) {
    Bytes data = bytes({1, 2, 3, 4});
    ByteArrayDataReader reader = readerOver(data);
    reader.readU2(0);
    // Two bytes have been read, so stepping back three would put the position before the block.
    // The pattern is the text of the failed assertion.
    EXPECT_DEATH(reader.setBack(3), "count <= _position");
}

// ---------------------------------------------------------------- gzip files

TEST(GzFileStreams, WriterAndReaderRoundTripAMixedStream) {
    std::string path = temporaryPath("roundtrip.gz");
    // Above the writer's buffer size, so the file gets both buffered blocks and one sent straight
    // from the caller's memory.
    std::vector<char> large(70000);
    for (size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 7);
    }
    auto writeAll = [&](DataWriter& w) {
        for (int i = 0; i < 5000; ++i) {
            w.writeByte(1);
            w.writeU4(i);
            w.writeJLong(static_cast<long long>(i) * -1048576);
            w.writeString("java/lang/String");
            w.writeU2(static_cast<short>(i));
        }
        w.writeByte(0);
        w.writeBuffered(large.data(), static_cast<int>(large.size()));
        w.writeString(nullptr);
    };
    // The same calls on an in-memory writer give the reference, 33 bytes for each of the 5000
    // elements and 70003 after them, so the test does not spell out the format again.
    Bytes expected = written(writeAll);

    auto* writer = new GzFileDataWriter(path.c_str());
    EXPECT_FALSE(writer->getError());
    writeAll(*writer);
    writer->flush();
    EXPECT_FALSE(writer->getError());
    // Closing is what writes the end of the gzip stream, so the file may be opened for reading
    // only after this.
    delete writer;

    // The file is plain gzip: zlib alone reads back exactly the bytes the stream produced.
    gzFile raw = gzopen(path.c_str(), "rb");
    ASSERT_NE(raw, nullptr);
    // Ten bytes of room more than expected: a file that holds too much then shows as a larger
    // count instead of being cut to the right one.
    Bytes inFile(expected.size() + 10);
    int got = gzread(raw, inFile.data(), static_cast<unsigned>(inFile.size()));
    gzclose(raw);
    ASSERT_EQ(got, static_cast<int>(expected.size()));
    inFile.resize(static_cast<size_t>(got));
    EXPECT_EQ(inFile, expected);
    FILE* header = std::fopen(path.c_str(), "rb");
    ASSERT_NE(header, nullptr);
    // The two bytes every gzip file begins with. They are checked because gzopen also reads
    // uncompressed files, so the comparison above would pass without any compression.
    EXPECT_EQ(std::fgetc(header), 0x1F);
    EXPECT_EQ(std::fgetc(header), 0x8B);
    std::fclose(header);

    GzFileDataReader reader(path.c_str());
    EXPECT_FALSE(reader.getError());
    int elements = 0;
    while (reader.readByte(0) != 0) {
        EXPECT_EQ(reader.readU4(-1), elements);
        EXPECT_EQ(reader.readJLong(0), static_cast<long long>(elements) * -1048576);
        char* name = reader.readString(nullptr);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, "java/lang/String");
        delete[] name;
        EXPECT_EQ(reader.readU2(0), elements & 0xFFFF);
        ++elements;
    }
    EXPECT_EQ(elements, 5000);
    std::vector<char> block(large.size());
    EXPECT_EQ(reader.readFully(block.data(), static_cast<int>(block.size())), static_cast<int>(block.size()));
    EXPECT_EQ(block, large);
    char* empty = reader.readString(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    delete[] empty;
    EXPECT_FALSE(reader.getError());
    // 1 means only that nothing has failed yet. Every byte is consumed by now, and the end shows
    // on the next read.
    EXPECT_EQ(reader.available(), 1);

    // The end of the file is a failure of the read that meets it.
    char rest[4];
    EXPECT_EQ(reader.read(rest, 4), 0);
    EXPECT_TRUE(reader.getError());
    EXPECT_EQ(reader.readByte(0x42), 0x42);
    EXPECT_TRUE(reader.getError());
    EXPECT_EQ(reader.available(), 0);
    std::remove(path.c_str());
}

TEST(GzFileStreams, AMissingFileFailsBeforeAnyRead) {
    std::string missing = temporaryPath("does-not-exist.gz");
    // A null path has to behave like a missing file: the reader is constructed, has failed already
    // and gives defaults.
    for (const char* path : {missing.c_str(), static_cast<const char*>(nullptr)}) {
        GzFileDataReader reader(path);
        EXPECT_TRUE(reader.getError());
        EXPECT_EQ(reader.available(), 0);
        EXPECT_EQ(reader.readU4(-7), -7);
        char def[] = "d";
        EXPECT_EQ(reader.readString(def), def);
        char buffer[4];
        EXPECT_EQ(reader.read(buffer, 4), 0);
    }
}

TEST(GzFileStreams, AnUnwritablePathFailsAtOnceAndDiscardsEveryWrite) {
    std::string inMissingDirectory = temporaryPath("no-such-directory/out.gz");
    for (const char* path : {inMissingDirectory.c_str(), static_cast<const char*>(nullptr)}) {
        auto* writer = new GzFileDataWriter(path);
        EXPECT_TRUE(writer->getError());
        writer->writeU4(1);
        std::vector<char> large(20000, 'x');
        // Larger than the buffer, so it goes to the medium directly, while the other writes try
        // the buffer and the packet frames. None may crash without an open file.
        writer->writeBuffered(large.data(), 20000);
        writer->setWritePacketSize(true);
        writer->writeString("lost");
        writer->setWritePacketSize(false);
        EXPECT_TRUE(writer->getError());
        delete writer;
    }
    // The failed open must not have left a file or made the directory.
    EXPECT_NE(access(inMissingDirectory.c_str(), F_OK), 0);
}

// close() tells what the destructor cannot: whether the end of the compressed stream,
// which zlib holds until the file is closed, reached the file. /dev/full takes the open
// and refuses every write, as a full disk does.
TEST(GzFileStreams, CloseReportsWhetherTheWholeFileWasWritten) {
    struct Case {
        const char* name;
        std::string path;
        bool written;
    };
    const Case cases[] = {
        {"a writable file", temporaryPath("closed.gz"), true},
        {"a full device", "/dev/full", false},
        {"an unwritable path", temporaryPath("no-such-directory/closed.gz"), false},
    };
    for (const Case& c : cases) {
        GzFileDataWriter writer(c.path.c_str());
        writer.writeString("a few bytes that zlib keeps until the end");
        // Moves the text from the writer's buffer to zlib. It is so short that the device need not
        // have been written to yet, which is why the answer is taken from close().
        writer.flush();
        EXPECT_EQ(writer.close(), c.written) << c.name;
        EXPECT_EQ(writer.getError(), !c.written) << c.name;
        writer.writeU4(1);
        // The write alone only fills the buffer; the flush brings it to the closed medium, where
        // the failure shows.
        writer.flush();
        EXPECT_TRUE(writer.getError()) << c.name << ": a write after close is discarded";
    }
    // Only the first case left a file that can be read; its content confirms that a true from
    // close() means a complete stream.
    GzFileDataReader reader(cases[0].path.c_str());
    char* text = reader.readString(nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "a few bytes that zlib keeps until the end");
    delete[] text;
    std::remove(cases[0].path.c_str());
}

TEST(GzFileStreams, ADamagedOrTruncatedFileFailsWithoutACrash) {
    std::string path = temporaryPath("damaged.gz");
    std::vector<char> payload(50000, 'p');
    {
        GzFileDataWriter writer(path.c_str());
        writer.writeBuffered(payload.data(), static_cast<int>(payload.size()));
        writer.flush();
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // 1 MiB, more than 50000 equal bytes can take when compressed, so one fread gets the whole
    // file.
    std::vector<char> whole(1 << 20);
    size_t size = std::fread(whole.data(), 1, whole.size(), file);
    std::fclose(file);
    // Guarantees that half of the file still goes beyond the 10-byte header and that the corrupted
    // range, from 12 to 8 before the end, is not empty.
    ASSERT_GT(size, 30u);

    struct Damage {
        const char* name;
        size_t keep;        // bytes of the file kept
        bool corruptBody;   // flip bytes in the compressed data
    };
    const Damage damages[] = {{"truncated", size / 2, false}, {"corrupt", size, true}, {"header only", 10, false}};
    for (const Damage& damage : damages) {
        std::vector<char> bytes(whole.begin(), whole.begin() + static_cast<long>(damage.keep));
        if (damage.corruptBody) {
            // Leaves out the 10-byte header, so the file is still recognized as gzip, and the last
            // 8 bytes, which hold the checksum and the length. Every third byte between them is
            // inverted.
            for (size_t i = 12; i < bytes.size() - 8; i += 3) {
                bytes[i] = static_cast<char>(~bytes[i]);
            }
        }
        file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);

        GzFileDataReader reader(path.c_str());
        // One byte more than was written, so the read must meet the end (and the checksum).
        std::vector<char> into(payload.size() + 1);
        int got = reader.readFully(into.data(), static_cast<int>(into.size()));
        EXPECT_TRUE(reader.getError()) << damage.name;
        EXPECT_GE(got, 0) << damage.name;
        EXPECT_LE(got, static_cast<int>(payload.size())) << damage.name;
        // A shortened file cannot give everything back. A corrupt one may still unpack to the full
        // length with wrong content and be found out only by the checksum, so for it the error
        // flag alone is required.
        if (damage.keep < size) {
            EXPECT_LT(got, static_cast<int>(payload.size())) << damage.name;
        }
    }
    std::remove(path.c_str());
}

// Records of 19 bytes over several of the reader's blocks: every block boundary falls
// inside a record at another offset, and a plain read of more than a block crosses one
// too. Read back whole, the values are those written; cut inside a record past a
// boundary, the file gives every record before the cut, then only defaults.
TEST(GzFileStreams, RecordsAcrossTheReadersBlocksReadBackWholeOrFailAtTheCut) {
    std::string path = temporaryPath("blocks.gz");
    const int RECORD = 1 + 2 + 4 + 8 + 4;
    // Evaluated from left to right: the whole records that fit in a block, times 5, halved, which
    // makes about two and a half blocks.
    const int records = GzFileDataReader::BLOCK_SIZE / RECORD * 5 / 2;
    Bytes plain(GzFileDataReader::BLOCK_SIZE + 7);
    for (size_t i = 0; i < plain.size(); i++) {
        plain[i] = static_cast<char>(i * 31 + 7);
    }
    struct Cut {
        int kept;    // whole records written
        bool whole;  // then the plain bytes; else the first byte of one more record
    };
    // BLOCK_SIZE / RECORD records fit in one block, so one more ends just past the first boundary.
    // The last cut comes close to the end, where the reader is in a later block.
    const Cut cuts[] = {{records, true}, {GzFileDataReader::BLOCK_SIZE / RECORD + 1, false}, {records - 1, false}};
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.kept);
        {
            GzFileDataWriter writer(path.c_str());
            for (int i = 0; i < cut.kept; i++) {
                writer.writeByte(static_cast<unsigned char>(i));
                writer.writeU2(static_cast<short>(i * 3));
                writer.writeU4(i * 7 + 1);
                // The factor has bits 0 and 32 set, so i stands in both words and a mix-up of the
                // halves across a boundary shows.
                writer.writeJLong(static_cast<long long>(i) * 0x100000001ll);
                writer.writeID(reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + i)));
            }
            if (cut.whole) {
                writer.writeBuffered(plain.data(), static_cast<int>(plain.size()));
            } else {
                // A single byte of the next record, so that the file ends inside a record and not
                // between two.
                writer.writeByte(static_cast<unsigned char>(cut.kept));
            }
            writer.flush();
        }
        GzFileDataReader reader(path.c_str());
        int good = 0;
        // Runs over the full number of records even for a cut file, to check that every read after
        // the failure gives its default too.
        for (int i = 0; i < records; i++) {
            unsigned char byte = reader.readByte(0);
            int u2 = reader.readU2(0);
            int u4 = reader.readU4(0);
            long long jlong = reader.readJLong(0);
            void* id = reader.readID(nullptr);
            // Looked at after all five reads, so one check covers a failure in any field of the
            // record.
            if (reader.getError()) {
                // The first byte is not checked, because in the record at the cut it was really in
                // the file and may be nonzero.
                EXPECT_TRUE(u4 == 0 && jlong == 0 && id == nullptr) << "record " << i;
                continue;
            }
            EXPECT_EQ(byte, static_cast<unsigned char>(i));
            // The values are cut to 8 and 16 bits on writing, so the expectations have to be cut
            // in the same way.
            EXPECT_EQ(u2, (i * 3) & 0xFFFF);
            EXPECT_EQ(u4, i * 7 + 1);
            EXPECT_EQ(jlong, static_cast<long long>(i) * 0x100000001ll);
            EXPECT_EQ(id, reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + i)));
            good = i + 1;
        }
        // One past the last complete record: a record lost before the cut or one made up after it
        // would both change this number.
        EXPECT_EQ(good, cut.kept);
        if (cut.whole) {
            Bytes back(plain.size());
            // Longer than a block, so this one read has to cross a block boundary and join the
            // parts.
            EXPECT_EQ(reader.readFully(back.data(), static_cast<int>(back.size())), static_cast<int>(back.size()));
            EXPECT_TRUE(back == plain);
            EXPECT_FALSE(reader.getError());
        } else {
            EXPECT_TRUE(reader.getError());
        }
    }
    std::remove(path.c_str());
}

}  // namespace
