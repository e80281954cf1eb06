// Constant-pool entries on their own: reading by tag, writing back, skipping,
// unknown tags, truncated and hostile input, value equality and hash codes, and
// the texts they print.
#include "ClassBytes.h"

#include "structures/CPInfo_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/ConstantClassInfo_bk.h"
#include "structures/ConstantDoubleInfo_bk.h"
#include "structures/ConstantFieldrefInfo_bk.h"
#include "structures/ConstantFloatInfo_bk.h"
#include "structures/ConstantIntegerInfo_bk.h"
#include "structures/ConstantLargeNumeric_bk.h"
#include "structures/ConstantInterfaceMethodrefInfo_bk.h"
#include "structures/ConstantLongInfo_bk.h"
#include "structures/ConstantMethodrefInfo_bk.h"
#include "structures/ConstantNameAndTypeInfo_bk.h"
#include "structures/ConstantNumeric_bk.h"
#include "structures/ConstantReference_bk.h"
#include "structures/ConstantStringInfo_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "support/Bytekiln_bk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

using namespace bytekiln;
using namespace bytekiln_test;

namespace {

// One row of the table that most of the fixture tests loop over: a constant's encoded bytes beside
// the answers the library must give for it. A new constant kind needs a row in everyKind to be
// covered by those loops.
struct Kind {
    const char* className;
    // Equals the first byte of bytes, and is what getTag must return after the read.
    int tag;
    const char* tagVerbose;
    // ConstantNumeric, ConstantLargeNumeric or ConstantReference. The type test compares it with
    // each of those three names, so a null here means that all three must answer false.
    const char* base;  // abstract intermediate base, or null
    Bytes bytes;       // the constant with its tag
    // True for Long and Double, which take two indexes in the constant pool. It serves as the
    // expected result of skip and of instanceOf("ConstantLargeNumeric") alike.
    bool twoSlots;
};

// Builds a new table on each call, so a loop may keep references into its own copy but must not
// compare row addresses between two calls. The operands are chosen to show byte and sign mistakes:
// 258 is 0x0102, with two different bytes, and 0x80000000, 0xFFFF and 0x8000 have their top bit
// set.
std::vector<Kind> everyKind() {
    return {
        {"ConstantUtf8Info", 1, "CONSTANT_Utf8_info", nullptr, utf8("abc"), false},
        {"ConstantIntegerInfo", 3, "CONSTANT_Integer_info", "ConstantNumeric", integer(258), false},
        {"ConstantFloatInfo", 4, "CONSTANT_Float_info", "ConstantNumeric", floating(0x3F800000), false},
        {"ConstantLongInfo", 5, "CONSTANT_Long_info", "ConstantLargeNumeric", longConstant(1, 0x80000000), true},
        {"ConstantDoubleInfo", 6, "CONSTANT_Double_info", "ConstantLargeNumeric", doubleConstant(0x3FF00000, 0),
         true},
        {"ConstantClassInfo", 7, "CONSTANT_Class_info", nullptr, classRef(5), false},
        {"ConstantStringInfo", 8, "CONSTANT_String_info", nullptr, string(6), false},
        {"ConstantFieldrefInfo", 9, "CONSTANT_Fieldref_info", "ConstantReference", reference(9, 1, 2), false},
        {"ConstantMethodrefInfo", 10, "CONSTANT_Methodref_info", "ConstantReference", reference(10, 1, 2), false},
        {"ConstantInterfaceMethodrefInfo", 11, "CONSTANT_InterfaceMethodref_info", "ConstantReference",
         reference(11, 0xFFFF, 0x8000), false},
        {"ConstantNameAndTypeInfo", 12, "CONSTANT_NameAndType_info", nullptr, nameAndType(3, 4), false},
    };
}

// Gives each test a class file from the library's pool. The constants keep the pointer that they
// are created with, so a test frees its constants before TearDown hands the class file back.
class ConstantTest : public testing::Test {
protected:
    void SetUp() override { _classFile = ClassFile::getInstance(); }
    void TearDown() override { _classFile->freeInstance(); }
    ClassFile* _classFile = nullptr;
};

// Round trip through create and write. create picks the class from the tag byte and then reads the
// fields; write must put out the tag as well, because the expected bytes include it.
TEST_F(ConstantTest, EveryKindReadsByTagAndWritesBackTheSameBytes) {
    for (const Kind& kind : everyKind()) {
        Input input(kind.bytes);
        CPInfo* constant = CPInfo::create(input.data(), _classFile);
        ASSERT_NE(constant, nullptr) << kind.className;
        EXPECT_STREQ(constant->tiClassName(), kind.className);
        EXPECT_EQ(constant->getTag(), kind.tag) << kind.className;
        EXPECT_STREQ(constant->getTagVerbose(), kind.tagVerbose);
        EXPECT_EQ(constant->getClassFile(), _classFile) << kind.className;
        // The count includes the tag: a Class constant is 3 bytes, one for the tag and two for the
        // index. A wrong count would shift every constant that follows in a real pool.
        EXPECT_EQ(input.data()->getBytesRead(), static_cast<int>(kind.bytes.size())) << kind.className;
        EXPECT_EQ(written([&](DataOutput* out) { constant->write(out); }), kind.bytes) << kind.className;
        EXPECT_EQ(constant->instanceOf("ConstantLargeNumeric"), kind.twoSlots) << kind.className;
        constant->freeInstance();
    }
}

// The pool reader sets a constant that its input holds whole from the constant's bytes;
// a constant read on its own takes its fields one by one. Both give the same constant
// and count the same bytes, with the constant at the end of the input or before more.
TEST_F(ConstantTest, EveryKindReadsAlikeInAPoolAndOnItsOwn) {
    for (const Kind& kind : everyKind()) {
        // A constant that ends exactly with the input and one with a byte behind it are both
        // needed, since a check for "enough bytes left" that is off by one fails in just one of
        // the two.
        for (bool atEnd : {true, false}) {
            Bytes bytes = kind.bytes;
            if (!atEnd) {
                bytes.push_back(0x42);
            }
            Input alone(bytes);
            CPInfo* single = CPInfo::create(alone.data(), _classFile);
            ASSERT_NE(single, nullptr) << kind.className;
            Input pooled(bytes);
            // One slot more than the count given to readPool, so that a Long or Double in slot 1,
            // whose second slot would be 2, has room inside this array even if the count were
            // ignored.
            CPInfo* pool[3] = {nullptr, nullptr, nullptr};
            // The count includes the unused slot 0, as in a class file, so 2 means a single
            // constant, placed in slot 1.
            CPInfo::readPool(pooled.data(), _classFile, pool, 2);
            ASSERT_NE(pool[1], nullptr) << kind.className << " at end " << atEnd;
            EXPECT_STREQ(pool[1]->tiClassName(), kind.className);
            EXPECT_EQ(pool[1]->getClassFile(), _classFile) << kind.className;
            EXPECT_EQ(pooled.data()->getBytesRead(), static_cast<int>(kind.bytes.size())) << kind.className;
            EXPECT_EQ(pooled.data()->getBytesRead(), alone.data()->getBytesRead()) << kind.className;
            // Having used up the last byte is not the end-of-input state; that state comes from
            // asking for more than there is. It must stay false even when the constant is the last
            // thing in the input.
            EXPECT_FALSE(pooled.data()->isEndOfInput()) << kind.className;
            EXPECT_EQ(written([&](DataOutput* out) { pool[1]->write(out); }), kind.bytes) << kind.className;
            EXPECT_TRUE(pool[1]->equals(single)) << kind.className;
            EXPECT_EQ(pool[1]->hashCode(), single->hashCode()) << kind.className;
            if (!atEnd) {
                // Reading the marker shows that the stream's real position, and not just its byte
                // count, is right behind the constant.
                EXPECT_EQ(pooled.data()->readByte(), 0x42) << kind.className;
            }
            pool[1]->freeInstance();
            single->freeInstance();
        }
    }
}

// instanceOf compares class names given as text. Each constant must accept its own name, its
// intermediate base if it has one, CPInfo and AbstractStructure, and must refuse the names of the
// other ten kinds.
TEST_F(ConstantTest, TypeTestsNameTheClassItsBasesAndNeverObject) {
    // Kept in a variable because the inner loop below walks the same rows again and recognises the
    // current one by its address.
    std::vector<Kind> kinds = everyKind();
    const char* bases[] = {"ConstantNumeric", "ConstantLargeNumeric", "ConstantReference"};
    for (const Kind& kind : kinds) {
        Input input(kind.bytes);
        CPInfo* constant = CPInfo::create(input.data(), _classFile);
        ASSERT_NE(constant, nullptr);
        EXPECT_TRUE(constant->instanceOf(kind.className));
        EXPECT_TRUE(constant->instanceOf("CPInfo")) << kind.className;
        EXPECT_TRUE(constant->instanceOf("AbstractStructure")) << kind.className;
        // Object is a C++ base of the constants, as the casts to Object* further down show, yet
        // the name test does not admit it. Code that asks for "Object" by name gets false.
        EXPECT_FALSE(constant->instanceOf("Object")) << kind.className;
        EXPECT_FALSE(constant->instanceOf("AbstractStructureWithAttributes")) << kind.className;
        for (const char* base : bases) {
            // The null test has to come first, because a std::string cannot be made from a null
            // pointer. Going through std::string compares the characters; comparing two const
            // char* would compare addresses.
            bool expected = kind.base != nullptr && std::string(kind.base) == base;
            EXPECT_EQ(constant->instanceOf(base), expected) << kind.className << " " << base;
        }
        for (const Kind& other : kinds) {
            if (&other != &kind) {
                EXPECT_FALSE(constant->instanceOf(other.className)) << kind.className << " " << other.className;
            }
        }
        constant->freeInstance();
    }
}

// skip moves the input past a constant without creating an object. Its return value tells the
// caller to advance the pool index by two rather than one, and failure is reported apart from that
// through the second argument.
TEST_F(ConstantTest, SkipPassesOverEachKindAndTellsTwoSlotKinds) {
    for (const Kind& kind : everyKind()) {
        Bytes bytes = kind.bytes;
        bytes.push_back(0x42);  // the byte after the constant
        Input input(bytes);
        // Starts as true so that the check for false proves that skip writes the flag on success
        // too. The failure tests start it as false for the same reason.
        bool failed = true;
        EXPECT_EQ(CPInfo::skip(input.data(), &failed), kind.twoSlots) << kind.className;
        EXPECT_FALSE(failed) << kind.className;
        EXPECT_EQ(input.data()->readByte(), 0x42) << kind.className;
    }
}

TEST_F(ConstantTest, UnknownTagsAreLoggedAsSignedNumbersAndYieldNothing) {
    // 15 to 20 are the later kinds (method handles, dynamic constants, modules,
    // packages), which this library does not model.
    struct Case {
        // The tag byte as unsigned. The message prints it as a signed byte, so 0xFF is logged as
        // -1 and 0x80 as -128, while values up to 0x7F read the same both ways.
        unsigned int tag;
        const char* logged;
    } cases[] = {
        {0xFF, "-1"}, {0x80, "-128"}, {0, "0"}, {2, "2"}, {13, "13"}, {14, "14"}, {15, "15"},
        {16, "16"}, {17, "17"}, {18, "18"}, {19, "19"}, {20, "20"}, {0x7F, "127"},
    };
    for (const Case& c : cases) {
        // Four bytes follow the tag, so the failure comes from the tag itself and not from the
        // input running out.
        Bytes bytes = ByteBuilder().u1(c.tag).u2(1).u2(2).bytes();
        std::string expected = std::string("[error]invalid constant pool entry with unknown tag ") + c.logged + "\n";
        {
            Input input(bytes);
            testing::internal::CaptureStderr();
            EXPECT_EQ(CPInfo::create(input.data(), _classFile), nullptr) << c.tag;
            EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
            EXPECT_EQ(input.data()->getBytesRead(), 1) << c.tag;  // only the tag
        }
        {
            Input input(bytes);
            bool failed = false;
            testing::internal::CaptureStderr();
            // False here also means "not a two-slot kind", so the return value alone cannot show
            // an error; the caller has to look at failed.
            EXPECT_FALSE(CPInfo::skip(input.data(), &failed));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
            EXPECT_TRUE(failed) << c.tag;
        }
    }
}

TEST_F(ConstantTest, EveryTruncationOfEveryKindYieldsNothingQuietly) {
    for (const Kind& kind : everyKind()) {
        // Stops one short of the full size, so that each prefix is truly cut. For the text "abc",
        // 6 bytes long, cuts 0 to 5 cover a missing tag, a missing or half length, and a complete
        // length with 0, 1 or 2 of its 3 characters.
        for (size_t cut = 0; cut < kind.bytes.size(); ++cut) {
            Bytes prefix(kind.bytes.begin(), kind.bytes.begin() + static_cast<long>(cut));
            {
                Input input(prefix);
                testing::internal::CaptureStderr();
                EXPECT_EQ(CPInfo::create(input.data(), _classFile), nullptr) << kind.className << " cut " << cut;
                // The end of input is the reader's to report, not the constant's.
                EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << kind.className << " cut " << cut;
                // Tells this failure from an unknown tag: both give null, but only a cut input
                // leaves the reader in its end-of-input state.
                EXPECT_TRUE(input.data()->isEndOfInput());
            }
            {
                Input input(prefix);
                bool failed = false;
                testing::internal::CaptureStderr();
                CPInfo::skip(input.data(), &failed);
                // The capture just keeps the test output quiet. What skip logs for cut input is
                // left open here, unlike for create above.
                testing::internal::GetCapturedStderr();
                EXPECT_TRUE(failed) << kind.className << " cut " << cut;
            }
        }
    }
}

// The pool reader sets every slot of the array it is given, whatever the array held
// before: slot 0, the slot after a Long or Double and the slots that a stopped read
// leaves are null; nothing past the count is written, also when a Double takes the last
// slot. Input cut at every byte and an unknown tag in the middle.
TEST_F(ConstantTest, APoolReadSetsEverySlotItIsGivenAndNoneBeyond) {
    struct Constant {
        Bytes bytes;
        // The index at which the constant must land. The Long in slot 2 also takes 3, which puts
        // the Class in 4, and the Double in 5 would take 6 as well.
        unsigned int slot;
    };
    const std::vector<Constant> constants = {
        {utf8("ab"), 1}, {longConstant(1, 2), 2}, {classRef(1), 4}, {doubleConstant(3, 4), 5}};
    // Slots 0 to 5. The Double starts in the last one, so its second slot is index 6, which lies
    // outside the count and must be left alone.
    const unsigned int count = 6;
    Bytes whole;
    for (const Constant& constant : constants) {
        whole.insert(whole.end(), constant.bytes.begin(), constant.bytes.end());
    }
    Bytes unknownTag = whole;
    // Overwrites the tag of the Class constant: 5 bytes of text constant and 9 of Long come before
    // it, so its tag is at offset 14.
    unknownTag[utf8("ab").size() + longConstant(1, 2).size()] = 15;
    struct Case {
        Bytes bytes;
        // Differs from bytes.size() in the unknown-tag case, where all 26 bytes are present but
        // the read stops after 14.
        size_t wholeBytes;  // the constants read are those that end within these bytes
    };
    std::vector<Case> cases = {{unknownTag, utf8("ab").size() + longConstant(1, 2).size()}};
    // Includes the uncut input as its last round, the one case in which every constant is kept and
    // no error may be set.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        cases.push_back({Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), cut});
    }
    // Never dereferenced: a value that no read stores.
    static char notAConstant;
    // An address that is neither null nor a constant, so a slot the reader passed over can be told
    // from one that it set to null. It is only compared.
    CPInfo* const poison = reinterpret_cast<CPInfo*>(&notAConstant);
    for (const Case& c : cases) {
        // Each case has a class file of its own because isError is checked below, and an error
        // left by one cut must not count for the next.
        ClassFile* classFile = ClassFile::getInstance();
        Input input(c.bytes);
        // The extra element behind the count catches a write past the end; it must still hold the
        // poison value afterwards.
        CPInfo* pool[count + 1];
        std::fill(pool, pool + count + 1, poison);
        testing::internal::CaptureStderr();
        CPInfo::readPool(input.data(), classFile, pool, count);
        testing::internal::GetCapturedStderr();
        std::vector<bool> kept(count, false);
        size_t end = 0;
        for (const Constant& constant : constants) {
            end += constant.bytes.size();
            // The constants end at bytes 5, 14, 17 and 26. With a cut at 16 the text and the Long
            // are kept, while the Class, one byte short, must leave slot 4 null. Slots 0 and 3
            // belong to no entry and so stay false.
            kept[constant.slot] = end <= c.wholeBytes;
        }
        for (unsigned int slot = 0; slot < count; ++slot) {
            EXPECT_NE(pool[slot], poison) << "slot " << slot << " of " << c.bytes.size() << " bytes";
            EXPECT_EQ(pool[slot] != nullptr, kept[slot]) << "slot " << slot << " of " << c.bytes.size() << " bytes";
        }
        EXPECT_EQ(pool[count], poison) << c.bytes.size() << " bytes";
        EXPECT_EQ(classFile->isError(), c.wholeBytes < whole.size()) << c.bytes.size() << " bytes";
        for (unsigned int slot = 0; slot < count; ++slot) {
            // The test for poison matters when an expectation above has failed: EXPECT does not
            // stop the test, and such a slot must not be dereferenced.
            if (pool[slot] != nullptr && pool[slot] != poison) {
                pool[slot]->freeInstance();
            }
        }
        classFile->freeInstance();
    }
}

