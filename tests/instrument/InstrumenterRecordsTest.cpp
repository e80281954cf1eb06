// The records behind the method ids: one class record per class name and one method
// record per name and descriptor, made once and registered with the class part; the
// id is the record's address; the class names, filters and source lines the
// rewrite asks for.

#include "InstrumentTestSupport.h"

#include "live/LiveClassProfilingSession.h"
#include "bytecode/CodeInsertion_bk.h"
#include "structures/ClassFile_bk.h"
#include "support/Bytekiln_bk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace instrumenttest;
using bytecodetest::code;

namespace {

const int PUBLIC_STATIC = 0x0009;
const int RETURN = 177;

// A class whose pool holds a class name and two methods' names and descriptors.
struct PoolClass {
    TestClass builder{"app/Pool"};
    int lib = builder.methodref("lib/deep/Util", "work", "(I)I");
    int work = builder.utf8("work");
    int workDescriptor = builder.utf8("(I)I");
    int other = builder.utf8("other");
    int otherDescriptor = builder.utf8("()V");
};

}  // namespace

TEST_F(InstrumenterTest, AMethodGetsOneRecordWhoseAddressIsItsId) {
    PoolClass pool;
    bytekiln::ClassFile* classFile = parse(pool.builder.build());
    int classesBefore = classPart.getClassList()->size();

    MethodDesc* work = instrumenter.getMethodId(classFile, "lib.deep.Util", pool.work, pool.workDescriptor);
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(instrumenter.getMethodId(classFile, "lib.deep.Util", pool.work, pool.workDescriptor), work);
    MethodDesc* other = instrumenter.getMethodId(classFile, "lib.deep.Util", pool.other, pool.otherDescriptor);
    MethodDesc* sameNameElsewhere = instrumenter.getMethodId(classFile, "lib.Util", pool.work, pool.workDescriptor);
    EXPECT_NE(other, work);
    EXPECT_NE(sameNameElsewhere, work);

    EXPECT_EQ(classPart.getClassList()->size(), classesBefore + 2);
    EXPECT_EQ(classPart.getMethodList()->size(), 3);
    EXPECT_EQ(work->getClassData(), other->getClassData());
    EXPECT_STREQ(work->getClassData()->getClassName(false), "lib.deep.Util");
    EXPECT_STREQ(work->getClassData()->getClassName(true), "lib/deep/Util");
    EXPECT_STREQ(work->getMethodName(), "work");
    EXPECT_STREQ(work->getMethodSignature(), "(I)I");

    uintptr_t address = reinterpret_cast<uintptr_t>(work);
    EXPECT_EQ(Instrumenter::methodIdOf(work), address);
    EXPECT_EQ(address >> 32, 0u);
    EXPECT_GT(address, 1u);
}

// Enough classes for the class map to grow several times; names that share a prefix,
// differ in length only, or are empty each get a record of their own, found again after
// every growth.
TEST_F(InstrumenterTest, EveryClassNameKeepsItsOneRecordAsTheClassMapGrows) {
    PoolClass pool;
    bytekiln::ClassFile* classFile = parse(pool.builder.build());
    int classesBefore = classPart.getClassList()->size();
    std::vector<std::string> names = {"", "a", "a.", "a.b", "lib.Util", "lib.Util$1", "lib.Util$10"};
    for (int i = 0; i < 5000; i++) {
        names.push_back("gen.C" + std::to_string(i));
    }
    std::vector<MethodDesc*> records;
    for (const std::string& name : names) {
        MethodDesc* record = instrumenter.getMethodId(classFile, name.c_str(), pool.work, pool.workDescriptor);
        ASSERT_NE(record, nullptr) << name;
        EXPECT_STREQ(record->getClassData()->getClassName(false), name.c_str());
        records.push_back(record);
    }
    EXPECT_EQ(classPart.getClassList()->size(), classesBefore + static_cast<int>(names.size()));
    for (size_t i = 0; i < names.size(); i++) {
        ASSERT_EQ(instrumenter.getMethodId(classFile, names[i].c_str(), pool.work, pool.workDescriptor), records[i])
            << names[i];
    }
    EXPECT_EQ(classPart.getClassList()->size(), classesBefore + static_cast<int>(names.size()));
    EXPECT_EQ(classPart.getMethodList()->size(), static_cast<int>(names.size()));
}

