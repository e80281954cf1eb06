// Bad class input never ends or corrupts the process: it is logged, the class file's
// error flag is set and reading stops. Counts and lengths are compared with the bytes
// left before anything is allocated for them, so no allocation is larger than the
// input justifies (measured under AddressSanitizer, whose redzones also catch any
// read outside the input).

#include "AllocationProbe.h"
#include "ClassBuilder.h"
#include "ClassCorpus.h"
#include "ClassFileTestSupport.h"

#include "io/ClassFileReader_bk.h"
#include "structures/CPInfo_bk.h"
#include "structures/ClassFile_bk.h"
#include "support/ByteArrayInputStream_bk.h"
#include "support/DataInputStream_bk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace bytekiln;
using namespace classbuilder;
using namespace classfiletest;

namespace {

// The largest block a parse of length bytes may take: the pool's index map, whose
// buckets are the biggest array per byte of input, stays below 8 bytes per byte.
size_t allowedAllocation(size_t length) {
    // The fixed 4096 leaves room for blocks that do not grow with the input, so an empty input
    // still has an allowance; a 100-byte input may take 8 * 100 + 4096 = 4896 bytes in one block.
    return 8 * length + 4096;
}

// The input in a block of exactly its size, so that a read past its end is caught.
struct ExactBytes {
    char* data;
    int length;
    // At least one byte is requested because malloc(0) may return null, and a cut at 0 must reach
    // the reader as an empty block, not as a null pointer.
    explicit ExactBytes(const char* bytes, size_t count)
        : data(static_cast<char*>(std::malloc(count > 0 ? count : 1))), length(static_cast<int>(count)) {
        std::memcpy(data, bytes, count);
    }
    ~ExactBytes() { std::free(data); }
};

// The outcome of one parse. It holds plain values and its own copy of the written bytes, so it
// stays usable after the input and the class file are gone.
struct Parse {
    bool error;
    int consumed;
    size_t largestAllocation;
    std::vector<char> written;  // when it was read without error
};

Parse parse(const char* bytes, size_t count) {
    // Declared outside the inner scope, the copy outlives the class file, which may still refer to
    // these bytes. It is also made before the probe exists, so it is not part of what is measured.
    ExactBytes input(bytes, count);
    Parse result;
    {
        AllocationProbe probe;
        // The two true flags ask for head and tail in one call; the null class file means there is
        // no earlier head read to continue.
        ClassFilePtr classFile(
            ClassFileReader::readFromByteArray(input.data, input.length, &result.consumed, true, true, nullptr));
        // Taken before writeClass, whose output buffer and vector would otherwise count against
        // the bound meant for the reader.
        result.largestAllocation = probe.largestAllocation();
        result.error = classFile->isError();
        if (!result.error) {
            result.written = writeClass(classFile.get());
        }
    }
    return result;
}

// Returns the number of lines and reports through allPrefixed whether each one starts with prefix.
// An empty log gives 0 and true, so a caller has to check the count as well.
int countLines(const std::string& log, const std::string& prefix, bool* allPrefixed) {
    std::istringstream lines(log);
    std::string line;
    int count = 0;
    *allPrefixed = true;
    while (std::getline(lines, line)) {
        ++count;
        *allPrefixed = *allPrefixed && line.rfind(prefix, 0) == 0;
    }
    return count;
}

// The names serve as test parameters; the fixture joins each one to the directory again to load
// the class.
std::vector<std::string> corpusNames() {
    std::vector<std::string> names;
    for (const classcorpus::ClassBytes& c : classcorpus::loadClassDirectory(CLASSFILE_CLASSES_DIR)) {
        names.push_back(c.name);
    }
    return names;
}

// Keeps what follows the first slash, drops the six characters of ".class" and turns the rest into
// letters, digits and underscores, as googletest requires: "demo/Outer$Inner.class" becomes
// "Outer_Inner". Without a slash, npos + 1 wraps to 0 and the whole name is used.
std::string testName(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param.substr(info.param.find('/') + 1);
    name = name.substr(0, name.size() - 6);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

// Overwrites two bytes in the big-endian order of class files: 0x1234 is stored as 0x12, 0x34.
// Both positions must already exist, and bits above the low 16 are dropped.
void patchU2(std::vector<char>& bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<char>(value >> 8);
    bytes[at + 1] = static_cast<char>(value);
}

}  // namespace

class CorpusClassDamage : public testing::TestWithParam<std::string> {
protected:
    // Loaded anew for each test, since googletest builds a separate fixture object per test and
    // parameter.
    std::vector<char> bytes = classcorpus::readFile(std::string(CLASSFILE_CLASSES_DIR) + "/" + GetParam());
};

TEST_P(CorpusClassDamage, EveryTruncationFailsCleanly) {
    ASSERT_FALSE(bytes.empty());
    int failures = 0;
    size_t worstRatio = 0;
    std::string log = captureErrors([&] {
        // The full length is left out, because only a proper prefix is certain to be incomplete.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            Parse result = parse(bytes.data(), cut);
            if (!result.error || result.consumed > static_cast<int>(cut) ||
                result.largestAllocation > allowedAllocation(cut)) {
                // All failures are counted but only the first five are described, so that one
                // broken check does not flood the output with a message per byte.
                if (++failures <= 5) {
                    ADD_FAILURE() << "cut at " << cut << ": error " << result.error << ", consumed " << result.consumed
                                  << ", largest allocation " << result.largestAllocation;
                }
            }
            // Recorded for information only. The fixed-size blocks dominate it at small cuts,
            // which is why the check above uses a bound with a constant part instead of this
            // ratio.
            worstRatio = std::max(worstRatio, cut > 0 ? result.largestAllocation / cut : 0);
        }
    });
    EXPECT_EQ(failures, 0);
    bool allErrors = false;
    // There is one parse per byte of the class and each must log at least once, so a 500-byte
    // class needs 500 lines or more. Fewer lines would mean that some cut failed silently.
    EXPECT_GE(countLines(log, "[error]", &allErrors), static_cast<int>(bytes.size()));
    EXPECT_TRUE(allErrors) << log.substr(0, 500);
    RecordProperty("largest_allocation_per_input_byte", static_cast<int>(worstRatio));
}

