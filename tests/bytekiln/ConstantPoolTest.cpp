// Constants in a class file: adding them (finding an equal one first, appending
// after the last slot in use, growing by the hint), the two slots of a Long or
// Double, texts looked up through indexes, and whole pools read and written.
#include "ClassBytes.h"

#include "structures/CPInfo_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/ConstantClassInfo_bk.h"
#include "structures/ConstantDoubleInfo_bk.h"
#include "structures/ConstantFieldrefInfo_bk.h"
#include "structures/ConstantFloatInfo_bk.h"
#include "structures/ConstantIntegerInfo_bk.h"
#include "structures/ConstantInterfaceMethodrefInfo_bk.h"
#include "structures/ConstantLongInfo_bk.h"
#include "structures/ConstantMethodrefInfo_bk.h"
#include "structures/ConstantNameAndTypeInfo_bk.h"
#include "structures/ConstantPoolUtil_bk.h"
#include "structures/ConstantStringInfo_bk.h"
#include "structures/ConstantUtf8Info_bk.h"

#include "support/ByteArrayOutputStream_bk.h"
#include "support/DataOutputStream_bk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

using namespace bytekiln;
using namespace bytekiln_test;

namespace {

class ConstantPoolTest : public testing::Test {
protected:
    void SetUp() override { _classFile = ClassFile::getInstance(); }
    void TearDown() override { _classFile->freeInstance(); }

    // A new class file for the next case of a table.
    void fresh() {
        _classFile->freeInstance();
        _classFile = ClassFile::getInstance();
    }

    // Lays out a pool: '-' an empty slot, 'u' a Utf8 "t<slot>", 'i' an Integer
    // holding the slot, 'L' a Long and 'D' a Double (each followed by its empty
    // slot only where the layout says so). An empty layout leaves no array at all.
    void layPool(const std::string& layout) {
        _texts.assign(layout.size(), std::string());
        if (layout.empty()) {
            return;
        }
        int count = static_cast<int>(layout.size());
        CPInfo** pool = static_cast<CPInfo**>(bget(count * static_cast<int>(sizeof(CPInfo*))));
        for (int slot = 0; slot < count; ++slot) {
            pool[slot] = makeEntry(layout[slot], slot);
        }
        _classFile->setConstantPool(pool, count);
    }

    CPInfo* makeEntry(char kind, int slot) {
        CPInfo* entry = nullptr;
        switch (kind) {
            case 'u': {
                _texts[slot] = "t" + std::to_string(slot);
                ConstantUtf8Info* text = ConstantUtf8Info::getInstance();
                text->setString(&_texts[slot][0]);
                entry = text;
                break;
            }
            case 'i': {
                ConstantIntegerInfo* number = ConstantIntegerInfo::getInstance();
                number->setInt(slot);
                entry = number;
                break;
            }
            case 'L':
            case 'D': {
                ConstantLargeNumeric* number = kind == 'L' ? static_cast<ConstantLargeNumeric*>(ConstantLongInfo::getInstance())
                                                           : ConstantDoubleInfo::getInstance();
                number->setHighBytes(slot);
                number->setLowBytes(0);
                entry = number;
                break;
            }
            default:
                return nullptr;
        }
        entry->setClassFile(_classFile);
        return entry;
    }

    int poolCount() {
        CPInfo** pool = nullptr;
        return _classFile->getConstantPool(&pool);
    }

    CPInfo* entry(int index) {
        CPInfo** pool = nullptr;
        int count = _classFile->getConstantPool(&pool);
        return index >= 0 && index < count ? pool[index] : nullptr;
    }

    std::string textAt(int index) {
        ConstantUtf8Info* text = static_cast<ConstantUtf8Info*>(entry(index));
        return std::string(text->getString(), static_cast<size_t>(text->getStringLength()));
    }

    // Reads a whole class (or only its head) from bytes that outlive the class file.
    void readClass(const Bytes& bytes, bool tail = true) {
        _input.reset(new Input(bytes));
        _classFile->readHead(_input->data());
        if (tail) {
            _classFile->readTail(_input->data());
        }
    }

