// The offline snapshot that the program asks for through Controller.saveSnapshot: the
// session, then the trailer with the configuration file and the seconds of recording;
// a file that appears only once it is whole; saves refused outside offline mode and once
// the process ends.

#include "LiveSessionFixture.h"

#include "../snapshot/SnapshotTestSupport.h"
#include "JvmpiEventTable.h"
#include "session/SnapshotProfilingSession.h"

#include <dirent.h>
#include <sys/stat.h>

namespace {

using OfflineSnapshot = LiveSessionFixture;

// The names in a folder, "." and ".." left out.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* directory = opendir(folder.c_str());
    // A folder that cannot be opened gives the same empty list as a folder with nothing in it.
    if (directory == nullptr) {
        return names;
    }
    while (dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(directory);
    // readdir promises no order, so the names are sorted to compare equal to a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Follows symbolic links and counts every stat failure as absence, not just a missing file.
bool exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

class OfflineSnapshotRun : public OfflineSnapshot {
protected:
    // Offline with session 7 of the configuration, the settings applied at 5 s.
    void startOffline() {
        _configuration = writeConfiguration("offline-snapshot.xml");
        start("offline,id=7,config=" + _configuration);
        // The start-up output is captured and dropped. This capture has to end before save()
        // begins its own, because googletest allows one stderr capture at a time.
        testing::internal::CaptureStderr();
        deliver(JvmpiEventTable::newEvent(JVMPI_EVENT_JVM_INIT_DONE, nullptr));
        testing::internal::GetCapturedStderr();
    }

    // saveSnapshot, with what it printed.
    bool save(const std::string& path, std::string* messages) {
        testing::internal::CaptureStderr();
        // The result is held back until the capture has been closed, so a refused or failed save
        // also hands over its messages.
        bool saved = _session.saveSnapshot(path.c_str());
        *messages = testing::internal::GetCapturedStderr();
        return saved;
    }

    std::string _configuration;
    // googletest builds a new fixture for each test, so a listing of this folder shows only what
    // that test's own saves left.
    TempDir _folder;
};

TEST_F(OfflineSnapshotRun, TheSessionAndTheTrailerOfTheConfigurationAndTheSeconds) {
    startOffline();
    // The clock counts microseconds: 42.9 s after the settings came at 5 s. The trailer must say
    // 42, so the fraction is cut off; rounding would give 43.
    s_now.store(5000000 + 42900000);
    std::string path = _folder.file("saved.vlk");
    std::string messages;
    EXPECT_TRUE(save(path, &messages));
    EXPECT_EQ("Velkor> Saving snapshot " + path + " ...\nVelkor> Done.\n", messages);
    // An exact list, so a temporary file left behind by the save would fail here as well as a
    // missing snapshot.
    EXPECT_EQ(std::vector<std::string>{"saved.vlk"}, filesIn(_folder.file(""))) << "nothing else is left beside it";

    SnapshotProfilingSession loaded;
    ASSERT_EQ(8, loaded.openSnapshot(path.c_str()));
    MemoryDataWriter reply;
    loaded.writeLoadData(&reply);
    LoadData data = decodeLoadData(reply.bytes());
    EXPECT_EQ(0, data.error);
    std::string configuration = CONFIGURATION;
    // The file's length goes before its text, so for n bytes of configuration the trailer takes 1
    // + 4 + 4 + n + 4 = 13 + n bytes.
    EXPECT_EQ(hex(Bytes().u1(1).u4(7).u4(static_cast<uint32_t>(configuration.size())).raw(configuration).u4(42)),
              hex(data.rest))
        << "byte 1, the wanted session id and the file as it is, whole seconds since the settings came";
}

TEST_F(OfflineSnapshotRun, ASaveThatFailsLeavesWhatWasAtThePath) {
    startOffline();
    struct Case {
        const char* name;
        std::string path;
    };
    // The first path has no parent folder; the second names a folder that already exists.
    const Case cases[] = {
        {"a missing folder", _folder.file("missing/saved.vlk")},
        {"a folder in the way", _folder.file("")},
    };
    for (const Case& c : cases) {
        std::string messages;
        EXPECT_FALSE(save(c.path, &messages)) << c.name;
        EXPECT_EQ("Velkor> Saving snapshot " + c.path + " ...\nVelkor> Could not write snapshot " + c.path + ".\n",
                  messages)
            << c.name;
    }
    // A failed save must not create the missing parent folder either.
    EXPECT_FALSE(exists(_folder.file("missing")));
    EXPECT_TRUE(filesIn(_folder.file("")).empty()) << "no half-written file is left";
}

TEST_F(OfflineSnapshotRun, NoSaveBeginsOnceTheProcessEnds) {
    startOffline();
    // This has to come before the save: it closes the session to new saves, and with nothing under
    // way even a wait of 0 succeeds.
    EXPECT_TRUE(_session.awaitSnapshotsAtExit(0)) << "none was under way";
    std::string path = _folder.file("late.vlk");
    std::string messages;
    EXPECT_FALSE(save(path, &messages));
    // The refusal replaces the "Saving snapshot" line, so it is decided before any writing is
    // announced.
    EXPECT_EQ("Velkor> Snapshot " + path + " not saved: the process is ending.\n", messages);
    EXPECT_FALSE(exists(path));
}

TEST_F(OfflineSnapshot, OnlyOfflineModeSaves) {
    start("");
    TempDir folder;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(_session.saveSnapshot(folder.file("live.vlk").c_str()));
    // A null path gets the same quiet refusal as a usable one.
    EXPECT_FALSE(_session.saveSnapshot(nullptr));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_FALSE(exists(folder.file("live.vlk")));
}

}  // namespace