TEST_P(CorpusClassDamage, FlippedBytesNeverCrashAndWhatIsReadWritesStably) {
    // The seed depends only on the class size, so the same class yields the same mutants on every
    // run and a reported mutant number can be reproduced.
    std::mt19937 random(0x5EED0000u + static_cast<unsigned>(bytes.size()));
    const int mutants = 300;
    int readable = 0;
    captureErrors([&] {
        for (int m = 0; m < mutants; ++m) {
            std::vector<char> mutant = bytes;
            int flips = 1 + static_cast<int>(random() % 4);
            for (int f = 0; f < flips; ++f) {
                size_t at = random() % mutant.size();
                // The mask lies between 1 and 255 and is therefore not zero, so each flip changes
                // its byte; 0xCA with mask 1 becomes 0xCB. Two flips may still hit the same
                // position.
                mutant[at] = static_cast<char>(mutant[at] ^ (1 + random() % 255));
            }
            Parse first = parse(mutant.data(), mutant.size());
            // A failing ASSERT returns from the lambda only, so captureErrors still ends its
            // capture and the standard error stream is restored.
            ASSERT_LE(first.largestAllocation, allowedAllocation(mutant.size())) << "mutant " << m;
            // A refused mutant is a good outcome, so only mutants that read without error go on to
            // the write check.
            if (first.error) {
                continue;
            }
            ++readable;
            // What the library wrote it reads again, and writes the same way.
            Parse second = parse(first.written.data(), first.written.size());
            // The first output is not compared with the mutant itself; what is required is that
            // reading and writing it once more changes nothing.
            ASSERT_FALSE(second.error) << "mutant " << m;
            ASSERT_EQ(second.written, first.written) << "mutant " << m;
        }
    });
    RecordProperty("readable_mutants", readable);
}

