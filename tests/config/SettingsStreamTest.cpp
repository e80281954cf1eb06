// The settings as the GUI sends them (command 1, fourteen fields) and reads them back
// (command 45, thirteen), streams that break off, settings changed while other threads
// read them, and the configuration record of the offline snapshot.

#include "ConfigTestSupport.h"
#include "../session/SessionTestSupport.h"

#include "streams/ByteArrayDataReader.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <thread>

using ::testing::ExitedWithCode;

namespace {

const int EXIT_CONFIG_ERROR = 255;

// Command 1: booleans as any byte (non-zero is true), a threshold of 0xFFFFFFFF.
const std::string SETTINGS_IN = Bytes()
                                    .u1(1)            // disableCPUProfiling
                                    .u1(7)            // recordAllocOnStartup
                                    .u1(0)            // disableAllocationsMonitor
                                    .u1(0x80)         // enableAllocClassResolution
                                    .u4(1500)         // monitorBlockedThreshold
                                    .u4(0xFFFFFFFF)   // monitorWaitingThreshold
                                    .u4(2)            // timeType
                                    .u1(1)            // recordCPUOnStartup
                                    .u4(1)            // instrumentationType
                                    .u1(1)            // lineNumbers
                                    .u1(0)            // exactAllocations
                                    .u1(0xFF)         // showSubclassMethods
                                    .u1(2)            // vmCannotExit
                                    .u4(20);          // samplingFrequency
const Settings SETTINGS_READ = {1, 0, 1, 2, 1500, -1, 1, 1, 20, 1, 1, 1, 1, 0};
// Command 45 of those settings: booleans as 0 or 1, no recordCPUOnStartup.
const std::string SETTINGS_OUT = Bytes()
                                     .u1(1)
                                     .u1(1)
                                     .u1(0)
                                     .u1(1)
                                     .u4(1500)
                                     .u4(0xFFFFFFFF)
                                     .u4(2)
                                     .u4(1)
                                     .u1(1)
                                     .u1(0)
                                     .u1(1)
                                     .u1(1)
                                     .u4(20);

// Another complete command 1, every field different from SETTINGS_IN.
const std::string OTHER_IN =
    Bytes().u1(0).u1(0).u1(1).u1(0).u4(9).u4(8).u4(1).u1(0).u4(3).u1(0).u1(1).u1(0).u1(0).u4(50);
const Settings OTHER_READ = {0, 1, 0, 1, 9, 8, 3, 0, 50, 0, 0, 0, 0, 1};

void readSettings(SessionConfig& config, const std::string& bytes) {
    ByteArrayDataReader in(bytes.data(), static_cast<int>(bytes.size()));
    config.read(&in);
    ASSERT_FALSE(in.getError());
}

std::string written(SessionConfig& config) {
    MemoryDataWriter out;
    config.write(&out);
    return out.bytes();
}

}  // namespace

// ---------------------------------------------------------------- commands 1 and 45

TEST(SettingsStream, Command1InAndCommand45OutByteForByte) {
    SessionConfig config;
    std::string in = SETTINGS_IN + Bytes().u1(0xAB).get();  // what follows the settings stays unread
    ByteArrayDataReader reader(in.data(), static_cast<int>(in.size()));
    config.read(&reader);
    EXPECT_FALSE(reader.getError());
    EXPECT_EQ(reader.readByte(0), 0xAB);
    EXPECT_EQ(Settings::of(config), SETTINGS_READ);
    EXPECT_EQ(hex(written(config)), hex(SETTINGS_OUT));
}

TEST(SettingsStream, Command45WritesTheConstructorValues) {
    SessionConfig config;
    EXPECT_EQ(hex(written(config)),
              hex(Bytes().u1(0).u1(0).u1(0).u1(1).u4(0).u4(0).u4(1).u4(3).u1(0).u1(1).u1(0).u1(0).u4(5)));
}

// recordCPUOnStartup is read but never sent back: two streams that differ only there
// give the same command 45.
TEST(SettingsStream, RecordCPUOnStartupIsNotSentBack) {
    std::string withoutCpuOnStartup = SETTINGS_IN;
    withoutCpuOnStartup[16] = 0;  // after 4 bytes and three U4s
    SessionConfig config;
    readSettings(config, withoutCpuOnStartup);
    EXPECT_EQ(config.recordCPUOnStartup.load(), 0);
    EXPECT_EQ(hex(written(config)), hex(SETTINGS_OUT));
    readSettings(config, SETTINGS_IN);
    EXPECT_EQ(config.recordCPUOnStartup.load(), 1);
    EXPECT_EQ(hex(written(config)), hex(SETTINGS_OUT));
}

