// The hook class's new members, byte for byte: a small class is changed and compared
// with the whole class file that the change must produce, built here constant by
// constant in the order in which the change adds or finds them.

#include "HookClassTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace classbuilder;
using namespace hookclasstest;

namespace {

// Public and static (0x0001 with 0x0008), shared by the six hook fields and six hook methods. The
// field list checked further down prints it as 9.
const int HOOK_ACCESS = 0x0009;

// Builds a constant made of two pool indexes: tag 9 is a Fieldref, 10 a Methodref, 12 a
// NameAndType. In a nested call the inner constant is added first, so a NameAndType lands in the
// pool before the Methodref that points at it.
int constant(ClassBuilder& b, int tag, int first, int second) {
    return b.rawConstant(Bytes().u1(tag).u2(first).u2(second), 1);
}
// Takes the index of a name already in the pool, where classRef takes the name itself.
int classOf(ClassBuilder& b, int name) {
    return b.rawConstant(Bytes().u1(7).u2(name), 1);
}

// A public class with one field and one method, every name it needs in its pool.
struct SmallClass {
    ClassBuilder builder;
    int code, thisClass, superClass;

    // The order of these calls fixes the pool indexes. Input and expected class both start from
    // this constructor, so their leading constants agree and a byte comparison can hold. Adding or
    // moving a constant here changes both alike.
    explicit SmallClass(const std::string& name) {
        code = builder.utf8("Code");
        thisClass = builder.classRef(name);
        superClass = builder.classRef("java/lang/Object");
        int count = builder.utf8("count");
        int intType = builder.utf8("I");
        int run = builder.utf8("run");
        int voidDescriptor = builder.utf8("()V");
        builder.header(0x21, thisClass, superClass);
        builder.field(0x000A, count, intType);
        // The body is a lone return (177): no stack, and one local for the receiver.
        builder.method(0x0001, run, voidDescriptor, {attribute(code, codeBody(0, 1, {char(177)}, {}, {}))});
    }
};

struct HookConstants {
    int fieldNames[6];
    int fieldType;
    int fieldrefs[6];
    int mask, lineHintName, lineHintDescriptor, lineHint, write, ioException;
};

// The constants in the order the change adds them: the six field names with the
// stream descriptor, a Fieldref per field, Integer 65535, the line hint's Methodref,
// DataOutputStream.write(I)V and the IOException class.
HookConstants addHookConstants(ClassBuilder& b, int thisClass) {
    // The position in this array is the field number that the body builders take: 0 enter, 1
    // filtered enter, 2 exit, 3 filtered exit, 4 net I/O, 5 line hint.
    static const char* const names[6] = {"velkorHook",           "velkorHookFilter", "velkorHookExit",
                                         "velkorHookExitFilter", "velkorHookNetIO",  "lineNumberHintHook"};
    HookConstants c;
    for (int f = 0; f < 6; ++f) {
        c.fieldNames[f] = b.utf8(names[f]);
        // The descriptor sits directly after the first name and is shared by all six fields, so
        // the pool holds it once.
        if (f == 0) {
            c.fieldType = b.utf8("Ljava/io/DataOutputStream;");
        }
    }
    for (int f = 0; f < 6; ++f) {
        int nameAndType = constant(b, 12, c.fieldNames[f], c.fieldType);
        c.fieldrefs[f] = constant(b, 9, thisClass, nameAndType);
    }
    // 65535 is beyond the signed 16-bit range of sipush, so the bodies load it from the pool with
    // ldc_w.
    c.mask = b.integer(0xFFFF);
    c.lineHintName = b.utf8("__velkor_linenumber_hint");
    c.lineHintDescriptor = b.utf8("(S)V");
    c.lineHint = constant(b, 10, thisClass, constant(b, 12, c.lineHintName, c.lineHintDescriptor));
    int stream = b.classRef("java/io/DataOutputStream");
    int writeName = b.utf8("write");
    int writeDescriptor = b.utf8("(I)V");
    c.write = constant(b, 10, stream, constant(b, 12, writeName, writeDescriptor));
    c.ioException = classOf(b, b.utf8("java/io/IOException"));
    return c;
}

// getstatic; ifnull 22; getstatic; iload_1; bipush 16; ishl; iload_0; ldc_w 65535;
// iand; ior; invokevirtual write; goto 26; astore_2; return (27 bytes).
Bytes idHookBody(const HookConstants& c, int field) {
    // Packs two shorts into one int: the second argument in the upper half, the first in the
    // lower. With arguments 5 and 2 the value is (2 << 16) | 5 = 131077. The mask matters for a
    // negative first argument: -1 becomes 65535, where its sign bits would otherwise overwrite the
    // upper half. Branch operands count from the branch's own offset: ifnull at 3 plus 19 gives
    // 22.
    Bytes code;
    code.u1(178).u2(c.fieldrefs[field]).u1(198).u2(19).u1(178).u2(c.fieldrefs[field]);
    code.u1(27).u1(16).u1(16).u1(120).u1(26).u1(19).u2(c.mask).u1(126).u1(128);
    code.u1(182).u2(c.write).u1(167).u2(4).u1(77).u1(177);
    return code;
}

// iload_2; invokestatic the line hint; then the body of the two-argument hooks (31 bytes).
Bytes enterHookBody(const HookConstants& c, int field) {
    Bytes code;
    // The four bytes in front leave the appended body's branches valid, as these are relative, but
    // its exception table entries are absolute and move up by 4: {6, 22, 25} becomes {10, 26, 29}.
    // The third argument is used up here, before the handler's astore_2 can overwrite its local.
    code.u1(28).u1(184).u2(c.lineHint).raw(idHookBody(c, field));
    return code;
}

// getstatic; ifnull 17; iload_0; ifle 17; getstatic; iload_0; invokevirtual write;
// goto 21; astore_1; return (22 bytes).
Bytes lineHintBody(const HookConstants& c) {
    Bytes code;
    // ifnull at 3 and ifle at 7 both land on the goto at 17, so a null stream or an argument of
    // zero or below writes nothing.
    code.u1(178).u2(c.fieldrefs[5]).u1(198).u2(14).u1(26).u1(158).u2(10);
    code.u1(178).u2(c.fieldrefs[5]).u1(26).u1(182).u2(c.write).u1(167).u2(4).u1(76).u1(177);
    return code;
}

std::vector<char> expectedHookClass(const std::string& name) {
    SmallClass expected(name);
    ClassBuilder& b = expected.builder;
    HookConstants c = addHookConstants(b, expected.thisClass);
    // Names and descriptors enter the pool in this order, which differs from the order of the
    // methods below. Each descriptor is added with the first name that needs it and reused
    // afterwards.
    int filterEnter = b.utf8("__velkor_filter_enterMethod");
    int enterDescriptor = b.utf8("(SSS)V");
    int filterExit = b.utf8("__velkor_filter_exitMethod");
    int exitDescriptor = b.utf8("(SS)V");
    int enter = b.utf8("__velkor_enterMethod");
    int exit = b.utf8("__velkor_exitMethod");
    int netIo = b.utf8("__velkor_netIOMethod");

    // Fields after the class's own, the last created first.
    for (int f = 5; f >= 0; --f) {
        b.field(HOOK_ACCESS, c.fieldNames[f], c.fieldType);
    }
    auto method = [&](int methodName, int descriptor, const Bytes& body, int maxStack, int maxLocals,
                      Handler handler) {
        b.method(HOOK_ACCESS, methodName, descriptor,
                 {attribute(expected.code, codeBody(maxStack, maxLocals, body.data, {handler}, {}))});
    };
    // A handler gives start, exclusive end, target and catch type. Here 17 is the offset just
    // after the invokevirtual at 14, and 20 is the astore_1 that drops the exception, so an
    // IOException from the write does not reach the caller.
    method(c.lineHintName, c.lineHintDescriptor, lineHintBody(c), 2, 2, {0, 17, 20, c.ioException});
    // The protected range starts at 6, after the null check, and ends at 22, just after the write.
    method(netIo, exitDescriptor, idHookBody(c, 4), 5, 4, {6, 22, 25, c.ioException});
    method(filterEnter, enterDescriptor, enterHookBody(c, 1), 5, 4, {10, 26, 29, c.ioException});
    method(filterExit, exitDescriptor, idHookBody(c, 3), 5, 4, {6, 22, 25, c.ioException});
    method(enter, enterDescriptor, enterHookBody(c, 0), 5, 4, {10, 26, 29, c.ioException});
    method(exit, exitDescriptor, idHookBody(c, 2), 5, 4, {6, 22, 25, c.ioException});
    return b.build();
}

}  // namespace