INSTANTIATE_TEST_SUITE_P(TestClasses, CorpusClassDamage, testing::ValuesIn(corpusNames()), testName);

// Guards the other allocation checks: a probe that saw nothing would report small numbers and let
// each upper bound pass. A block of known size must therefore show up in it.
TEST(ClassFileRobustness, AllocationsAreMeasuredUnderAddressSanitizer) {
    if (!AllocationProbe::available()) {
        GTEST_SKIP() << "allocation sizes are measured only in the AddressSanitizer build";
    }
    AllocationProbe probe;
    // The volatile pointer keeps the compiler from removing a malloc and free whose block is
    // otherwise unused.
    static void* volatile block;
    block = std::malloc(123457);
    std::free(block);
    EXPECT_GE(probe.largestAllocation(), 123457u);
}

namespace {

// A valid class with a field, a method with code, exceptions, line numbers and
// local variables, and class attributes; the cases below lie in one count or length.
struct LyingClass {
    ClassBuilder builder;
    // Constant pool indices of the names, handed to attribute() and to the method built below.
    int code, lines, locals, exceptions, inner, source, custom, name, descriptor;

    // The class starts without interfaces, fields, methods or attributes. The cases that patch a
    // count rely on this: the interface count is then the last two bytes of the head, and the
    // three other counts follow it directly.
    LyingClass() {
        builder.header(0x21, builder.classRef("demo/L"), builder.classRef("java/lang/Object"));
        code = builder.utf8("Code");
        lines = builder.utf8("LineNumberTable");
        locals = builder.utf8("LocalVariableTable");
        exceptions = builder.utf8("Exceptions");
        inner = builder.utf8("InnerClasses");
        source = builder.utf8("SourceFile");
        custom = builder.utf8("Custom");
        name = builder.utf8("m");
        descriptor = builder.utf8("()V");
    }

    // One method whose only attribute has the given name and body, declared as given.
    std::vector<char> withMethodAttribute(int attributeName, const Bytes& body, int64_t declared = -1) {
        // The declared length is an int64_t so that 0xFFFFFFFF arrives as 4294967295 and stays
        // distinct from the default of -1.
        builder.method(0x01, name, descriptor, {attribute(attributeName, body, declared)});
        return builder.build();
    }
};

// Builds a Code body that is honest up to its first large value. Numbers below 100 get the data
// they announce; a larger one is the lie, and after it only rest follows. For (1, 65535, 0) the
// body is two u2 limits, the length 1, one code byte and the count 65535: 11 bytes in all.
Bytes lyingCode(uint32_t codeLength, uint32_t handlers, uint32_t nested, const Bytes& rest) {
    Bytes b;
    b.u2(1).u2(1).u4(codeLength);
    if (codeLength < 100) {
        for (uint32_t i = 0; i < codeLength; ++i) {
            b.u1(0);
        }
        b.u2(handlers);
        if (handlers < 100) {
            for (uint32_t i = 0; i < handlers; ++i) {
                // One 8-byte handler covering the single instruction range 0 to 1, with catch type
                // 0.
                b.u2(0).u2(1).u2(0).u2(0);
            }
            b.u2(nested);
        }
    }
    return b.raw(rest);
}

}  // namespace