// The pool reader takes each constant from its class's pool as one getInstance after
// another would: the most recently freed first, across runs of constants set from their
// bytes and the numbers between them. A read that stops early (a cut constant, an unknown
// tag) leaves the objects it did not keep in the pools in the same order.
TEST_F(ConstantTest, APoolReadTakesEachClassesConstantsInTheOrderTheyWereFreed) {
    // A pool of each kind of the table, with the objects it was given back, newest first.
    struct FreeList {
        // Draws one object from the pool of a single class. The six classes have separate pools,
        // so the expected order is tracked for each on its own.
        std::function<CPInfo*()> take;
        std::vector<CPInfo*> newestFirst;
    };
    std::vector<FreeList> lists = {
        {[] { return ConstantUtf8Info::getInstance(); }, {}},
        {[] { return ConstantClassInfo::getInstance(); }, {}},
        {[] { return ConstantNameAndTypeInfo::getInstance(); }, {}},
        {[] { return ConstantMethodrefInfo::getInstance(); }, {}},
        {[] { return ConstantStringInfo::getInstance(); }, {}},
        {[] { return ConstantLongInfo::getInstance(); }, {}},
    };
    // These values index lists above, so the two must stay in the same order; a new pool needs an
    // entry at the same place in both.
    enum { UTF8, CLASS, NAME_AND_TYPE, METHODREF, STRING, LONG };
    struct Constant {
        Bytes bytes;
        int list;
    };
    // Covers five slot widths and classes in mixed order: texts return between other kinds, the
    // Long sits in the middle, and Class and NameAndType each come back later. Each return checks
    // that the reader carries on in that class's pool where it left off.
    const std::vector<Constant> constants = {
        {utf8("a"), UTF8},
        {classRef(1), CLASS},
        {utf8("bc"), UTF8},
        {string(1), STRING},
        {longConstant(0, 1), LONG},
        {utf8("d"), UTF8},
        {classRef(3), CLASS},
        {nameAndType(1, 3), NAME_AND_TYPE},
        {reference(10, 2, 9), METHODREF},
        {utf8("e"), UTF8},
        {nameAndType(3, 1), NAME_AND_TYPE},
        {classRef(7), CLASS},
    };
    Bytes whole;
    std::vector<size_t> ends;
    std::vector<unsigned int> slots;
    unsigned int count = 1;
    for (const Constant& constant : constants) {
        whole.insert(whole.end(), constant.bytes.begin(), constant.bytes.end());
        ends.push_back(whole.size());
        slots.push_back(count);
        // The Long is in slot 5 and the next text in slot 7. After all twelve constants count is
        // 14, which again includes slot 0.
        count += constant.list == LONG ? 2 : 1;
    }
    struct Case {
        Bytes bytes;
        size_t wholeBytes;  // the constants read are those that end within these bytes
    };
    Bytes unknownTag = whole;
    // ends[5] is the offset just behind the third text, 28, and therefore the tag of the constant
    // that follows it.
    unknownTag[ends[5]] = 15;  // the Class after the third text
    std::vector<Case> cases = {{unknownTag, ends[5]}};
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        cases.push_back({Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), cut});
    }
    for (const Case& c : cases) {
        // More objects than the read needs, so that those left show their order too.
        for (FreeList& list : lists) {
            std::vector<CPInfo*> taken;
            // Six is more than the largest need, four texts, so at least two objects of each class
            // remain for the check of what was left. All six are taken before any is freed, which
            // makes them six different objects.
            for (int i = 0; i < 6; ++i) {
                taken.push_back(list.take());
            }
            for (CPInfo* constant : taken) {
                constant->freeInstance();
            }
            // The pool gives out the last freed object first. Freeing A to F in that order makes F
            // the next one taken, so the expected order is the reverse of taken.
            list.newestFirst.assign(taken.rbegin(), taken.rend());
        }
        ClassFile* classFile = ClassFile::getInstance();
        Input input(c.bytes);
        std::vector<CPInfo*> pool(count, nullptr);
        testing::internal::CaptureStderr();
        CPInfo::readPool(input.data(), classFile, pool.data(), count);
        testing::internal::GetCapturedStderr();
        // For each pool, how many of its objects the read should have used. It is the position in
        // newestFirst of the next one expected.
        std::vector<size_t> next(lists.size(), 0);
        for (size_t i = 0; i < constants.size(); ++i) {
            // Reading stops at the first constant that is not whole, so this one and all later
            // ones must be null and use up nothing from the expected order.
            if (ends[i] > c.wholeBytes) {
                EXPECT_EQ(pool[slots[i]], nullptr) << "constant " << i << " of " << c.bytes.size() << " bytes";
                continue;
            }
            const FreeList& list = lists[static_cast<size_t>(constants[i].list)];
            EXPECT_EQ(pool[slots[i]], list.newestFirst[next[static_cast<size_t>(constants[i].list)]++])
                << "constant " << i << " of " << c.bytes.size() << " bytes";
        }
        for (size_t l = 0; l < lists.size(); ++l) {
            std::vector<CPInfo*> left;
            // Draws exactly the objects that should remain. With a cut at byte 25, inside the
            // third text, two texts were kept, so the other four must come out in their old order,
            // including one the reader may have taken and given back.
            for (size_t i = next[l]; i < lists[l].newestFirst.size(); ++i) {
                left.push_back(lists[l].take());
            }
            EXPECT_EQ(left, std::vector<CPInfo*>(lists[l].newestFirst.begin() + static_cast<long>(next[l]),
                                                 lists[l].newestFirst.end()))
                << "pool " << l << " after " << c.bytes.size() << " bytes";
            // Given back only after the comparison; freeing them inside the loop above would make
            // take return the same object again. Their order no longer matters, as the next case
            // rebuilds each list.
            for (CPInfo* constant : left) {
                constant->freeInstance();
            }
        }
        for (CPInfo* constant : pool) {
            // Slot 0, the second slot of the Long and the slots behind a stopped read hold null.
            if (constant != nullptr) {
                constant->freeInstance();
            }
        }
        classFile->freeInstance();
    }
}

