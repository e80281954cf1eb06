// Type-code conversions: every known code maps as the GUI and the dump records expect, and
// anything else maps to the neutral value (0, or the unknown root kind), never to a real code.

#include "records/TypeUtil.h"

#include "VelkorJvmpi.h"

#include <gtest/gtest.h>

namespace {

// Runs the type-code conversions over tables of inputs with their expected results. In the first
// two tests the converted code is passed on to the matching width lookup, so that each pair of
// functions is shown to agree on the codes they share. Codes without an entry are included in
// every table, to pin down the fallback.
TEST(TypeUtilTest, BasicTypesSignaturesAndWidths) {
    struct Case { char sig; int type; int width; };
    const Case cases[] = {
        {'B', JVMPI_BYTE, 1},  {'C', JVMPI_CHAR, 2},   {'D', JVMPI_DOUBLE, 8}, {'F', JVMPI_FLOAT, 4},
        {'I', JVMPI_INT, 4},   {'J', JVMPI_LONG, 8},   {'L', JVMPI_CLASS, 4},  {'[', JVMPI_CLASS, 4},
        {'S', JVMPI_SHORT, 2}, {'Z', JVMPI_BOOLEAN, 1}, {'V', 0, 0},           {'\0', 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sig);
        EXPECT_EQ(c.type, TypeUtil::sigToType(c.sig));
        EXPECT_EQ(c.width, TypeUtil::getTypeLength(static_cast<char>(TypeUtil::sigToType(c.sig))));
    }
    // A negative code must get width 0 as well, whether or not char is signed.
    EXPECT_EQ(0, TypeUtil::getTypeLength(static_cast<char>(-1)));
}

TEST(TypeUtilTest, ArrayElementTypesToItemCodesAndElementWidths) {
    struct Case { long vmType; int itemType; int elementWidth; };
    // A VM type gives an item code, and that code gives the width: JVMPI_INT becomes 8, and 8
    // means 4 bytes. Object arrays are the exception, with a valid code 2 but width 0.
    const Case cases[] = {
        {JVMPI_NORMAL_OBJECT, 2, 0}, {JVMPI_CLASS, 3, 4}, {JVMPI_BOOLEAN, 4, 1}, {JVMPI_BYTE, 5, 1},
        {JVMPI_CHAR, 6, 2},          {JVMPI_SHORT, 7, 2}, {JVMPI_INT, 8, 4},     {JVMPI_LONG, 9, 8},
        {JVMPI_FLOAT, 10, 4},        {JVMPI_DOUBLE, 11, 8}, {1, 0, 0},           {3, 0, 0},
        {12, 0, 0},                  {-1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vmType);
        EXPECT_EQ(c.itemType, TypeUtil::jvmpiToVelkorArray(c.vmType));
        EXPECT_EQ(c.elementWidth, TypeUtil::getVelkorTypeLength(static_cast<char>(c.itemType)));
    }
    // 12 lies just past the highest code in the table, 11, and 1 just below the lowest, 2.
    EXPECT_EQ(0, TypeUtil::getVelkorTypeLength(12));
    EXPECT_EQ(0, TypeUtil::getVelkorTypeLength(1));
}

TEST(TypeUtilTest, RootRecordTypesToRootKinds) {
    struct Case { long vmType; int kind; };
    // 51 serves both for the VM's own unknown root and for values that match no root type, such as
    // 0 and 0x20.
    const Case cases[] = {
        {JVMPI_GC_ROOT_JNI_GLOBAL, 52},   {JVMPI_GC_ROOT_JNI_LOCAL, 53},    {JVMPI_GC_ROOT_JAVA_FRAME, 54},
        {JVMPI_GC_ROOT_NATIVE_STACK, 55}, {JVMPI_GC_ROOT_STICKY_CLASS, 56}, {JVMPI_GC_ROOT_THREAD_BLOCK, 57},
        {JVMPI_GC_ROOT_MONITOR_USED, 58}, {JVMPI_GC_ROOT_UNKNOWN, 51},      {0, 51},
        {0x20, 51},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vmType);
        EXPECT_EQ(c.kind, TypeUtil::jvmpiToVelkorGcRootType(c.vmType));
    }
}

} // namespace
