// The library's byte streams: big-endian typed reads and writes, byte counters,
// block reads at the end of the data, and how a data stream reports input that
// ends early (it latches isEndOfInput and never reads outside the caller's array).
#include "support/ByteArrayInputStream_bk.h"
#include "support/ByteArrayOutputStream_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataInputStream_bk.h"
#include "support/DataOutputStream_bk.h"
#include "support/FilterInputStream_bk.h"
#include "support/FilterOutputStream_bk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace bytekiln;

namespace {

// The input lives in a heap block of exactly its size, so that ASan reports any
// read past its end.
class Input {
public:
    // _length is set in the initialiser list because the body sizes the block with it. The copy is
    // left out for empty input, where the vector's data pointer may be null.
    explicit Input(const std::vector<unsigned char>& bytes) : _length(static_cast<int>(bytes.size())) {
        _bytes = static_cast<char*>(bget(_length));
        if (_length > 0) {
            std::memcpy(_bytes, bytes.data(), bytes.size());
        }
        _array = ByteArrayInputStream::getInstance(_bytes, _length);
        _data = DataInputStream::getInstance(_array);
    }
    // The data stream is closed while the stream it wraps is still in use, and the block is
    // released last because the array stream points into it. Both streams go back to their pools,
    // so the next Input may be given the same objects.
    ~Input() {
        _data->close();
        _array->freeInstance();
        _data->freeInstance();
        brel(_bytes);
    }
    DataInputStream* data() { return _data; }
    ByteArrayInputStream* array() { return _array; }
    char* bytes() { return _bytes; }
    int length() const { return _length; }

private:
    char* _bytes;
    int _length;
    ByteArrayInputStream* _array;
    DataInputStream* _data;
};

// Writes through a data stream and hands back the bytes.
class Output {
public:
    // _array is declared before _data and so is initialised first; swapping the two members would
    // hand an unset pointer to the data stream.
    Output() : _array(ByteArrayOutputStream::getInstance()), _data(DataOutputStream::getInstance(_array)) {}
    ~Output() {
        _array->freeInstance();
        _data->freeInstance();
    }
    DataOutputStream* data() { return _data; }
    ByteArrayOutputStream* array() { return _array; }
    // toByteArray gives a block that the caller has to release with brel, so the bytes are moved
    // into a vector first. The stream keeps its content, and several tests call this more than
    // once on one Output or read its counters afterwards.
    std::vector<unsigned char> bytes() {
        _data->close();
        char* out = nullptr;
        int n = _array->toByteArray(&out);
        std::vector<unsigned char> result(out, out + n);
        brel(out);
        return result;
    }

private:
    ByteArrayOutputStream* _array;
    DataOutputStream* _data;
};

typedef std::vector<unsigned char> Bytes;

TEST(DataInputStream, TypedReadsAreBigEndianAndCountTheirSize) {
    struct Case {
        const char* name;
        Bytes bytes;
        // Every read is widened to long long, so one table can hold signed, unsigned, boolean and
        // 64-bit results. The sign survives the widening: 0xFF is -1 from readByte and 255 from
        // readUnsignedByte.
        std::function<long long(DataInput*)> read;
        long long expected;
        // The counter moves by the size of the type, not by the bytes that were there: readInt on
        // three bytes counts 4 and returns 00 00 01 FF, which is 0x1FF.
        int counter;
        bool endOfInput;
    } cases[] = {
        {"readInt", {0x00, 0x00, 0x01, 0x02}, [](DataInput* in) { return in->readInt(); }, 258, 4, false},
        {"readShort", {0xFF, 0xFE}, [](DataInput* in) { return in->readShort(); }, -2, 2, false},
        {"readUnsignedShort", {0xFF, 0xFE}, [](DataInput* in) { return in->readUnsignedShort(); }, 65534, 2, false},
        {"readInt negative", {0xFF, 0xFF, 0xFF, 0xFE}, [](DataInput* in) { return in->readInt(); }, -2, 4, false},
        {"readByte", {0xFF}, [](DataInput* in) { return in->readByte(); }, -1, 1, false},
        {"readByte positive", {0x7F}, [](DataInput* in) { return in->readByte(); }, 127, 1, false},
        {"readUnsignedByte", {0xFF}, [](DataInput* in) { return in->readUnsignedByte(); }, 255, 1, false},
        {"readBoolean 0xFF", {0xFF}, [](DataInput* in) { return in->readBoolean(); }, 1, 1, false},
        {"readBoolean 0", {0x00}, [](DataInput* in) { return in->readBoolean(); }, 0, 1, false},
        {"readLong", {0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00},
         [](DataInput* in) { return in->readLong(); }, (1LL << 32) + (1LL << 31), 8, false},
        {"readLong negative", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
         [](DataInput* in) { return in->readLong(); }, -2, 8, false},
        // Past the end every missing byte reads as 0xFF and the counter still moves.
        {"readInt on nothing", {}, [](DataInput* in) { return in->readInt(); }, -1, 4, true},
        {"readUnsignedShort on one byte", {0x01}, [](DataInput* in) { return in->readUnsignedShort(); }, 0x01FF, 2, true},
        {"readInt on three bytes", {0x00, 0x00, 0x01}, [](DataInput* in) { return in->readInt(); }, 0x1FF, 4, true},
        {"readShort on nothing", {}, [](DataInput* in) { return in->readShort(); }, -1, 2, true},
        {"readBoolean on nothing", {}, [](DataInput* in) { return in->readBoolean(); }, 1, 1, true},
        {"readLong on six bytes", {0, 0, 0, 1, 0, 0},
         [](DataInput* in) { return in->readLong(); }, (1LL << 32) + 0xFFFF, 8, true},
    };
    for (const Case& c : cases) {
        // A new Input for each row starts the counter at 0 and the end-of-input latch at false, so
        // a row that runs past its end cannot affect the next.
        Input input(c.bytes);
        DataInput* in = input.data();
        EXPECT_EQ(c.read(in), c.expected) << c.name;
        EXPECT_EQ(in->getBytesRead(), c.counter) << c.name;
        EXPECT_EQ(in->isEndOfInput(), c.endOfInput) << c.name;
        EXPECT_EQ(in->available(), 0) << c.name;
    }
}

// The structures read through DataInput's inline forms, which take the bytes straight
// from a plain byte array while enough are left and fall back to the virtual reads
// otherwise. At every cut of the input, over the array and over a wrapped stream that
// has no such window, a run of reads gives what the virtual reads give: values, blocks, text
// views, counts, the end-of-input latch and what is left.
TEST(DataInputStream, InlineReadsMatchTheVirtualOnesAtEveryCut) {
    struct Read {
        const char* name;
        std::function<long long(DataInput*)> inlineForm;
        std::function<long long(DataInput*)> virtualForm;
    };
    // Packs a text view into one number to compare: the length in the upper half and the first
    // byte in the lower, so "abc" gives 3 << 32 | 0x61. The length starts at -1, which shows a
    // read that never set it. The first byte is looked at only when the view covers one.
    auto view = [](DataInput* in, bool inlineForm) {
        char* chars = nullptr;
        int length = -1;
        if (inlineForm) {
            in->viewUTF(&chars, &length);
        } else {
            in->readUTF(&chars, &length);
        }
        return static_cast<long long>(length) << 32 | (length > 0 ? static_cast<unsigned char>(chars[0]) : 0);
    };
    // Reads three bytes at offset 1 of a zeroed array of four. All four are packed, so a write to
    // b[0] or a different number of bytes filled near the end changes the result. The bytes 80 FF
    // FE give 0x0080FFFE.
    auto block = [](DataInput* in, bool inlineForm) {
        char b[4] = {0, 0, 0, 0};
        if (inlineForm) {
            in->readBytes(b, 1, 3);
        } else {
            in->readFully(b, 1, 3);
        }
        long long packed = 0;
        for (char c : b) {
            packed = packed << 8 | static_cast<unsigned char>(c);
        }
        return packed;
    };
    // The text entry has to stay last: the runs over a wrapped stream leave it out by using one
    // entry less than the table holds.
    const Read reads[] = {
        {"block", [&](DataInput* in) { return block(in, true); }, [&](DataInput* in) { return block(in, false); }},
        {"u1", [](DataInput* in) { return in->readU1(); }, [](DataInput* in) { return in->readUnsignedByte(); }},
        {"s1", [](DataInput* in) { return in->readS1(); }, [](DataInput* in) { return in->readByte(); }},
        {"u2", [](DataInput* in) { return in->readU2(); }, [](DataInput* in) { return in->readUnsignedShort(); }},
        {"s4", [](DataInput* in) { return in->readS4(); }, [](DataInput* in) { return in->readInt(); }},
        {"text", [&](DataInput* in) { return view(in, true); }, [&](DataInput* in) { return view(in, false); }},
    };
    // The high bytes separate signed from unsigned reads. At index 8 stands a whole text of length
    // 3, and at index 13 a text that declares two bytes but has only one left, so both a full and
    // a shortened view can come up even without a cut.
    const Bytes bytes = {0x80, 0xFF, 0xFE, 0x01, 0x80, 0x00, 0x00, 0xFF, 0x00, 0x03, 'a', 'b', 'c', 0x00, 0x02, 'x'};
    for (bool wrapped : {false, true}) {
        // The cut runs from 0 to the full 16 bytes inclusive, so the input ends before, inside and
        // after each of the values.
        for (size_t cut = 0; cut <= bytes.size(); ++cut) {
            // A text view needs the bytes at hand: the wrapped stream runs the typed reads only.
            size_t kinds = sizeof(reads) / sizeof(reads[0]) - (wrapped ? 1 : 0);
            for (size_t first = 0; first < kinds; ++first) {
                // The two inputs are separate copies of the same prefix, each in a block of its
                // own size. One is read through the inline forms and the other through the virtual
                // reads, so neither moves the other's position.
                Input inlineInput(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
                Input virtualInput(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
                FilterInputStream* filter = FilterInputStream::getInstance(inlineInput.array());
                DataInputStream* overFilter = DataInputStream::getInstance(filter);
                // The stream over the filter and inlineInput's own data stream sit on the same
                // array stream. Only one of them is read in a run; reading both would make them
                // take bytes from each other.
                DataInput* fast = wrapped ? static_cast<DataInput*>(overFilter) : inlineInput.data();
                DataInput* slow = virtualInput.data();
                // Each run starts with a different read, so every read meets every cut.
                for (size_t step = 0; step < 8; ++step) {
                    // The table is walked round from a changing start. With six kinds and first =
                    // 4 the eight steps are 4, 5, 0, 1, 2, 3, 4, 5. The streams are not reset
                    // between steps, so a read that took too few or too many bytes also spoils the
                    // ones after it.
                    const Read& read = reads[(first + step) % kinds];
                    std::string where = std::string(read.name) + (wrapped ? " wrapped" : " direct") + ", cut " +
                                        std::to_string(cut) + ", step " + std::to_string(step);
                    EXPECT_EQ(read.inlineForm(fast), read.virtualForm(slow)) << where;
                    EXPECT_EQ(fast->getBytesRead(), slow->getBytesRead()) << where;
                    // The end is asked for in both ways, atEnd here and isEndOfInput below. Both
                    // have to agree with the virtual side after every step, also once the input
                    // has run out and the reads go on.
                    EXPECT_EQ(fast->atEnd(), slow->isEndOfInput()) << where;
                    EXPECT_EQ(fast->isEndOfInput(), slow->isEndOfInput()) << where;
                    EXPECT_EQ(fast->left(), slow->available()) << where;
                }
                // The outer stream is returned before the filter it wraps, and both before the
                // Inputs leave scope and give back the array stream underneath.
                overFilter->freeInstance();
                filter->freeInstance();
            }
        }
    }
}

// The inline reads take the bytes themselves only over the two plain classes: a
// subclass of the array stream or of the data stream reads in its own way, and the
// inline forms must give what its virtual reads give.
class InvertingArray : public ByteArrayInputStream {
public:
    const char* tiClassName() const override { return "InvertingArray"; }
    // The one-byte read and the block read below both flip the low seven bits, so a data stream
    // gets the same values whichever of them it calls: 0x81 arrives as 0xFE. Bytes taken straight
    // from the array would arrive unflipped.
    int read() override { return ByteArrayInputStream::read() ^ 0x7F; }
    int read(char* b, int off, int len) override {
        int done = ByteArrayInputStream::read(b, off, len);
        // The base read may return -1 at the end or fewer bytes than asked for. Looping to done
        // and not to len changes only bytes that were really read, and nothing on -1.
        for (int i = 0; i < done; ++i) {
            b[off + i] = static_cast<char>(b[off + i] ^ 0x7F);
        }
        return done;
    }
};

// The typed reads shift their results by different amounts, so a value that skipped an override
// can be told from one that went through it. The first byte of the test below, 0x81, has to come
// out of readUnsignedByte as 130, not 129.
class ShiftingData : public DataInputStream {
public:
    const char* tiClassName() const override { return "ShiftingData"; }
    int readUnsignedByte() override { return DataInputStream::readUnsignedByte() + 1; }
    int readByte() override { return DataInputStream::readByte() - 1; }
    int readUnsignedShort() override { return DataInputStream::readUnsignedShort() + 2; }
    int readInt() override { return DataInputStream::readInt() + 4; }
    // The block is changed after the base call has filled it, and over all len bytes, so each byte
    // of the caller's range is one higher than in the input.
    void readFully(char* b, int off, int len) override {
        DataInputStream::readFully(b, off, len);
        for (int i = 0; i < len; ++i) {
            b[off + i] = static_cast<char>(b[off + i] + 1);
        }
    }
};

TEST(DataInputStream, InlineReadsKeepTheReadsOfSubclasses) {
    struct Read {
        const char* name;
        std::function<long long(DataInput*)> inlineForm;
        std::function<long long(DataInput*)> virtualForm;
    };
    // The casts to unsigned char keep a byte above 0x7F from being sign-extended and overwriting
    // the bytes packed above it.
    auto block = [](DataInput* in, bool inlineForm) {
        char b[3] = {0, 0, 0};
        if (inlineForm) {
            in->readBytes(b, 0, 3);
        } else {
            in->readFully(b, 0, 3);
        }
        return static_cast<long long>(static_cast<unsigned char>(b[0])) << 16 |
               static_cast<unsigned char>(b[1]) << 8 | static_cast<unsigned char>(b[2]);
    };
    const Read reads[] = {
        {"u1", [](DataInput* in) { return in->readU1(); }, [](DataInput* in) { return in->readUnsignedByte(); }},
        {"s1", [](DataInput* in) { return in->readS1(); }, [](DataInput* in) { return in->readByte(); }},
        {"u2", [](DataInput* in) { return in->readU2(); }, [](DataInput* in) { return in->readUnsignedShort(); }},
        {"s4", [](DataInput* in) { return in->readS4(); }, [](DataInput* in) { return in->readInt(); }},
        {"block", [&](DataInput* in) { return block(in, true); }, [&](DataInput* in) { return block(in, false); }},
    };
    // The five reads below take 1 + 1 + 2 + 4 + 3 = 11 bytes, which is exactly this array. Both
    // streams of a pair therefore arrive at the end of the data without reading past it. A new
    // read in the table needs more bytes here.
    unsigned char bytes[] = {0x81, 0x02, 0x83, 0x04, 0x05, 0x86, 0x07, 0x08, 0x09, 0x0A, 0x0B};
    // Two identical streams of one kind: one read through the inline forms, one through the virtual reads.
    struct Twin {
        InvertingArray inverting;
        ByteArrayInputStream plain;
        ShiftingData shifting;
        // Set only in the round with a subclassed array. It comes from the pool and is given back
        // at the end of the round, while the other three streams are plain members that end with
        // the Twin.
        DataInputStream* overInverting = nullptr;
    };
    for (bool subclassedArray : {true, false}) {
        Twin twins[2];
        DataInput* streams[2];
        for (Twin& t : twins) {
            char* data = reinterpret_cast<char*>(bytes);
            if (subclassedArray) {
                // A stream that is not taken from a pool is set up with initInstance, which has to
                // come before its first use and before another stream is laid over it.
                t.inverting.initInstance(data, sizeof(bytes));
                t.overInverting = DataInputStream::getInstance(&t.inverting);
            } else {
                t.plain.initInstance(data, sizeof(bytes));
                t.shifting.initInstance(&t.plain);
            }
        }
        for (int i = 0; i < 2; ++i) {
            // streams[0] is read through the inline forms and streams[1] through the virtual
            // reads. The conditional needs the casts because its two sides are pointers to
            // different classes.
            streams[i] = subclassedArray ? static_cast<DataInput*>(twins[i].overInverting)
                                         : static_cast<DataInput*>(&twins[i].shifting);
        }
        for (const Read& read : reads) {
            std::string where = std::string(read.name) + (subclassedArray ? " over a subclassed array" : " of a subclass");
            // All five reads continue on the same pair of streams, so the count and the bytes left
            // are compared after each one and a drift is reported at the read that caused it.
            EXPECT_EQ(read.inlineForm(streams[0]), read.virtualForm(streams[1])) << where;
            EXPECT_EQ(streams[0]->getBytesRead(), streams[1]->getBytesRead()) << where;
            EXPECT_EQ(streams[0]->atEnd(), streams[1]->isEndOfInput()) << where;
            EXPECT_EQ(streams[0]->left(), streams[1]->available()) << where;
        }
        for (Twin& t : twins) {
            if (t.overInverting != nullptr) {
                t.overInverting->freeInstance();
            }
        }
    }
}

// A missing byte also reads as 0xFF, so the value alone cannot show whether the data ended. Only
// the latch can, and it is set by the first read that finds no byte, not by the read that takes
// the last one.
TEST(DataInputStream, ALastByteOfFFIsDataNotTheEnd) {
    Input input({0x12, 0xFF});
    EXPECT_EQ(input.data()->readUnsignedShort(), 0x12FF);
    EXPECT_FALSE(input.data()->isEndOfInput());
    input.data()->readUnsignedByte();
    EXPECT_TRUE(input.data()->isEndOfInput());
}

// The view starts right after the two length bytes, hence bytes() + 2, and the count is 2 + 3 = 5.
// Because the result points into the input, it lasts only as long as the input block and has no
// terminator: the byte after 'c' is 'd'.
TEST(DataInputStream, TextViewPointsIntoTheInputWithoutCopying) {
    Input input({0x00, 0x03, 'a', 'b', 'c', 'd'});
    char* chars = nullptr;
    int length = -1;
    input.data()->readUTF(&chars, &length);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(chars, input.bytes() + 2);
    EXPECT_EQ(input.data()->getBytesRead(), 5);
    EXPECT_EQ(input.data()->readByte(), 'd');
    EXPECT_FALSE(input.data()->isEndOfInput());
}

// The form without arguments has to add a terminator that the input does not contain, so it
// returns a block of its own. It takes the same five bytes as the view, and the caller ends the
// block with brel.
TEST(DataInputStream, TextCopyIsTerminatedAndOwnedByTheCaller) {
    Input input({0x00, 0x03, 'a', 'b', 'c', 'd'});
    char* text = input.data()->readUTF();
    EXPECT_STREQ(text, "abc");
    EXPECT_NE(text, input.bytes() + 2);
    EXPECT_EQ(input.data()->getBytesRead(), 5);
    EXPECT_EQ(input.data()->readByte(), 'd');
    brel(text);
}

TEST(DataInputStream, TextsLongerThanTheRestNeverReachPastTheInput) {
    struct Case {
        const char* name;
        Bytes bytes;
        int viewLength;   // what the view may cover
        // The two length bytes are counted even when they are missing, but text bytes only when
        // they were there: 2 + 2 = 4 in the first row. With the single byte 0x00 the missing one
        // reads as 0xFF, so the declared length is 255 and nothing is left to cover.
        int consumed;     // bytes counted by either form
    } cases[] = {
        {"length 5, two bytes left", {0x00, 0x05, 'a', 'b'}, 2, 4},
        {"length 65535, nothing left", {0xFF, 0xFF}, 0, 2},
        {"length cut in half", {0x00}, 0, 2},
        {"nothing at all", {}, 0, 2},
    };
    for (const Case& c : cases) {
        {
            Input input(c.bytes);
            char* chars = nullptr;
            int length = -1;
            input.data()->readUTF(&chars, &length);
            EXPECT_EQ(length, c.viewLength) << c.name;
            // The end of the view is compared with the end of the block, so a length that was not
            // cut down to what is left would fail here before anyone reads through it.
            EXPECT_LE(chars + length, input.bytes() + input.length()) << c.name;
            EXPECT_TRUE(input.data()->isEndOfInput()) << c.name;
            EXPECT_EQ(input.data()->getBytesRead(), c.consumed) << c.name;
        }
        {
            // On a text that is cut short the two forms differ: the view covers the bytes that are
            // left, while the copy is an empty text. The copying form still uses those bytes up,
            // so available is 0 and the count equals that of the view.
            Input input(c.bytes);
            char* text = input.data()->readUTF();
            EXPECT_STREQ(text, "") << c.name;  // nothing of the declared size was allocated
            EXPECT_TRUE(input.data()->isEndOfInput()) << c.name;
            EXPECT_EQ(input.data()->available(), 0) << c.name;
            brel(text);
        }
    }
}

TEST(DataInputStream, BlockReadsFillWhatIsLeftAndLatchTheEnd) {
    Input input({1, 2, 3, 4});
    char buffer[10];
    // The filler shows where the read stopped: four bytes arrive, and buffer[4] must still be
    // 0x55. Unlike the typed reads, a block read counts only what it got, 4 and not 10.
    std::memset(buffer, 0x55, sizeof buffer);
    input.data()->readFully(buffer, 0, 10);
    EXPECT_TRUE(input.data()->isEndOfInput());
    EXPECT_EQ(input.data()->getBytesRead(), 4);
    EXPECT_EQ(std::string(buffer, 5), std::string("\x01\x02\x03\x04\x55", 5));

    Input skipping({1, 2, 3, 4});
    EXPECT_EQ(skipping.data()->skipBytes(10), 4);
    EXPECT_TRUE(skipping.data()->isEndOfInput());
    EXPECT_EQ(skipping.data()->getBytesRead(), 4);

    // Taking exactly the last byte does not latch the end, and neither does skipping zero bytes
    // there. The offset 2 puts the four bytes at 2 to 5, so the last value, 4, is at buffer[5].
    Input exact({1, 2, 3, 4});
    exact.data()->readFully(buffer, 2, 4);
    EXPECT_EQ(exact.data()->skipBytes(0), 0);
    EXPECT_FALSE(exact.data()->isEndOfInput());
    EXPECT_EQ(exact.data()->getBytesRead(), 4);
    EXPECT_EQ(buffer[5], 4);
}

// A length taken from damaged input can be negative. The read latches isEndOfInput but moves and
// counts nothing, so four bytes are still available afterwards. The latch therefore means that the
// input was bad or too short, not that every byte has been used.
TEST(DataInputStream, NegativeLengthIsBadInputNotACrash) {
    Input input({1, 2, 3, 4});
    char buffer[4];
    input.data()->readFully(buffer, 0, -1);
    EXPECT_TRUE(input.data()->isEndOfInput());
    EXPECT_EQ(input.data()->getBytesRead(), 0);

    Input skipping({1, 2, 3, 4});
    EXPECT_EQ(skipping.data()->skipBytes(-3), 0);
    EXPECT_TRUE(skipping.data()->isEndOfInput());
    EXPECT_EQ(skipping.data()->available(), 4);
}

// A plain read returns the short count, 3 of 8, and then -1. The -1 must not be added to the
// counter, which stays at 3, and the caller has to look at the return value, since the latch is
// left alone.
TEST(DataInputStream, PlainBlockReadsCountWhatTheyGotAndPassTheEndOn) {
    Input input({1, 2, 3});
    char buffer[8];
    EXPECT_EQ(input.data()->read(buffer, 8), 3);
    EXPECT_EQ(input.data()->getBytesRead(), 3);
    EXPECT_EQ(input.data()->read(buffer, 0, 8), -1);
    EXPECT_EQ(input.data()->getBytesRead(), 3);
    EXPECT_FALSE(input.data()->isEndOfInput());  // a plain read reports -1 itself
}

TEST(DataInputStream, PooledStreamStartsAfreshForTheNextInput) {
    DataInputStream* first = nullptr;
    {
        Input input({1});
        input.data()->readInt();
        // The pointer is kept only to compare addresses. When the block ends the stream goes back
        // to its pool, and the next Input receives it as the one freed last, with the latch and
        // the counter cleared.
        first = input.data();
        ASSERT_TRUE(first->isEndOfInput());
    }
    Input again({0, 7});
    EXPECT_EQ(again.data(), first);
    EXPECT_FALSE(again.data()->isEndOfInput());
    EXPECT_EQ(again.data()->getBytesRead(), 0);
    EXPECT_EQ(again.data()->readUnsignedShort(), 7);
}

// A data stream answers to its own name, to its stream bases and to the interface it implements,
// but not to the other direction's interface and not to "Object". It also does not answer for the
// stream it wraps, as the ByteArrayInputStream row shows.
TEST(StreamTypes, TypeTestsFollowBothBaseChains) {
    Input input({});
    Output output;
    struct Case {
        Object* object;
        const char* name;
        bool expected;
    } cases[] = {
        {input.data(), "DataInputStream", true},
        {input.data(), "FilterInputStream", true},
        {input.data(), "InputStream", true},
        {input.data(), "DataInput", true},
        {input.data(), "Object", false},
        {input.data(), "DataOutput", false},
        {input.data(), "ByteArrayInputStream", false},
        {input.array(), "ByteArrayInputStream", true},
        {input.array(), "InputStream", true},
        {input.array(), "DataInput", false},
        {output.data(), "DataOutputStream", true},
        {output.data(), "FilterOutputStream", true},
        {output.data(), "OutputStream", true},
        {output.data(), "DataOutput", true},
        {output.data(), "DataInput", false},
        {output.data(), "Object", false},
        {output.array(), "ByteArrayOutputStream", true},
        {output.array(), "OutputStream", true},
        {output.array(), "InputStream", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.object->instanceOf(c.name), c.expected) << c.object->tiClassName() << " " << c.name;
    }
    // Through the interface the most derived class answers.
    DataInput* in = input.data();
    EXPECT_STREQ(in->tiClassName(), "DataInputStream");
    EXPECT_TRUE(in->instanceOf("InputStream"));
    DataOutput* out = output.data();
    EXPECT_STREQ(out->tiClassName(), "DataOutputStream");
    EXPECT_TRUE(out->instanceOf("FilterOutputStream"));
}

// Skip and read return what they really moved: 6, then 4 of the 10 asked for. A negative skip
// moves nothing. A read of zero bytes still tells the two states apart, giving 0 while data is
// left and -1 at the end, so a loop cannot take a 0 there for more data to come.
TEST(ByteArrayInputStream, BlockReadSkipAndAvailableAtTheEnd) {
    char data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ByteArrayInputStream* in = ByteArrayInputStream::getInstance(data, 10);
    char buffer[16];
    EXPECT_EQ(in->skip(-5), 0);
    EXPECT_EQ(in->available(), 10);
    EXPECT_EQ(in->skip(6), 6);
    EXPECT_EQ(in->read(buffer, 0, 0), 0);  // data left: 0
    EXPECT_EQ(in->read(buffer, 10), 4);    // 10 asked, 4 left
    EXPECT_EQ(std::string(buffer, 4), std::string("\x07\x08\x09\x0a", 4));
    EXPECT_EQ(in->read(buffer, 10), -1);
    EXPECT_EQ(in->read(buffer, 0, 0), -1);  // at the end: -1
    EXPECT_EQ(in->read(), -1);
    EXPECT_EQ(in->skip(100), 0);
    EXPECT_EQ(in->available(), 0);
    in->freeInstance();

    ByteArrayInputStream* three = ByteArrayInputStream::getInstance(data, 3);
    EXPECT_EQ(three->skip(100), 3);
    three->freeInstance();
}

TEST(ByteArrayInputStream, MarkResetAndOffset) {
    char data[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    ByteArrayInputStream* in = ByteArrayInputStream::getInstance(data, 12);
    EXPECT_TRUE(in->markSupported());
    in->skip(7);
    // The argument sets no limit on how far the stream may read on: two bytes are read after
    // mark(0), and reset still goes back to position 7.
    in->mark(0);
    in->read();
    in->read();
    in->reset();
    EXPECT_EQ(in->getPos(), data + 7);
    in->close();
    EXPECT_EQ(in->read(), 7);  // closing has no effect
    in->freeInstance();

    // The arguments are offset 4 and length 3, so the stream covers bytes 4, 5 and 6 of the
    // twelve. Position and end are kept relative to the whole array, which is why getPos gives
    // data + 4 after the reset.
    ByteArrayInputStream* window = ByteArrayInputStream::getInstance(data, 4, 3);
    EXPECT_EQ(window->available(), 3);
    EXPECT_EQ(window->read(), 4);
    window->reset();  // no mark set: back to the offset
    EXPECT_EQ(window->getPos(), data + 4);
    window->skip(3);
    EXPECT_EQ(window->read(), -1);  // byte 7 lies outside the window
    window->freeInstance();

    // A negative length makes an empty stream instead of one whose end lies before its start.
    ByteArrayInputStream* negative = ByteArrayInputStream::getInstance(data, -4);
    EXPECT_EQ(negative->available(), 0);
    EXPECT_EQ(negative->read(), -1);
    negative->freeInstance();
}

TEST(ByteArrayOutputStream, GrowsToTwiceOrToWhatIsNeeded) {
    ByteArrayOutputStream* out = ByteArrayOutputStream::getInstance();
    EXPECT_EQ(out->getCapacity(), 32);
    std::vector<int> capacities;
    // The default 32 bytes fill up without growth, and the 33rd doubles the buffer to 64. That is
    // the only change recorded.
    for (int i = 0; i < 33; ++i) {
        int before = out->getCapacity();
        out->write(static_cast<char>(i));
        if (out->getCapacity() != before) {
            capacities.push_back(out->getCapacity());
        }
    }
    EXPECT_EQ(capacities, std::vector<int>{64});
    out->freeInstance();

    ByteArrayOutputStream* block = ByteArrayOutputStream::getInstance();
    char hundred[100];
    for (int i = 0; i < 100; ++i) {
        hundred[i] = static_cast<char>(i);
    }
    // Doubling 32 gives 64, which is too small for the block, so the buffer takes the needed size
    // of 100 exactly.
    block->write(hundred, 0, 100);
    EXPECT_EQ(block->getCapacity(), 100);
    block->write(hundred, 0, 0);
    EXPECT_EQ(block->size(), 100);
    char* copy = nullptr;
    ASSERT_EQ(block->toByteArray(&copy), 100);
    EXPECT_EQ(std::memcmp(copy, hundred, 100), 0);
    brel(copy);
    block->reset();
    EXPECT_EQ(block->toByteArray(&copy), 0);
    brel(copy);
    block->freeInstance();

    // Doubling a capacity of 0 would stay at 0, so the first byte depends on the other half of the
    // growth rule, taking what is needed.
    ByteArrayOutputStream* empty = ByteArrayOutputStream::getInstance(0);
    empty->write('x');
    EXPECT_EQ(empty->size(), 1);
    empty->freeInstance();
}

TEST(ByteArrayOutputStream, WriteToHandsEverythingOverInOneBlock) {
    // Five bytes go into a buffer of four, so the source has already grown once when it is handed
    // over. Only its used bytes may reach the target, not its spare capacity.
    ByteArrayOutputStream* from = ByteArrayOutputStream::getInstance(4);
    ByteArrayOutputStream* to = ByteArrayOutputStream::getInstance();
    from->write("hello", 5);
    from->writeTo(to);
    char* copy = nullptr;
    ASSERT_EQ(to->toByteArray(&copy), 5);
    EXPECT_EQ(std::string(copy, 5), "hello");
    brel(copy);
    from->freeInstance();
    to->freeInstance();
}

TEST(DataOutputStream, TypedWritesAreBigEndianAndCountedOnce) {
    struct Case {
        const char* name;
        std::function<void(DataOutput*)> write;
        Bytes expected;
    } cases[] = {
        {"writeShort keeps the low 16 bits", [](DataOutput* out) { out->writeShort(0x12345); }, {0x23, 0x45}},
        {"writeShort negative", [](DataOutput* out) { out->writeShort(-2); }, {0xFF, 0xFE}},
        {"writeBoolean", [](DataOutput* out) { out->writeBoolean(true); out->writeBoolean(false); }, {0x01, 0x00}},
        {"writeByte", [](DataOutput* out) { out->writeByte(static_cast<char>(0xCA)); }, {0xCA}},
        {"writeInt", [](DataOutput* out) { out->writeInt(static_cast<int>(0xCAFEBABE)); }, {0xCA, 0xFE, 0xBA, 0xBE}},
        {"writeInt negative", [](DataOutput* out) { out->writeInt(-2); }, {0xFF, 0xFF, 0xFF, 0xFE}},
        {"writeLong", [](DataOutput* out) { out->writeLong((1LL << 32) + (1LL << 31)); },
         {0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00}},
        {"writeLong minimum", [](DataOutput* out) { out->writeLong(INT64_MIN); }, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {"writeUTF terminated", [](DataOutput* out) { out->writeUTF("abc"); }, {0x00, 0x03, 'a', 'b', 'c'}},
        {"writeUTF counted", [](DataOutput* out) { out->writeUTF("abc", 2); }, {0x00, 0x02, 'a', 'b'}},
        {"writeUTF empty", [](DataOutput* out) { out->writeUTF("", 0); }, {0x00, 0x00}},
        {"write block", [](DataOutput* out) { out->write("xyz", 1, 2); out->write("q", 1); }, {'y', 'z', 'q'}},
    };
    for (const Case& c : cases) {
        Output output;
        c.write(output.data());
        // The count is compared with the number of bytes expected, so a typed write that counted
        // itself and again the smaller writes it is made of would fail: writeInt has to add 4.
        // Only the low bits of a value are written, 0x12345 as a short giving 23 45.
        EXPECT_EQ(output.data()->getBytesWritten(), static_cast<int>(c.expected.size())) << c.name;
        EXPECT_EQ(output.data()->size(), static_cast<int>(c.expected.size())) << c.name;
        EXPECT_EQ(output.bytes(), c.expected) << c.name;
    }
}

// The put functions against the typed writes they stand for, on a data stream that
// appends straight to its byte array (the direct path, from a one-byte buffer so that
// it grows) and on one behind a filter stream (the virtual path): same bytes, same count.
TEST(DataOutput, PutWritesGiveTheTypedWritesBytesOnBothPaths) {
    // 65535 is the largest length that the two length bytes can hold. With the tag byte and the
    // length in front, the last case writes 1 + 2 + 65535 = 65538 bytes.
    std::string longText(65535, 't');
    struct Case {
        const char* name;
        std::function<void(DataOutput*)> put;
        std::function<void(DataOutput*)> typed;
    } cases[] = {
        {"putByte", [](DataOutput* out) { out->putByte(static_cast<char>(0xCA)); },
         [](DataOutput* out) { out->writeByte(static_cast<char>(0xCA)); }},
        {"putShort keeps the low 16 bits", [](DataOutput* out) { out->putShort(0x12345); out->putShort(-2); },
         [](DataOutput* out) { out->writeShort(0x12345); out->writeShort(-2); }},
        {"putInt", [](DataOutput* out) { out->putInt(static_cast<int>(0xCAFEBABE)); },
         [](DataOutput* out) { out->writeInt(static_cast<int>(0xCAFEBABE)); }},
        {"putShorts", [](DataOutput* out) { out->putShorts(1, 0x10203, -1, 65535, 0); },
         [](DataOutput* out) { for (int v : {1, 0x10203, -1, 65535, 0}) out->writeShort(v); }},
        {"putByteShorts", [](DataOutput* out) { out->putByteShorts(12, 0x1234, 7); },
         [](DataOutput* out) { out->writeByte(12); out->writeShort(0x1234); out->writeShort(7); }},
        {"putBytes with an offset and empty",
         [](DataOutput* out) { out->putBytes("xyz", 1, 2); out->putBytes("q", 1, 0); },
         [](DataOutput* out) { out->write("xyz", 1, 2); }},
        {"putUTF counted, empty and null-empty",
         [](DataOutput* out) { out->putUTF("abc", 2); out->putUTF("", 0); out->putUTF(nullptr, 0); },
         [](DataOutput* out) { out->writeUTF("abc", 2); out->writeUTF("", 0); out->writeUTF("", 0); }},
        {"putByteUTF of the longest text", [&](DataOutput* out) { out->putByteUTF(1, longText.data(), 65535); },
         [&](DataOutput* out) { out->writeByte(1); out->writeUTF(longText.data(), 65535); }},
    };
    // Each case runs three times: through the typed writes into an ordinary Output for the
    // expected bytes, and through the puts on each of the two paths. A put of zero bytes has no
    // typed counterpart in the table, because it must leave neither bytes nor a count behind.
    for (const Case& c : cases) {
        Output expected;
        c.typed(expected.data());
        // The one-byte capacity makes a put that is longer than a byte grow the buffer on its way,
        // so the direct path is tested while the storage under it is replaced.
        ByteArrayOutputStream* direct = ByteArrayOutputStream::getInstance(1);
        DataOutputStream* directData = DataOutputStream::getInstance(direct);
        ByteArrayOutputStream* behind = ByteArrayOutputStream::getInstance();
        FilterOutputStream* filter = FilterOutputStream::getInstance(behind);
        DataOutputStream* filterData = DataOutputStream::getInstance(filter);
        c.put(directData);
        c.put(filterData);
        for (ByteArrayOutputStream* array : {direct, behind}) {
            char* bytes = nullptr;
            int n = array->toByteArray(&bytes);
            EXPECT_EQ(Bytes(bytes, bytes + n), expected.bytes()) << c.name;
            brel(bytes);
        }
        EXPECT_EQ(directData->getBytesWritten(), expected.data()->getBytesWritten()) << c.name;
        EXPECT_EQ(filterData->getBytesWritten(), expected.data()->getBytesWritten()) << c.name;
        direct->freeInstance();
        directData->freeInstance();
        behind->freeInstance();
        filter->freeInstance();
        filterData->freeInstance();
    }
}

// Texts go in by moves of their size class; every length up to past the largest class
// gives its own bytes, whether the stream has the room already or grows for them.
TEST(DataOutput, PutTextsOfEveryShortLengthGiveTheTypedWritesBytes) {
    // The 72 characters are all different, from '!' up to 'h', so a text that was moved by one
    // place or had a part copied twice cannot look right by chance.
    std::string text;
    for (int i = 0; i < 72; ++i) {
        text.push_back(static_cast<char>('!' + i));
    }
    // Capacity 0 forces growth on the way, while 4096 has room for the longest case, 3 + 72 + 2 +
    // 72 = 149 bytes.
    for (int capacity : {0, 4096}) {
        for (int len = 0; len <= static_cast<int>(text.size()); ++len) {
            Output expected;
            expected.data()->writeByte(1);
            // This text starts one byte in, which gives the copy another alignment. At length 72
            // its last byte is the terminating NUL of the string, which data() allows to be read.
            expected.data()->writeUTF(text.data() + 1, len);
            expected.data()->writeUTF(text.data(), len);
            ByteArrayOutputStream* array = ByteArrayOutputStream::getInstance(capacity);
            DataOutputStream* data = DataOutputStream::getInstance(array);
            data->putByteUTF(1, text.data() + 1, len);
            data->putUTF(text.data(), len);
            char* bytes = nullptr;
            int n = array->toByteArray(&bytes);
            EXPECT_EQ(Bytes(bytes, bytes + n), expected.bytes()) << "length " << len << " capacity " << capacity;
            EXPECT_EQ(data->getBytesWritten(), n) << len;
            brel(bytes);
            array->freeInstance();
            data->freeInstance();
        }
    }
}

// After a byte already written, write into a byte array one byte short of the size,
// of the exact size and one over: expected's bytes and count, and a stream that fits
// is not grown.
void expectSameBytesInEveryRoom(const std::string& name, int size, const Bytes& expected,
                                const std::function<void(DataOutput*)>& write) {
    // The size has to be the exact number of bytes that write stores, since the capacity is worked
    // out from it. For a size of 3 the arrays have 3, 4 and 5 bytes, one of which the leading 0xEE
    // takes.
    for (int spare : {-1, 0, 1}) {
        SCOPED_TRACE(testing::Message() << name << " with " << spare << " to spare");
        int capacity = std::max(0, 1 + size + spare);
        ByteArrayOutputStream* array = ByteArrayOutputStream::getInstance(capacity);
        DataOutputStream* data = DataOutputStream::getInstance(array);
        // The byte in front makes the tested write start inside the buffer. It also shows a write
        // that overwrites what was there or loses it when the buffer grows, and it is why expected
        // has to begin with 0xEE too.
        data->writeByte(static_cast<char>(0xEE));
        write(data);
        // With one byte too few the buffer has to grow, so its capacity is checked only when the
        // write fits.
        if (spare >= 0) {
            EXPECT_EQ(array->getCapacity(), capacity);
        }
        char* bytes = nullptr;
        int n = array->toByteArray(&bytes);
        EXPECT_EQ(Bytes(bytes, bytes + n), expected);
        EXPECT_EQ(data->getBytesWritten(), n);
        brel(bytes);
        array->freeInstance();
        data->freeInstance();
    }
}

// Each put function after a byte already written, into a byte array with one byte less
// than it needs, exactly what it needs, or one more: the typed writes' bytes and count,
// and a buffer that fits is not grown. Texts come from blocks of their own length, so
// that a move reaching past either end shows under the address sanitizer.
TEST(DataOutput, PutWritesFillTheRoomLeftExactlyWithoutGrowingOrOverrunning) {
    struct Case {
        std::string name;
        // The exact number of bytes the case writes: a text counts two more than its length for
        // putUTF and three more for putByteUTF, which adds the tag byte.
        int size;
        std::function<void(DataOutput*)> put;
        std::function<void(DataOutput*)> typed;
    };
    std::vector<Case> cases = {
        {"putByte", 1, [](DataOutput* out) { out->putByte(7); }, [](DataOutput* out) { out->writeByte(7); }},
        {"putShort", 2, [](DataOutput* out) { out->putShort(0x1234); },
         [](DataOutput* out) { out->writeShort(0x1234); }},
        {"putInt", 4, [](DataOutput* out) { out->putInt(static_cast<int>(0xCAFEBABE)); },
         [](DataOutput* out) { out->writeInt(static_cast<int>(0xCAFEBABE)); }},
        {"putShorts", 6, [](DataOutput* out) { out->putShorts(1, 0x10203, -1); },
         [](DataOutput* out) { for (int v : {1, 0x10203, -1}) out->writeShort(v); }},
        {"putByteShorts", 5, [](DataOutput* out) { out->putByteShorts(12, 0x1234, 7); },
         [](DataOutput* out) { out->writeByte(12); out->writeShort(0x1234); out->writeShort(7); }},
        {"putBytes", 3, [](DataOutput* out) { out->putBytes("wxyz", 1, 3); },
         [](DataOutput* out) { out->write("wxyz", 1, 3); }},
    };
    // The lambdas below capture plain pointers into these blocks, so the vector has to live until
    // the last case has run. The array deleter is given because shared_ptr<char> would otherwise
    // release a new[] block with plain delete.
    std::vector<std::shared_ptr<char>> texts;
    // The lengths lie at and next to the powers of two up to 64, where a copy by fixed-size moves
    // is most likely to go over an edge.
    for (int len : {0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 32, 33, 64, 65}) {
        std::shared_ptr<char> text(new char[len], std::default_delete<char[]>());
        for (int i = 0; i < len; ++i) {
            text.get()[i] = static_cast<char>('a' + i);
        }
        texts.push_back(text);
        const char* b = text.get();
        cases.push_back({"putUTF of " + std::to_string(len), 2 + len,
                         [b, len](DataOutput* out) { out->putUTF(b, len); },
                         [b, len](DataOutput* out) { out->writeUTF(b, len); }});
        cases.push_back({"putByteUTF of " + std::to_string(len), 3 + len,
                         [b, len](DataOutput* out) { out->putByteUTF(1, b, len); },
                         [b, len](DataOutput* out) { out->writeByte(1); out->writeUTF(b, len); }});
    }
    // The expected bytes are made once for a case and used for all three capacities, since the
    // room in the buffer must not change what is written.
    for (const Case& c : cases) {
        Output expected;
        expected.data()->writeByte(static_cast<char>(0xEE));
        c.typed(expected.data());
        expectSameBytesInEveryRoom(c.name, c.size, expected.bytes(), c.put);
    }
}

// A data stream of the caller's own class keeps its own typed writes even over a plain
// byte array: the put functions call them in order instead of appending themselves.
class TracingDataOutputStream : public DataOutputStream {
public:
    static const char* const CLASS_NAME;
    const char* tiClassName() const override { return CLASS_NAME; }
    // Each override notes the call and then passes it to the base class, so the bytes and the
    // count stay right while the list shows which write was used and in what order. to_string
    // takes the char as a number, so 3 is noted as "byte 3".
    void writeByte(char v) override {
        calls.push_back("byte " + std::to_string(v));
        DataOutputStream::writeByte(v);
    }
    void writeShort(int v) override {
        calls.push_back("short " + std::to_string(v));
        DataOutputStream::writeShort(v);
    }
    std::vector<std::string> calls;
};
const char* const TracingDataOutputStream::CLASS_NAME = "TracingDataOutputStream";

TEST(DataOutput, PutWritesOfAStreamSubclassGoThroughItsOwnWrites) {
    ByteArrayOutputStream* array = ByteArrayOutputStream::getInstance();
    TracingDataOutputStream tracing;
    tracing.initInstance(array);
    // One byte and two shorts come out as three calls in that order. With the last short that
    // makes 1 + 2 + 2 + 2 = 7 bytes, counted once although the writes pass through two classes.
    tracing.putByteShorts(3, 10, 20);
    tracing.putShort(30);
    EXPECT_EQ(tracing.calls, (std::vector<std::string>{"byte 3", "short 10", "short 20", "short 30"}));
    EXPECT_EQ(tracing.getBytesWritten(), 7);
    EXPECT_EQ(array->size(), 7);
    array->freeInstance();
}

// The puts of a run, written once for both: a run stores what the output's own put
// functions store, whatever room the stream has left.
struct RunCase {
    std::string name;
    int size;
    std::function<void(DataOutput*)> put;
    std::function<void(OutputRun&)> run;
};

// Makes both halves of a case from one generic lambda, which is compiled once for DataOutput and
// once for OutputRun. The two sides therefore cannot drift apart, but the lambda may use only put
// functions that both types have. Each half holds its own copy of the lambda.
template <class Put>
RunCase runCase(const std::string& name, int size, Put put) {
    return {name, size, [put](DataOutput* out) { put(*out); }, [put](OutputRun& run) { put(run); }};
}

// The returned cases point into the blocks that are added to texts, so the caller has to keep that
// vector alive for as long as it uses the cases.
std::vector<RunCase> runCases(std::vector<std::shared_ptr<char>>& texts) {
    std::vector<RunCase> cases = {
        runCase("putByte", 1, [](auto& out) { out.putByte(7); }),
        runCase("putShort", 2, [](auto& out) { out.putShort(0x1234); }),
        runCase("putInt", 4, [](auto& out) { out.putInt(static_cast<int>(0xCAFEBABE)); }),
        runCase("putShorts", 6, [](auto& out) { out.putShorts(1, 0x10203, -1); }),
        runCase("putByteShorts", 5, [](auto& out) { out.putByteShorts(12, 0x1234, 7); }),
        runCase("putBytes", 3, [](auto& out) { out.putBytes("wxyz", 1, 3); }),
        runCase("putBytes of none", 0, [](auto& out) { out.putBytes("w", 1, 0); }),
    };
    for (int len : {0, 1, 3, 8, 16, 17, 32, 33, 64, 65}) {
        std::shared_ptr<char> text(new char[len], std::default_delete<char[]>());
        for (int i = 0; i < len; ++i) {
            text.get()[i] = static_cast<char>('a' + i);
        }
        texts.push_back(text);
        const char* b = text.get();
        cases.push_back(runCase("putByteUTF of " + std::to_string(len), 3 + len,
                                [b, len](auto& out) { out.putByteUTF(1, b, len); }));
    }
    // A null pointer is allowed when the length is 0. The tag and a zero length are still written,
    // 01 00 00, which makes three bytes.
    cases.push_back(runCase("putByteUTF of null and empty", 3, [](auto& out) { out.putByteUTF(1, nullptr, 0); }));
    return cases;
}

// After a byte already written, into a byte array one byte short, of the exact size and
// one over: the bytes and count of the output's puts, and a stream that fits is not
// grown. Over another stream (no room to store into) and over a data stream of a
// class of its own the run hands every write over, in the same calls.
TEST(OutputRun, PutsStoreWhatTheOutputsPutsWriteWhateverTheRoom) {
    // Declared outside the loop because the cases refer to its blocks during every pass.
    std::vector<std::shared_ptr<char>> texts;
    for (const RunCase& c : runCases(texts)) {
        Output expected;
        expected.data()->writeByte(static_cast<char>(0xEE));
        c.put(expected.data());
        expectSameBytesInEveryRoom(c.name, c.size, expected.bytes(), [&c](DataOutput* data) {
            // The run lives entirely inside the callback and is finished there, so the helper
            // looks at the bytes, count and capacity of the stream only when no run is open on it.
            OutputRun run(data);
            c.run(run);
            run.finish();
        });
        ByteArrayOutputStream* behind = ByteArrayOutputStream::getInstance();
        FilterOutputStream* filter = FilterOutputStream::getInstance(behind);
        DataOutputStream* filterData = DataOutputStream::getInstance(filter);
        filterData->writeByte(static_cast<char>(0xEE));
        // The leading byte is written before the run is opened, as in the helper, so that the same
        // expected bytes serve for the stream behind a filter.
        OutputRun run(filterData);
        c.run(run);
        run.finish();
        char* bytes = nullptr;
        int n = behind->toByteArray(&bytes);
        EXPECT_EQ(Bytes(bytes, bytes + n), expected.bytes()) << c.name;
        EXPECT_EQ(filterData->getBytesWritten(), n) << c.name;
        brel(bytes);
        behind->freeInstance();
        filter->freeInstance();
        filterData->freeInstance();

        // Both tracing streams write into the same array, whose content is not looked at. Only the
        // two lists of calls are compared: the run has to reach the overridden writes in the same
        // order and with the same values as the output's own puts.
        ByteArrayOutputStream* plain = ByteArrayOutputStream::getInstance();
        TracingDataOutputStream byPuts;
        byPuts.initInstance(plain);
        c.put(&byPuts);
        TracingDataOutputStream byRun;
        byRun.initInstance(plain);
        OutputRun traced(&byRun);
        c.run(traced);
        traced.finish();
        EXPECT_EQ(byRun.calls, byPuts.calls) << c.name;
        plain->freeInstance();
    }
}

// What the output writes while the run is paused lands between the run's stores, even
// where it grows the stream under the run; every byte is counted once.
TEST(OutputRun, OutputWritesBetweenPauseAndResumeLandInOrder) {
    Output expected;
    expected.data()->writeShort(0x0102);
    expected.data()->writeInt(0x03040506);
    expected.data()->write("0123456789", 0, 10);
    expected.data()->writeByte(1);
    expected.data()->writeUTF("abc", 3);
    // The whole sequence is 2 + 4 + 10 + 3 + 3 = 22 bytes. Capacity 2 holds only the first short,
    // 6 also holds the int, and 64 holds everything, so the growth falls before, during or after
    // the pause, or does not happen.
    for (int capacity : {0, 2, 6, 64}) {
        ByteArrayOutputStream* array = ByteArrayOutputStream::getInstance(capacity);
        DataOutputStream* data = DataOutputStream::getInstance(array);
        OutputRun run(data);
        run.putShort(0x0102);
        // Between pause and resume the writes go to the output itself, and the run takes no puts.
        // After resume it has to continue behind those 14 bytes, even if the buffer has been
        // replaced in the meantime.
        DataOutput* out = run.pause();
        out->writeInt(0x03040506);
        out->putBytes("0123456789", 0, 10);
        run.resume();
        run.putByteUTF(1, "abc", 3);
        run.finish();
        char* bytes = nullptr;
        int n = array->toByteArray(&bytes);
        EXPECT_EQ(Bytes(bytes, bytes + n), expected.bytes()) << capacity;
        EXPECT_EQ(data->getBytesWritten(), n) << capacity;
        brel(bytes);
        array->freeInstance();
        data->freeInstance();
    }
}

TEST(OutputRun, PutsRefuseWhatTheTypedWritesRefuse) {
    struct Case {
        const char* name;
        std::function<void(OutputRun&)> put;
        const char* message;
    } cases[] = {
        {"text too long", [](OutputRun& run) { run.putByteUTF(1, "x", 65536); }, "len <= MAX_UTF_LENGTH"},
        {"negative text length", [](OutputRun& run) { run.putByteUTF(1, "x", -1); }, "len >= 0"},
        {"negative offset", [](OutputRun& run) { run.putBytes("x", -1, 1); }, "off < 0"},
        {"null block", [](OutputRun& run) { run.putBytes(nullptr, 0, 1); }, "b != NULL"},
    };
    for (const Case& c : cases) {
        Output output;
        OutputRun run(output.data());
        // The put runs in a child process, so the run in this process stays untouched and can be
        // finished normally. 65536 is one more than two length bytes can express.
        EXPECT_DEATH(c.put(run), c.message) << c.name;
        run.finish();
    }
}

TEST(ByteArrayOutputStream, TakenBufferHoldsTheBytesAndTheStreamStartsOver) {
    ByteArrayOutputStream* out = ByteArrayOutputStream::getInstance(2);
    out->write("abcde", 0, 5);
    char* taken = nullptr;
    // Taking hands over the stream's buffer, which the caller then ends with brel, while
    // toByteArray leaves the content in the stream. The size is 0 afterwards, so a second take
    // returns no bytes, and the next write starts a new text.
    ASSERT_EQ(out->takeByteArray(&taken), 5);
    EXPECT_EQ(std::string(taken, 5), "abcde");
    brel(taken);
    EXPECT_EQ(out->size(), 0);
    char* empty = nullptr;
    EXPECT_EQ(out->takeByteArray(&empty), 0);
    EXPECT_NE(empty, nullptr);  // a block even for no bytes, as toByteArray gives
    brel(empty);
    out->write('z');
    char* again = nullptr;
    ASSERT_EQ(out->toByteArray(&again), 1);
    EXPECT_EQ(again[0], 'z');
    brel(again);
    out->freeInstance();
}

// A byte array of the caller's own class under a plain data stream sees every byte of
// the put functions through its own writes, as the typed writes hand them over.
class TracingByteArrayOutputStream : public ByteArrayOutputStream {
public:
    static const char* const CLASS_NAME;
    const char* tiClassName() const override { return CLASS_NAME; }
    // Both overrides have to note the call and pass it on, because the test checks the calls and
    // also the bytes that end up in the array.
    void write(char c) override {
        calls.push_back("byte");
        ByteArrayOutputStream::write(c);
    }
    void write(const char* b, int off, int len) override {
        calls.push_back("block " + std::to_string(len));
        ByteArrayOutputStream::write(b, off, len);
    }
    using ByteArrayOutputStream::write;
    std::vector<std::string> calls;
};
const char* const TracingByteArrayOutputStream::CLASS_NAME = "TracingByteArrayOutputStream";

// The expected calls show how the data stream splits its work: a single byte goes to the one-byte
// write, while a short and an int each arrive as one block of 2 or 4. A tagged text makes three
// calls, for the tag, the length and the characters.
TEST(DataOutput, PutWritesOverAByteArraySubclassGoThroughItsOwnWrites) {
    struct Case {
        const char* name;
        std::function<void(DataOutput*)> put;
        std::vector<std::string> calls;
    } cases[] = {
        {"putByte", [](DataOutput* out) { out->putByte(1); }, {"byte"}},
        {"putShort and putInt", [](DataOutput* out) { out->putShort(2); out->putInt(3); }, {"block 2", "block 4"}},
        {"putByteShorts", [](DataOutput* out) { out->putByteShorts(4, 5, 6); }, {"byte", "block 2", "block 2"}},
        {"putBytes", [](DataOutput* out) { out->putBytes("xyz", 1, 2); }, {"block 2"}},
        {"putByteUTF", [](DataOutput* out) { out->putByteUTF(1, "ab", 2); }, {"byte", "block 2", "block 2"}},
    };
    for (const Case& c : cases) {
        Output expected;
        c.put(expected.data());
        // This object is not pooled and ends with the loop pass, so the data stream over it is
        // given back to its pool before that.
        TracingByteArrayOutputStream tracing;
        tracing.initInstance(8);
        DataOutputStream* data = DataOutputStream::getInstance(&tracing);
        c.put(data);
        EXPECT_EQ(tracing.calls, c.calls) << c.name;
        char* bytes = nullptr;
        int n = tracing.toByteArray(&bytes);
        EXPECT_EQ(Bytes(bytes, bytes + n), expected.bytes()) << c.name;
        brel(bytes);
        EXPECT_EQ(data->getBytesWritten(), n) << c.name;
        data->freeInstance();
    }
}

// After its buffer is taken a stream must serve every operation as a new empty one
// does: the same bytes end up written, copied or handed to another stream.
TEST(ByteArrayOutputStream, TakenStreamServesEveryOperationAsANewOne) {
    struct Case {
        const char* name;
        std::function<void(ByteArrayOutputStream*)> use;
    } cases[] = {
        {"writeTo of nothing", [](ByteArrayOutputStream*) {}},
        {"writeTo after a byte", [](ByteArrayOutputStream* out) { out->write('a'); }},
        {"writeTo after an empty block", [](ByteArrayOutputStream* out) { out->write("b", 0, 0); }},
        {"writeTo after a reset", [](ByteArrayOutputStream* out) { out->reset(); }},
        {"writeTo after typed writes",
         [](ByteArrayOutputStream* out) {
             // A data stream laid over the stream being tested tries the typed path as well. One
             // short after the byte makes 07 01 02, and the empty block after it must add nothing.
             DataOutputStream* data = DataOutputStream::getInstance(out);
             data->putByteShorts(7, 0x0102);
             data->putBytes("xyz", 0, 0);
             data->freeInstance();
         }},
    };
    for (const Case& c : cases) {
        ByteArrayOutputStream* fresh = ByteArrayOutputStream::getInstance();
        ByteArrayOutputStream* taken = ByteArrayOutputStream::getInstance();
        // Something has to be written first so that there is a buffer with content to take. If any
        // of it remained, "old" would appear in the result of the taken stream but not in that of
        // the new one.
        taken->write("old", 3);
        char* old = nullptr;
        ASSERT_EQ(taken->takeByteArray(&old), 3) << c.name;
        brel(old);
        Bytes results[2];
        ByteArrayOutputStream* streams[2] = {fresh, taken};
        for (int i = 0; i < 2; ++i) {
            // The new stream comes first and sets the result that the taken one has to match. Both
            // are emptied into a sink with writeTo, so that operation is also tried on a stream
            // whose buffer is gone.
            c.use(streams[i]);
            ByteArrayOutputStream* sink = ByteArrayOutputStream::getInstance();
            streams[i]->writeTo(sink);
            char* bytes = nullptr;
            int n = sink->toByteArray(&bytes);
            results[i] = Bytes(bytes, bytes + n);
            brel(bytes);
            sink->freeInstance();
        }
        EXPECT_EQ(results[1], results[0]) << c.name;
        fresh->freeInstance();
        taken->freeInstance();
    }
}

// The puts check their arguments with the same conditions as the typed writes: a length of at most
// 65535 and not negative, no negative offset, and no null block when there are bytes to copy.
TEST(DataOutput, PutWritesRefuseWhatTheTypedWritesRefuse) {
    Output output;
    EXPECT_DEATH(output.data()->putUTF("x", 65536), "len <= MAX_UTF_LENGTH");
    EXPECT_DEATH(output.data()->putByteUTF(1, "x", -1), "len >= 0");
    EXPECT_DEATH(output.data()->putBytes("x", -1, 1), "off < 0");
    EXPECT_DEATH(output.data()->putBytes(nullptr, 0, 1), "b != NULL");
}

TEST(DataOutputStream, LongTextKeepsItsFullTwoByteLength) {
    std::string text(65535, 'x');
    Output output;
    // The static form returns all the bytes it wrote, the two length bytes included: 2 + 65535 =
    // 65537. Both length bytes are 0xFF, so the length must not be treated as a signed short on
    // the way.
    EXPECT_EQ(DataOutputStream::writeUTF(text.c_str(), output.data()), 65537);
    Bytes bytes = output.bytes();
    ASSERT_EQ(bytes.size(), 65537u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(output.data()->getBytesWritten(), 65537);
    // incCount moves only the counter and writes nothing: 65537 + 3 = 65540.
    output.data()->incCount(3);
    EXPECT_EQ(output.data()->size(), 65540);
}

TEST(DataStreams, EveryTypedValueSurvivesARoundTrip) {
    Output output;
    DataOutput* out = output.data();
    out->writeBoolean(true);
    out->writeByte(static_cast<char>(-7));
    out->writeShort(-32768);
    // Written as the same two bytes as -1, so it has to be read back with readUnsignedShort; the
    // type is not stored in the stream. The reads below must follow the order of the writes for
    // the same reason.
    out->writeShort(65535);
    out->writeInt(INT32_MIN);
    out->writeLong(INT64_MAX);
    out->writeUTF("name");
    Bytes bytes = output.bytes();
    Input input(bytes);
    DataInput* in = input.data();
    EXPECT_TRUE(in->readBoolean());
    EXPECT_EQ(in->readByte(), -7);
    EXPECT_EQ(in->readShort(), -32768);
    EXPECT_EQ(in->readUnsignedShort(), 65535);
    EXPECT_EQ(in->readInt(), INT32_MIN);
    EXPECT_EQ(in->readLong(), INT64_MAX);
    char* chars = nullptr;
    int length = 0;
    in->readUTF(&chars, &length);
    EXPECT_EQ(std::string(chars, length), "name");
    // The values take 1 + 1 + 2 + 2 + 4 + 8 + 6 = 24 bytes, and reading them to the last byte
    // leaves the latch unset.
    EXPECT_EQ(in->getBytesRead(), static_cast<int>(bytes.size()));
    EXPECT_EQ(output.data()->getBytesWritten(), static_cast<int>(bytes.size()));
    EXPECT_FALSE(in->isEndOfInput());
}

TEST(DataStreams, ResultCanBeTakenAfterCloseAndPooledStreamsStartEmpty) {
    ByteArrayOutputStream* array = ByteArrayOutputStream::getInstance();
    DataOutputStream* data = DataOutputStream::getInstance(array);
    data->writeInt(1);
    // Closing the data stream does not discard what the array stream has collected, so the result
    // can still be copied out afterwards.
    data->close();
    char* bytes = nullptr;
    EXPECT_EQ(array->toByteArray(&bytes), 4);
    brel(bytes);
    array->freeInstance();
    data->freeInstance();
    ByteArrayOutputStream* nextArray = ByteArrayOutputStream::getInstance();
    DataOutputStream* nextData = DataOutputStream::getInstance(nextArray);
    // Each class has its own pool that gives back the object freed last, so both addresses return.
    // Size, capacity and count are back at their starting values and show nothing of the earlier
    // use.
    EXPECT_EQ(nextArray, array);
    EXPECT_EQ(nextData, data);
    EXPECT_EQ(nextArray->size(), 0);
    EXPECT_EQ(nextArray->getCapacity(), 32);
    EXPECT_EQ(nextData->getBytesWritten(), 0);
    nextArray->freeInstance();
    nextData->freeInstance();
}

// A stream that has only the one-byte read, so that the base block read and
// skip are what run.
class CountingSource : public InputStream {
public:
    explicit CountingSource(int length) : _left(length) {}
    // The counter goes on falling below zero after the end, so every later read also gives -1.
    int read() override { return _left-- > 0 ? 'a' : -1; }
    using InputStream::read;

private:
    int _left;
};

TEST(InputStream, BaseBlockReadAndSkipBuildOnTheOneByteRead) {
    CountingSource source(5000);
    EXPECT_EQ(source.skip(0), 0);
    EXPECT_EQ(source.skip(4000), 4000);  // in chunks of the shared 2048-byte buffer
    char buffer[1500];
    EXPECT_EQ(source.read(buffer, 0, 0), 0);
    EXPECT_EQ(source.read(buffer, 500, 999), 999);
    EXPECT_EQ(buffer[500], 'a');
    // After 4000 skipped and 999 read, one of the 5000 bytes is left. The base skip stops there
    // and returns 1 instead of the 10 asked for.
    EXPECT_EQ(source.skip(10), 1);
    EXPECT_EQ(source.read(buffer, 10), -1);
    EXPECT_EQ(source.available(), 0);
    EXPECT_FALSE(source.markSupported());

    CountingSource shortSource(3);
    // The base block read stops at the first -1 and returns the bytes it has so far. It returns -1
    // itself only when it got none.
    EXPECT_EQ(shortSource.read(buffer, 10), 3);
}

TEST(FilterStreams, PassEveryOperationToTheWrappedStream) {
    char data[] = {'a', 'b', 'c', 'd'};
    ByteArrayInputStream* array = ByteArrayInputStream::getInstance(data, 4);
    FilterInputStream* in = FilterInputStream::getInstance(array);
    char buffer[4];
    EXPECT_TRUE(in->markSupported());
    EXPECT_EQ(in->read(), 'a');
    in->mark(0);
    // This takes 'b' and 'c', leaving one byte. The reset goes back to the mark after 'a', so the
    // skip of 5 finds three bytes. Mark and position belong to the wrapped stream; the filter only
    // passes the calls on.
    EXPECT_EQ(in->read(buffer, 2), 2);
    EXPECT_EQ(in->available(), 1);
    in->reset();
    EXPECT_EQ(in->skip(5), 3);
    in->close();
    // Giving back the filter does not give back the stream it wraps, so each is returned by its
    // own call, the outer one first.
    in->freeInstance();
    array->freeInstance();

    ByteArrayOutputStream* sink = ByteArrayOutputStream::getInstance();
    FilterOutputStream* out = FilterOutputStream::getInstance(sink);
    out->write("wxyz", 1, 3);
    out->write('!');
    out->close();
    char* bytes = nullptr;
    ASSERT_EQ(sink->toByteArray(&bytes), 4);
    EXPECT_EQ(std::string(bytes, 4), "xyz!");
    brel(bytes);
    out->freeInstance();
    sink->freeInstance();
}

TEST(StreamsDeathTest, CallerErrorsAreBrokenInvariants) {
    char data[4] = {};
    ByteArrayInputStream* in = ByteArrayInputStream::getInstance(data, 4);
    EXPECT_DEATH(in->read(nullptr, 0, 1), "b == NULL");
    EXPECT_DEATH(in->read(data, -1, 1), "off < 0");
    // The sum of offset and length goes past the largest int here, and the check has to notice
    // that instead of accepting a wrapped, negative sum. The plus sign is escaped because the
    // expected message is a regular expression.
    EXPECT_DEATH(in->read(data, 0x7FFFFFFF, 1), "off \\+ len");
    in->freeInstance();
    CountingSource source(1);
    EXPECT_DEATH(source.reset(), "");
    // A filter stream may be created without a target. The missing target is noticed only when an
    // operation has to be passed on, here flush.
    FilterOutputStream* out = FilterOutputStream::getInstance(nullptr);
    EXPECT_DEATH(out->flush(), "out");
    out->freeInstance();
    Output output;
    EXPECT_DEATH(output.data()->writeUTF("x", 65536), "len <= MAX_UTF_LENGTH");
}

}  // namespace