    ClassFile* _classFile = nullptr;
    std::vector<std::string> _texts;
    std::unique_ptr<Input> _input;
};

TEST_F(ConstantPoolTest, NewConstantGoesAfterTheLastSlotInUse) {
    struct Case {
        const char* name;
        const char* layout;
        int hint;
        int index;  // where the new Utf8 lands
        int count;  // pool count afterwards
    } cases[] = {
        {"no pool at all", "", 0, 1, 2},
        {"only slot 0", "-", 0, 1, 2},
        {"full pool grows by the hint", "-uu", 5, 3, 8},
        {"a hint below 1 counts as 1", "-uu", 0, 3, 4},
        {"a negative hint counts as 1", "-uu", -3, 3, 4},
        {"free slots at the end are used first", "-u---", 9, 2, 5},
        {"a gap in the middle is never reused", "-u-u", 1, 4, 5},
        {"two slots above a Long", "-uL-", 1, 4, 5},
        {"a Long followed by free slots", "-L--", 1, 3, 4},
        // Malformed: a Long in the very last slot claims a slot beyond the array.
        {"a Long in the last slot", "-uL", 1, 4, 5},
        {"a Double in the last slot, hint 0", "-D", 0, 3, 4},
        {"an empty pool of free slots", "----", 1, 1, 4},
    };
    for (const Case& c : cases) {
        fresh();
        layPool(c.layout);
        int index = ConstantPoolUtil::addConstantUTF8Info(_classFile, "new", c.hint);
        EXPECT_EQ(index, c.index) << c.name;
        EXPECT_EQ(poolCount(), c.count) << c.name;
        ASSERT_NE(entry(index), nullptr) << c.name;
        EXPECT_EQ(textAt(index), "new") << c.name;
        EXPECT_EQ(_classFile->getConstantPoolIndex(entry(index)), index) << c.name;
        // Every other new slot stays empty, and the old entries keep their places.
        for (int slot = 0; slot < poolCount(); ++slot) {
            char kind = slot < static_cast<int>(std::string(c.layout).size()) ? c.layout[slot] : '-';
            if (slot != index) {
                EXPECT_EQ(entry(slot) != nullptr, kind != '-') << c.name << " slot " << slot;
            }
        }
    }
}

TEST_F(ConstantPoolTest, AFullPoolRefusesNewConstantsInsteadOfWrappingItsCount) {
    // Slots 1..65533 in use: one more one-slot constant fits, the pool then states 65535.
    layPool("-" + std::string(65533, 'i'));
    EXPECT_EQ(ConstantPoolUtil::addConstantIntegerInfo(_classFile, -1, 0), 65534);
    EXPECT_FALSE(_classFile->isError());

    struct Case {
        const char* name;
        std::function<int(ClassFile*)> add;
    } cases[] = {
        {"Integer", [](ClassFile* c) { return ConstantPoolUtil::addConstantIntegerInfo(c, -2, 0); }},
        {"Utf8", [](ClassFile* c) { return ConstantPoolUtil::addConstantUTF8Info(c, "owned copy", 0); }},
        {"Methodref", [](ClassFile* c) { return ConstantPoolUtil::addConstantMethodrefInfo(c, "a/B", "m", "()V", 0); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.add(_classFile), 0) << c.name;
        EXPECT_TRUE(_classFile->isError()) << c.name;
        EXPECT_EQ(entry(65535), nullptr) << c.name;
    }
    // A constant equal to one in the pool is still found.
    EXPECT_EQ(ConstantPoolUtil::addConstantIntegerInfo(_classFile, -1, 0), 65534);
}

TEST_F(ConstantPoolTest, MethodReferenceExampleGrowsOnceAndIsFoundAgain) {
    layPool("-" + std::string(39, 'i'));
    ASSERT_EQ(poolCount(), 40);
    int index = ConstantPoolUtil::addConstantMethodrefInfo(_classFile, "java/io/DataOutputStream", "write", "(I)V", 0);
    EXPECT_EQ(index, 45);
    EXPECT_EQ(poolCount(), 46);
    EXPECT_EQ(textAt(40), "java/io/DataOutputStream");
    ASSERT_STREQ(entry(41)->tiClassName(), "ConstantClassInfo");
    EXPECT_EQ(static_cast<ConstantClassInfo*>(entry(41))->getNameIndex(), 40);
    EXPECT_EQ(textAt(42), "write");
    EXPECT_EQ(textAt(43), "(I)V");
    ConstantNameAndTypeInfo* nameAndType = static_cast<ConstantNameAndTypeInfo*>(entry(44));
    ASSERT_STREQ(nameAndType->tiClassName(), "ConstantNameAndTypeInfo");
    EXPECT_EQ(nameAndType->getNameIndex(), 42);
    EXPECT_EQ(nameAndType->getDescriptorIndex(), 43);
    ConstantMethodrefInfo* methodref = static_cast<ConstantMethodrefInfo*>(entry(45));
    ASSERT_STREQ(methodref->tiClassName(), "ConstantMethodrefInfo");
    EXPECT_EQ(methodref->getClassIndex(), 41);
    EXPECT_EQ(methodref->getNameAndTypeIndex(), 44);

    CPInfo** before = nullptr;
    _classFile->getConstantPool(&before);
    EXPECT_EQ(ConstantPoolUtil::addConstantMethodrefInfo(_classFile, "java/io/DataOutputStream", "write", "(I)V", 0),
              45);
    CPInfo** after = nullptr;
    EXPECT_EQ(_classFile->getConstantPool(&after), 46);
    EXPECT_EQ(after, before);  // nothing added, nothing grown
}

TEST_F(ConstantPoolTest, NestedAddsRaiseTheHintToWhatTheyMayNeed) {
    struct Case {
        const char* name;
        std::function<int(ClassFile*)> add;
        int count;
    } cases[] = {
        {"Utf8", [](ClassFile* c) { return ConstantPoolUtil::addConstantUTF8Info(c, "x", 0); }, 11},
        {"Integer", [](ClassFile* c) { return ConstantPoolUtil::addConstantIntegerInfo(c, 99, 0); }, 11},
        {"Class", [](ClassFile* c) { return ConstantPoolUtil::addConstantClassInfo(c, "a/B", 0); }, 12},
        {"String", [](ClassFile* c) { return ConstantPoolUtil::addConstantStringInfo(c, "text", 1); }, 12},
        {"NameAndType", [](ClassFile* c) { return ConstantPoolUtil::addConstantNameAndTypeInfo(c, "n", "I", 2); },
         13},
        {"Fieldref", [](ClassFile* c) { return ConstantPoolUtil::addConstantFieldrefInfo(c, "a/B", "f", "I", 0); },
         16},
        {"Methodref", [](ClassFile* c) { return ConstantPoolUtil::addConstantMethodrefInfo(c, "a/B", "m", "()V", 5); },
         16},
        {"a larger hint stays", [](ClassFile* c) { return ConstantPoolUtil::addConstantClassInfo(c, "a/B", 20); },
         30},
    };
    for (const Case& c : cases) {
        fresh();
        layPool("-" + std::string(9, 'i'));
        int index = c.add(_classFile);
        EXPECT_EQ(poolCount(), c.count) << c.name;
        EXPECT_EQ(entry(index + 1), nullptr) << c.name;  // the last constant added is the last in use
    }
}

TEST_F(ConstantPoolTest, EqualConstantsAreFoundNotAddedAgain) {
    layPool("-i");
    int code = ConstantPoolUtil::addConstantUTF8Info(_classFile, "Code", 0);
    EXPECT_EQ(ConstantPoolUtil::addConstantUTF8Info(_classFile, "Code", 0), code);
    int owner = ConstantPoolUtil::addConstantClassInfo(_classFile, "a/B", 0);
    EXPECT_EQ(ConstantPoolUtil::addConstantClassInfo(_classFile, "a/B", 0), owner);
    int field = ConstantPoolUtil::addConstantFieldrefInfo(_classFile, "a/B", "x", "I", 0);
    int method = ConstantPoolUtil::addConstantMethodrefInfo(_classFile, "a/B", "x", "I", 0);
    EXPECT_NE(field, method);  // same two indexes, other tag
    EXPECT_EQ(static_cast<ConstantReference*>(entry(field))->getClassIndex(),
              static_cast<ConstantReference*>(entry(method))->getClassIndex());
    EXPECT_EQ(static_cast<ConstantReference*>(entry(field))->getNameAndTypeIndex(),
              static_cast<ConstantReference*>(entry(method))->getNameAndTypeIndex());
    EXPECT_EQ(method, field + 1);
    EXPECT_EQ(ConstantPoolUtil::addConstantIntegerInfo(_classFile, 1, 0), 1);  // the laid-out Integer
}

TEST_F(ConstantPoolTest, AnIntegerIsNotTheFloatWithTheSameBits) {
    readClass(classWithPool(5, {utf8("Foo"), classRef(1), floating(7), classRef(1)}, 2, 4));
    ASSERT_FALSE(_classFile->isError());
    EXPECT_EQ(ConstantPoolUtil::addConstantIntegerInfo(_classFile, 7, 0), 5);
    EXPECT_EQ(ConstantPoolUtil::addConstantIntegerInfo(_classFile, 7, 0), 5);
}

TEST_F(ConstantPoolTest, ConstantsReadFromTheClassAreFoundOnlyAfterTheTail) {
    Bytes bytes = classWithPool(5, {utf8("Foo"), classRef(1), utf8("java/lang/Object"), classRef(3)}, 2, 4);
    readClass(bytes, false);
    ASSERT_FALSE(_classFile->isError());
    // The head alone registers nothing: the own name is appended again.
    EXPECT_EQ(ConstantPoolUtil::addConstantClassInfo(_classFile, "Foo", 0), 6);
    EXPECT_EQ(textAt(5), "Foo");

    fresh();
    readClass(bytes);
    ASSERT_FALSE(_classFile->isError());
    EXPECT_EQ(ConstantPoolUtil::addConstantClassInfo(_classFile, "Foo", 0), 2);
    EXPECT_EQ(ConstantPoolUtil::addConstantUTF8Info(_classFile, "java/lang/Object", 0), 3);
    EXPECT_EQ(poolCount(), 5);
}

TEST_F(ConstantPoolTest, AddedTextIsAnOwnCopyAndViewsStayViews) {
    Bytes bytes = classWithPool(3, {utf8("Foo"), classRef(1)}, 2, 2);
    readClass(bytes);
    ConstantUtf8Info* read = static_cast<ConstantUtf8Info*>(entry(1));
    EXPECT_EQ(read->getString(), _input->bytes() + 13);  // points into the class bytes

    char text[] = "caller";
    int index = ConstantPoolUtil::addConstantUTF8Info(_classFile, text, 0);
    text[0] = 'X';
    EXPECT_EQ(textAt(index), "caller");
    EXPECT_NE(static_cast<ConstantUtf8Info*>(entry(index))->getString(), text);
    EXPECT_EQ(static_cast<ConstantUtf8Info*>(entry(index))->getString()[6], '\0');  // terminated
}

TEST_F(ConstantPoolTest, RewritingManyClassesReleasesEveryCopy) {
    // Under LeakSanitizer a copy that is never released fails the run; a library
    // release of a view into the class bytes is reported as a bad free.
    Bytes bytes = classWithPool(5, {utf8("Foo"), classRef(1), utf8("java/lang/Object"), classRef(3)}, 2, 4);
    for (int round = 0; round < 2000; ++round) {
        readClass(bytes);
        ASSERT_FALSE(_classFile->isError());
        ConstantPoolUtil::addConstantMethodrefInfo(_classFile, "hook/Agent", "enter", "(II)V", 6);
        ConstantPoolUtil::addConstantMethodrefInfo(_classFile, "hook/Agent", "exit", "(II)V", 6);
        ConstantPoolUtil::addConstantUTF8Info(_classFile, "Foo", 2);  // a probe that finds the view
        ConstantPoolUtil::addConstantUTF8Info(_classFile, "enter", 2);  // one that finds an added copy
        Bytes out = written([&](DataOutput* o) { _classFile->write(o); });
        ASSERT_GT(out.size(), bytes.size());
        fresh();
    }
}

TEST_F(ConstantPoolTest, TextsThroughIndexesAndFailedLookups) {
    readClass(classWithPool(9,
                            {utf8("pkg/Foo"), classRef(1), utf8("run"), utf8("()V"), nameAndType(3, 4),
                             reference(10, 2, 5), string(3), classRef(9)},
                            2, 2));
    ASSERT_FALSE(_classFile->isError());
    ConstantClassInfo* owner = static_cast<ConstantClassInfo*>(entry(2));
    EXPECT_EQ(std::string(owner->getName(), static_cast<size_t>(owner->getNameLength())), "pkg/Foo");
    EXPECT_EQ(owner->getVerbose(), owner->getName());
    EXPECT_EQ(entry(5)->getVerbose(), static_cast<ConstantUtf8Info*>(entry(3))->getString());  // member name
    EXPECT_EQ(entry(6)->getVerbose(), owner->getName());  // a reference shows its class
    EXPECT_EQ(entry(7)->getVerbose(), static_cast<ConstantUtf8Info*>(entry(3))->getString());

    // Slot 8 names index 9, beyond the pool.
    ConstantClassInfo* broken = static_cast<ConstantClassInfo*>(entry(8));
    testing::internal::CaptureStderr();
    EXPECT_EQ(broken->getName(), nullptr);
    EXPECT_EQ(broken->getNameLength(), 0);
    EXPECT_EQ(broken->getVerbose(), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[error]invalid constant pool index 9\n"), std::string::npos) << log;
    EXPECT_TRUE(_classFile->isError());
}

// Every kind of constant, with the empty slots after the Long and the Double.
Bytes classWithEveryKind() {
    return classWithPool(18,
                         {utf8("Foo"), classRef(1), utf8("java/lang/Object"), classRef(3), integer(258),
                          floating(0x3F800000), longConstant(1, 0x80000000), doubleConstant(0x3FF00000, 0),
                          string(1), utf8("run"), utf8("()V"), nameAndType(12, 13), reference(10, 4, 14),
                          reference(9, 2, 14), reference(11, 4, 14)},
                         2, 4);
}

TEST_F(ConstantPoolTest, PoolWithEveryKindIsWrittenBackByteForByte) {
    Bytes bytes = classWithEveryKind();
    readClass(bytes);
    ASSERT_FALSE(_classFile->isError());
    EXPECT_EQ(poolCount(), 18);
    EXPECT_EQ(entry(8), nullptr);
    EXPECT_EQ(entry(10), nullptr);
    EXPECT_EQ(written([&](DataOutput* out) { _classFile->write(out); }), bytes);
    // One more constant after the Double-free tail goes to 18 and is written too.
    EXPECT_EQ(ConstantPoolUtil::addConstantUTF8Info(_classFile, "extra", 1), 18);
    Bytes grown = written([&](DataOutput* out) { _classFile->write(out); });
    EXPECT_EQ(grown[8], 0);
    EXPECT_EQ(grown[9], 19);
}

// A Long or Double in the last slot has its second slot past the array, and the count
// covers it; a caller's pool that also holds one in the slot that is so hidden must not
// lead the writer past the array (the sanitizer build sees such a read).
TEST_F(ConstantPoolTest, ALongInTheLastSlotIsWrittenWithoutReadingPastThePool) {
    struct Case {
        const char* layout;
        int count;  // the pool count written
    } cases[] = {
        {"-uL", 4},
        {"-uLL", 5},
        {"-uDD", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        fresh();
        layPool(c.layout);
        Bytes head = written([&](DataOutput* out) { _classFile->writeHead(out); });
        // After magic and version: the count, the text "t1", then the Long or Double of
        // slot 2 (high word 2, low word 0) and nothing more of the pool.
        Bytes pool(head.begin() + 8, head.end());
        unsigned char tag = c.layout[2] == 'L' ? 5 : 6;
        Bytes expected = {0, static_cast<unsigned char>(c.count), 1, 0, 2, 't', '1', tag, 0, 0, 0, 2, 0, 0, 0, 0};
        ASSERT_GE(pool.size(), expected.size());
        EXPECT_EQ(Bytes(pool.begin(), pool.begin() + static_cast<long>(expected.size())), expected);
        EXPECT_EQ(pool.size(), expected.size() + 8);  // flags, this, super, interfaces
    }
}

// Constants of a caller's own classes write themselves, whatever the class they come from.
class OwnText : public ConstantUtf8Info {
public:
    static const char* const CLASS_NAME;
    const char* tiClassName() const override { return CLASS_NAME; }
    void write(DataOutput* out) override { out->putByteUTF(1, "own", 3); }
    void freeInstance() override {}
};
const char* const OwnText::CLASS_NAME = "OwnText";

class OwnMethodref : public ConstantMethodrefInfo {
public:
    static const char* const CLASS_NAME;
    OwnMethodref() = default;
    // A copy of a constant the library read is still of the caller's class.
    explicit OwnMethodref(const ConstantMethodrefInfo& read) : ConstantMethodrefInfo(read) {}
    const char* tiClassName() const override { return CLASS_NAME; }
    void write(DataOutput* out) override { out->putByteShorts(10, 0x0102, 0x0304); }
    void freeInstance() override {}
};
const char* const OwnMethodref::CLASS_NAME = "OwnMethodref";

// A byte array of the caller's own class: a data stream over it takes the virtual writes.
class OwnByteArray : public ByteArrayOutputStream {
public:
    static const char* const CLASS_NAME;
    const char* tiClassName() const override { return CLASS_NAME; }
};
const char* const OwnByteArray::CLASS_NAME = "OwnByteArray";

Bytes writtenThroughVirtualWrites(ClassFile* classFile) {
    OwnByteArray array;
    array.initInstance(0);
    DataOutputStream* data = DataOutputStream::getInstance(&array);
    classFile->write(data);
    data->freeInstance();
    char* out = nullptr;
    int n = array.toByteArray(&out);
    Bytes result(out, out + n);
    brel(out);
    return result;
}

TEST_F(ConstantPoolTest, EveryKindWritesAlikeInlineAndThroughVirtualWritesAndOwnClassesWriteThemselves) {
    Bytes bytes = classWithEveryKind();
    readClass(bytes);
    ASSERT_FALSE(_classFile->isError());
    EXPECT_EQ(writtenThroughVirtualWrites(_classFile), bytes);
    EXPECT_EQ(written([&](DataOutput* out) { _classFile->write(out); }), bytes);

    CPInfo** pool = nullptr;
    _classFile->getConstantPool(&pool);
    OwnText text;
    CPInfo* readText = pool[1];
    CPInfo* readReference = pool[15];
    OwnMethodref reference(*static_cast<ConstantMethodrefInfo*>(readReference));
    pool[1] = &text;
    pool[15] = &reference;
    // The text "Foo" becomes "own" and the Methodref (after the header and the
    // constants before it) gets its own indexes, on both ways.
    Bytes expected = bytes;
    std::copy_n("own", 3, expected.begin() + 13);
    const size_t methodref = 10 + 6 + 3 + 19 + 3 + 5 + 5 + 9 + 9 + 3 + 6 + 6 + 5;
    ASSERT_EQ(expected[methodref], 10);
    expected[methodref + 1] = 1;
    expected[methodref + 2] = 2;
    expected[methodref + 3] = 3;
    expected[methodref + 4] = 4;
    EXPECT_EQ(written([&](DataOutput* out) { _classFile->write(out); }), expected);
    EXPECT_EQ(writtenThroughVirtualWrites(_classFile), expected);
    pool[1] = readText;
    pool[15] = readReference;
}

// The library's factories mark their constants with the tag, and the loops over a pool
// go by the mark; a constant without it (made with new, copied, a caller's subclass) is
// asked its tag and class and must be found just the same.
TEST_F(ConstantPoolTest, ConstantsWithoutTheLibraryMarkAreFoundAsMarkedOnesAre) {
    static char fexit[] = "fexit";
    struct Case {
        const char* name;
        std::function<ConstantUtf8Info*()> make;
        int exactTag;
        bool callerOwned;  // the class file's release leaves it to the caller
    } cases[] = {
        {"from the pool", [] { return ConstantUtf8Info::getInstance(); }, ConstantUtf8Info::TAG, false},
        {"made with new", [] { return new ConstantUtf8Info(); }, 0, false},
        {"a copy of one from the pool",
         [] {
             ConstantUtf8Info* pooled = ConstantUtf8Info::getInstance();
             pooled->setString(fexit);
             ConstantUtf8Info* copy = new ConstantUtf8Info(*pooled);
             pooled->freeInstance();
             return copy;
         },
         0, false},
        {"a caller's subclass", [] { return new OwnText(); }, 0, true},
    };
    const char* names[] = {"enter", "fexit"};
    const char* descriptors[] = {"(SSS)V", "(SS)V"};
    Bytes bytes =
        classWithPool(6, {utf8("Foo"), classRef(1), utf8("java/lang/Object"), classRef(3), utf8("xxxxx")}, 2, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ConstantUtf8Info*> made;
        std::vector<std::unique_ptr<Input>> inputs;
        auto withMadeText = [&]() {
            ClassFile* classFile = ClassFile::getInstance();
            inputs.emplace_back(new Input(bytes));
            classFile->readHead(inputs.back()->data());
            classFile->readTail(inputs.back()->data());
            CPInfo** pool = nullptr;
            classFile->getConstantPool(&pool);
            EXPECT_EQ(pool[5]->getExactTag(), int{ConstantUtf8Info::TAG});  // as read
            pool[5]->freeInstance();
            ConstantUtf8Info* text = c.make();
            text->setString(fexit);
            text->setClassFile(classFile);
            pool[5] = text;
            made.push_back(text);
            return classFile;
        };
        ClassFile* batch = withMadeText();
        ClassFile* single = withMadeText();
        EXPECT_EQ(made[0]->getExactTag(), c.exactTag);
        EXPECT_EQ(batch->getConstantPoolUtf8Entry(5), made[0]);
        EXPECT_FALSE(batch->isError());

        // The method name is there already: the batch finds it as the one-by-one adds do.
        int batchIndexes[2] = {0, 0};
        ConstantPoolUtil::addConstantMethodrefInfos(batch, "hook/Agent", names, descriptors, 2, 24, batchIndexes);
        std::vector<int> singleIndexes;
        for (int i = 0; i < 2; ++i) {
            singleIndexes.push_back(
                ConstantPoolUtil::addConstantMethodrefInfo(single, "hook/Agent", names[i], descriptors[i], 24));
        }
        EXPECT_EQ(std::vector<int>(batchIndexes, batchIndexes + 2), singleIndexes);
        EXPECT_EQ(written([&](DataOutput* out) { batch->write(out); }),
                  written([&](DataOutput* out) { single->write(out); }));
        CPInfo** pool = nullptr;
        batch->getConstantPool(&pool);
        auto* reference = static_cast<ConstantMethodrefInfo*>(pool[batchIndexes[1]]);
        EXPECT_EQ(static_cast<ConstantNameAndTypeInfo*>(pool[reference->getNameAndTypeIndex()])->getNameIndex(), 5);
        if (c.callerOwned) {
            // A class file releases its constants when it is taken again: the caller's
            // own text leaves the pool before it goes.
            for (ClassFile* classFile : {batch, single}) {
                classFile->getConstantPool(&pool);
                pool[5] = ConstantUtf8Info::getInstance();
            }
            for (ConstantUtf8Info* text : made) {
                delete text;
            }
        }
        batch->freeInstance();
        single->freeInstance();
    }
}

// A class file taken again gives its constants back slot by slot: each to the pool of its
// own class, where the later slots' constants come out first; a text that owns its copy
// releases it; a constant without the library's mark gives itself back, as its class says.
TEST_F(ConstantPoolTest, AClassGivenBackReturnsEachConstantToItsOwnPoolInSlotOrder) {
    // Gives itself back nowhere: the test deletes it.
    class CallerClass : public ConstantClassInfo {
    public:
        void freeInstance() override { ++released; }
        int released = 0;
    };
    Bytes bytes = classWithPool(22,
                                {utf8("Foo"), classRef(1), utf8("java/lang/Object"), classRef(3), string(1),
                                 integer(7), floating(8), longConstant(1, 2), utf8("run"), utf8("()V"),
                                 nameAndType(10, 11), reference(9, 2, 12), reference(10, 4, 12),
                                 reference(11, 2, 12), doubleConstant(3, 4), string(3), classRef(11),
                                 nameAndType(1, 10), reference(10, 2, 20)},
                                2, 4);
    readClass(bytes);
    ASSERT_FALSE(_classFile->isError());
    int owned = ConstantPoolUtil::addConstantUTF8Info(_classFile, "an own copy", 1);
    int unmarked = ConstantPoolUtil::addConstantIntegerInfo(_classFile, 99, 1);
    CPInfo** pool = nullptr;
    int count = _classFile->getConstantPool(&pool);
    ASSERT_GT(unmarked, owned);
    // A caller's class in one slot, and a library class made with new in another.
    auto* callers = new CallerClass();
    pool[unmarked]->freeInstance();
    pool[unmarked] = callers;
    ConstantMethodrefInfo* madeWithNew = new ConstantMethodrefInfo();
    ASSERT_EQ(madeWithNew->getExactTag(), 0);
    const int methodref = 14;
    ASSERT_EQ(pool[methodref]->getExactTag(), int{ConstantMethodrefInfo::TAG});
    pool[methodref]->freeInstance();
    pool[methodref] = madeWithNew;

    // What each pool should hand out next, most recently given back first.
    std::map<std::string, std::vector<CPInfo*>> expected;
    for (int slot = count - 1; slot > 0; --slot) {
        if (pool[slot] != nullptr && pool[slot] != callers) {
            expected[pool[slot]->tiClassName()].push_back(pool[slot]);
        }
    }
    ASSERT_EQ(expected.size(), 11u);
    ASSERT_EQ(expected[ConstantUtf8Info::CLASS_NAME].front(), pool[owned]);
    _classFile->freeInstance();
    ClassFile* again = ClassFile::getInstance();
    ASSERT_EQ(again, _classFile);
    EXPECT_EQ(callers->released, 1);
    delete callers;
    // The text that owned its copy lies in its pool owning nothing.
    EXPECT_EQ(static_cast<ConstantUtf8Info*>(expected[ConstantUtf8Info::CLASS_NAME].front())->getString(), nullptr);

    auto takeBack = [&](auto* instancePool) {
        using T = std::remove_pointer_t<decltype(instancePool->getInstance())>;
        const std::vector<CPInfo*>& constants = expected[T::CLASS_NAME];
        SCOPED_TRACE(T::CLASS_NAME);
        std::vector<T*> taken;
        for (size_t i = 0; i < constants.size(); ++i) {
            taken.push_back(instancePool->getInstance());
            EXPECT_EQ(taken.back(), constants[i]) << i;
        }
        // Back as they were.
        for (auto at = taken.rbegin(); at != taken.rend(); ++at) {
            instancePool->freeInstance(*at);
        }
    };
    takeBack(ConstantUtf8Info::instancePool);
    takeBack(ConstantClassInfo::instancePool);
    takeBack(ConstantStringInfo::instancePool);
    takeBack(ConstantIntegerInfo::instancePool);
    takeBack(ConstantFloatInfo::instancePool);
    takeBack(ConstantLongInfo::instancePool);
    takeBack(ConstantDoubleInfo::instancePool);
    takeBack(ConstantNameAndTypeInfo::instancePool);
    takeBack(ConstantFieldrefInfo::instancePool);
    takeBack(ConstantMethodrefInfo::instancePool);
    takeBack(ConstantInterfaceMethodrefInfo::instancePool);
}

// A pool read takes its texts and classes from their pools as getInstance would, also
// where constants of other kinds break the run: the most recently given back first, new
// ones once a pool is empty; a pool keeps the rest in order.
TEST_F(ConstantPoolTest, AReadTakesItsConstantsFromThePoolsMostRecentlyGivenBackFirst) {
    // Texts at 1, 3, 6, 10 and 11; classes at 2, 4 and 9.
    Bytes bytes = classWithPool(12,
                                {utf8("Foo"), classRef(1), utf8("java/lang/Object"), classRef(3), integer(5),
                                 utf8("a"), longConstant(1, 2), classRef(6), utf8("b"), utf8("c")},
                                2, 4);
    const std::vector<int> textSlots = {1, 3, 6, 10, 11};
    const std::vector<int> classSlots = {2, 4, 9};
    // Everything a pool holds, most recently given back first; a new object (without a
    // mark) ends it and is deleted.
    auto drain = [](auto* instancePool) {
        std::vector<std::remove_pointer_t<decltype(instancePool->getInstance())>*> held;
        for (;;) {
            auto* object = instancePool->getInstance();
            if (object->getExactTag() == 0) {
                delete object;
                return held;
            }
            held.push_back(object);
        }
    };
    readClass(bytes);  // the pools are there
    auto* texts = ConstantUtf8Info::instancePool;
    auto* classes = ConstantClassInfo::instancePool;
    struct Case {
        const char* name;
        size_t texts;    // given back before the read
        size_t classes;
    } cases[] = {
        {"more given back than read", 7, 4},
        {"as many given back as read", 5, 3},
        {"fewer given back than read", 2, 1},
        {"none given back", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        std::vector<ConstantUtf8Info*> heldTexts = drain(texts);
        std::vector<ConstantClassInfo*> heldClasses = drain(classes);
        // Given back in this order into the empty pools: the last one comes out first.
        std::vector<ConstantUtf8Info*> givenTexts;
        std::vector<ConstantClassInfo*> givenClasses;
        for (size_t i = 0; i < c.texts; ++i) {
            givenTexts.push_back(ConstantUtf8Info::getInstance());
        }
        for (size_t i = 0; i < c.classes; ++i) {
            givenClasses.push_back(ConstantClassInfo::getInstance());
        }
        for (ConstantUtf8Info* text : givenTexts) {
            text->freeInstance();
        }
        for (ConstantClassInfo* owner : givenClasses) {
            owner->freeInstance();
        }
        readClass(bytes);
        ASSERT_FALSE(_classFile->isError());
        auto check = [&](const std::vector<int>& slots, auto& given, size_t count, auto* instancePool) {
            std::set<CPInfo*> seen;
            for (size_t k = 0; k < slots.size(); ++k) {
                CPInfo* read = entry(slots[k]);
                EXPECT_TRUE(seen.insert(read).second) << slots[k];
                if (k < count) {
                    EXPECT_EQ(read, given[count - 1 - k]) << slots[k];
                } else {
                    EXPECT_EQ(std::find(given.begin(), given.end(), read), given.end()) << slots[k];
                }
            }
            // What the read left comes out next, in order.
            for (size_t k = slots.size(); k < count; ++k) {
                EXPECT_EQ(instancePool->getInstance(), given[count - 1 - k]) << k;
            }
        };
        check(textSlots, givenTexts, c.texts, texts);
        check(classSlots, givenClasses, c.classes, classes);
        EXPECT_EQ(written([&](DataOutput* out) { _classFile->write(out); }), bytes);
        // Back go the objects held aside and those taken out after the read; the read ones
        // go with the class file.
        for (size_t i = 0; i + textSlots.size() < givenTexts.size(); ++i) {
            texts->freeInstance(givenTexts[i]);
        }
        for (size_t i = 0; i + classSlots.size() < givenClasses.size(); ++i) {
            classes->freeInstance(givenClasses[i]);
        }
        for (auto at = heldTexts.rbegin(); at != heldTexts.rend(); ++at) {
            texts->freeInstance(*at);
        }
        for (auto at = heldClasses.rbegin(); at != heldClasses.rend(); ++at) {
            classes->freeInstance(*at);
        }
    }
}

// NameAndTypes and Methodrefs come from their pools as texts and classes do, also where
// other kinds lie between them: the most recently given back first, and each pool keeps
// what the read left, in order.
TEST_F(ConstantPoolTest, AReadTakesNameAndTypesAndMethodrefsMostRecentlyGivenBackFirst) {
    // NameAndTypes at 7 and 10, Methodrefs at 8 and 11, an Integer and a Fieldref between.
    Bytes bytes = classWithPool(13,
                                {utf8("Foo"), classRef(1), utf8("java/lang/Object"), classRef(3), utf8("run"),
                                 utf8("()V"), nameAndType(5, 6), reference(10, 2, 7), integer(5), nameAndType(1, 6),
                                 reference(10, 4, 10), reference(9, 2, 7)},
                                2, 4);
    std::vector<ConstantNameAndTypeInfo*> pairs;
    std::vector<ConstantMethodrefInfo*> methods;
    for (int i = 0; i < 3; ++i) {
        pairs.push_back(ConstantNameAndTypeInfo::getInstance());
        methods.push_back(ConstantMethodrefInfo::getInstance());
    }
    for (int i = 0; i < 3; ++i) {
        pairs[i]->freeInstance();
        methods[i]->freeInstance();
    }
    readClass(bytes);
    ASSERT_FALSE(_classFile->isError());
    EXPECT_EQ(entry(7), pairs[2]);
    EXPECT_EQ(entry(10), pairs[1]);
    EXPECT_EQ(entry(8), methods[2]);
    EXPECT_EQ(entry(11), methods[1]);
    ConstantNameAndTypeInfo* nextPair = ConstantNameAndTypeInfo::instancePool->getInstance();
    ConstantMethodrefInfo* nextMethod = ConstantMethodrefInfo::instancePool->getInstance();
    EXPECT_EQ(nextPair, pairs[0]);
    EXPECT_EQ(nextMethod, methods[0]);
    ConstantNameAndTypeInfo::instancePool->freeInstance(nextPair);
    ConstantMethodrefInfo::instancePool->freeInstance(nextMethod);
    EXPECT_EQ(written([&](DataOutput* out) { _classFile->write(out); }), bytes);
}

TEST_F(ConstantPoolTest, LaterConstantKindsFailTheClassCleanly) {
    struct Case {
        int tag;
        Bytes body;
    } cases[] = {
        {15, ByteBuilder().u1(6).u2(1).bytes()},  // method handle
        {16, ByteBuilder().u2(1).bytes()},        // method type
        {17, ByteBuilder().u2(0).u2(1).bytes()},  // dynamic
        {18, ByteBuilder().u2(0).u2(1).bytes()},  // invoke dynamic
        {19, ByteBuilder().u2(1).bytes()},        // module
        {20, ByteBuilder().u2(1).bytes()},        // package
    };
    for (const Case& c : cases) {
        fresh();
        Bytes later = ByteBuilder().u1(static_cast<unsigned int>(c.tag)).raw(c.body).bytes();
        testing::internal::CaptureStderr();
        readClass(classWithPool(4, {utf8("Foo"), later, classRef(1)}, 3, 3));
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(_classFile->isError()) << c.tag;
        EXPECT_NE(log.find("[error]invalid constant pool entry with unknown tag " + std::to_string(c.tag) + "\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(entry(2), nullptr) << c.tag;  // the pool read stopped there
    }
}

TEST_F(ConstantPoolTest, EveryTruncationOfAPoolFailsTheClass) {
    Bytes bytes = classWithEveryKind();
    // Every proper prefix, from inside the magic to inside the last count.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        fresh();
        Bytes prefix(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        testing::internal::CaptureStderr();
        readClass(prefix);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(_classFile->isError()) << "cut at " << cut;
    }
}

}  // namespace

// Adds the same references to two class files read from the same bytes, as one batch
// and one by one, and compares everything a caller can see afterwards.
class MethodrefBatchTest : public testing::Test {
protected:
    struct Side {
        ClassFile* classFile;
        std::unique_ptr<Input> input;
        std::vector<int> indexes;
        std::string log;
    };

    static void read(Side& side, const Bytes& bytes) {
        side.classFile = ClassFile::getInstance();
        side.input.reset(new Input(bytes));
        side.classFile->readHead(side.input->data());
        side.classFile->readTail(side.input->data());
    }
};

TEST_F(MethodrefBatchTest, ABatchMakesThePoolThatOneByOneAddsMake) {
    const std::vector<const char*> hookNames = {"enter", "exit", "fenter", "fexit", "line"};
    const std::vector<const char*> hookDescriptors = {"(SSS)V", "(SS)V", "(SSS)V", "(SS)V", "(S)V"};
    auto pool = [](std::vector<Bytes> extra) {
        std::vector<Bytes> constants = {utf8("Foo"), classRef(1), utf8("java/lang/Object"), classRef(3)};
        unsigned int count = 5;
        for (const Bytes& constant : extra) {
            constants.push_back(constant);
            count += constant[0] == 5 || constant[0] == 6 ? 2 : 1;
        }
        return classWithPool(count, constants, 2, 4);
    };
    auto integers = [](int count) {
        std::vector<Bytes> many;
        for (int i = 0; i < count; ++i) {
            many.push_back(integer(static_cast<unsigned int>(i) + 1000));
        }
        return many;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<const char*> names;
        std::vector<const char*> descriptors;
        int hint;
        bool lookUpFirst;  // the pool's index map is in use before the batch
        bool stillPending;  // the batch left the index map unbuilt
    } cases[] = {
        {"none of them there", pool({}), hookNames, hookDescriptors, 24, false, true},
        {"a small hint grows the pool several times", pool({}), hookNames, hookDescriptors, 0, false, true},
        {"descriptors there, the later one of two is used", pool({utf8("(SS)V"), utf8("(S)V"), utf8("(SS)V")}),
         hookNames, hookDescriptors, 24, false, true},
        {"the class name there", pool({utf8("hook/Agent")}), hookNames, hookDescriptors, 24, false, false},
        {"a method name there", pool({utf8("fexit")}), hookNames, hookDescriptors, 24, false, false},
        {"texts that begin as the batch's do and differ later",
         pool({utf8("fexiT"), utf8("(SS)Z"), utf8("hook/AgenT"), utf8("enteR")}), hookNames, hookDescriptors, 24,
         false, true},
        {"descriptors shorter than four bytes there", pool({utf8("()V"), utf8("V"), utf8("()V")}), {"enter", "exit"},
         {"()V", "V"}, 24, false, true},
        {"a whole reference there",
         pool({utf8("hook/Agent"), classRef(5), utf8("exit"), utf8("(SS)V"), nameAndType(7, 8), reference(10, 6, 9)}),
         hookNames, hookDescriptors, 24, false, false},
        // Malformed: constants naming the slots the batch is about to fill.
        {"a Class names the first free slot", pool({classRef(6)}), hookNames, hookDescriptors, 24, false, false},
        {"a NameAndType names a slot beyond", pool({nameAndType(1, 9)}), hookNames, hookDescriptors, 24, false,
         false},
        {"a Methodref names a slot beyond", pool({reference(10, 7, 8)}), hookNames, hookDescriptors, 24, false, false},
        {"an Interfacemethodref names slots beyond", pool({reference(11, 7, 8)}), hookNames, hookDescriptors, 24,
         false, true},
        {"a Long in the last slot", pool({longConstant(1, 2)}), hookNames, hookDescriptors, 1, false, true},
        {"names and texts repeat within the batch", pool({}), {"enter", "enter", "hook/Agent", "(S)V", "enter"},
         {"()V", "()V", "()V", "()V", "(S)V"}, 6, false, true},
        {"the index map was in use", pool({}), hookNames, hookDescriptors, 24, true, false},
        {"room for every constant just left", pool(integers(65535 - 5 - 22)), hookNames, hookDescriptors, 24, false,
         true},
        {"the pool fills up on the way", pool(integers(65535 - 5 - 10)), hookNames, hookDescriptors, 24, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.names.size(), c.descriptors.size());
        int count = static_cast<int>(c.names.size());
        Side batch, single;
        read(batch, c.bytes);
        read(single, c.bytes);
        ASSERT_FALSE(batch.classFile->isError());
        if (c.lookUpFirst) {
            CPInfo** entries = nullptr;
            batch.classFile->getConstantPool(&entries);
            EXPECT_EQ(batch.classFile->getConstantPoolIndex(entries[1]), 1);
            single.classFile->getConstantPool(&entries);
            EXPECT_EQ(single.classFile->getConstantPoolIndex(entries[1]), 1);
        }
        batch.indexes.assign(c.names.size(), -1);
        testing::internal::CaptureStderr();
        ConstantPoolUtil::addConstantMethodrefInfos(batch.classFile, "hook/Agent", c.names.data(),
                                                    c.descriptors.data(), count, c.hint, batch.indexes.data());
        batch.log = testing::internal::GetCapturedStderr();
        // A prepared batch serves one class file after the other alike, whether its new
        // texts are copies or views of the batch's own.
        const ConstantPoolUtil::MethodrefBatch copying(c.names.data(), c.descriptors.data(), count);
        const ConstantPoolUtil::MethodrefBatch viewing(c.names.data(), c.descriptors.data(), count, true);
        for (int use = 0; use < 3; ++use) {
            const ConstantPoolUtil::MethodrefBatch& prepared = use < 2 ? copying : viewing;
            Side again;
            read(again, c.bytes);
            if (c.lookUpFirst) {
                CPInfo** entries = nullptr;
                again.classFile->getConstantPool(&entries);
                again.classFile->getConstantPoolIndex(entries[1]);
            }
            again.indexes.assign(c.names.size(), -1);
            testing::internal::CaptureStderr();
            ConstantPoolUtil::addConstantMethodrefInfos(again.classFile, "hook/Agent", prepared, c.hint,
                                                        again.indexes.data());
            again.log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(again.indexes, batch.indexes) << use;
            EXPECT_EQ(again.log, batch.log) << use;
            EXPECT_EQ(written([&](DataOutput* out) { again.classFile->write(out); }),
                      written([&](DataOutput* out) { batch.classFile->write(out); }))
                << use;
            if (&prepared == &viewing && c.stillPending) {
                // Added in one pass: the first method's name views the caller's text,
                // the class's name is a copy of its own.
                CPInfo** entries = nullptr;
                again.classFile->getConstantPool(&entries);
                auto* reference = static_cast<ConstantMethodrefInfo*>(entries[again.indexes[0]]);
                auto* nameAndType = static_cast<ConstantNameAndTypeInfo*>(entries[reference->getNameAndTypeIndex()]);
                auto* owner = static_cast<ConstantClassInfo*>(entries[reference->getClassIndex()]);
                const char* name = again.classFile->getConstantPoolUtf8Entry(nameAndType->getNameIndex())->getString();
                const char* className = again.classFile->getConstantPoolUtf8Entry(owner->getNameIndex())->getString();
                EXPECT_TRUE(std::any_of(c.names.begin(), c.names.end(), [&](const char* n) { return n == name; }));
                EXPECT_STREQ(className, "hook/Agent");
                EXPECT_TRUE(std::none_of(c.names.begin(), c.names.end(),
                                         [&](const char* n) { return n == className; }));
            }
            again.classFile->freeInstance();
        }
        EXPECT_EQ(batch.classFile->isConstantPoolIndexPending(), c.stillPending);
        testing::internal::CaptureStderr();
        for (int i = 0; i < count; ++i) {
            single.indexes.push_back(ConstantPoolUtil::addConstantMethodrefInfo(
                single.classFile, "hook/Agent", c.names[i], c.descriptors[i], c.hint));
        }
        single.log = testing::internal::GetCapturedStderr();

        EXPECT_EQ(batch.indexes, single.indexes);
        EXPECT_EQ(batch.log, single.log);
        EXPECT_EQ(batch.classFile->isError(), single.classFile->isError());
        CPInfo** batchPool = nullptr;
        CPInfo** singlePool = nullptr;
        int poolCount = batch.classFile->getConstantPool(&batchPool);
        ASSERT_EQ(poolCount, single.classFile->getConstantPool(&singlePool));
        EXPECT_EQ(written([&](DataOutput* out) { batch.classFile->write(out); }),
                  written([&](DataOutput* out) { single.classFile->write(out); }));
        // The index map built later answers as the one built on the way.
        for (int slot = 1; slot < poolCount; ++slot) {
            ASSERT_EQ(batchPool[slot] == nullptr, singlePool[slot] == nullptr) << slot;
            if (batchPool[slot] != nullptr) {
                ASSERT_EQ(batch.classFile->getConstantPoolIndex(batchPool[slot]),
                          single.classFile->getConstantPoolIndex(singlePool[slot]))
                    << slot;
            }
        }
        batch.classFile->freeInstance();
        single.classFile->freeInstance();
    }
}

// Batches one after the other, the later ones starting in the room that an earlier one
// left at the end of the pool and growing it again on the way: each pool has the count,
// the constants and the bytes of the same adds made one by one.
TEST_F(MethodrefBatchTest, BatchesInARowGrowThePoolAsOneByOneAddsDo) {
    const std::vector<std::vector<const char*>> names = {{"enter", "exit"}, {"a", "b", "c"}, {"d"}, {"e", "f", "g"}};
    const std::vector<std::vector<const char*>> descriptors = {
        {"(SSS)V", "(SS)V"}, {"()V", "(SS)V", "(I)V"}, {"(J)V"}, {"(SSS)V", "()I", "()J"}};
    const Bytes bytes = classWithPool(5, {utf8("Foo"), classRef(1), utf8("java/lang/Object"), classRef(3)}, 2, 4);
    for (int hint : {0, 3, 6, 8, 11, 24}) {
        SCOPED_TRACE(hint);
        Side batch, single;
        read(batch, bytes);
        read(single, bytes);
        for (size_t b = 0; b < names.size(); ++b) {
            int count = static_cast<int>(names[b].size());
            // A class of its own for each batch, so that each finds its names new.
            std::string owner = "hook/Agent" + std::to_string(b);
            std::vector<int> indexes(names[b].size(), -1);
            ConstantPoolUtil::addConstantMethodrefInfos(batch.classFile, owner.c_str(), names[b].data(),
                                                        descriptors[b].data(), count, hint, indexes.data());
            EXPECT_TRUE(batch.classFile->isConstantPoolIndexPending()) << "batch " << b;
            for (int i = 0; i < count; ++i) {
                EXPECT_EQ(indexes[static_cast<size_t>(i)],
                          ConstantPoolUtil::addConstantMethodrefInfo(single.classFile, owner.c_str(), names[b][i],
                                                                     descriptors[b][i], hint))
                    << "batch " << b << " reference " << i;
            }
            CPInfo** batchPool = nullptr;
            CPInfo** singlePool = nullptr;
            EXPECT_EQ(batch.classFile->getConstantPool(&batchPool), single.classFile->getConstantPool(&singlePool))
                << "batch " << b;
        }
        EXPECT_FALSE(batch.classFile->isError());
        EXPECT_EQ(written([&](DataOutput* out) { batch.classFile->write(out); }),
                  written([&](DataOutput* out) { single.classFile->write(out); }));
        batch.classFile->freeInstance();
        single.classFile->freeInstance();
    }
}

// The batch takes the texts it looks for and the highest slot named from what the read
// noted of the pool, where nothing has changed since; whatever happened to the class
// between the read and the batch, the batch makes what the one-by-one adds make.
TEST_F(MethodrefBatchTest, ABatchAfterAChangeToThePoolMakesWhatOneByOneAddsMake) {
    static char fexit[] = "fexit";
    static char exitDescriptor[] = "(SS)V";
    static char hookClass[] = "hook/Agent";
    const std::vector<const char*> hookNames = {"enter", "exit", "fenter", "fexit", "line"};
    const std::vector<const char*> hookDescriptors = {"(SSS)V", "(SS)V", "(SSS)V", "(SS)V", "(S)V"};
    // Texts at 1, 3, 5, 6 and 10, classes at 2 and 4, a NameAndType at 7, a Methodref at 8
    // and a String at 9. The one-by-one adds of the first reference put the class's name
    // at 11, its Class at 12, the name at 13, find the descriptor at 6 and put the
    // NameAndType at 14 and the reference at 15: a constant changed to equal one of these
    // is found by them.
    const Bytes small = classWithPool(11,
                                      {utf8("Foo"), classRef(1), utf8("java/lang/Object"), classRef(3), utf8("xx"),
                                       utf8("(SSS)V"), nameAndType(5, 6), reference(10, 2, 7), string(5),
                                       utf8("longer_name")},
                                      2, 4);
    // As many texts of a length the batch looks for as the notes keep, and one more; the
    // first of them, which is noted first, is a method name.
    auto manyTexts = [](int count) {
        std::vector<Bytes> constants = {utf8("Foo"), classRef(1), utf8("java/lang/Object"), classRef(3), utf8("fexit")};
        for (int i = 1; i < count; ++i) {
            std::string text = std::to_string(10000 + i);  // five bytes, as "fexit"
            constants.push_back(utf8(text));
        }
        return classWithPool(static_cast<unsigned int>(constants.size()) + 1, constants, 2, 4);
    };
    auto text = [](ClassFile* classFile, int slot, char* chars) {
        classFile->getConstantPoolUtf8Entry(slot)->setString(chars);
    };
    using Change = std::function<void(ClassFile*)>;
    struct Case {
        const char* name;
        Bytes bytes;
        Change change;
        std::vector<const char*> names;  // empty: the hook names
        bool kept = true;                // the read's notes are there for the batch
    } cases[] = {
        {"nothing", small, [](ClassFile*) {}, {}},
        {"a text of another length becomes a method name", small, [&](ClassFile* c) { text(c, 5, fexit); }, {}},
        {"a text of another length becomes a descriptor", small, [&](ClassFile* c) { text(c, 5, exitDescriptor); },
         {}},
        {"a text becomes the class's name", small, [&](ClassFile* c) { text(c, 5, hookClass); }, {}},
        {"a Class names the first free slot",
         small,
         [](ClassFile* c) {
             static_cast<ConstantClassInfo*>(c->getConstantPoolEntry(2, ConstantClassInfo::CLASS_NAME))
                 ->setNameIndex(11);
         },
         {}},
        {"a NameAndType names the slot of the first new name",
         small,
         [](ClassFile* c) {
             static_cast<ConstantNameAndTypeInfo*>(c->getConstantPoolEntry(7, ConstantNameAndTypeInfo::CLASS_NAME))
                 ->setNameIndex(13);
         },
         {}},
        {"a Methodref names the first new Class and NameAndType",
         small,
         [](ClassFile* c) {
             auto* reference =
                 static_cast<ConstantReference*>(c->getConstantPoolEntry(8, ConstantMethodrefInfo::CLASS_NAME));
             reference->setClassIndex(12);
             reference->setNameAndTypeIndex(14);
         },
         {}},
        {"two slots of the array change places",
         small,
         [](ClassFile* c) {
             CPInfo** pool = nullptr;
             c->getConstantPool(&pool);
             std::swap(pool[5], pool[6]);
         },
         {}},
        {"a slot of the array gets another text",
         small,
         [](ClassFile* c) {
             CPInfo** pool = nullptr;
             c->getConstantPool(&pool);
             pool[5]->freeInstance();
             ConstantUtf8Info* replaced = ConstantUtf8Info::getInstance();
             replaced->setString(fexit);
             replaced->setClassFile(c);
             pool[5] = replaced;
         },
         {}},
        {"a batch of another class came first",
         small,
         [&](ClassFile* c) {
             std::vector<int> indexes(hookNames.size());
             ConstantPoolUtil::addConstantMethodrefInfos(c, "hook/Other", hookNames.data(), hookDescriptors.data(),
                                                         static_cast<int>(hookNames.size()), 24, indexes.data());
         },
         {}},
        {"a name of a length the read did not note", small, [](ClassFile*) {}, {"enter", "longer_name"}},
        {"as many noted texts as the notes keep", manyTexts(ConstantPoolNotes::MAX_TEXTS), [](ClassFile*) {}, {}},
        {"one noted text more than the notes keep", manyTexts(ConstantPoolNotes::MAX_TEXTS + 1), [](ClassFile*) {},
         {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> names = c.names.empty() ? hookNames : c.names;
        std::vector<const char*> descriptors(hookDescriptors.begin(), hookDescriptors.begin() + names.size());
        int count = static_cast<int>(names.size());
        // The reads note what the hook batch looks for, as in a run of classes.
        Side first;
        read(first, c.bytes);
        std::vector<int> ignored(hookNames.size());
        ConstantPoolUtil::addConstantMethodrefInfos(first.classFile, "hook/First", hookNames.data(),
                                                    hookDescriptors.data(), static_cast<int>(hookNames.size()), 24,
                                                    ignored.data());
        first.classFile->freeInstance();

        Side batch, single;
        read(batch, c.bytes);
        read(single, c.bytes);
        ASSERT_FALSE(batch.classFile->isError());
        // The changes below meet the notes as the read left them.
        EXPECT_EQ(batch.classFile->getConstantPoolNotes(0) != nullptr, c.kept);
        c.change(batch.classFile);
        c.change(single.classFile);
        batch.indexes.assign(names.size(), -1);
        ConstantPoolUtil::addConstantMethodrefInfos(batch.classFile, hookClass, names.data(), descriptors.data(),
                                                    count, 24, batch.indexes.data());
        for (int i = 0; i < count; ++i) {
            single.indexes.push_back(
                ConstantPoolUtil::addConstantMethodrefInfo(single.classFile, hookClass, names[i], descriptors[i], 24));
        }
        EXPECT_EQ(batch.indexes, single.indexes);
        EXPECT_EQ(written([&](DataOutput* out) { batch.classFile->write(out); }),
                  written([&](DataOutput* out) { single.classFile->write(out); }));
        batch.classFile->freeInstance();
        single.classFile->freeInstance();
    }
}
