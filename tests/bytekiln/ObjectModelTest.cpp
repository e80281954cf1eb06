// The library's object model: name-based type tests, pooled objects, the counted
// String (the key of the agent's maps) and the log.
#include "io/Log_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/String_bk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace bytekiln;

namespace {

// A String over a std::string's bytes (not terminated where it is cut).
String* view(const std::string& text) {
    // The String refers to the bytes of text and makes no copy, so hashCode and equals read them
    // later through this pointer; text has to outlive those calls. The const_cast is needed only
    // because getInstance takes a plain char*.
    return String::getInstance(const_cast<char*>(text.data()), static_cast<int>(text.size()));
}

// The root equals returns false even for the object itself, and its hash is 0. A class used as a
// map key therefore has to bring its own equals and hashCode.
TEST(ObjectModel, RootAnswersForNoClassAndEqualsNothing) {
    Object object;
    EXPECT_STREQ(object.tiClassName(), "Object");
    EXPECT_FALSE(object.equals(&object));
    EXPECT_EQ(object.hashCode(), 0);
    // The root's own test still compares against the most derived name.
    EXPECT_TRUE(object.instanceOf("Object"));
}

// The name has to match in full and in case: a prefix, a longer name and null all give false.
// Unlike the root object in the test above, a String does not answer to "Object".
TEST(ObjectModel, StringTypeTestIsExactAndNeverObject) {
    String* string = view("x");
    struct Case {
        const char* name;
        bool expected;
    } cases[] = {
        {"String", true}, {"Object", false}, {"string", false}, {"Strin", false},
        {"StringX", false}, {"", false}, {nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(string->instanceOf(c.name), c.expected) << (c.name ? c.name : "null");
    }
    EXPECT_STREQ(string->tiClassName(), String::CLASS_NAME);
    string->freeInstance();
}

// Each byte does hash = hash * 31 + byte, so "ab" gives 97 * 31 + 98 = 3105. The length is not
// mixed in, which is why two NUL bytes hash to 0. That row needs the counted std::string
// constructor, since the other one would stop at the first NUL.
TEST(StringHash, MatchesTheThirtyOneFoldHashOfSignedBytes) {
    struct Case {
        std::string bytes;
        int expected;
    } cases[] = {
        {"ab", 3105},
        {"\xFF", -1},
        {"", 0},
        {std::string("\0\0", 2), 0},
        {"java/lang/Object", 2080463411},           // wraps several times
        {"\xC3\xA9t\xC3\xA9", -58817100},            // bytes above 0x7F count negative
        {"(Ljava/lang/String;)V", -1428966913},
    };
    for (const Case& c : cases) {
        String* string = view(c.bytes);
        EXPECT_EQ(string->hashCode(), c.expected) << c.bytes;
        EXPECT_EQ(string->hashCode(), c.expected) << "cached or recomputed: " << c.bytes;
        string->freeInstance();
    }
}

TEST(StringHash, AgreesWithTheByteByByteHashAtEveryLengthAndStart) {
    // The hash takes the bytes in steps of several; every remainder of a step, at every
    // alignment, and bytes above 0x7F anywhere must give the plain recurrence.
    std::string text;
    for (int i = 0; i < 48; ++i) {
        // Every third byte starts above 0x7F. From i = 27 on the sum passes 255 and the cast wraps
        // it, 27 giving 263, stored as 7, so the text mixes high and low bytes in changing
        // positions.
        text.push_back(static_cast<char>(i % 3 == 0 ? 0x80 + i * 5 : 'A' + i));
    }
    for (size_t start = 0; start < 8; ++start) {
        for (size_t length = 0; start + length <= text.size(); ++length) {
            uint32_t expected = 0;
            for (size_t i = start; i < start + length; ++i) {
                // The cast to signed char makes the expected value the same whether plain char is
                // signed or not. The sum is kept in uint32_t because it wraps by rule there, while
                // signed overflow would be undefined.
                expected = expected * 31u + static_cast<uint32_t>(static_cast<signed char>(text[i]));
            }
            String* string = String::getInstance(&text[start], static_cast<int>(length));
            EXPECT_EQ(string->hashCode(), static_cast<int32_t>(expected)) << start << " " << length;
            string->freeInstance();
        }
    }
}

TEST(StringHash, HashesOnlyTheCountedBytes) {
    std::string text = "abc";
    String* prefix = String::getInstance(&text[0], 2);
    EXPECT_EQ(prefix->hashCode(), 3105);
    prefix->freeInstance();
}

// Different lengths settle the answer before a byte is compared. With equal lengths the comparison
// stops at a NUL that both have in the same place, so "\0x" equals "\0y". Each pair is tried both
// ways round, since equality must not depend on which side is asked.
TEST(StringEquality, ComparesLengthThenBytesUpToACommonNul) {
    struct Case {
        std::string a;
        int aLength;
        std::string b;
        int bLength;
        bool expected;
    } cases[] = {
        {"ab", 2, "abc", 2, true},                    // a view of a longer text
        {"ab", 2, "abc", 3, false},                   // lengths differ
        {"ab", 2, "ac", 2, false},
        {"", 0, "", 0, true},
        {std::string("\0x", 2), 2, std::string("\0y", 2), 2, true},  // NUL ends the comparison
        {std::string("a\0", 2), 2, "ab", 2, false},  // NUL in only one of them
        {"\xFF", 1, "\x7F", 1, false},
    };
    for (const Case& c : cases) {
        String* a = String::getInstance(const_cast<char*>(c.a.data()), c.aLength);
        String* b = String::getInstance(const_cast<char*>(c.b.data()), c.bLength);
        EXPECT_EQ(a->equals(b), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(b->equals(a), c.expected) << c.b << " / " << c.a;
        a->freeInstance();
        b->freeInstance();
    }
}

TEST(StringPool, HandsOutTheMostRecentlyFreedFirstAndReinitialises) {
    std::string text = "abc";
    String* first = String::getInstance(&text[0], 3);
    String* second = String::getInstance(&text[0], 2);
    EXPECT_NE(first, second);
    // This gives second a hash before it goes back to the pool, so that a value left over from its
    // earlier use would show up below as 3105 instead of 98.
    EXPECT_EQ(second->hashCode(), 3105);
    first->freeInstance();
    EXPECT_EQ(first->getChars(), nullptr);  // the pooled string drops its pointer
    second->freeInstance();
    String* again = String::getInstance(&text[1], 1);
    EXPECT_EQ(again, second);
    EXPECT_EQ(again->getChars(), &text[1]);
    EXPECT_EQ(again->getLength(), 1);
    EXPECT_EQ(again->hashCode(), 'b');  // the old cached hash is gone
    String* next = String::getInstance(&text[0], 1);
    EXPECT_EQ(next, first);
    again->freeInstance();
    next->freeInstance();
}

// True needs both that the counted bytes match and that the text ends exactly there. "abc" matches
// three bytes of "abcd", while "Code" against three bytes fails because its fourth letter is left
// over. A negative length matches nothing.
TEST(CountedNames, EqNtStrNeedsTheWholeTerminatedTextAndNoMore) {
    struct Case {
        const char* text;
        const char* counted;
        int length;
        bool expected;
    } cases[] = {
        {"abc", "abcd", 3, true},
        {"abc", "ab", 2, false},
        {"abc", "abd", 3, false},
        {"", "x", 0, true},
        {"a", "", 0, false},
        {"Code", "Codes", 4, true},
        {"Code", "Cod", 3, false},
        {"abc", "abc", -1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eq_nt_str(c.text, c.counted, c.length), c.expected)
            << c.text << " / " << c.counted << " / " << c.length;
    }
}

TEST(CountedNames, EqNtStrReadsNoMoreThanTheCountedBytes) {
    // Under ASan a read past the three-byte block would be reported.
    char* counted = static_cast<char*>(bget(3));
    counted[0] = 'a';
    counted[1] = 'b';
    counted[2] = 'c';
    EXPECT_TRUE(eq_nt_str("abc", counted, 3));
    // All three counted bytes agree here, so the answer has to come from the count running out
    // before the text does, without looking at a fourth byte.
    EXPECT_FALSE(eq_nt_str("abcdef", counted, 3));
    brel(counted);
}

TEST(Buffers, BgetGivesUsableBlocksEvenForZeroBytes) {
    for (int size : {0, 1, 4096}) {
        char* block = static_cast<char*>(bget(size));
        ASSERT_NE(block, nullptr);
        for (int i = 0; i < size; ++i) {
            block[i] = static_cast<char>(i);
        }
        brel(block);
    }
    // Releasing null and calling initBytekiln at this point only have to return; nothing is
    // checked after them.
    brel(nullptr);
    initBytekiln();
}

// The statement runs in a child process, which has to die with the failed condition in its error
// output. The test process itself goes on.
TEST(BuffersDeathTest, NegativeSizeIsABrokenInvariant) {
    EXPECT_DEATH(bget(-1), "size >= 0");
}

TEST(LibraryLog, EachLevelWritesOneFlushedLineToItsStream) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Log::warning("careful %d", 7);
    // The precision 3 is passed as an argument of its own, so only "abc" of the six letters is
    // printed. Counted texts without a terminator can be logged this way.
    Log::debug("%s with length %d (%.*s)", "x", 3, 3, "abcdef");
    Log::error("read error");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "[warning]careful 7\n[debug]x with length 3 (abc)\n");
    EXPECT_EQ(err, "[error]read error\n");
}

}  // namespace