TEST(HookClass, GetsItsFieldsMethodsAndConstantsExactlyInTheirOrder) {
    std::vector<char> input = SmallClass("t/Hook").builder.build();
    Result result = changeHookClass(input, "t/Hook");
    ASSERT_TRUE(result.changed);
    EXPECT_EQ(result.bytes, expectedHookClass("t/Hook"));
}

// Checks the same members through a parsed view, so a failure names the method and property that
// differ, which the whole-file comparison cannot.
TEST(HookClass, MethodBodiesHaveTheirSizesLimitsAndOneHandlerEach) {
    Result result = changeHookClass(SmallClass("t/Hook").builder.build(), "t/Hook");
    ClassView view = viewOf(result.bytes);
    struct Case {
        const char* name;
        const char* descriptor;
        size_t codeLength;
        int maxStack, maxLocals;
        HandlerView handler;  // catch type checked apart
    };
    const Case cases[] = {
        {"__velkor_enterMethod", "(SSS)V", 31, 5, 4, {10, 26, 29, 0}},
        {"__velkor_filter_enterMethod", "(SSS)V", 31, 5, 4, {10, 26, 29, 0}},
        {"__velkor_exitMethod", "(SS)V", 27, 5, 4, {6, 22, 25, 0}},
        {"__velkor_filter_exitMethod", "(SS)V", 27, 5, 4, {6, 22, 25, 0}},
        {"__velkor_netIOMethod", "(SS)V", 27, 5, 4, {6, 22, 25, 0}},
        {"__velkor_linenumber_hint", "(S)V", 22, 2, 2, {0, 17, 20, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MemberView* m = view.method(c.name);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->descriptor, c.descriptor);
        EXPECT_EQ(m->access, HOOK_ACCESS);
        EXPECT_EQ(m->attributeCount, 1);
        EXPECT_EQ(m->code.size(), c.codeLength);
        EXPECT_EQ(m->maxStack, c.maxStack);
        EXPECT_EQ(m->maxLocals, c.maxLocals);
        ASSERT_EQ(m->handlers.size(), 1u);
        HandlerView handler = m->handlers[0];
        // The catch type is a pool index that depends on what the class already held, so it is
        // cleared to match the zero in the table.
        handler.catchType = 0;
        EXPECT_EQ(handler, c.handler);
    }
    std::vector<std::string> fields;
    for (const MemberView& f : view.fields) {
        fields.push_back(f.name + " " + f.descriptor + " " + std::to_string(f.access));
    }
    const std::string stream = " Ljava/io/DataOutputStream; 9";
    EXPECT_EQ(fields, (std::vector<std::string>{"count I 10", "lineNumberHintHook" + stream,
                                                "velkorHookNetIO" + stream, "velkorHookExitFilter" + stream,
                                                "velkorHookExit" + stream, "velkorHookFilter" + stream,
                                                "velkorHook" + stream}));
}

TEST(HookClass, ConstantsTheClassAlreadyHasAreFoundNotAddedAgain) {
    // Changed twice, the second change adds only what the first one's members need
    // again: nothing in the pool, six more fields and methods.
    Result once = changeHookClass(SmallClass("t/Hook").builder.build(), "t/Hook");
    // The result holds every hook member twice. A JVM would reject such duplicates, but the class
    // is only parsed here, and equal pool counts show that each constant was found again.
    Result twice = changeHookClass(once.bytes, "t/Hook");
    ClassView first = viewOf(once.bytes);
    ClassView second = viewOf(twice.bytes);
    EXPECT_EQ(second.constantPoolCount, first.constantPoolCount);
    EXPECT_EQ(second.fields.size(), first.fields.size() + 6);
    EXPECT_EQ(second.methods.size(), first.methods.size() + 6);
}

TEST(HookClass, AClassThatCannotBeParsedIsLeftInPlace) {
    std::vector<char> input = SmallClass("t/Hook").builder.build();
    // Half the file breaks off before the class is complete, so parsing fails. The caller must
    // then get its bytes and length back unchanged, with an error logged.
    input.resize(input.size() / 2);
    std::string log = classfiletest::captureErrors([&] {
        Result result = changeHookClass(input, "t/Hook");
        EXPECT_FALSE(result.changed);
        EXPECT_EQ(result.length, static_cast<int>(input.size()));
        EXPECT_EQ(result.bytes, input);
    });
    EXPECT_NE(log.find("[error]"), std::string::npos) << log;
}

TEST(HookClass, KeepsTheInputArrayWhenAskedTo) {
    std::vector<char> input = SmallClass("t/Hook").builder.build();
    char* bytes = classfiletest::bgetArray(input);
    // The call replaces the pointer in bytes, so the input array stays reachable only through this
    // copy. With false as the last argument both arrays exist afterwards, and each is released on
    // its own.
    char* original = bytes;
    int length = ClassModifications::instrumentationClassModifications(&bytes, static_cast<int>(input.size()),
                                                                       "t/Hook", false);
    ASSERT_NE(bytes, original);
    EXPECT_EQ(std::vector<char>(original, original + input.size()), input);
    EXPECT_EQ(std::vector<char>(bytes, bytes + length), expectedHookClass("t/Hook"));
    bytekiln::brel(original);
    bytekiln::brel(bytes);
}

TEST(HookClassDeathTest, AChangeWithoutAHookClassNameIsABrokenInvariant) {
    std::vector<char> input = SmallClass("t/Hook").builder.build();
    // The statement runs in a child process, so the abort does not end the test run. The string is
    // matched against the child's error output and has to follow the wording of the asserted
    // condition.
    EXPECT_DEATH(
        {
            char* bytes = input.data();
            ClassModifications::instrumentationClassModifications(&bytes, static_cast<int>(input.size()), nullptr,
                                                                  false);
        },
        "hookClass != nullptr");
}
