#include "containers/ArrayList.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

TEST(ArrayList, AppendingGrowsByHalfPlusOneAndKeepsElementsInOrder) {
    ArrayList<int> list;
    EXPECT_EQ(list.size(), 0);
    EXPECT_EQ(list.getCapacity(), 100);

    // The capacity seen after each growth while appending one element at a time.
    std::vector<int> capacities;
    for (int i = 0; i < 800; i++) {
        int before = list.getCapacity();
        list.add(i * 7);
        if (list.getCapacity() != before) {
            capacities.push_back(list.getCapacity());
            EXPECT_EQ(list.size(), before + 1) << "grew only when full";
        }
    }
    EXPECT_EQ(capacities, (std::vector<int>{151, 227, 341, 512, 769, 1154}));
    ASSERT_EQ(list.size(), 800);
    for (int i = 0; i < 800; i++) {
        ASSERT_EQ(list.get(i), i * 7) << i;
    }
    EXPECT_EQ(list.getArray()[799], 799 * 7);
}

// Plain elements grow in place, the others by copies: both keep every element, and the
// plain ones keep them across a growth large enough to move the array.
TEST(ArrayList, ElementsSurviveGrowthWhetherCopiedOrMovedInPlace) {
    ArrayList<std::string> texts;
    ArrayList<long long> numbers;
    const int count = 300000;
    for (int i = 0; i < count; i++) {
        if (i < 2000) {
            texts.add(std::string(40, 'a') + std::to_string(i));
        }
        numbers.add(static_cast<long long>(i) * 0x100000001LL);
    }
    ASSERT_EQ(texts.size(), 2000);
    for (int i = 0; i < 2000; i++) {
        ASSERT_EQ(texts.get(i), std::string(40, 'a') + std::to_string(i)) << i;
    }
    ASSERT_EQ(numbers.size(), count);
    for (int i = 0; i < count; i++) {
        ASSERT_EQ(numbers.get(i), static_cast<long long>(i) * 0x100000001LL) << i;
    }
}

TEST(ArrayList, EnsureCapacityTakesTheRequestWhenLargerThanOneStep) {
    struct Case {
        int request;
        int expected;
    } cases[] = {
        {50, 100},     // already enough: nothing happens
        {100, 100},
        {101, 151},    // one step covers it
        {151, 151},
        {152, 152},    // the request itself is larger than one step
        {1000, 1000},
    };
    for (const Case& c : cases) {
        ArrayList<int> list;
        list.add(1);
        list.add(2);
        list.ensureCapacity(c.request);
        EXPECT_EQ(list.getCapacity(), c.expected) << c.request;
        EXPECT_EQ(list.size(), 2);
        EXPECT_EQ(list.get(0), 1);
        EXPECT_EQ(list.get(1), 2);
    }
}

TEST(ArrayList, ClearKeepsTheArrayAndItsCapacity) {
    ArrayList<void**> list;
    void* slots[200];
    for (void*& slot : slots) {
        list.add(&slot);
    }
    void*** array = list.getArray();
    int capacity = list.getCapacity();
    list.clear();
    EXPECT_EQ(list.size(), 0);
    list.add(&slots[5]);
    EXPECT_EQ(list.getArray(), array);
    EXPECT_EQ(list.getCapacity(), capacity);
    EXPECT_EQ(list.get(0), &slots[5]);
    EXPECT_EQ(list.size(), 1);
}

TEST(ArrayList, GrowthArithmeticSaturatesAtTheIntLimit) {
    struct Case {
        int capacity;
        int request;
        int expected;
    } cases[] = {
        {100, 101, 151},
        {151, 152, 227},
        {1, 2, 2},
        {0, 1, 1},
        {1431655764, 1431655765, INT_MAX},  // 1.5 * capacity + 1 is exactly INT_MAX
        {1431655765, 1431655766, INT_MAX},  // one more would wrap negative in int arithmetic
        {INT_MAX - 1, INT_MAX, INT_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ArrayList<int>::grownCapacity(c.capacity, c.request), c.expected) << c.capacity;
    }
}

}  // namespace
