// A class file's constant-pool index map answers as the library's chained map did in
// its place: over long runs of puts (equal constants replacing the index), removals,
// lookups and clears, with texts of every length around the eight-byte steps of their
// hash, it agrees with a chained map fed the same operations.
#include "structures/CPInfo_bk.h"
#include "structures/ConstantIntegerInfo_bk.h"
#include "structures/ConstantNameAndTypeInfo_bk.h"
#include "structures/ConstantPoolMap_bk.h"
#include "structures/ConstantStringInfo_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "support/HashMap_bk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

using namespace bytekiln;

namespace {

// Constants in several copies each, so that equal ones come from different objects.
class Constants {
public:
    Constants(int distinct, int copies) {
        for (int copy = 0; copy < copies; ++copy) {
            for (int value = 0; value < distinct; ++value) {
                _constants.push_back(make(value));
            }
        }
    }
    ~Constants() {
        for (CPInfo* constant : _constants) {
            constant->freeInstance();
        }
    }
    Constants(const Constants&) = delete;
    Constants& operator=(const Constants&) = delete;

    int size() const { return static_cast<int>(_constants.size()); }
    CPInfo* at(int i) const { return _constants[static_cast<size_t>(i)]; }

private:
    CPInfo* make(int value) {
        int kind = value % 4;
        int n = value / 4;
        if (kind == 0) {
            // Lengths 0 to 25 around the hash's words; texts differ in their last byte.
            size_t length = static_cast<size_t>(n % 26);
            _texts.push_back(std::unique_ptr<char[]>(new char[length + 1]()));
            char* text = _texts.back().get();
            std::fill(text, text + length, 'x');
            if (length > 0) {
                text[length - 1] = static_cast<char>('a' + (n / 26) % 26);
            }
            ConstantUtf8Info* utf8 = ConstantUtf8Info::getInstance();
            utf8->setString(text);
            return utf8;
        }
        if (kind == 1) {
            ConstantIntegerInfo* number = ConstantIntegerInfo::getInstance();
            number->setInt(n);
            return number;
        }
        if (kind == 2) {
            // The same small index as an Integer's value: equal hash codes, another tag.
            ConstantStringInfo* string = ConstantStringInfo::getInstance();
            string->setStringIndex(n);
            return string;
        }
        // Pairs of few indexes, each also swapped.
        ConstantNameAndTypeInfo* pair = ConstantNameAndTypeInfo::getInstance();
        pair->setNameIndex(n % 9);
        pair->setDescriptorIndex((n / 9) % 9);
        return pair;
    }

    std::vector<std::unique_ptr<char[]>> _texts;
    std::vector<CPInfo*> _constants;
};

int chainedGet(HashMap<CPInfo, void>& map, CPInfo* constant) {
    void* value = map.get(constant);
    return value != nullptr ? static_cast<int>(reinterpret_cast<intptr_t>(value)) : -1;
}

TEST(ConstantPoolMap, AgreesWithTheChainedMapOverLongRunsOfOperations) {
    struct Case {
        const char* name;
        int distinct;
        int copies;
        int operations;
        int putsIn8;     // of every 8 operations, this many puts
        int removesIn8;  // and this many removals; the rest are lookups
        int clearEvery;  // 0: never
    };
    const Case cases[] = {
        {"few constants, many equal copies", 30, 4, 4000, 3, 1, 0},
        {"growing past many tables", 6000, 2, 40000, 5, 1, 0},
        {"removals leave room that is used again", 200, 3, 30000, 3, 3, 0},
        {"cleared between classes of every size", 3000, 2, 60000, 4, 1, 997},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Constants constants(c.distinct, c.copies);
        ConstantPoolMap map;
        HashMap<CPInfo, void> chained(11, 0.75f);
        uint32_t random = 12345;
        auto next = [&random](uint32_t bound) {
            random = random * 1664525u + 1013904223u;
            return (random >> 8) % bound;
        };
        for (int op = 1; op <= c.operations; ++op) {
            if (c.clearEvery != 0 && op % c.clearEvery == 0) {
                map.clear();
                chained.clear();
                // A cleared map is empty, whatever it held.
                ASSERT_EQ(map.get(constants.at(0)), -1);
            }
            // Growing runs draw from the first constants only now and then.
            int limit = c.clearEvery != 0 ? 1 + (op % c.clearEvery) * constants.size() / c.clearEvery
                                          : constants.size();
            CPInfo* constant = constants.at(static_cast<int>(next(static_cast<uint32_t>(limit))));
            uint32_t kind = next(8);
            if (kind < static_cast<uint32_t>(c.putsIn8)) {
                map.put(constant, op);
                chained.put(constant, reinterpret_cast<void*>(static_cast<intptr_t>(op)));
            } else if (kind < static_cast<uint32_t>(c.putsIn8 + c.removesIn8)) {
                map.remove(constant);
                chained.remove(constant);
            }
            ASSERT_EQ(map.get(constant), chainedGet(chained, constant)) << "operation " << op;
            ASSERT_EQ(map.size(), chained.size()) << "operation " << op;
        }
        for (int i = 0; i < constants.size(); ++i) {
            ASSERT_EQ(map.get(constants.at(i)), chainedGet(chained, constants.at(i))) << "constant " << i;
        }
    }
}

TEST(ConstantPoolMap, ALargeThinlyUsedTableIsGivenUpOnClearAndGrowsAgainAtOnce) {
    Constants constants(9000, 1);
    ConstantPoolMap map;
    map.reserve(constants.size());
    int large = map.getCapacity();
    EXPECT_GE(large, 2 * constants.size());
    for (int i = 0; i < constants.size(); ++i) {
        map.put(constants.at(i), i + 1);
    }
    EXPECT_EQ(map.getCapacity(), large);  // reserved: no growth on the way
    map.clear();
    EXPECT_EQ(map.getCapacity(), large);  // well filled: kept
    map.put(constants.at(5), 1);
    map.clear();
    EXPECT_LT(map.getCapacity(), large);  // thinly used: given up
    EXPECT_EQ(map.get(constants.at(5)), -1);
    map.put(constants.at(7), 2);
    EXPECT_EQ(map.get(constants.at(7)), 2);
}

}  // namespace
