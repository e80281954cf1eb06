// The XML session configuration file: which session is read, what each attribute sets,
// the package filters, files around the 8192-byte read block, and the files that end the
// process (with the message on standard error and exit code -1, status 255).

#include "ConfigTestSupport.h"

#include <climits>
#include <fcntl.h>
#include <unistd.h>

using ::testing::ExitedWithCode;

namespace {

// Exit code -1 as the shell and waitpid see it.
const int EXIT_CONFIG_ERROR = 255;

// The attributes are pasted in as raw text without escaping, so a caller passes finished
// name="value" pairs. The id is text rather than a number, which lets the tests give ids such as
// "4x" or " 4". The element closes itself, so tests that need filter selections inside a session
// write out the element by hand.
std::string session(const std::string& id, const std::string& attributes) {
    return "<session id=\"" + id + "\" " + attributes + "/>";
}

// A session element with all nine booleans set to the same text.
std::string allBooleans(const std::string& text) {
    std::string attributes;
    // disableMonitorContentions is not in this list because it has no field of its own in
    // Settings: it shows only through the two monitor thresholds and has its own test.
    for (const char* name : {"disableCPUProfiling", "disableAllocationsMonitor", "enableAllocClassResolution",
                             "recordCPUOnStartup", "recordAllocOnStartup", "lineNumbers", "exactAllocations",
                             "showSubclassMethods", "vmCannotExit"}) {
        // Each pair ends in a space, so a caller can append further attributes directly, as the
        // test with several sessions does with timeType.
        attributes += std::string(name) + "=\"" + text + "\" ";
    }
    return attributes;
}

}  // namespace

// ---------------------------------------------------------------- sessions and settings

TEST(SessionConfigDefaults, TheConstructorSamplesEveryFiveMillisecondsWithElapsedTime) {
    SessionConfig config;
    // Settings lists its values in this order: disableCPUProfiling, disableAllocationsMonitor,
    // showSubclassMethods, timeType, blocked threshold, waiting threshold, instrumentationType,
    // lineNumbers, samplingFrequency, vmCannotExit, recordCPUOnStartup, recordAllocOnStartup,
    // enableAllocClassResolution, exactAllocations. The two trailing ones are therefore the
    // allocation flags that a new object starts with. Every brace list in these tests relies on
    // this order.
    EXPECT_EQ(Settings::of(config), (Settings{0, 0, 0, SessionConfig::TIME_ELAPSED, 0, 0,
                                              SessionConfig::INSTRUMENTATION_SAMPLING, 0, 5, 0, 0, 0, 1, 1}));
    // There is no filter configuration until a file has been read. The tests below dereference
    // this pointer only after a parse.
    EXPECT_EQ(config.getFilterConfig(), nullptr);
    // Files carry these settings as plain numbers, and the number is stored as read. Renumbering a
    // constant would silently change the meaning of existing files, so the values are pinned here.
    EXPECT_EQ(SessionConfig::TIME_ESTIMATED_CPU, 2);
    EXPECT_EQ(SessionConfig::INSTRUMENTATION_DYNAMIC, 1);
    EXPECT_EQ(SessionConfig::INSTRUMENTATION_FULL, 2);
}