// The length field of a text comes from the input and may promise more than follows, up to 65535
// bytes. The read must then give no constant.
TEST_F(ConstantTest, HostileTextLengthsNeverReachPastTheInput) {
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"length 65535 with one byte", ByteBuilder().u1(1).u2(0xFFFF).raw("a").bytes()},
        {"length 4 with three bytes", ByteBuilder().u1(1).u2(4).raw("abc").bytes()},
        {"length without text", ByteBuilder().u1(1).u2(1).bytes()},
    };
    for (const Case& c : cases) {
        Input input(c.bytes);
        EXPECT_EQ(CPInfo::create(input.data(), _classFile), nullptr) << c.name;
        // The failed read uses up what was left, so nothing after it can be taken for a further
        // constant.
        EXPECT_EQ(input.data()->available(), 0) << c.name;
    }
}

// A text's flags and length fill the word that ends its bases, after their initialised
// flag and mark: a step that writes one side must leave the other side's fields, and the
// constant must still release the copy it owns.
TEST_F(ConstantTest, ATextAndItsBasesShareAWordWithoutDisturbingEachOther) {
    struct Step {
        const char* name;
        // Changes one side of the shared word, either a field of the bases or one of the text, on
        // a constant that has been fully set up.
        std::function<void(ConstantUtf8Info*)> apply;
        int kind;          // the attribute kind afterwards
        const char* text;  // the text afterwards
    };
    const std::vector<Step> steps = {
        {"mark set again", [](ConstantUtf8Info* c) { c->setExactTag(ConstantUtf8Info::TAG); }, 3, "first"},
        {"base initialised again", [](ConstantUtf8Info* c) { c->CPInfo::initInstance(); }, 3, "first"},
        {"base assigned",
         [this](ConstantUtf8Info* c) {
             // A local object serves as the source, and the cast limits the assignment to the
             // CPInfo part. The text, its length and its ownership in c must not change.
             ConstantUtf8Info other;
             other.CPInfo::initInstance();
             // Set to the same class file as c, so that the check of getClassFile after the step
             // holds whether or not the assignment carries the pointer over.
             other.setClassFile(_classFile);
             static_cast<CPInfo&>(*c) = other;
         },
         3, "first"},
        {"attribute kind set", [](ConstantUtf8Info* c) { c->setAttributeKind(-2); }, -2, "first"},
        {"another copy taken",
         [](ConstantUtf8Info* c) {
             // Seven bytes are the six letters and the terminator. takeString hands the block to
             // the constant, so it is allocated with the library's bget and not freed here.
             char* later = static_cast<char*>(bget(7));
             std::memcpy(later, "second", 7);
             c->takeString(later);
         },
         ConstantUtf8Info::KIND_NOT_LOOKED_UP, "second"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ConstantUtf8Info* c = ConstantUtf8Info::getInstance();
        c->setClassFile(_classFile);
        char* copy = static_cast<char*>(bget(6));
        std::memcpy(copy, "first", 6);
        c->takeString(copy);
        // Has to follow takeString, because taking a text puts the kind back to
        // KIND_NOT_LOOKED_UP, as the last step expects.
        c->setAttributeKind(3);

        step.apply(c);
        EXPECT_EQ(c->getExactTag(), int{ConstantUtf8Info::TAG});
        EXPECT_EQ(c->getClassFile(), _classFile);
        EXPECT_STREQ(c->getVerbose(), step.text);
        // The length is stored in the shared word, so it is checked apart from the characters,
        // which are reached through a pointer.
        EXPECT_EQ(c->getStringLength(), static_cast<int>(std::strlen(step.text)));
        EXPECT_EQ(c->getAttributeKind(), step.kind);
        // An owned copy is released on the way back to the pool, which leaves the object
        // there without a text; a view would stay.
        c->freeInstance();
        // The pool hands out the object freed last, so this is c again, in the state in which
        // freeInstance left it. It goes back through the same pool once its text has been looked
        // at.
        ConstantUtf8Info* pooled = ConstantUtf8Info::instancePool->getInstance();
        EXPECT_EQ(pooled, c);
        EXPECT_EQ(pooled->getVerbose(), nullptr) << "the owned copy was kept";
        ConstantUtf8Info::instancePool->freeInstance(pooled);
    }
}

// Constants made with their setters (equality and hashing need no class file).
CPInfo* makeInteger(int bits) {
    // Comes from the pool, as in all the make functions here; the test that calls one frees the
    // result.
    ConstantIntegerInfo* c = ConstantIntegerInfo::getInstance();
    c->setInt(bits);
    return c;
}
CPInfo* makeFloat(int bits) {
    // Takes the raw bits, not a number: 0x3F800000 stands for 1.0f. Equality and hashing work on
    // these bits.
    ConstantFloatInfo* c = ConstantFloatInfo::getInstance();
    c->setBytes(bits);
    return c;
}
// One body for Long and Double, which differ in class and tag but share the two word setters. The
// caller names the class, as in makeLarge<ConstantLongInfo>(1, 2).
template <class T>
CPInfo* makeLarge(int high, int low) {
    T* c = T::getInstance();
    c->setHighBytes(high);
    c->setLowBytes(low);
    return c;
}
// Serves Fieldref, Methodref and InterfaceMethodref, which hold the same two indexes, so that
// constants differing in nothing but their tag can be compared.
template <class T>
CPInfo* makeReference(int owner, int nameAndType) {
    T* c = T::getInstance();
    c->setClassIndex(owner);
    c->setNameAndTypeIndex(nameAndType);
    return c;
}
CPInfo* makeClass(int name) {
    ConstantClassInfo* c = ConstantClassInfo::getInstance();
    c->setNameIndex(name);
    return c;
}
CPInfo* makeString(int text) {
    ConstantStringInfo* c = ConstantStringInfo::getInstance();
    c->setStringIndex(text);
    return c;
}
CPInfo* makeNameAndType(int name, int descriptor) {
    ConstantNameAndTypeInfo* c = ConstantNameAndTypeInfo::getInstance();
    c->setNameIndex(name);
    c->setDescriptorIndex(descriptor);
    return c;
}
// A view, as a class read makes it, of the first length bytes of a text that
// is not terminated there. The bytes stay alive for the whole test run.
CPInfo* makeUtf8View(const char* text, int length) {
    // The view points into these strings, so they must neither be freed nor moved. A vector would
    // move them when it grows, and a short string keeps its characters inside itself, so its bytes
    // would move too.
    static std::deque<std::string> inputs;  // elements never move
    // The length field may be smaller than the text: for "abcd" and 3 the bytes are 00 03 a b c d.
    // The byte behind the view is then a letter, so code that looks for a terminator instead of
    // using the length gives itself away.
    Bytes encoded = ByteBuilder().u2(static_cast<unsigned int>(length)).raw(text).bytes();
    inputs.emplace_back(encoded.begin(), encoded.end());
    std::string& bytes = inputs.back();
    ByteArrayInputStream* array = ByteArrayInputStream::getInstance(&bytes[0], static_cast<int>(bytes.size()));
    DataInputStream* data = DataInputStream::getInstance(array);
    ConstantUtf8Info* c = ConstantUtf8Info::getInstance();
    // read starts at the length, since create has already taken the tag when it calls for the
    // fields. That is why no tag is put in front above.
    c->read(data);
    // The streams can go at once, because the text lies in the string kept by inputs and not in a
    // stream.
    array->freeInstance();
    data->freeInstance();
    return c;
}
CPInfo* makeUtf8(const char* text) {
    ConstantUtf8Info* c = ConstantUtf8Info::getInstance();
    c->setString(const_cast<char*>(text));
    return c;
}

// Pairs with equal fields but different classes, such as Integer 5 and Float 5, check that the tag
// takes part in the comparison; swapped operands check that each field is compared with its own
// counterpart.
TEST(ConstantValues, EqualityNeedsTheSameTagAndValue) {
    struct Case {
        const char* name;
        std::function<CPInfo*()> a;
        std::function<CPInfo*()> b;
        bool equal;
    } cases[] = {
        {"Integer 5 / Integer 5", [] { return makeInteger(5); }, [] { return makeInteger(5); }, true},
        {"Integer 5 / Integer 6", [] { return makeInteger(5); }, [] { return makeInteger(6); }, false},
        {"Integer / Float, same bits", [] { return makeInteger(5); }, [] { return makeFloat(5); }, false},
        {"Long / Long", [] { return makeLarge<ConstantLongInfo>(1, 2); },
         [] { return makeLarge<ConstantLongInfo>(1, 2); }, true},
        {"Long words swapped", [] { return makeLarge<ConstantLongInfo>(1, 2); },
         [] { return makeLarge<ConstantLongInfo>(2, 1); }, false},
        {"Long / Double, same words", [] { return makeLarge<ConstantLongInfo>(1, 2); },
         [] { return makeLarge<ConstantDoubleInfo>(1, 2); }, false},
        {"Methodref / Methodref", [] { return makeReference<ConstantMethodrefInfo>(1, 2); },
         [] { return makeReference<ConstantMethodrefInfo>(1, 2); }, true},
        {"Methodref other name and type", [] { return makeReference<ConstantMethodrefInfo>(1, 2); },
         [] { return makeReference<ConstantMethodrefInfo>(1, 3); }, false},
        {"Fieldref / Methodref, same indexes", [] { return makeReference<ConstantFieldrefInfo>(1, 2); },
         [] { return makeReference<ConstantMethodrefInfo>(1, 2); }, false},
        {"Methodref / InterfaceMethodref", [] { return makeReference<ConstantMethodrefInfo>(1, 2); },
         [] { return makeReference<ConstantInterfaceMethodrefInfo>(1, 2); }, false},
        {"Class / Class", [] { return makeClass(3); }, [] { return makeClass(3); }, true},
        {"Class / String, same index", [] { return makeClass(3); }, [] { return makeString(3); }, false},
        {"NameAndType / NameAndType", [] { return makeNameAndType(1, 2); }, [] { return makeNameAndType(1, 2); },
         true},
        {"NameAndType swapped", [] { return makeNameAndType(1, 2); }, [] { return makeNameAndType(2, 1); }, false},
        {"Utf8 view / Utf8 copy", [] { return makeUtf8View("abcd", 3); }, [] { return makeUtf8("abc"); }, true},
        {"Utf8 abc / abd", [] { return makeUtf8("abc"); }, [] { return makeUtf8("abd"); }, false},
        {"Utf8 ab / abc", [] { return makeUtf8("ab"); }, [] { return makeUtf8("abc"); }, false},
        {"Utf8 empty / empty", [] { return makeUtf8(""); }, [] { return makeUtf8(""); }, true},
        {"Utf8 / Integer", [] { return makeUtf8(""); }, [] { return makeInteger(0); }, false},
    };
    for (const Case& c : cases) {
        CPInfo* a = c.a();
        CPInfo* b = c.b();
        // The cast picks the overload. A plain Object* reaches the comparison by value, while the
        // const Object* used further down reaches the root's, which says false even for the object
        // itself.
        EXPECT_EQ(a->equals(static_cast<Object*>(b)), c.equal) << c.name;
        EXPECT_EQ(b->equals(static_cast<Object*>(a)), c.equal) << c.name;
        if (c.equal) {
            // Checked just for equal pairs, since unequal constants may share a hash: Integer 5
            // and Float 5 both hash to 5.
            EXPECT_EQ(a->hashCode(), b->hashCode()) << c.name;
        }
        // The identity-blind equals of the root stays false.
        EXPECT_FALSE(a->equals(static_cast<const Object*>(a))) << c.name;
        a->freeInstance();
        b->freeInstance();
    }
}

// Constants with two fields hash to the exclusive or of them. The Double row settles that: 0x0F0F
// with 0x00FF gives 0x0FF0, where an or would give 0x0FFF and a sum 0x100E. A text uses the rule
// of Java's String.hashCode, so "ab" is 97 * 31 + 98 = 3105, and the view must leave out the c
// behind it.
TEST(ConstantValues, HashCodesFollowTheValue) {
    struct Case {
        const char* name;
        std::function<CPInfo*()> make;
        int hash;
    } cases[] = {
        {"Integer", [] { return makeInteger(258); }, 258},
        {"Float", [] { return makeFloat(0x3F800000); }, 0x3F800000},
        {"Long", [] { return makeLarge<ConstantLongInfo>(1, static_cast<int>(0x80000000u)); },
         static_cast<int>(0x80000001u)},
        {"Double", [] { return makeLarge<ConstantDoubleInfo>(0x0F0F, 0x00FF); }, 0x0FF0},
        {"Class", [] { return makeClass(7); }, 7},
        {"String", [] { return makeString(9); }, 9},
        {"Fieldref", [] { return makeReference<ConstantFieldrefInfo>(3, 5); }, 6},
        {"NameAndType", [] { return makeNameAndType(6, 3); }, 5},
        {"Utf8", [] { return makeUtf8("ab"); }, 3105},
        {"Utf8 view", [] { return makeUtf8View("abc", 2); }, 3105},
    };
    for (const Case& c : cases) {
        CPInfo* constant = c.make();
        EXPECT_EQ(constant->hashCode(), c.hash) << c.name;
        constant->freeInstance();
    }
}

// Two forms of the same word: getVerbose prints hexadecimal without leading zeros, and the
// getFormatted methods pad to eight digits, as 1 and 00000001 show for the Long.
TEST(ConstantValues, NumericTextsAndFormattedWords) {
    ConstantIntegerInfo* integerConstant = ConstantIntegerInfo::getInstance();
    integerConstant->setInt(42);
    EXPECT_STREQ(integerConstant->getVerbose(), "bytes 2a");
    EXPECT_EQ(integerConstant->getBytes(), 42);
    // setInt and setBytes write the same value, which is why each is read back through the other's
    // getter. A negative number prints as its unsigned bit pattern.
    integerConstant->setBytes(-1);
    EXPECT_STREQ(integerConstant->getVerbose(), "bytes ffffffff");
    EXPECT_EQ(integerConstant->getInt(), -1);
    EXPECT_STREQ(integerConstant->getFormattedBytes(), "ffffffff");
    integerConstant->freeInstance();

    ConstantLongInfo* longConstant = ConstantLongInfo::getInstance();
    longConstant->setHighBytes(1);
    longConstant->setLowBytes(static_cast<int>(0xCAFEBABEu));
    EXPECT_STREQ(longConstant->getVerbose(), "high 1 low cafebabe");
    EXPECT_STREQ(longConstant->getFormattedHighBytes(), "00000001");
    EXPECT_STREQ(longConstant->getFormattedLowBytes(), "cafebabe");
    longConstant->freeInstance();
}

// debug is declared by each family, not by CPInfo.
void debugOf(CPInfo* constant, char* prefix) {
    // The kinds tested here exclude one another, so the order of the branches is free. The name
    // test is what makes each static_cast valid; Integer and Float share one branch through
    // ConstantNumeric, and the three references share another.
    if (constant->instanceOf("ConstantUtf8Info")) {
        static_cast<ConstantUtf8Info*>(constant)->debug(prefix);
    } else if (constant->instanceOf("ConstantNumeric")) {
        static_cast<ConstantNumeric*>(constant)->debug(prefix);
    } else if (constant->instanceOf("ConstantLargeNumeric")) {
        static_cast<ConstantLargeNumeric*>(constant)->debug(prefix);
    } else if (constant->instanceOf("ConstantClassInfo")) {
        static_cast<ConstantClassInfo*>(constant)->debug(prefix);
    } else if (constant->instanceOf("ConstantStringInfo")) {
        static_cast<ConstantStringInfo*>(constant)->debug(prefix);
    } else if (constant->instanceOf("ConstantReference")) {
        static_cast<ConstantReference*>(constant)->debug(prefix);
    } else {
        // Taken without a test for whatever is left, which holds while NameAndType is the one kind
        // not named above. A further kind needs its own branch before this one.
        static_cast<ConstantNameAndTypeInfo*>(constant)->debug(prefix);
    }
}

// The debug lines print numbers in signed decimal, unlike getVerbose: the Float with all bits set
// shows -1. The first row prints a view of 3 bytes out of "abcd" and must stop before the d.
TEST(ConstantValues, DebugLinesPrintOnlyTheCountedBytesOfAView) {
    struct Case {
        std::function<CPInfo*()> make;
        const char* expected;
    } cases[] = {
        {[] { return makeUtf8View("abcd", 3); }, "[debug]> CONSTANT_Utf8_info with length 3 (abc)\n"},
        {[] { return makeInteger(258); }, "[debug]> CONSTANT_Integer_info with bytes 258\n"},
        {[] { return makeFloat(-1); }, "[debug]> CONSTANT_Float_info with bytes -1\n"},
        {[] { return makeLarge<ConstantLongInfo>(1, 2); },
         "[debug]> CONSTANT_Long_info with high_bytes 1 and lowBytes 2\n"},
        {[] { return makeClass(5); }, "[debug]> CONSTANT_Class_info with name_index 5\n"},
        {[] { return makeString(6); }, "[debug]> CONSTANT_String_info with string_index 6\n"},
        {[] { return makeReference<ConstantMethodrefInfo>(1, 2); },
         "[debug]> CONSTANT_Methodref_info with class_index 1 and name_and_type_index 2\n"},
        {[] { return makeNameAndType(3, 4); },
         "[debug]> CONSTANT_NameAndType_info with name_index 3 and descriptor_index 4\n"},
    };
    // A writable array, because debug takes a char* and a string literal does not convert to that.
    char prefix[] = ">";
    for (const Case& c : cases) {
        CPInfo* constant = c.make();
        // Debug lines go to standard output, while the errors checked earlier go to standard
        // error. Capturing starts after the constant is made, so that nothing but debug's own line
        // is compared.
        testing::internal::CaptureStdout();
        debugOf(constant, prefix);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
        constant->freeInstance();
    }
}

}  // namespace
