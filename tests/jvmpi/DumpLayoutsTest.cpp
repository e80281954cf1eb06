#include "DumpLayouts.h"

#include "VelkorJvmpi.h"

#include <gtest/gtest.h>

namespace {

std::shared_ptr<ClassRecord> record(uint32_t id, bool isInterface, uint32_t superId, std::vector<uint32_t> interfaces,
                                    std::vector<FieldShape> fields, bool reported = true) {
    std::shared_ptr<ClassRecord> made = std::make_shared<ClassRecord>();
    made->id = id;
    made->klass = nullptr;
    made->isInterface = isInterface;
    made->superId = superId;
    made->interfaces = interfaces;
    made->fields = fields;
    made->reported = reported;
    return made;
}

const FieldShape STATIC_INT{JVMPI_INT, true};
const FieldShape STATIC_REF{JVMPI_CLASS, true};
const FieldShape INT{JVMPI_INT, false};
const FieldShape REF{JVMPI_CLASS, false};
const FieldShape LONG{JVMPI_LONG, false};
const FieldShape CHAR{JVMPI_CHAR, false};

// interface I0 { int I0S; Object I0O; }   interface I1 extends I0 { int I1S; }
// class A implements I1 { static int as; int a1; Object ao; long a2; }
// class B extends A implements I0 { static Object bs; int b1; Object bo; char b2; }
// The VM numbers B's fields: I0S 0, I0O 1, I1S 2, as 3, a1 4, ao 5, a2 6, bs 7, b1 8, bo 9, b2 10
// (what the JDK's heap walk reports for exactly these classes).
class DumpLayoutsTest : public ::testing::Test {
protected:
    enum { OBJECT = 10, I0 = 11, I1 = 12, A = 13, B = 14, LOST = 15 };

    DumpLayoutsTest()
        : layouts({record(OBJECT, false, 0, {}, {}), record(I0, true, 0, {}, {STATIC_INT, STATIC_REF}),
                   record(I1, true, 0, {I0}, {STATIC_INT}), record(A, false, OBJECT, {I1}, {STATIC_INT, INT, REF, LONG}),
                   record(B, false, A, {I0}, {STATIC_REF, INT, REF, CHAR}, false),
                   record(LOST, false, 99, {}, {INT})}) {}

    DumpLayouts layouts;
};

TEST_F(DumpLayoutsTest, InstanceFieldsGoFromTheClassUpAndAreFoundByTheVmsIndex) {
    ClassLayout* b = layouts.find(B);
    ASSERT_NE(b, nullptr);
    // Record: b1 (4), bo (8), b2 (2), a1 (4), ao (8), a2 (8).
    const int id = JVMPI_DUMP_ID_SIZE;
    struct Case {
        int64_t index;
        int32_t offset;  // -1: not an instance field of the record
        int32_t type;
    } cases[] = {{8, 0, JVMPI_INT},       {9, 4, JVMPI_CLASS},          {10, 4 + id, JVMPI_CHAR},
                 {4, 6 + id, JVMPI_INT},  {5, 10 + id, JVMPI_CLASS},    {6, 10 + 2 * id, JVMPI_LONG},
                 {7, -1, 0},              {3, -1, 0},                   {2, -1, 0},
                 {11, -1, 0},             {-1, -1, 0}};
    for (const Case& c : cases) {
        const DumpSlot* slot = b->instanceSlot(c.index);
        if (c.offset < 0) {
            EXPECT_EQ(slot, nullptr) << "index " << c.index;
        } else {
            ASSERT_NE(slot, nullptr) << "index " << c.index;
            EXPECT_EQ(slot->offset, c.offset) << "index " << c.index;
            EXPECT_EQ(slot->type, c.type) << "index " << c.index;
        }
    }
    EXPECT_EQ(b->instanceBytes, static_cast<uint32_t>(18 + 2 * id));
    EXPECT_EQ(b->depth, 2);
}

TEST_F(DumpLayoutsTest, StaticsOfClassesAndInterfacesAreFoundByTheVmsIndex) {
    struct Case {
        uint32_t classId;
        int64_t index;
        int32_t offset;
    } cases[] = {{B, 7, 0}, {B, 8, -1}, {A, 3, 0}, {A, 4, -1}, {I0, 0, 0}, {I0, 1, 4}, {I1, 2, 0}, {I1, 0, -1}};
    for (const Case& c : cases) {
        const DumpSlot* slot = layouts.find(c.classId)->staticSlot(c.index);
        if (c.offset < 0) {
            EXPECT_EQ(slot, nullptr) << c.classId << " index " << c.index;
        } else {
            ASSERT_NE(slot, nullptr) << c.classId << " index " << c.index;
            EXPECT_EQ(slot->offset, c.offset) << c.classId << " index " << c.index;
        }
    }
    EXPECT_EQ(layouts.find(I0)->staticBytes, static_cast<uint32_t>(4 + JVMPI_DUMP_ID_SIZE));
    EXPECT_EQ(layouts.find(B)->staticTypes, (std::vector<int32_t>{JVMPI_CLASS}));
}

TEST_F(DumpLayoutsTest, OnlyReportedClassesAreDumpedSuperclassesFirstAndBrokenChainsAreLeftOut) {
    EXPECT_EQ(layouts.find(LOST), nullptr);  // superclass unknown
    EXPECT_EQ(layouts.find(77), nullptr);
    std::vector<uint32_t> order;
    for (ClassLayout* layout : layouts.getReported()) {
        order.push_back(layout->classId);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{OBJECT, I0, I1, A}));  // B is not reported
}

}  // namespace