TEST(ClassFileRobustness, DeclaredCountsAndLengthsBeyondTheInputAreRefused) {
    // Each message names the smallest number of bytes the declared count would need, so the
    // expected figures are count times minimum entry size.
    struct Case {
        const char* what;
        std::vector<char> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    {
        LyingClass c;
        // Slot 0 has no entry, and the smallest entry takes 3 bytes: 65534 * 3 = 196602.
        c.builder.constantPoolCount(65535);
        cases.push_back({"constant pool count", c.builder.build(), "constant pool declared with 196602 bytes"});
    }
    {
        LyingClass c;
        std::vector<char> bytes = c.builder.build();
        // The head ends with the interface count, and an interface is one u2 index: 65535 * 2 =
        // 131070.
        patchU2(bytes, c.builder.head().size() - 2, 65535);
        cases.push_back({"interface count", bytes, "interfaces declared with 131070 bytes"});
    }
    {
        LyingClass c;
        std::vector<char> bytes = c.builder.build();
        // The field count is the first item after the head. A field needs at least flags, name,
        // descriptor and attribute count, so 65535 * 8 = 524280.
        patchU2(bytes, c.builder.head().size(), 65535);
        cases.push_back({"field count", bytes, "fields declared with 524280 bytes"});
    }
    {
        LyingClass c;
        std::vector<char> bytes = c.builder.build();
        // With no fields, the method count comes right after the two bytes of the field count; the
        // minimum entry is 8 bytes again.
        patchU2(bytes, c.builder.head().size() + 2, 65535);
        cases.push_back({"method count", bytes, "methods declared with 524280 bytes"});
    }
    {
        LyingClass c;
        std::vector<char> bytes = c.builder.build();
        // Skips the empty field and method lists. An attribute has at least a u2 name and a u4
        // length: 65535 * 6 = 393210.
        patchU2(bytes, c.builder.head().size() + 4, 65535);
        cases.push_back({"class attribute count", bytes, "attributes declared with 393210 bytes"});
    }
    {
        LyingClass c;
        // As a signed 32-bit number this length would be -1 and pass a plain "not more than what
        // is left" test; the message shows that it is treated as unsigned.
        cases.push_back({"negative attribute length", c.withMethodAttribute(c.custom, Bytes().u4(1), 0xFFFFFFFF),
                         "attribute declared with 4294967295 bytes"});
    }
    {
        LyingClass c;
        // The largest positive int: added to a read position it would overflow, so the length has
        // to be compared with the bytes left instead.
        cases.push_back({"attribute length beyond the end", c.withMethodAttribute(c.custom, Bytes().u4(1), 0x7FFFFFFF),
                         "attribute declared with 2147483647 bytes"});
    }
    {
        LyingClass c;
        cases.push_back({"modelled attribute length beyond the end",
                         c.withMethodAttribute(c.source, Bytes().u2(1), 0x80000000),
                         "attribute declared with 2147483648 bytes"});
    }
    {
        LyingClass c;
        // Here the attribute's own length is true and the lie sits inside its body, so the check
        // on the code length itself has to catch it.
        cases.push_back({"negative code length", c.withMethodAttribute(c.code, lyingCode(0x80000000, 0, 0, Bytes())),
                         "code declared with 2147483648 bytes"});
    }
    {
        LyingClass c;
        cases.push_back({"code length beyond the end",
                         c.withMethodAttribute(c.code, lyingCode(0x00100000, 0, 0, Bytes().u4(0))),
                         "code declared with 1048576 bytes"});
    }
    {
        LyingClass c;
        // 65535 handlers of 8 bytes each, while the body ends right after the count.
        cases.push_back({"exception table count", c.withMethodAttribute(c.code, lyingCode(1, 65535, 0, Bytes())),
                         "exception table declared with 524280 bytes"});
    }
    {
        LyingClass c;
        cases.push_back({"nested attribute count", c.withMethodAttribute(c.code, lyingCode(1, 0, 65535, Bytes())),
                         "attributes declared with 393210 bytes"});
    }
    {
        LyingClass c;
        // The table hangs directly on the method, not inside a Code attribute; the expected
        // message shows that the name alone selects how the body is read. An entry takes 4 bytes,
        // so one is present and 65535 * 4 = 262140 are declared.
        cases.push_back({"line number count", c.withMethodAttribute(c.lines, Bytes().u2(65535).u4(0)),
                         "line number table declared with 262140 bytes"});
    }
    {
        LyingClass c;
        // An entry has five u2 values: 65535 * 10 = 655350.
        cases.push_back({"local variable count", c.withMethodAttribute(c.locals, Bytes().u2(65535).u4(0)),
                         "local variable table declared with 655350 bytes"});
    }
    {
        LyingClass c;
        cases.push_back({"exceptions count", c.withMethodAttribute(c.exceptions, Bytes().u2(65535).u4(0)),
                         "exceptions declared with 131070 bytes"});
    }
    {
        LyingClass c;
        // An entry has four u2 values: 65535 * 8 = 524280.
        cases.push_back({"inner classes count", c.withMethodAttribute(c.inner, Bytes().u2(65535).u4(0)),
                         "inner classes declared with 524280 bytes"});
    }
    {
        LyingClass c;
        Bytes text;
        // A Utf8 entry, tag 1, that announces 65535 bytes and brings five.
        text.u1(1).u2(65535).text("short");
        c.builder.rawConstant(text, 1);
        // Only the head is passed on. The reader reports a plain early end here, not a "declared
        // with" message.
        cases.push_back({"Utf8 length beyond the end", c.builder.head().data, "class data ends early"});
    }
    for (const Case& c : cases) {
        Parse result;
        std::string log = captureErrors([&] { result = parse(c.bytes.data(), c.bytes.size()); });
        EXPECT_TRUE(result.error) << c.what;
        EXPECT_NE(log.find(std::string("[error]") + c.message), std::string::npos) << c.what << ": " << log;
        EXPECT_LE(result.largestAllocation, allowedAllocation(c.bytes.size())) << c.what;
    }
}

// Builds Code attributes inside one another to the given depth and checks both sides of the limit,
// then a depth at which a reader that recursed freely would need hundreds of thousands of frames.
TEST(ClassFileRobustness, CodeAttributesNestedDeeplyAreRefusedBeforeTheStackRunsOut) {
    struct Case {
        int depth;
        bool accepted;
    };
    const Case cases[] = {
        {1, true}, {ClassFile::MAX_CODE_NESTING, true}, {ClassFile::MAX_CODE_NESTING + 1, false}, {300000, false}};
    for (const Case& c : cases) {
        ClassBuilder builder;
        builder.header(0x21, builder.classRef("demo/N"), 0);
        int code = builder.utf8("Code");
        // Each level is a Code attribute whose only nested attribute is the next level.
        Bytes nested;
        for (int level = c.depth - 1; level > 0; --level) {
            // A level takes 18 bytes: 6 for name and length, 12 for its fixed body. Its declared
            // length is its own 12 plus 18 for each level inside, so level 1 declares 30 and the
            // outermost of 300000 levels declares 5399994.
            nested.u2(code).u4(18u * level + 12).u2(0).u2(0).u4(0).u2(0).u2(1);
        }
        // The innermost level has no nested attribute, so its length is just the 12 fixed bytes.
        nested.u2(code).u4(12).u2(0).u2(0).u4(0).u2(0).u2(0);
        Bytes attributeList;
        attributeList.u2(1).raw(nested);
        // The index of "Code" also serves as name and descriptor, as any Utf8 entry will do here.
        builder.field(0, code, code);
        std::vector<char> bytes = builder.build();
        // The field's empty attribute list becomes the nested list.
        bytes.erase(bytes.end() - 2 - 2 - 2, bytes.end() - 2 - 2);
        // The last six bytes were the attribute count of the field, the method count and the class
        // attribute count. The first pair has just been erased, so the list belongs four bytes
        // before the end.
        bytes.insert(bytes.end() - 2 - 2, attributeList.data.begin(), attributeList.data.end());
        Parse result;
        std::string log = captureErrors([&] { result = parse(bytes.data(), bytes.size()); });
        EXPECT_EQ(!result.error, c.accepted) << c.depth;
        if (c.accepted) {
            EXPECT_EQ(result.written, bytes) << c.depth;
            EXPECT_EQ(log, "");
        } else {
            // The limit is spelled out in this text, so a new value of MAX_CODE_NESTING needs a
            // new text here. Exact equality also demands a single message, even at depth 300000.
            EXPECT_EQ(log, "[error]Code attributes nested more than 8 deep\n") << c.depth;
        }
    }
}

TEST(ClassFileRobustness, UnknownConstantTagsFailTheHeadRead) {
    struct Case {
        uint32_t tagByte;
        // The tag is logged as a signed byte, so 128 appears as -128 and 255 as -1.
        int logged;
    };
    // 15 to 20 are the method-handle, method-type, dynamic, invoke-dynamic, module and
    // package constants of newer class files; the rest are no constants at all.
    const Case cases[] = {{15, 15}, {16, 16}, {17, 17}, {18, 18}, {19, 19},   {20, 20},    {0, 0},
                          {2, 2},   {13, 13}, {14, 14}, {21, 21}, {127, 127}, {128, -128}, {255, -1}};
    for (const Case& c : cases) {
        ClassBuilder builder;
        int before = builder.utf8("before");
        // The unknown entry sits between two good ones, to show what becomes of the entries on
        // either side of it.
        int bad = builder.rawConstant(Bytes().u1(c.tagByte).u2(before).u1(0), 1);
        builder.utf8("after");
        builder.header(0x21, 0, 0);
        std::vector<char> bytes = builder.build();
        std::string log = captureErrors([&] {
            ClassFilePtr classFile = readClass(bytes);
            EXPECT_TRUE(classFile->isError());
            CPInfo** pool;
            // The slots are 0, "before", the bad entry and "after", so the count is bad + 2. The
            // declared size stays in place although reading stopped earlier.
            ASSERT_EQ(classFile->getConstantPool(&pool), bad + 2);
            EXPECT_NE(pool[before], nullptr);
            EXPECT_EQ(pool[bad], nullptr);
            // "after" is well formed but must not be read, since the length of an unknown entry is
            // not known. Its slot has to be null, not uninitialised, so that code walking the pool
            // can test it.
            EXPECT_EQ(pool[bad + 1], nullptr);
            EXPECT_EQ(classFile->getAccessFlags(), 0);  // the head read ended at the pool
        });
        EXPECT_EQ(log, "[error]invalid constant pool entry with unknown tag " + std::to_string(c.logged) + "\n");
    }
}

TEST(ClassFileRobustness, ImpossibleInputBlocksAreRefused) {
    char byte = 0;
    struct Case {
        char* bytes;
        int length;
    };
    const Case cases[] = {{&byte, -1}, {nullptr, 10}, {&byte, INT32_MIN}};
    for (const Case& c : cases) {
        // Starts at -1 so that the 0 expected below proves the reader stored a value even when it
        // refused the block.
        int consumed = -1;
        std::string log = captureErrors([&] {
            ClassFilePtr classFile(
                ClassFileReader::readFromByteArray(c.bytes, c.length, &consumed, true, true, nullptr));
            EXPECT_TRUE(classFile->isError());
        });
        EXPECT_EQ(consumed, 0);
        EXPECT_EQ(log, "[error]invalid class data of " + std::to_string(c.length) + " bytes\n");
    }
    // No bytes at all: an early end.
    std::string log = captureErrors([&] {
        // A null pointer is accepted with length 0, unlike the null block of 10 bytes above, and
        // the consumed pointer may be null too.
        ClassFilePtr classFile(ClassFileReader::readFromByteArray(nullptr, 0, nullptr, true, true, nullptr));
        EXPECT_TRUE(classFile->isError());
    });
    EXPECT_EQ(log, "[error]class data ends early\n");
}

namespace {

struct StreamRead {
    bool error;
    int bytesRead;
    std::string log;
    std::vector<char> written;  // only for a sound read
};

// The library's byte-array stream under another name: a data stream over it takes the
// general way for every typed read (texts are still views into its bytes).
class RenamedArray : public ByteArrayInputStream {
public:
    const char* tiClassName() const override { return "RenamedArray"; }
};

// The whole class read through a data stream over the byte array or over the renamed one.
StreamRead readThroughStream(std::vector<char>& bytes, size_t cut, bool renamed) {
    // Created in both modes but read only when renamed is false; it is given back below either
    // way.
    ByteArrayInputStream* array = ByteArrayInputStream::getInstance(bytes.data(), static_cast<int>(cut));
    RenamedArray other;
    // This object lives on the stack, so it is set up by hand and has no freeInstance call.
    other.initInstance(bytes.data(), static_cast<int>(cut));
    DataInputStream* in = DataInputStream::getInstance(renamed ? static_cast<InputStream*>(&other) : array);
    ClassFilePtr classFile(ClassFile::getInstance());
    StreamRead result;
    result.log = captureErrors([&] { classFile->read(in); });
    result.error = classFile->isError();
    // The position has to be taken before the stream is given back.
    result.bytesRead = in->getBytesRead();
    if (!result.error) {
        result.written = writeClass(classFile.get());
    }
    in->freeInstance();
    array->freeInstance();
    return result;
}

}  // namespace

// Compares two read paths that must not differ in result, position or message. The class holds
// each constant tag from 1 to 12 that the reader accepts, so the cuts fall inside every kind of
// entry.
TEST(ClassFileRobustness, EveryCutReadsAlikeOverTheByteArrayAndOverAnotherStream) {
    ClassBuilder builder;
    int code = builder.utf8("Code");
    int lines = builder.utf8("LineNumberTable");
    int locals = builder.utf8("LocalVariableTable");
    int name = builder.utf8("run");
    int descriptor = builder.utf8("()V");
    builder.integer(0x80000001);
    builder.floating(0x3F800000);
    // Eight different bytes, so that swapped halves or a wrong byte order would show up in the
    // written class.
    builder.longValue(0x0102030405060708ull);
    builder.doubleValue(0x3FF0000000000000ull);
    builder.rawConstant(Bytes().u1(8).u2(name), 1);                 // String
    int owner = builder.classRef("demo/Cut");
    int nameAndType = builder.rawConstant(Bytes().u1(12).u2(name).u2(descriptor), 1);
    builder.rawConstant(Bytes().u1(9).u2(owner).u2(nameAndType), 1);   // Fieldref
    builder.rawConstant(Bytes().u1(10).u2(owner).u2(nameAndType), 1);  // Methodref
    builder.rawConstant(Bytes().u1(11).u2(owner).u2(nameAndType), 1);  // InterfaceMethodref
    builder.utf8("");
    builder.header(0x21, owner, 0);
    Bytes lineBody;
    lineBody.u2(2).u2(0).u2(7).u2(1).u2(8);
    Bytes localBody;
    // One variable, live from offset 0 for both code bytes, in slot 0.
    localBody.u2(1).u2(0).u2(2).u2(name).u2(descriptor).u2(0);
    builder.method(0x0009, name, descriptor,
                   {attribute(code, codeBody(1, 1, {0x00, static_cast<char>(0xB1)}, {},
                                             {attribute(lines, lineBody), attribute(locals, localBody)}))});
    std::vector<char> bytes = builder.build();
    // The uncut class must round trip first; otherwise the comparisons below could agree on a
    // shared failure.
    EXPECT_EQ(readThroughStream(bytes, bytes.size(), false).written, bytes);
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        StreamRead direct = readThroughStream(bytes, cut, false);
        StreamRead renamed = readThroughStream(bytes, cut, true);
        // The class ends with its attribute count, so even a cut one byte short must fail, and
        // only the full length succeeds.
        EXPECT_EQ(direct.error, cut < bytes.size()) << "cut " << cut;
        EXPECT_EQ(direct.error, renamed.error) << "cut " << cut;
        EXPECT_EQ(direct.bytesRead, renamed.bytesRead) << "cut " << cut;
        EXPECT_EQ(direct.log, renamed.log) << "cut " << cut;
        EXPECT_EQ(direct.written, renamed.written) << "cut " << cut;
    }
}