// A wanted session without attributes takes the file's defaults, which are not the
// constructor's: time and instrumentation type 0, the two allocation flags off.
TEST_F(ConfigFiles, AWantedSessionWithoutAttributesTakesTheFilesDefaults) {
    SessionConfig config;
    parse(config, "<config><session id=\"3\"/></config>", 3);
    EXPECT_EQ(Settings::of(config), (Settings{0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(filtersOf(config).empty());
    EXPECT_FALSE(config.getFilterConfig()->isFilterInclusive());
}

// The ids 1, 2 and 20 put an unwanted session on each side of the wanted one, and 20 starts with
// the digit 2, so comparing only the start of the id text would be noticed.
TEST_F(ConfigFiles, OnlyTheSessionWithTheWantedIdSetsTheSettings) {
    const std::string other = allBooleans("true") +
                              "timeType=\"9\" instrumentationType=\"9\" samplingFrequency=\"99\" "
                              "monitorBlockedThreshold=\"9\" monitorWaitingThreshold=\"9\"";
    // The attribute with an unknown name must be passed over without an error and without touching
    // any setting.
    const std::string wanted = "disableCPUProfiling=\"true\" recordAllocOnStartup=\"true\" "
                               "exactAllocations=\"true\" vmCannotExit=\"true\" timeType=\"2\" "
                               "instrumentationType=\"1\" samplingFrequency=\"20\" "
                               "monitorBlockedThreshold=\"150\" monitorWaitingThreshold=\"250\" "
                               "unknownAttribute=\"true\"";
    SessionConfig config;
    parse(config,
          "<?xml version=\"1.0\"?>\n<config>\n <sessions>\n  " + session("1", other) + "\n  " + session("2", wanted) +
              "\n  " + session("20", other) + "\n  <other disableCPUProfiling=\"false\"/>\n </sessions>\n</config>\n",
          2);
    // None of the 9s or the 99 from the other sessions may appear here. The leading 1 also shows
    // that disableCPUProfiling="false" on the later element named other is ignored, since settings
    // come from session elements alone.
    EXPECT_EQ(Settings::of(config), (Settings{1, 0, 0, 2, 150, 250, 1, 0, 20, 1, 0, 1, 0, 1}));
}

// Each row changes exactly one position, so two attributes wired to each other's fields would
// fail. The thresholds use 7 and 8 for the same reason: equal numbers would not reveal a swap.
TEST_F(ConfigFiles, EveryAttributeOfTheWantedSessionSetsItsOwnSetting) {
    struct Case {
        const char* attribute;
        Settings expected;
    };
    // From the file's defaults {0,0,0,0,0,0,0,0,5,0,0,0,0,0}, one attribute at a time.
    const Case cases[] = {
        {"disableCPUProfiling=\"true\"", {1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0}},
        {"disableAllocationsMonitor=\"true\"", {0, 1, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0}},
        {"showSubclassMethods=\"true\"", {0, 0, 1, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0}},
        {"timeType=\"2\"", {0, 0, 0, 2, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0}},
        {"monitorBlockedThreshold=\"7\"", {0, 0, 0, 0, 7, 0, 0, 0, 5, 0, 0, 0, 0, 0}},
        {"monitorWaitingThreshold=\"8\"", {0, 0, 0, 0, 0, 8, 0, 0, 5, 0, 0, 0, 0, 0}},
        {"instrumentationType=\"2\"", {0, 0, 0, 0, 0, 0, 2, 0, 5, 0, 0, 0, 0, 0}},
        {"lineNumbers=\"true\"", {0, 0, 0, 0, 0, 0, 0, 1, 5, 0, 0, 0, 0, 0}},
        {"samplingFrequency=\"40\"", {0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 0, 0}},
        {"vmCannotExit=\"true\"", {0, 0, 0, 0, 0, 0, 0, 0, 5, 1, 0, 0, 0, 0}},
        {"recordCPUOnStartup=\"true\"", {0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 1, 0, 0, 0}},
        {"recordAllocOnStartup=\"true\"", {0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 1, 0, 0}},
        {"enableAllocClassResolution=\"true\"", {0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 1, 0}},
        {"exactAllocations=\"true\"", {0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        // A new object starts with both allocation flags at 1, yet most rows expect 0 there. Each
        // row thus also checks that the file's defaults replace the constructor's values before
        // the attribute is applied.
        SessionConfig config;
        parse(config, "<config>" + session("0", c.attribute) + "</config>", 0);
        EXPECT_EQ(Settings::of(config), c.expected) << c.attribute;
    }
}

TEST_F(ConfigFiles, BooleansAreTrueOnlyForTheExactLowerCaseTextTrue) {
    struct Case {
        const char* text;
        int expected;
    };
    // The padded texts reach the comparison unchanged, because an XML parser does not trim an
    // attribute value that no DTD declares. " true" is therefore a different text from "true" and
    // reads as false.
    const Case cases[] = {{"true", 1},  {"TRUE", 0},  {"True", 0},   {"1", 0},  {"yes", 0},
                          {"false", 0}, {"", 0},      {" true", 0},  {"true ", 0}, {"truex", 0}};
    for (const Case& c : cases) {
        SessionConfig config;
        parse(config, "<config>" + session("5", allBooleans(c.text)) + "</config>", 5);
        const int b = c.expected;
        // The nine positions holding b are the booleans. The numeric settings stay at their
        // defaults, 0 and a sampling frequency of 5, whatever the booleans say.
        EXPECT_EQ(Settings::of(config), (Settings{b, b, b, 0, 0, 0, 0, b, 5, b, b, b, b, b})) << '"' << c.text << '"';
    }
}

TEST_F(ConfigFiles, DisabledMonitorContentionsOverrideBothThresholds) {
    struct Case {
        const char* disable;  // null: attribute absent
        int blocked;
        int waiting;
    };
    // The switch follows the same rule as the other booleans: "TRUE" and "1" count as false, so
    // the thresholds 300 and 400 from the file stay in force.
    const Case cases[] = {
        {"true", 2000000000, 2000000000},
        {"TRUE", 300, 400},
        {"1", 300, 400},
        {nullptr, 300, 400},
    };
    for (const Case& c : cases) {
        std::string attributes = "monitorBlockedThreshold=\"300\" monitorWaitingThreshold=\"400\"";
        if (c.disable != nullptr) {
            attributes += std::string(" disableMonitorContentions=\"") + c.disable + "\"";
        }
        SessionConfig config;
        parse(config, "<config>" + session("1", attributes) + "</config>", 1);
        // The label needs the null check because streaming a null char pointer is undefined
        // behaviour.
        EXPECT_EQ(config.monitorBlockedThreshold.load(), c.blocked) << (c.disable ? c.disable : "absent");
        EXPECT_EQ(config.monitorWaitingThreshold.load(), c.waiting) << (c.disable ? c.disable : "absent");
    }
    // The override does not depend on a threshold being given. Together with the literal in the
    // first case above, this also ties DISABLED_MONITOR_THRESHOLD to 2000000000.
    SessionConfig withoutThresholds;
    parse(withoutThresholds, "<config>" + session("1", "disableMonitorContentions=\"true\"") + "</config>", 1);
    EXPECT_EQ(withoutThresholds.monitorBlockedThreshold.load(), SessionConfig::DISABLED_MONITOR_THRESHOLD);
    EXPECT_EQ(withoutThresholds.monitorWaitingThreshold.load(), SessionConfig::DISABLED_MONITOR_THRESHOLD);
}

// atoi's reading of numbers, except that a number beyond int's range (undefined for
// atoi) gives the nearest end of the range.
TEST_F(ConfigFiles, NumbersReadAsAtoiDoesAndSaturateBeyondIntsRange) {
    struct Case {
        const char* text;
        int expected;
    };
    // Reading skips leading blanks, takes at most one sign and stops at the first character that
    // is not a decimal digit: "+-4" has no digit after its sign and gives 0, "0x10" stops at the
    // x, and "007" is not octal. Saturation must go by value and not by digit count, since the 26
    // digits of the last row are only 42. INT_MIN itself is in range although its magnitude does
    // not fit an int.
    const Case cases[] = {
        {"12", 12},
        {"  7", 7},
        {"+9", 9},
        {"-3", -3},
        {"12abc", 12},
        {"3 4", 3},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"+-4", 0},
        {"0x10", 0},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-99999999999999999999999999", INT_MIN},
        {"00000000000000000000000042", 42},
    };
    for (const Case& c : cases) {
        std::string n = c.text;
        SessionConfig config;
        parse(config,
              "<config>" +
                  session("1", "timeType=\"" + n + "\" instrumentationType=\"" + n + "\" samplingFrequency=\"" + n +
                                   "\" monitorBlockedThreshold=\"" + n + "\" monitorWaitingThreshold=\"" + n + "\"") +
                  "</config>",
              1);
        const int v = c.expected;
        // All five numeric settings take the value as it is, with no lower limit: "-3" gives a
        // sampling frequency of -3. Text without digits gives 0 and not the default 5, which
        // applies only when the attribute is absent.
        EXPECT_EQ(Settings::of(config), (Settings{0, 0, 0, v, v, v, v, 0, v, 0, 0, 0, 0, 0})) << '"' << c.text << '"';
    }
}

TEST_F(ConfigFiles, SessionIdsAreReadAsNumbersToo) {
    struct Case {
        const char* idText;
        int wanted;
    };
    // An id without digits reads as 0, so "x" is found when session 0 is wanted. Ids beyond the
    // range collapse to its ends, so different huge ids match the same wanted number.
    const Case cases[] = {{" 4", 4}, {"4x", 4}, {"x", 0}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}};
    for (const Case& c : cases) {
        SessionConfig config;
        parse(config, "<config>" + session(c.idText, "samplingFrequency=\"11\"") + "</config>", c.wanted);
        // The frequency 11 differs from the default 5, so it shows that the session was really
        // matched and its attributes read.
        EXPECT_EQ(config.samplingFrequency.load(), 11) << c.idText;
    }
}

TEST_F(ConfigFiles, ASecondSessionWithTheWantedIdIsReadOverTheFirst) {
    SessionConfig config;
    parse(config,
          "<config>" + session("6", "timeType=\"2\" lineNumbers=\"true\" filterMode=\"2\" inclusiveFilters=\"a\"") +
              session("6", "samplingFrequency=\"9\" filterMode=\"2\" inclusiveFilters=\"b\"") + "</config>",
          6);
    // The second element starts again from the file's defaults instead of adding to the first:
    // timeType falls back from 2 to 0 and lineNumbers from true to 0, because the second element
    // does not mention them.
    EXPECT_EQ(Settings::of(config), (Settings{0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0}));
    // Filters are only ever added.
    EXPECT_EQ(filtersOf(config), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ConfigFiles, ReadingAnotherFileReplacesTheFilters) {
    // Both reads use one object on purpose. Filters add up between sessions of the same file, but
    // a new read must start with an empty list, or "a" and "b" would still be there.
    SessionConfig config;
    config.readFromFile(write("first.xml", "<c>" + session("1", "filterMode=\"2\" inclusiveFilters=\"a,b\"") + "</c>")
                            .c_str(),
                        1);
    config.readFromFile(write("second.xml", "<c>" + session("2", "filterMode=\"2\" inclusiveFilters=\"c\"") + "</c>")
                            .c_str(),
                        2);
    EXPECT_EQ(filtersOf(config), (std::vector<std::string>{"c"}));
}

// ---------------------------------------------------------------- package filters

TEST_F(ConfigFiles, FilterSetsSelectionsAndBothFilterModes) {
    struct Case {
        const char* name;
        std::string xml;
        std::vector<std::string> filters;
        bool inclusive;
    };
    // The sets stand in the order 5, 1, 3, so that ascending id order can be told apart from
    // document order in the results.
    const std::string sets = "<filterSet id=\"5\" packages=\"e.five\"/>"
                             "<filterSet id=\"1\" packages=\"a.one, a.uno\"/>"
                             "<filterSet id=\"3\" packages=\"c.three\"/>";
    // The file is handled in one pass, so a selection sees only the sets whose elements came
    // before it. Filter mode 2 is the inclusive one; in the other cases here, with the mode absent
    // or 1, the filters are not inclusive. In the last row the end of the nested session 7 already
    // ends session 1, so the selection of set 3 after it adds nothing and only the pieces of set 1
    // remain.
    const Case cases[] = {
        {"inclusive pieces are trimmed and blank pieces dropped",
         "<config><session id=\"1\" filterMode=\"2\" inclusiveFilters=\"  com.a  , \t ,com.b\">"
         "<filterSelection idRef=\"0\"/><filterSelections allFilters=\"true\"/></session>"
         "<filterSet id=\"0\" packages=\"zero\"/></config>",
         {"com.a", "com.b"},
         true},
        {"inclusive filters ignore selections of sets seen before",
         "<config>" + sets +
             "<session id=\"1\" filterMode=\"2\" inclusiveFilters=\"x\"><filterSelection idRef=\"1\"/>"
             "<filterSelections allFilters=\"true\"/></session></config>",
         {"x"},
         true},
        {"inclusive mode without a list has no filters",
         "<config><session id=\"1\" filterMode=\"2\"/></config>", {}, true},
        {"another mode ignores the inclusive list",
         "<config><session id=\"1\" filterMode=\"1\" inclusiveFilters=\"x\"/></config>", {}, false},
        {"a selection adds its set's pieces",
         "<config>" + sets + "<session id=\"1\"><filterSelection idRef=\"1\"/></session></config>",
         {"a.one", "a.uno"},
         false},
        {"a selection of a set that comes later adds nothing",
         "<config><session id=\"1\"><filterSelection idRef=\"8\"/></session>"
         "<filterSet id=\"8\" packages=\"late\"/></config>",
         {},
         false},
        {"all filters adds the sets seen so far by ascending id",
         "<config>" + sets +
             "<session id=\"1\"><filterSelections allFilters=\"true\"/></session>"
             "<filterSet id=\"2\" packages=\"late\"/></config>",
         {"a.one", "a.uno", "c.three", "e.five"},
         false},
        {"all filters only for the text true",
         "<config>" + sets + "<session id=\"1\"><filterSelections allFilters=\"TRUE\"/></session></config>", {},
         false},
        {"a later set with the same id replaces the earlier one",
         "<config><filterSet id=\"4\" packages=\"old\"/><filterSet id=\"4\" packages=\"new\"/>"
         "<session id=\"1\"><filterSelection idRef=\"4\"/></session></config>",
         {"new"},
         false},
        {"sets with a negative id or no packages are not kept",
         "<config><filterSet id=\"-2\" packages=\"negative\"/><filterSet id=\"6\"/><filterSet packages=\"noid\"/>"
         "<session id=\"1\"><filterSelections allFilters=\"true\"/><filterSelection idRef=\"-2\"/>"
         "<filterSelection idRef=\"6\"/><filterSelection/></session></config>",
         {},
         false},
        {"selections repeat and keep duplicates",
         "<config>" + sets +
             "<session id=\"1\"><filterSelection idRef=\"3\"/><filterSelection idRef=\"3\"/>"
             "<filterSelections allFilters=\"true\"/></session></config>",
         {"c.three", "c.three", "a.one", "a.uno", "c.three", "e.five"},
         false},
        {"a set may stand inside the session",
         "<config><session id=\"1\"><filterSet id=\"2\" packages=\"inner\"/><filterSelection idRef=\"2\"/>"
         "</session></config>",
         {"inner"},
         false},
        {"selections outside the wanted session are ignored",
         "<config>" + sets +
             "<filterSelection idRef=\"1\"/><session id=\"9\"><filterSelection idRef=\"3\"/></session>"
             "<session id=\"1\"/><filterSelections allFilters=\"true\"/></config>",
         {},
         false},
        {"the end of any session element ends the wanted one",
         "<config>" + sets +
             "<session id=\"1\"><filterSelection idRef=\"1\"/><session id=\"7\"/>"
             "<filterSelection idRef=\"3\"/></session></config>",
         {"a.one", "a.uno"},
         false},
    };
    for (const Case& c : cases) {
        SessionConfig config;
        parse(config, c.xml, 1);
        EXPECT_EQ(filtersOf(config), c.filters) << c.name;
        // The filter configuration must exist after every parse, even when it holds no filters,
        // because it is dereferenced here without a check.
        EXPECT_EQ(config.getFilterConfig()->isFilterInclusive(), c.inclusive) << c.name;
    }
}

// ---------------------------------------------------------------- read blocks

// The file is read in blocks of 8192 bytes and a short block is the final one, so a file
// of exactly 8192 bytes is handed over as one full block and then an empty final block.
TEST_F(ConfigFiles, FilesAroundTheReadBlockSizeParseWhole) {
    const size_t block = SessionConfig::READ_BLOCK_SIZE;
    struct Case {
        const char* name;
        size_t size;
        size_t trailing;  // blank lines after the document element
    };
    // The sizes count the whole file, trailing lines included. The closing part built below is 67
    // bytes long, so with 8232 bytes it starts at offset 8165 and the session element at 8169. The
    // block then ends inside the attribute name samplingFrequency, and the parser has to carry the
    // unfinished tag over into the next block.
    const Case cases[] = {
        {"one byte short of a block", block - 1, 0},
        {"a block whose last byte ends the document", block, 0},
        {"a block that ends in blank lines", block, 100},
        {"the document's last byte in a second block", block + 1, 0},
        {"the wanted session across the block boundary", block + 40, 0},
        {"two blocks", 2 * block, 0},
        {"two blocks and a byte", 2 * block + 1, 7},
    };
    const std::string head = "<config>\n<!--";
    const std::string tail = "-->\n" + session("3", "samplingFrequency=\"77\" timeType=\"2\"") + "\n</config>";
    for (const Case& c : cases) {
        // The comment is stretched until the file has the wanted size: 13 bytes of head and 67 of
        // tail leave 8112 for a file of 8192. The subtraction is unsigned, so a case must be at
        // least as large as head, tail and trailing lines together. The filler may not contain two
        // hyphens in a row, which XML forbids inside a comment.
        std::string padding(c.size - head.size() - tail.size() - c.trailing, 'x');
        std::string content = head + padding + tail + std::string(c.trailing, '\n');
        ASSERT_EQ(content.size(), c.size) << c.name;
        SessionConfig config;
        std::string file = write("block.xml", content);
        // The cases mean something only if the file on disk has exactly this size, so a write that
        // altered the content stops the test here.
        ASSERT_EQ(std::filesystem::file_size(file), c.size) << c.name;
        config.readFromFile(file.c_str(), 3);
        EXPECT_EQ(config.samplingFrequency.load(), 77) << c.name;
        EXPECT_EQ(config.timeType.load(), 2) << c.name;
    }
    // An unfinished document of exactly one block fails at the empty final block.
    std::string open = "<config>" + std::string(block - 8, ' ');
    std::string path = write("open.xml", open);
    EXPECT_EXIT(SessionConfig().readFromFile(path.c_str(), 3), ExitedWithCode(EXIT_CONFIG_ERROR),
                ::testing::Eq("Velkor> no element found at line 1\n"));
}

// ---------------------------------------------------------------- files that end the process

TEST_F(ConfigFiles, AMissingSessionEndsTheProcessWithItsId) {
    std::string path = write("config.xml", "<config>" + session("1", "") + session("2", "") + "</config>");
    EXPECT_EXIT(SessionConfig().readFromFile(path.c_str(), 7), ExitedWithCode(EXIT_CONFIG_ERROR),
                ::testing::Eq("Velkor> Could not find session with id: 7\n"));
    // A negative id is looked up like any other and has no special meaning such as "any session".
    EXPECT_EXIT(SessionConfig().readFromFile(path.c_str(), -1), ExitedWithCode(EXIT_CONFIG_ERROR),
                ::testing::Eq("Velkor> Could not find session with id: -1\n"));
}

TEST_F(ConfigFiles, FilesThatAreNotWellFormedEndTheProcessWithExpatsErrorAndLine) {
    struct Case {
        const char* name;
        std::string content;
        const char* message;
    };
    const std::string wanted = session("1", "");
    const std::string farLines(9000, '\n');  // the error lies in the second read block
    const Case cases[] = {
        {"empty", "", "no element found at line 1"},
        {"blank lines only", "\n\n\n", "no element found at line 4"},
        {"unclosed document element", "<config>\n" + wanted + "\n", "no element found at line 3"},
        {"mismatched tag", "<config>\n" + wanted + "\n</other>", "mismatched tag at line 3"},
        {"unquoted attribute", "<config>\n<session id=1/>\n</config>", "not well-formed (invalid token) at line 2"},
        {"second document element", "<config/>\n<config/>", "junk after document element at line 2"},
        {"binary", std::string("\x01\x02\x00\x7f", 4), "not well-formed (invalid token) at line 1"},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"no-such-code\"?><config/>", "unknown encoding at line 1"},
        {"error after the wanted session in the second block", "<config>" + wanted + farLines + "<\n</config>",
         "not well-formed (invalid token) at line 9001"},
        {"truncated in the middle of a tag", "<config>\n<session id=\"1\" sampl", "unclosed token at line 2"},
    };
    for (const Case& c : cases) {
        std::string path = write("bad.xml", c.content);
        // EXPECT_EXIT runs the read in a child process, so the loop goes on after each exit. The
        // matcher compares the entire standard error output, so any additional message would fail
        // the case.
        EXPECT_EXIT(SessionConfig().readFromFile(path.c_str(), 1), ExitedWithCode(EXIT_CONFIG_ERROR),
                    ::testing::Eq(std::string("Velkor> ") + c.message + "\n"))
            << c.name;
    }
}

TEST_F(ConfigFiles, FilesThatCannotBeOpenedOrReadEndTheProcess) {
    std::string plain = write("plain.xml", "<config/>");
    // On Linux a directory can be opened for reading, and only the read itself fails. The message
    // must be the same whether the opening or the reading went wrong.
    std::filesystem::create_directory(path("directory.xml"));
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"missing", path("missing.xml")},
        {"directory", path("directory.xml")},
        {"below a plain file", plain + "/config.xml"},
        // Opens, but its first read fails (nothing is mapped at address 0).
        {"read error", "/proc/self/mem"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(SessionConfig().readFromFile(c.path.c_str(), 1), ExitedWithCode(EXIT_CONFIG_ERROR),
                    ::testing::Eq("Velkor> Could not open config file: " + c.path + "\n"))
            << c.name;
    }
}

// The parse closes the file whatever it held, so a session's start-up leaves no descriptor.
TEST_F(ConfigFiles, AParseLeavesNoFileOpen) {
    std::string file = write("config.xml", "<config>" + session("1", "") + "</config>");
    // POSIX gives out the lowest free descriptor number, so opening and closing a file at once
    // tells which number is next.
    int before = open("/dev/null", O_RDONLY);
    // This has to come before the parse: a probe left open would occupy its number and make the
    // second probe differ even without a leak.
    close(before);
    SessionConfig config;
    config.readFromFile(file.c_str(), 1);
    int after = open("/dev/null", O_RDONLY);
    close(after);
    // A descriptor left open by the parse would have taken the number seen first, and the second
    // probe would get a higher one. The comparison holds only while no other thread opens or
    // closes files in between.
    EXPECT_EQ(after, before);
}
