// The class part: class filters and view filters, the filter parameters record, and the
// class section of a snapshot (golden bytes, forward references, damaged input).

#include "containers/ArrayList.h"
#include "streams/ByteArrayDataReader.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives the class part of a session through its filters, its view filters and the snapshot
// section with classes, methods and filter parameters. Filters are set directly, by a command or
// by reading a record, and their effect is checked on names and on the methods already registered.
// Written data is compared byte by byte, while reading starts from hand-built bytes, some of them
// damaged. This helper returns pointers into the given strings, so these must outlive the list and
// stay unchanged while it is in use.
std::vector<char*> filterList(std::vector<std::string>& texts) {
    std::vector<char*> filters;
    for (std::string& text : texts) {
        filters.push_back(&text[0]);
    }
    return filters;
}

class ClassPartTest : public ::testing::Test {
protected:
    // Must stay declared before _part, whose initializer calls it; members are initialized in the
    // order of their declaration.
    TestSession _session;
    ClassProfilingSession* _part = _session.classes();

    // The strings end with this call, but tests go on to use the filters afterwards. setFilters
    // therefore has to keep copies of the text, not the pointers.
    void setFilters(std::vector<std::string> texts, bool inverted) {
        std::vector<char*> filters = filterList(texts);
        _part->setFilters(filters, inverted);
    }
    // Runs after each test and fails it if a call left a monitor of _session held. Sessions that a
    // test creates for itself are not covered.
    void TearDown() override { EXPECT_TRUE(_session.monitorsReleased()); }
};

// The field set tells a session whose filters were never set from one given an empty list. With
// inverted on, the latter filters everything.
struct FilterCase {
    const char* what;
    bool set;
    std::vector<std::string> filters;
    bool inverted;
    const char* dottedName;
    bool filtered;
};

TEST_F(ClassPartTest, ClassFilters) {
    // Once filters are set, a class is filtered if a prefix matches, or with inverted if none
    // does. "java." doesn't match "javax.swing.JFrame" because the dot is part of the prefix,
    // while "com.ab" does match "com.abc.X".
    const FilterCase cases[] = {
        {"nothing is filtered before filters are set", false, {}, false, "java.lang.String", false},
        {"a prefix filters what begins with it", true, {"java."}, false, "java.lang.String", true},
        {"javax is not java.", true, {"java."}, false, "javax.swing.JFrame", false},
        {"inverted: the listed package is kept", true, {"com.app."}, true, "com.app.Main", false},
        {"inverted: everything else is filtered", true, {"com.app."}, true, "java.lang.String", true},
        {"a plain prefix, not a package test", true, {"com.ab"}, false, "com.abc.X", true},
        {"an empty filter matches nothing", true, {""}, false, "com.app.Main", false},
        {"set with no filters and inverted: all filtered", true, {}, true, "com.app.Main", true},
    };
    for (const FilterCase& c : cases) {
        // A new session for each case, so no filters are carried over and the first case really
        // sees the state before any were set.
        TestSession session;
        ClassProfilingSession* part = session.classes();
        if (c.set) {
            std::vector<std::string> texts = c.filters;
            std::vector<char*> filters = filterList(texts);
            part->setFilters(filters, c.inverted);
        }
        EXPECT_EQ(c.filtered, part->isFilteredClassName(c.dottedName)) << c.what;
        // The same name in slashed form, such as java/lang/String, must give the same answer,
        // although the filters themselves are written with dots.
        std::string slashed = c.dottedName;
        for (char& ch : slashed) {
            ch = ch == '.' ? '/' : ch;
        }
        EXPECT_EQ(c.filtered, part->isFilteredClassNameSlash(slashed.c_str())) << c.what << " (slashed)";
    }
}

TEST_F(ClassPartTest, SetFiltersReappliesThemToEveryMethod) {
    MethodDesc* appMethod = _session.addMethod(_session.addClass("com.app.Main"), "main", "([Ljava/lang/String;)V");
    MethodDesc* jdkMethod = _session.addMethod(_session.addClass("java.lang.String"), "length", "()I");
    EXPECT_FALSE(jdkMethod->getIsFiltered());

    // Both methods were registered before this call, so their filtered state has to be worked out
    // again here.
    setFilters({"java."}, false);
    EXPECT_TRUE(jdkMethod->getIsFiltered());
    EXPECT_FALSE(appMethod->getIsFiltered());

    // The second call replaces the first list and mode, and both results flip.
    setFilters({"java."}, true);
    EXPECT_FALSE(jdkMethod->getIsFiltered());
    EXPECT_TRUE(appMethod->getIsFiltered());
}

