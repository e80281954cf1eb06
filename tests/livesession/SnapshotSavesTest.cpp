// The record of offline saves under way, which the process's exit closes and waits for.
#include "live/SnapshotSaves.h"

#include "HangBound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(SnapshotSaves, SavesBeginUntilClosedAndNoneAfter) {
    SnapshotSaves saves;
    EXPECT_TRUE(saves.begin());
    EXPECT_TRUE(saves.begin());
    saves.end();
    saves.end();
    EXPECT_TRUE(saves.closeAndAwait(0)) << "nothing under way: nothing to wait for";
    EXPECT_FALSE(saves.begin());
    EXPECT_FALSE(saves.begin());
}

TEST(SnapshotSaves, TheExitWaitsForTheSaveUnderWay) {
    SnapshotSaves saves;
    ASSERT_TRUE(saves.begin());
    std::atomic<int> awaited{-1};
    std::thread exiting([&] { awaited = saves.closeAndAwait(HangBound::ms()) ? 1 : 0; });
    // Once a new save is refused the exit has closed the record; it cannot end its wait
    // while the first save is under way.
    ASSERT_TRUE(HangBound::waitUntil([&] {
        if (!saves.begin()) {
            return true;
        }
        saves.end();
        return false;
    }));
    EXPECT_EQ(-1, awaited.load());
    saves.end();
    exiting.join();
    EXPECT_EQ(1, awaited.load());
}

TEST(SnapshotSaves, TheWaitIsBounded) {
    SnapshotSaves saves;
    ASSERT_TRUE(saves.begin());
    EXPECT_FALSE(saves.closeAndAwait(1)) << "a save that does not end does not hold the exit";
    saves.end();
}

}  // namespace
