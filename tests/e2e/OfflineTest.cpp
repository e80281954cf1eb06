// Offline mode: the settings from an XML session configuration, snapshots written when the
// program asks (after its work, and once more from a shut-down hook as the VM ends), and the
// snapshot loader serving each file with the same answers as the live agent.

#include "OfflineSnapshot.h"

namespace e2e {
namespace {

TEST(OfflineTest, SnapshotsAfterTheWorkAndAtTheEndServeTheSameAnswers) {
    Scratch scratch("offline-files");
    const fs::path& directory = scratch.path();
    fs::path configuration = directory / "velkor config.xml";
    { std::ofstream(configuration, std::ios::binary) << OFFLINE_CONFIGURATION; }
    fs::path afterWork = directory / "after-work.vlk";
    fs::path atExit = directory / "at-exit.vlk";
    expectOfflineRun(configuration, afterWork, atExit);

    for (const fs::path& snapshot : {afterWork, atExit}) {
        expectLoaderServesKnownProfile(snapshot, configuration);
    }
}

}  // namespace
}  // namespace e2e