TEST_F(ClassPartTest, ViewFiltersFromCommand34) {
    ClassData* app = _session.addClass("com.app.Main");
    ClassData* jdk = _session.addClass("java.lang.String");
    EXPECT_FALSE(_part->isViewFilteredClassName("java.lang.String")) << "no view filters: nothing hidden";

    // The request is a 4-byte count followed by that many strings.
    std::string request = Bytes().u4(1).str("com.app.");
    ByteArrayDataReader in(request.data(), static_cast<int>(request.size()));
    _part->handleCmdSetViewFilter(&in);
    EXPECT_TRUE(_part->hasViewFilters());
    // View filters list what stays visible, the opposite of class filters that aren't inverted:
    // com.app. is shown and java.lang.String is hidden.
    EXPECT_FALSE(app->getIsViewFiltered(true));
    EXPECT_TRUE(jdk->getIsViewFiltered(true));
    // The argument says whether view filters count; with false the same hidden class is reported
    // as not filtered.
    EXPECT_FALSE(jdk->getIsViewFiltered(false));

    std::string none = Bytes().u4(0);
    in.setByteArray(none.data(), static_cast<int>(none.size()));
    // A count of 0 removes the view filters, and every class is visible again.
    _part->handleCmdSetViewFilter(&in);
    EXPECT_FALSE(_part->hasViewFilters());
    EXPECT_FALSE(jdk->getIsViewFiltered(true));
}

TEST_F(ClassPartTest, FilterParametersGoldenBytes) {
    setFilters({"java.", "com.x."}, true);
    MemoryDataWriter out;
    _part->writeFilterParameters(&out);
    // Count, the strings in the order they were set, then the inverted byte.
    EXPECT_EQ(hex(Bytes().u4(2).str("java.").str("com.x.").u1(1)), hex(out.bytes()));
}

// Version 1 data has no inverted byte: the byte after the filters belongs to what follows.
TEST_F(ClassPartTest, FilterParametersVersionGate) {
    const struct {
        int version;
        std::string bytes;
        bool inverted;
    } cases[] = {
        {1, Bytes().u4(1).str("java.").u1(0x7E), false},
        {2, Bytes().u4(1).str("java.").u1(1).u1(0x7E), true},
        {8, Bytes().u4(1).str("java.").u1(0).u1(0x7E), false},
    };
    for (const auto& c : cases) {
        TestSession session;
        ByteArrayDataReader in(c.bytes.data(), static_cast<int>(c.bytes.size()));
        session.classes()->readFilterParameters(&in, c.version);
        EXPECT_TRUE(session.classes()->areFiltersSet()) << c.version;
        EXPECT_EQ(c.inverted, session.classes()->isInverted()) << c.version;
        // An ASSERT, since the next line would otherwise ask for a filter that doesn't exist.
        ASSERT_EQ(1, session.classes()->getFilterCount()) << c.version;
        EXPECT_STREQ("java.", session.classes()->getFilter(0));
        // 0x7E marks the first byte after the record. Finding it here proves that the read
        // consumed neither too much nor too little for its version.
        EXPECT_EQ(0x7E, in.readByte(0)) << c.version;
        EXPECT_FALSE(in.getError()) << c.version;
    }
}

