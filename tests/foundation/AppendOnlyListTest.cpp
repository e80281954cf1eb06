// The append-only list: elements at their indexes across the block boundaries, and
// readers walking the list without a lock while one thread appends (a ThreadSanitizer
// build sees every read ordered after the write it reads).

#include "containers/AppendOnlyList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(AppendOnlyList, KeepsEveryElementAtItsIndexAcrossBlocks) {
    // Blocks hold 16, 32, 64, ... elements: the sizes around the first boundaries.
    const int sizes[] = {0, 1, 15, 16, 17, 47, 48, 49, 100000};
    for (int size : sizes) {
        AppendOnlyList<long> list;
        for (int i = 0; i < size; i++) {
            list.add(i * 3L);
        }
        ASSERT_EQ(size, list.size());
        for (int i = 0; i < size; i++) {
            ASSERT_EQ(i * 3L, list.get(i)) << "size " << size << ", index " << i;
        }
    }
}

TEST(AppendOnlyList, ReadersSeeWholeElementsWhileTheListGrows) {
    // Elements are pointers to records written before they are appended, as thread
    // managers are made whole before thread start appends them.
    struct Record {
        int index;
    };
    const int count = 20000;
    std::vector<Record> records(count);
    AppendOnlyList<Record*> list;
    std::atomic<bool> done{false};
    std::atomic<long> mismatches{0};
    auto reader = [&] {
        while (!done.load()) {
            int size = list.size();
            for (int i = 0; i < size; i++) {
                if (list.get(i)->index != i) {
                    mismatches++;
                }
            }
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    for (int i = 0; i < count; i++) {
        records[i].index = i;
        list.add(&records[i]);
    }
    done.store(true);
    first.join();
    second.join();
    EXPECT_EQ(0, mismatches.load());
    EXPECT_EQ(count, list.size());
}

}  // namespace