// A slashed class name is not found under its dotted form: it gets a record of its own,
// named dotted, and from then on the dotted name finds that newer record: right after it
// was made, through the map, and where the class asked for after another one was the
// older record before.
TEST_F(InstrumenterTest, ASlashedNameGetsANewRecordThatTheDottedNameFindsFromThenOn) {
    PoolClass pool;
    bytekiln::ClassFile* classFile = parse(pool.builder.build());
    auto classOf = [&](const char* name) {
        MethodDesc* method = instrumenter.getMethodId(classFile, name, pool.work, pool.workDescriptor);
        return method != nullptr ? method->getClassData() : nullptr;
    };
    ClassData* other = classOf("lib.Other");
    ClassData* dotted = classOf("lib.deep.Util");
    ASSERT_NE(dotted, nullptr);
    EXPECT_EQ(classOf("lib.Other"), other);
    EXPECT_EQ(classOf("lib.deep.Util"), dotted);
    ClassData* slashed = classOf("lib/deep/Util");
    ASSERT_NE(slashed, nullptr);
    EXPECT_NE(slashed, dotted);
    EXPECT_STREQ(slashed->getClassName(false), "lib.deep.Util");
    EXPECT_EQ(classOf("lib.deep.Util"), slashed);
    EXPECT_EQ(classOf("lib.Other"), other);
    EXPECT_EQ(classOf("lib.deep.Util"), slashed);
    EXPECT_EQ(classPart.getClassList()->size(), 3);
}

TEST_F(InstrumenterTest, AClassInstrumentedAgainKeepsItsIds) {
    TestClass plain("app/Plain");
    plain.method(PUBLIC_STATIC, "nothing", "()V", 0, 0, code({RETURN}));
    std::vector<char> bytes = plain.build();
    instrument(bytes);
    unsigned first = idOf("app.Plain", "nothing", "()V");
    int methods = classPart.getMethodList()->size();
    int classes = classPart.getClassList()->size();
    bytekiln::ClassFile* again = instrument(bytes);
    EXPECT_EQ(classPart.getMethodList()->size(), methods);
    EXPECT_EQ(classPart.getClassList()->size(), classes);
    std::vector<char> rewritten = findMethod(again, "nothing", "()V").bytes();
    EXPECT_EQ(static_cast<unsigned char>(rewritten[5]) << 8 | static_cast<unsigned char>(rewritten[6]),
              static_cast<int>(first & 0xFFFF));
    EXPECT_EQ(static_cast<unsigned char>(rewritten[8]) << 8 | static_cast<unsigned char>(rewritten[9]),
              static_cast<int>(first >> 16));
}

// The dotted name of the class rewritten is kept from one class to the next, and a class
// rewritten one method at a time begins once per method: each class still gets the
// record of its own name, whether it has the name of the class before it, one as long
// that differs in a byte, or one that is longer or shorter.
TEST_F(InstrumenterTest, EachClassRewrittenGetsTheRecordOfItsOwnName) {
    struct Step {
        const char* name;  // as the class file has it
        bool methodAtATime;
    } steps[] = {
        {"app/Plain", false}, {"app/Plain", true},  {"app/Plaim", true},  {"app/Plain2", false},
        {"app/Plai", true},   {"Xpp/Plain", true},  {"app/Plain", false}, {"app/Plain", true},
    };
    std::vector<std::string> dottedNames;
    for (size_t s = 0; s < sizeof steps / sizeof steps[0]; s++) {
        const Step& step = steps[s];
        std::string dotted = step.name;
        std::replace(dotted.begin(), dotted.end(), '/', '.');
        SCOPED_TRACE(std::to_string(s) + " " + dotted);
        if (std::find(dottedNames.begin(), dottedNames.end(), dotted) == dottedNames.end()) {
            dottedNames.push_back(dotted);
        }
        TestClass plain(step.name);
        int enter = plain.methodref(HOOK_CLASS, "enter", "(II)V");
        int exit = plain.methodref(HOOK_CLASS, "exit", "(II)V");
        std::string first = "first" + std::to_string(s);
        std::string second = "second" + std::to_string(s);
        plain.method(PUBLIC_STATIC, first, "()V", 0, 0, code({RETURN}));
        plain.method(PUBLIC_STATIC, second, "()V", 0, 0, code({RETURN}));
        if (step.methodAtATime) {
            bytekiln::ClassFile* classFile = parse(plain.build());
            bytekiln::MethodInfo** methods = nullptr;
            int count = classFile->getMethods(&methods);
            ASSERT_EQ(count, 2);
            for (int m = 0; m < count; m++) {
                EXPECT_EQ(instrumenter.addProfilingHookToMethod(classFile, methods[m], enter, exit, enter, exit, 0,
                                                                true, false),
                          static_cast<int>(bytekiln::CodeInsertion::ERROR_NONE));
            }
            EXPECT_FALSE(classFile->isError());
        } else {
            instrument(plain.build());
        }
        for (const std::string& method : {first, second}) {
            MethodDesc* made = record(dotted, method, "()V");
            ASSERT_NE(made, nullptr) << method;
            EXPECT_STREQ(made->getClassData()->getClassName(true), step.name) << method;
        }
        EXPECT_EQ(classPart.getClassList()->size(), static_cast<int>(dottedNames.size()));
    }
}