// Counts from a file or the peer are checked before anything is allocated for them; a
// list cut short leaves no filters (and nothing leaked).
TEST_F(ClassPartTest, CorruptFilterCounts) {
    // 0xFFFFFFFF is -1 as a signed count, so the loop over the strings doesn't run and the stream
    // stays good. In the last case one string is read before the data ends, and it must be thrown
    // away with the rest.
    const struct {
        const char* what;
        std::string bytes;
        bool streamFails;
    } cases[] = {
        {"a count no configuration has", Bytes().u4(0x7FFFFFFF).str("a"), true},
        {"just above the limit", Bytes().u4(ClassProfilingSession::MAX_FILTER_COUNT + 1).str("a"), true},
        {"a negative count reads no strings", Bytes().u4(0xFFFFFFFF).u1(1), false},
        {"three announced, one present", Bytes().u4(3).str("java."), true},
    };
    for (const auto& c : cases) {
        TestSession session;
        std::vector<std::string> old = {"old."};
        std::vector<char*> oldFilters = filterList(old);
        // Filters are in place beforehand, so the zero count below also shows that a failed read
        // doesn't leave the old list standing.
        session.classes()->setFilters(oldFilters, false);
        ByteArrayDataReader in(c.bytes.data(), static_cast<int>(c.bytes.size()));
        session.classes()->readFilterParameters(&in, 8);
        EXPECT_EQ(c.streamFails, in.getError()) << c.what;
        EXPECT_EQ(0, session.classes()->getFilterCount()) << c.what;

        // A second reader on the same bytes, because the first has moved on. The view filter
        // command begins with the same count and strings, so the cases serve both.
        ByteArrayDataReader view(c.bytes.data(), static_cast<int>(c.bytes.size()));
        session.classes()->handleCmdSetViewFilter(&view);
        EXPECT_FALSE(session.classes()->hasViewFilters()) << c.what;
    }
}

TEST_F(ClassPartTest, ClassSectionGoldenBytes) {
    ClassData* main = _session.addClass("com.app.Main");
    MethodDesc* run = _session.addMethod(main, "run", "()V");
    setFilters({"java."}, false);

    MemoryDataWriter out;
    _part->write(&out);
    // Each class and each method is preceded by a byte 1, and a byte 0 ends each of the two lists.
    // The filter parameters follow last, with no marker.
    std::string expected = Bytes()
                               .u1(1).id(main).str("com.app.Main").u1(0) // class, no details
                               .u1(0)
                               .u1(1).id(run).id(main).str("run").str("()V")
                               .u1(0)
                               .u4(1).str("java.").u1(0);
    EXPECT_EQ(hex(expected), hex(out.bytes()));
}

// Read from a file: a superclass listed after its subclass is resolved, filters reach the
// methods, and a method naming a class the file never held keeps a null class.
TEST_F(ClassPartTest, ClassSectionReadResolvesForwardReferences) {
    // Made-up identifiers that serve only as map keys and are never dereferenced.
    const void* subId = reinterpret_cast<const void*>(0x1000);
    const void* superId = reinterpret_cast<const void*>(0x2000);
    // Sub names 0x2000 as its superclass before that class has been read. The method "lost" names
    // 0x9990, which belongs to no class in the section.
    std::string section = Bytes()
                              .u1(1).id(subId).str("com.app.Sub").u1(1).u4(0).u4(0).id(superId).u1(0)
                              .u1(1).id(superId).str("com.app.Base").u1(0)
                              .u1(0)
                              .u1(1).id(reinterpret_cast<const void*>(0x3000)).id(subId).str("run").str("()V")
                              .u1(1).id(reinterpret_cast<const void*>(0x3004)).id(reinterpret_cast<const void*>(0x9990)).str("lost").str("()V")
                              .u1(0)
                              .u4(1).str("com.app.").u1(0);
    ByteArrayDataReader in(section.data(), static_cast<int>(section.size()));
    in.enableIDUpdate(true);
    // The test makes no updateIDs() call of its own, so read() has to settle the forward reference
    // before it returns.
    _part->read(&in, 8);
    ASSERT_FALSE(in.getError());

    ASSERT_EQ(2, _part->getClassList()->size());
    ClassData* sub = _part->getClassList()->get(0);
    ClassData* base = _part->getClassList()->get(1);
    EXPECT_STREQ("com.app.Sub", sub->getClassName(false));
    EXPECT_EQ(base, sub->getSuperClassClassData());

    ASSERT_EQ(2, _part->getMethodList()->size());
    MethodDesc* run = _part->getMethodList()->get(0);
    MethodDesc* lost = _part->getMethodList()->get(1);
    EXPECT_EQ(sub, run->getClassData());
    // The filters stand behind the methods in the data, so they can be applied only after the
    // methods have been read.
    EXPECT_TRUE(run->getIsFiltered());
    EXPECT_EQ(nullptr, lost->getClassData());
    // Filtering must cope with a null class: with no name to compare, the method counts as not
    // filtered.
    EXPECT_FALSE(lost->getIsFiltered());
}

} // namespace