TEST(SettingsStream, EveryCommand1OverwritesTheSettings) {
    SessionConfig config;
    readSettings(config, SETTINGS_IN);
    readSettings(config, OTHER_IN);
    EXPECT_EQ(Settings::of(config), OTHER_READ);
    readSettings(config, SETTINGS_IN);
    EXPECT_EQ(Settings::of(config), SETTINGS_READ);
}

// A stream that ends before its last field fails (the reader's error flag) and leaves
// every setting as it was, wherever it breaks off.
TEST(SettingsStream, AStreamThatBreaksOffChangesNothing) {
    ASSERT_EQ(SETTINGS_IN.size(), 29u);
    for (size_t cut = 0; cut < SETTINGS_IN.size(); cut++) {
        SessionConfig config;
        readSettings(config, OTHER_IN);
        ByteArrayDataReader in(SETTINGS_IN.data(), static_cast<int>(cut));
        config.read(&in);
        EXPECT_TRUE(in.getError()) << cut << " bytes";
        EXPECT_EQ(Settings::of(config), OTHER_READ) << cut << " bytes";
    }
}

// The whole command 1 payload: the filter parameters of the class part, then the
// settings. Counts and strings beyond what arrived fail the stream, never the process,
// and the settings stay as they were.
TEST(SettingsStream, FilterParametersBeyondWhatArrivedLeaveTheSettingsAlone) {
    struct Case {
        const char* name;
        std::string payload;
        bool fails;
    };
    const Case cases[] = {
        {"well formed", Bytes().u4(2).str("com.a").str("org.b").u1(1).raw(SETTINGS_IN), false},
        {"more filters than arrived", Bytes().u4(1000).str("com.a").u1(0).raw(SETTINGS_IN), true},
        {"a string longer than what arrived", Bytes().u4(1).u2(5000).raw("com.a").u1(0).raw(SETTINGS_IN), true},
        {"a count no configuration has", Bytes().u4(0x7FFFFFFF).raw(SETTINGS_IN), true},
        {"settings cut short after the filters", Bytes().u4(0).u1(0).raw(SETTINGS_IN.substr(0, 20)), true},
        {"nothing after the command", "", true},
    };
    for (const Case& c : cases) {
        TestSession session;
        SessionConfig config;
        ByteArrayDataReader in(c.payload.data(), static_cast<int>(c.payload.size()));
        session.classes()->readFilterParameters(&in, 8);
        config.read(&in);
        EXPECT_EQ(in.getError(), c.fails) << c.name;
        EXPECT_EQ(Settings::of(config), c.fails ? Settings::of(SessionConfig()) : SETTINGS_READ) << c.name;
        EXPECT_TRUE(session.monitorsReleased()) << c.name;
    }
}

// VM threads read the settings while the communication thread overwrites them; every
// value a reader sees is one that a command put there. (The ThreadSanitizer build checks
// that no read races a write.)
TEST(SettingsStream, ReadersSeeOnlyValuesThatACommandWrote) {
    SessionConfig config;
    readSettings(config, OTHER_IN);
    std::atomic<bool> done(false);
    std::thread vmThread([&] {
        const Settings a = SETTINGS_READ;
        const Settings b = OTHER_READ;
        while (!done.load(std::memory_order_acquire)) {
            Settings seen = Settings::of(config);
            EXPECT_TRUE(seen.timeType == a.timeType || seen.timeType == b.timeType);
            EXPECT_TRUE(seen.samplingFrequency == a.samplingFrequency ||
                        seen.samplingFrequency == b.samplingFrequency);
            EXPECT_TRUE(seen.monitorWaitingThreshold == a.monitorWaitingThreshold ||
                        seen.monitorWaitingThreshold == b.monitorWaitingThreshold);
            EXPECT_TRUE(seen.instrumentationType == a.instrumentationType ||
                        seen.instrumentationType == b.instrumentationType);
        }
    });
    for (int i = 0; i < 2000; i++) {
        const std::string& bytes = i % 2 == 0 ? SETTINGS_IN : OTHER_IN;
        ByteArrayDataReader in(bytes.data(), static_cast<int>(bytes.size()));
        config.read(&in);
        MemoryDataWriter out;
        config.write(&out);
    }
    done.store(true, std::memory_order_release);
    vmThread.join();
    EXPECT_EQ(Settings::of(config), OTHER_READ);
}

// ---------------------------------------------------------------- configuration record