TEST_F(InstrumenterTest, AMissingNameOrDescriptorGivesNoRecord) {
    PoolClass pool;
    bytekiln::ClassFile* classFile = parse(pool.builder.build());
    std::string errors = classfiletest::captureErrors([&] {
        EXPECT_EQ(instrumenter.getMethodId(classFile, "lib.Util", pool.lib, pool.workDescriptor), nullptr);
    });
    EXPECT_TRUE(classFile->isError());
    EXPECT_EQ(classPart.getMethodList()->size(), 0);
    EXPECT_NE(errors, "");
}

TEST_F(InstrumenterTest, ClassNamesComeDottedFromTheConstantPool) {
    PoolClass pool;
    bytekiln::ClassFile* classFile = parse(pool.builder.build());
    char* self = Instrumenter::getClassNameFromConstantPool(classFile, classFile->getThisClass());
    ASSERT_NE(self, nullptr);
    EXPECT_STREQ(self, "app.Pool");
    bytekiln::brel(self);
    std::string errors = classfiletest::captureErrors([&] {
        EXPECT_EQ(Instrumenter::getClassNameFromConstantPool(classFile, pool.work), nullptr);
    });
    EXPECT_TRUE(classFile->isError());
}

TEST(InstrumenterRecords, TheMethodKeyIsTheNameFollowedByTheSignature) {
    char* key = nullptr;
    EXPECT_EQ(LiveClassProfilingSession::getMethodNameAndSig(&key, "run", "()V"), 6);
    EXPECT_STREQ(key, "run()V");
    delete[] key;
}

struct FilterCase {
    const char* name;
    bool withoutFilters;
    bool withFilters;  // filters "lib." and "app.hidden."
};

TEST_F(InstrumenterTest, PlatformAndAgentPackagesAreAlwaysFilteredOthersByThePackageFilters) {
    const std::vector<FilterCase> cases = {
        {"java.lang.String", true, true},    {"javax.swing.JFrame", true, true},
        {"sun.misc.Unsafe", true, true},     {"com.velkor.agent.Agent", true, true},
        {"com.velkor.agentx.Other", false, false}, {"javafx.Application", false, false},
        {"lib.Util", false, true},           {"app.hidden.Secret", false, true},
        {"app.Main", false, false},
    };
    for (const FilterCase& c : cases) {
        EXPECT_EQ(instrumenter.isFilteredClassName(c.name), c.withoutFilters) << c.name;
    }
    setFilters({"lib.", "app.hidden."});
    for (const FilterCase& c : cases) {
        EXPECT_EQ(instrumenter.isFilteredClassName(c.name), c.withFilters) << c.name;
    }
}

struct LineCase {
    std::vector<std::pair<int, int>> table;  // start, line
    int offset;
    int line;
};

TEST_F(InstrumenterTest, TheLineOfAnOffsetIsThatOfTheEntryBeforeTheFirstLaterStart) {
    const std::vector<LineCase> cases = {
        {{}, 0, 0},
        {{{0, 10}}, 7, 10},
        {{{0, 10}, {5, 11}, {9, 12}}, 0, 10},
        {{{0, 10}, {5, 11}, {9, 12}}, 4, 10},
        {{{0, 10}, {5, 11}, {9, 12}}, 5, 11},
        {{{0, 10}, {5, 11}, {9, 12}}, 20, 12},
        // The first entry is never compared: an offset before every start takes its line.
        {{{3, 10}, {5, 11}}, 1, 10},
        // Table order, not code order: the walk stops at the first later start.
        {{{0, 10}, {9, 12}, {5, 11}}, 6, 10},
        {{{0, 10}, {2, 11}, {1, 12}}, 5, 12},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        TestClass lines("app/Lines" + std::to_string(i));
        lines.method(PUBLIC_STATIC, "m", "()V", 0, 0, std::vector<char>(30, 0), {}, cases[i].table);
        bytekiln::ClassFile* classFile = parse(lines.build());
        EXPECT_EQ(Instrumenter::getLineNumber(findMethod(classFile, "m", "()V").code, cases[i].offset),
                  cases[i].line)
            << i;
    }
}