class ConfigRecord : public ConfigFiles {
protected:
    std::string record(SessionConfig& config) {
        MemoryDataWriter out;
        config.writeConfigFile(&out);
        return out.bytes();
    }
};

TEST_F(ConfigRecord, CarriesTheWantedIdAndTheFileAsItIsOnDisk) {
    const std::string content = "<config>\r\n  <session id=\"9\" timeType=\"2\"/>\r\n</config>\n";
    SessionConfig config;
    parse(config, content, 9);
    EXPECT_EQ(hex(record(config)), hex(Bytes().u4(9).u4(static_cast<uint32_t>(content.size())).raw(content)));
}

TEST_F(ConfigRecord, IsOfTheFileParsedLast) {
    SessionConfig config;
    config.readFromFile(write("first.xml", "<c><session id=\"1\"/></c>").c_str(), 1);
    const std::string second = "<c><session id=\"2\"/></c>\n";
    config.readFromFile(write("second.xml", second).c_str(), 2);
    EXPECT_EQ(hex(record(config)), hex(Bytes().u4(2).u4(static_cast<uint32_t>(second.size())).raw(second)));
}

TEST_F(ConfigRecord, TakesTheFileAsItIsNowAfterItShrankOrGrew) {
    const std::string original = "<config><session id=\"-4\"/></config>";
    SessionConfig config;
    parse(config, original, -4);
    struct Case {
        const char* name;
        std::string now;
    };
    const Case cases[] = {
        {"shrank", "<c/>"},
        {"emptied", ""},
        {"grew", original + std::string(500, '\n')},
        {"grew beyond the writer's buffer", std::string(40000, 'x')},
        {"binary", std::string("\0\xff\x01\x80", 4)},
    };
    for (const Case& c : cases) {
        write("config.xml", c.now);
        EXPECT_EQ(hex(record(config)), hex(Bytes().u4(0xFFFFFFFC).u4(static_cast<uint32_t>(c.now.size())).raw(c.now)))
            << c.name;
    }
}

// Files whose size on disk is not what their reads deliver stand for a file that changes
// between the look at its size and the read: the record holds the bytes actually read,
// at most the size, never more.
TEST_F(ConfigRecord, HoldsTheBytesActuallyReadWhenTheSizeDiffersFromTheContent) {
    SessionConfig config;
    parse(config, "<config><session id=\"2\"/></config>", 2);
    struct Case {
        const char* name;
        const char* target;
    };
    const Case cases[] = {
        {"fewer bytes than the size says", "/sys/kernel/mm/transparent_hugepage/enabled"},
        {"more bytes than the size says", "/proc/self/status"},
    };
    for (const Case& c : cases) {
        std::ifstream target(c.target, std::ios::binary);
        if (!target) {
            // sysfs is not mounted in every container; the /proc case still runs there.
            std::cout << c.name << ": " << c.target << " is not on this machine, case skipped\n";
            continue;
        }
        std::string content((std::istreambuf_iterator<char>(target)), std::istreambuf_iterator<char>());
        size_t size = std::filesystem::file_size(c.target);
        std::string expected = content.substr(0, std::min(size, content.size()));
        std::filesystem::remove(path("config.xml"));
        std::filesystem::create_symlink(c.target, path("config.xml"));
        // A kernel file's content is steady enough to compare with an earlier read.
        EXPECT_EQ(hex(record(config)), hex(Bytes().u4(2).u4(static_cast<uint32_t>(expected.size())).raw(expected)))
            << c.name;
    }
}

TEST_F(ConfigRecord, AFileThatCannotBeOpenedAnyMoreEndsTheProcess) {
    SessionConfig config;
    std::string file = path("config.xml");
    parse(config, "<config><session id=\"1\"/></config>", 1);
    std::filesystem::remove(file);
    MemoryDataWriter out;
    EXPECT_EXIT(config.writeConfigFile(&out), ExitedWithCode(EXIT_CONFIG_ERROR),
                ::testing::Eq("Velkor> Could not open config file: " + file + "\n"));
    std::filesystem::create_directory(file);
    EXPECT_EXIT(config.writeConfigFile(&out), ExitedWithCode(EXIT_CONFIG_ERROR),
                ::testing::Eq("Velkor> Could not open config file: " + file + "\n"));
}

TEST(ConfigRecordWithoutFile, IsABrokenInvariant) {
    SessionConfig config;
    MemoryDataWriter out;
    EXPECT_EXIT(config.writeConfigFile(&out), ::testing::KilledBySignal(SIGABRT),
                "assertion failed: _configFileState");
}
