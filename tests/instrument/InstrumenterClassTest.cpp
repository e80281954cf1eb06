// Whole classes: which methods special-only mode rewrites and the main-method flag,
// methods refused for their size (the warning, the retry without call hooks, the code
// length limit), the other refusals and their warnings, constants that cannot be
// found, the net-I/O classes, names as long as a class file allows, and the written
// class.

#include "InstrumentTestSupport.h"

#include "support/Bytekiln_bk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace instrumenttest;
using bytecodetest::code;

namespace {

const int PUBLIC = 0x0001;
const int PRIVATE = 0x0002;
const int PROTECTED = 0x0004;
const int STATIC = 0x0008;
const int RETURN = 177;

// invokestatic (184) takes its pool index as two bytes, high byte first: index 300 becomes 1, 44.
std::vector<char> invoke(int methodref) {
    return code({184, methodref >> 8, methodref & 0xFF});
}

std::vector<char> join(std::vector<std::vector<char>> pieces) {
    std::vector<char> all;
    for (const std::vector<char>& piece : pieces) {
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

std::vector<char> repeat(const std::vector<char>& piece, int times) {
    std::vector<char> all;
    for (int i = 0; i < times; ++i) {
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

// The expected text, character for character, including the space before the first line break. The
// class name is in slash form, as in app/Big.
std::string refusedForSize(const std::string& className, const std::string& method) {
    return "[warning]Filtered calls in " + className + "." + method +
           " \ncannot be instrumented due to excessive method size.\n"
           "If needed, please switch to full instrumentation or remove appropriate filters.\n\n";
}

}  // namespace

// ---- special methods ---------------------------------------------------------------

struct SpecialCase {
    const char* name;
    const char* descriptor;
    int access;
    bool special;
};

// Every case gets its own class, since records are found by class name and all cases share one
// instrumenter. Name, descriptor and access all count: main returning int, run with a parameter
// and a protected run are left out. Methods that are not special must keep their code and get no
// MethodDesc.
TEST_F(InstrumenterTest, SpecialOnlyModeRewritesMainAndRunWithoutCallHooks) {
    const std::vector<SpecialCase> cases = {
        {"main", "([Ljava/lang/String;)V", PUBLIC | STATIC, true},
        {"main", "([Ljava/lang/String;)I", PUBLIC | STATIC, false},
        {"run", "()V", PUBLIC, true},
        {"run", "()V", PROTECTED, false},
        {"run", "(I)V", PUBLIC, false},
        {"other", "()V", PUBLIC | STATIC, false},
        // Names of main's or run's length, or beginning as they do.
        {"mail", "([Ljava/lang/String;)V", PUBLIC | STATIC, false},
        {"ran", "()V", PUBLIC, false},
        {"mainly", "([Ljava/lang/String;)V", PUBLIC | STATIC, false},
        {"ru", "()V", PUBLIC, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const SpecialCase& c = cases[i];
        SCOPED_TRACE(std::string(c.name) + c.descriptor);
        std::string name = "app/Main" + std::to_string(i);
        TestClass app(name);
        int work = app.methodref("lib/Util", "work", "()V");
        std::vector<char> body = join({invoke(work), code({RETURN})});
        app.method(c.access, c.name, c.descriptor, 1, 2, body);
        bytekiln::ClassFile* classFile = instrument(app.build(), true);
        HookRefs hooks = HookRefs::of(classFile);
        MethodView method = findMethod(classFile, c.name, c.descriptor);
        // record and idOf compare dotted names; index 3 is the slash behind app, so app/Main0
        // becomes app.Main0. This has to come after the class was built from the slash form.
        name[3] = '.';
        if (!c.special) {
            EXPECT_EQ(method.bytes(), body);
            EXPECT_EQ(record(name, c.name, c.descriptor), nullptr);
            continue;
        }
        unsigned id = idOf(name, c.name, c.descriptor);
        // The method has two locals, so the flag is local 2 + 4 = 6. The call to work stands
        // without callBefore and callAfter; a return goes through the filterExit hook, an
        // exception through exit.
        Bytes expected = Inserted::entry(id, 6, hooks.enter)
                             .u1(0)
                             .raw(invoke(work))
                             .raw(Inserted::exit(id, hooks.filterExit))
                             .u1(RETURN)
                             .raw(Inserted::catchAll(id, hooks.exit));
        EXPECT_EQ(method.bytes(), expected.data);
    }
    // Without call hooks no callee is registered, so work has no record even after ten classes
    // that call it.
    EXPECT_EQ(record("lib.Util", "work", "()V"), nullptr);
}

struct MainFlagCase {
    int access;
    const char* descriptor;
    bool mainMethod;
};

// All cases run in one instrumenter, so an answer left over from an earlier class would show: the
// false cases come after three true ones.
TEST_F(InstrumenterTest, TheMainMethodFlagTellsWhetherTheLastClassHadAMainMethod) {
    // Public or static suffices; the flag is cleared for every class.
    const std::vector<MainFlagCase> cases = {{PUBLIC | STATIC, "([Ljava/lang/String;)V", true},
                                             {STATIC, "([Ljava/lang/String;)V", true},
                                             {PUBLIC, "([Ljava/lang/String;)V", true},
                                             {PRIVATE, "([Ljava/lang/String;)V", false},
                                             {PUBLIC | STATIC, "()V", false}};
    for (size_t i = 0; i < cases.size(); ++i) {
        TestClass app("app/Main" + std::to_string(i));
        app.method(cases[i].access, "main", cases[i].descriptor, 0, 1, code({RETURN}));
        // Even cases run in special-only mode and odd ones in full mode, since the flag must not
        // depend on the mode.
        instrument(app.build(), i % 2 == 0);
        EXPECT_EQ(instrumenter.hasMainMethod(), cases[i].mainMethod) << i;
    }
}

// ---- refused for their size --------------------------------------------------------

struct InstructionLimitCase {
    int nops;
    bool refused;
};

class InstructionLimitTest : public InstrumenterTest, public ::testing::WithParamInterface<InstructionLimitCase> {};

// One call and n nops: the prefix, the call, n nops and the return, 14 instructions of
// hooks and 11 around the call make 55000 at n = 54972.
TEST_P(InstructionLimitTest, MoreThan55000InstructionsIsRefusedWithAWarningAndRetriedWithoutCallHooks) {
    const InstructionLimitCase& c = GetParam();
    TestClass big("app/Big");
    int work = big.methodref("lib/Util", "work", "()V");
    // One-byte nops raise the instruction count without reaching the length limit: 54972 of them
    // make 55039 bytes of rewritten code, below 65535, so the number of instructions decides.
    std::vector<char> body = join({invoke(work), std::vector<char>(static_cast<size_t>(c.nops), 0), code({RETURN})});
    big.method(PUBLIC | STATIC, "many", "()V", 1, 0, body);
    bytekiln::ClassFile* classFile = instrument(big.build());
    HookRefs hooks = HookRefs::of(classFile);
    unsigned id = idOf("app.Big", "many", "()V");

    // Both stay empty in the refused case. The retry drops the 11 instructions around the call, so
    // 54973 nops give 55001 - 11 = 54990 instructions, which fits, and the method still gets its
    // entry and exit hooks.
    Bytes around;
    Bytes after;
    if (c.refused) {
        EXPECT_EQ(warnings, refusedForSize("app/Big", "many"));
    } else {
        EXPECT_EQ(warnings, "");
        unsigned callee = idOf("lib.Util", "work", "()V");
        // The method has no line table, so the line passed is 0, and no locals, so the flag is
        // local 4.
        around = Inserted::callBefore(callee, 0, 4, hooks.filterEnter);
        after = Inserted::callAfter(callee, 4, hooks.filterExit);
    }
    Bytes expected = Inserted::entry(id, 4, hooks.enter)
                         .u1(0)
                         .raw(around)
                         .raw(invoke(work))
                         .raw(after)
                         .raw(std::vector<char>(static_cast<size_t>(c.nops), 0))
                         .raw(Inserted::exit(id, hooks.filterExit))
                         .u1(RETURN)
                         .raw(Inserted::catchAll(id, hooks.exit));
    EXPECT_EQ(findMethod(classFile, "many", "()V").bytes(), expected.data);
}

INSTANTIATE_TEST_SUITE_P(AtTheLimit, InstructionLimitTest,
                         ::testing::Values(InstructionLimitCase{54972, false}, InstructionLimitCase{54973, true}));

// Each call grows from 1 to 12 instructions, about 30000 in all, so here the limit of 65535 bytes
// is what stops the call hooks. The retry needs 7500 + 1 + 36 = 7537 bytes.
TEST_F(InstrumenterTest, CallHooksThatWouldPassTheCodeLengthLimitAreLeftOut) {
    // 2500 calls of 3 bytes get 27 bytes of hooks each: 75036 bytes, far fewer instructions.
    TestClass calls("app/Calls");
    int work = calls.methodref("lib/Util", "work", "()V");
    std::vector<char> body = join({repeat(invoke(work), 2500), code({RETURN})});
    calls.method(PUBLIC | STATIC, "calls", "()V", 1, 0, body);
    bytekiln::ClassFile* classFile = instrument(calls.build());
    HookRefs hooks = HookRefs::of(classFile);
    unsigned id = idOf("app.Calls", "calls", "()V");

    EXPECT_EQ(warnings, refusedForSize("app/Calls", "calls"));
    Bytes expected = Inserted::entry(id, 4, hooks.enter)
                         .u1(0)
                         .raw(repeat(invoke(work), 2500))
                         .raw(Inserted::exit(id, hooks.filterExit))
                         .u1(RETURN)
                         .raw(Inserted::catchAll(id, hooks.exit));
    EXPECT_EQ(findMethod(classFile, "calls", "()V").bytes(), expected.data);
}

struct CodeLengthCase {
    int length;  // of the method's own code
    bool refused;
};

class CodeLengthTest : public InstrumenterTest, public ::testing::WithParamInterface<CodeLengthCase> {};

// sipush 0; pop pairs, nops and a return: 36 bytes of hooks make 65535 at 65499.
TEST_P(CodeLengthTest, CodeBeyond65535BytesIsRefusedAndTheMethodKeepsItsCode) {
    const CodeLengthCase& c = GetParam();
    // A sipush and pop pair takes 4 bytes for 2 instructions, which keeps the count below 33000;
    // nops alone would pass the limit of 55000. For length 65499 there are 65498 / 4 = 16374
    // pairs, 2 nops for the remainder and the return.
    int pairs = (c.length - 1) / 4;
    std::vector<char> body = join({repeat(code({17, 0, 0, 87}), pairs),
                                   std::vector<char>(static_cast<size_t>(c.length - 1 - 4 * pairs), 0),
                                   code({RETURN})});
    TestClass big("app/Long");
    big.method(PUBLIC | STATIC, "small", "()V", 0, 0, code({RETURN}));
    big.method(PUBLIC | STATIC, "long", "()V", 1, 0, body);
    // The class is written with every method that could be rewritten.
    classfiletest::ClassFilePtr written = instrumentAndWrite(big.build());
    ASSERT_NE(written, nullptr);
    // 1 byte of own code and 36 of hooks: 16 for the entry, 1 nop, 9 for the exit and 10 for the
    // catch-all.
    EXPECT_EQ(findMethod(written.get(), "small", "()V").bytes().size(), 37u);

    MethodView longMethod = findMethod(written.get(), "long", "()V");
    // There are no call hooks to drop, so the method is left whole: code, exception table and both
    // limits must be the old ones.
    if (c.refused) {
        EXPECT_EQ(warnings, refusedForSize("app/Long", "long"));
        EXPECT_EQ(longMethod.bytes(), body);
        EXPECT_TRUE(longMethod.exceptions().empty());
        EXPECT_EQ(longMethod.code->getMaxStack(), 1);
        EXPECT_EQ(longMethod.code->getMaxLocals(), 0);
    } else {
        EXPECT_EQ(warnings, "");
        EXPECT_EQ(longMethod.bytes().size(), 65535u);
        // The range begins behind the 16 entry bytes and ends where the catch-all starts, at 65535
        // - 10 = 65525. Type 0 catches everything.
        EXPECT_EQ(longMethod.exceptions(), (std::vector<ExceptionEntry>{{16, 65525, 65525, 0}}));
    }
}

INSTANTIATE_TEST_SUITE_P(AtTheLimit, CodeLengthTest,
                         ::testing::Values(CodeLengthCase{65499, false}, CodeLengthCase{65500, true}));

struct LimitsCase {
    int maxStack;
    int maxLocals;
    bool refused;
};

TEST_F(InstrumenterTest, LimitsThatWouldGrowBeyondTheirTwoBytesAreRefused) {
    // Both limits are two-byte fields. The hooks need 3 more stack slots and 8 more locals, so
    // 65532 + 3 and 65527 + 8 just reach 65535, and one more of either is refused.
    const std::vector<LimitsCase> cases = {
        {65532, 0, false}, {65533, 0, true}, {0, 65527, false}, {0, 65528, true}};
    for (size_t i = 0; i < cases.size(); ++i) {
        const LimitsCase& c = cases[i];
        TestClass crowded("app/Crowded" + std::to_string(i));
        crowded.method(PUBLIC | STATIC, "m", "()V", c.maxStack, c.maxLocals, code({RETURN}));
        bytekiln::ClassFile* classFile = instrument(crowded.build());
        MethodView method = findMethod(classFile, "m", "()V");
        EXPECT_EQ(method.code->getMaxStack(), c.refused ? c.maxStack : c.maxStack + 3) << i;
        EXPECT_EQ(method.code->getMaxLocals(), c.refused ? c.maxLocals : c.maxLocals + 8) << i;
        // A flag local beyond 255 makes the entry code one byte longer.
        size_t rewritten = c.maxLocals + 4 > 255 ? 38u : 37u;
        // With 65527 locals the flag is local 65531, so its store needs the wide prefix: 38 bytes
        // instead of 37. A refused method keeps its single return.
        EXPECT_EQ(method.bytes().size(), c.refused ? 1u : rewritten) << i;
        EXPECT_EQ(warnings, c.refused ? refusedForSize("app/Crowded" + std::to_string(i), "m") : "") << i;
    }
}

// ---- other refusals ----------------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::vector<int> code;
    std::vector<Handler> handlers;
    // Both texts are expected in full: the warning from the standard output and the error that
    // captureErrors collects. An empty one means that nothing may be printed there.
    std::string warning;
    std::string error;
};

// GoogleTest calls this to show a parameter, so a failure names the case instead of dumping the
// bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusalTest : public InstrumenterTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refusal touches nothing of the method: code, handlers, line pairs and limits must come out as
// they went in. The line pairs are given to the method so that this can be seen for them too.
TEST_P(RefusalTest, AMethodThatCannotBeRewrittenKeepsItsCodeAndTablesAndIsNamedInAWarning) {
    const RefusalCase& c = GetParam();
    std::vector<char> body;
    for (int b : c.code) {
        body.push_back(static_cast<char>(b));
    }
    TestClass odd("app/Odd");
    odd.method(PUBLIC | STATIC, "odd", "()V", 1, 1, body, c.handlers, {{0, 9}, {2, 10}});
    bytekiln::ClassFile* classFile = nullptr;
    std::string errors = classfiletest::captureErrors([&] { classFile = instrument(odd.build()); });
    EXPECT_EQ(warnings, c.warning);
    EXPECT_EQ(errors, c.error);

    MethodView method = findMethod(classFile, "odd", "()V");
    EXPECT_EQ(method.bytes(), body);
    std::vector<ExceptionEntry> handlers;
    for (const Handler& h : c.handlers) {
        handlers.push_back({h.startPc, h.endPc, h.handlerPc, h.catchType});
    }
    EXPECT_EQ(method.exceptions(), handlers);
    EXPECT_EQ(method.lines(), (std::vector<std::pair<int, int>>{{0, 9}, {2, 10}}));
    EXPECT_EQ(method.code->getMaxStack(), 1);
    EXPECT_EQ(method.code->getMaxLocals(), 1);
    // A refused method is no error of the class; a constant that cannot be found is one, as
    // MissingConstantTest shows.
    EXPECT_FALSE(classFile->isError());
}

// The first case has code that decodes and fails on its table, so no error is printed. In the
// second the goto at 0 is three bytes long and its target, offset 2, is its own last byte, where
// no instruction begins.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(
        // The protected range ends at the code's end, which is no instruction.
        RefusalCase{"ExceptionTable",
                    {3, 87, RETURN},
                    {{0, 3, 1, 0}},
                    "[warning]The method app/Odd.odd \ncannot be instrumented because its exception table is "
                    "illegal.\nIf needed, please switch to full instrumentation.\n\n",
                    ""},
        // goto 2 lands inside the sipush at 1.
        RefusalCase{"BranchTarget",
                    {167, 0, 2, 17, 0, 0, RETURN},
                    {},
                    "[warning]There was an error when instrumenting the method app/Odd.odd.\n"
                    "If needed, please switch to full instrumentation.\n\n",
                    "[error]Invalid branch target\n"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Opcode 203 (hex cb) is not defined for class files. The decoder stops there, so just the error
// output tells of the method and no warning follows.
TEST_F(InstrumenterTest, CodeThatCannotBeDecodedIsLeftAloneWithoutAWarning) {
    TestClass odd("app/Odd");
    odd.method(PUBLIC | STATIC, "odd", "()V", 1, 1, code({0, 203, RETURN}));
    std::string errors = classfiletest::captureErrors([&] { instrument(odd.build()); });
    EXPECT_EQ(warnings, "");
    EXPECT_NE(errors.find("invalid opcode cb"), std::string::npos) << errors;
}

// ---- constants that cannot be found ------------------------------------------------

// What the invoke's operand is: a Utf8, a Fieldref, a bare index, or a Methodref whose
// owner is no Class, whose NameAndType is none, or whose owner's name is no Utf8.
enum class Operand { UTF8, FIELDREF, INDEX, OWNER_NOT_A_CLASS, NAME_AND_TYPE_NOT_ONE, OWNER_NAME_NOT_TEXT };

struct MissingConstantCase {
    const char* name;
    Operand kind;
    int index;  // for INDEX
};

void PrintTo(const MissingConstantCase& c, std::ostream* out) {
    *out << c.name;
}

class MissingConstantTest : public InstrumenterTest, public ::testing::WithParamInterface<MissingConstantCase> {};

TEST_P(MissingConstantTest, EndsThatMethodsRewriteAndTheClassStaysAsItWas) {
    const MissingConstantCase& c = GetParam();
    TestClass odd("app/Odd");
    // For INDEX both values stay the raw index, 4000 or 0: the first lies beyond the pool, and
    // slot 0 of a pool holds no constant.
    int operand = c.index;
    int logged = c.index;  // the index the error names; -1: none is logged
    auto nameAndType = [&odd] { return odd.constant(Bytes().u1(12).u2(odd.utf8("m")).u2(odd.utf8("()V"))); };
    switch (c.kind) {
        case Operand::UTF8:
            operand = logged = odd.utf8("notAReference");
            break;
        case Operand::FIELDREF:
            // A Fieldref is laid out like a Methodref, with an owner and a NameAndType. The class
            // must still be marked as faulty, but without a message, which is what -1 stands for.
            operand = odd.fieldref("app/Odd", "count", "I");
            logged = -1;
            break;
        case Operand::INDEX:
            break;
        case Operand::OWNER_NOT_A_CLASS:
            // The reference points straight at the text of the owner's name, without the Class in
            // between. The error names that Utf8, not the operand.
            logged = odd.utf8("app/Lib");
            operand = odd.constant(Bytes().u1(10).u2(logged).u2(nameAndType()));
            break;
        case Operand::NAME_AND_TYPE_NOT_ONE: {
            int owner = odd.constant(Bytes().u1(7).u2(odd.utf8("app/Lib")));
            logged = odd.utf8("m");
            operand = odd.constant(Bytes().u1(10).u2(owner).u2(logged));
            break;
        }
        case Operand::OWNER_NAME_NOT_TEXT: {
            // An Integer constant (tag 3) takes the place of the owner's name, two links away from
            // the operand: the reference, its Class, then this.
            logged = odd.constant(Bytes().u1(3).u4(7));
            int owner = odd.constant(Bytes().u1(7).u2(logged));
            operand = odd.constant(Bytes().u1(10).u2(owner).u2(nameAndType()));
            break;
        }
    }
    std::vector<char> body = join({invoke(operand), code({RETURN})});
    // first is handled before the bad method and last after it, so last can show that the rewrite
    // of the class stops.
    odd.method(PUBLIC | STATIC, "first", "()V", 0, 0, code({RETURN}));
    odd.method(PUBLIC | STATIC, "odd", "()V", 1, 0, body);
    odd.method(PUBLIC | STATIC, "last", "()V", 0, 0, code({RETURN}));
    // Kept because the class is instrumented twice from the same bytes, once in place and once to
    // be written.
    std::vector<char> bytes = odd.build();

    bytekiln::ClassFile* classFile = nullptr;
    std::string errors = classfiletest::captureErrors([&] { classFile = instrument(bytes); });
    EXPECT_TRUE(classFile->isError());
    EXPECT_EQ(warnings, "");
    // The bad index is told once.
    EXPECT_EQ(errors, logged < 0 ? "" : "[error]invalid constant pool index " + std::to_string(logged) + "\n");
    EXPECT_EQ(findMethod(classFile, "odd", "()V").bytes(), body);
    // The class stops there: nothing is written, the later methods are not touched.
    EXPECT_EQ(findMethod(classFile, "last", "()V").bytes(), code({RETURN}));
    classfiletest::ClassFilePtr written;
    // The capture keeps the messages of this second run out of the test output; those of the first
    // are checked above. A null result means that instrumentClassFile gave no output.
    classfiletest::captureErrors([&] { written = instrumentAndWrite(bytes); });
    EXPECT_EQ(written, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Constants, MissingConstantTest,
                         ::testing::Values(MissingConstantCase{"Utf8", Operand::UTF8, 0},
                                           MissingConstantCase{"Fieldref", Operand::FIELDREF, 0},
                                           MissingConstantCase{"BeyondThePool", Operand::INDEX, 4000},
                                           MissingConstantCase{"SlotZero", Operand::INDEX, 0},
                                           MissingConstantCase{"OwnerNotAClass", Operand::OWNER_NOT_A_CLASS, 0},
                                           MissingConstantCase{"NameAndTypeNotOne", Operand::NAME_AND_TYPE_NOT_ONE, 0},
                                           MissingConstantCase{"OwnerNameNotText", Operand::OWNER_NAME_NOT_TEXT, 0}),
                         [](const ::testing::TestParamInfo<MissingConstantCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- names -------------------------------------------------------------------------

TEST_F(InstrumenterTest, NamesAsLongAsAClassFileAllowsAreKeptWhole) {
    // A Utf8 constant has a two-byte length, so 65535 is the longest name, and the four characters
    // of app/ are part of it.
    std::string className = "app/" + std::string(65535 - 4, 'C');
    std::string methodName(65535, 'm');
    TestClass longNames(className);
    int work = longNames.methodref("lib/Util", "work", "()V");
    // Refused for its size once, so that the warning shows both names in full.
    longNames.method(PUBLIC | STATIC, methodName, "()V", 1, 0,
                      join({invoke(work), std::vector<char>(54973, 0), code({RETURN})}));
    bytekiln::ClassFile* classFile = instrument(longNames.build());
    EXPECT_EQ(warnings, refusedForSize(className, methodName));
    std::string dotted = className;
    dotted[3] = '.';
    MethodDesc* method = record(dotted, methodName, "()V");
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(std::string(method->getClassData()->getClassName(true)), className);
    // 3 bytes of call, 54973 nops and the return are 54977; the call hooks are left out, so 36
    // bytes come on top.
    EXPECT_EQ(findMethod(classFile, methodName, "()V").bytes().size(), 54977u + 36);
}

// 65536 bytes is one more than a Utf8 constant can count. The same instrumenter runs twice, and
// the single message shows that it remembers having reported the name, while both classes are
// still marked as faulty.
TEST_F(InstrumenterTest, AHookClassNameThatNoConstantCanHoldLeavesTheClassUnchangedReportedOnce) {
    std::string hookClass(65536, 'h');
    TestClass plain("app/Plain");
    plain.method(PUBLIC | STATIC, "nothing", "()V", 0, 0, code({RETURN}));
    std::vector<char> bytes = plain.build();
    std::string errors = classfiletest::captureErrors([&] {
        for (int i = 0; i < 2; ++i) {
            bytekiln::ClassFile* classFile = parse(bytes);
            char* out = nullptr;
            EXPECT_EQ(instrumenter.instrumentClassFile(&out, hookClass.c_str(), false, classFile), 0);
            EXPECT_EQ(out, nullptr);
            EXPECT_TRUE(classFile->isError());
            EXPECT_EQ(findMethod(classFile, "nothing", "()V").bytes(), code({RETURN}));
        }
    });
    EXPECT_EQ(errors,
              "[error]The hook class name (65536 bytes) is longer than a class file can hold; classes stay unchanged\n");
}

// ---- net I/O -----------------------------------------------------------------------

TEST_F(InstrumenterTest, OnlyTheListedBlockingMethodsOfANetIoClassGetTheNetIoHook) {
    TestClass stream("java/net/SocketInputStream");
    int fill = stream.methodref("java/net/SocketInputStream", "fill", "()V");
    // aload_0; invokevirtual fill; iconst_0; ireturn
    std::vector<char> body = join({code({42, 182, fill >> 8, fill & 0xFF, 3, 172})});
    stream.method(PUBLIC, "read", "([BII)I", 2, 4, body);
    stream.method(PUBLIC, "read", "()I", 2, 1, body);
    stream.method(PUBLIC, "available", "()I", 2, 1, body);
    std::vector<char> bytes = stream.build();
    bytekiln::ClassFile* classFile = parse(bytes);

    char* out = nullptr;
    int length = instrumenter.instrumentClassFileForNetIo(&out, HOOK_CLASS, classFile);
    ASSERT_NE(out, nullptr);
    std::vector<char> written(out, out + length);
    bytekiln::brel(out);
    classfiletest::ClassFilePtr again = classfiletest::readClass(written);
    HookRefs hooks = HookRefs::of(again.get());

    MethodView read = findMethod(again.get(), "read", "([BII)I");
    // read has four locals, this and three arguments, so the flag is local 4 + 4 = 8. The exit
    // hook sits between iconst_0 and ireturn: the result waits on the stack below the two shorts
    // of the hook.
    Bytes expected = Inserted::netIoEntry(8, hooks.netIo)
                         .u1(0)
                         .raw(code({42, 182, fill >> 8, fill & 0xFF, 3}))  // no call hooks
                         .raw(Inserted::exit(0, hooks.netIo))
                         .u1(172)
                         .raw(Inserted::catchAll(0, hooks.netIo));
    ASSERT_EQ(Inserted::netIoEntry(8, hooks.netIo).size(), 13u);
    EXPECT_EQ(read.bytes(), expected.data);
    // The catch-all is the last 10 bytes, and the range runs from the end of the 13 entry bytes up
    // to it, so its end and its handler are the same offset.
    int catchAll = static_cast<int>(expected.size()) - 10;
    EXPECT_EQ(read.exceptions(), (std::vector<ExceptionEntry>{{13, catchAll, catchAll, 0}}));
    EXPECT_EQ(findMethod(again.get(), "read", "()I").bytes(), body);
    EXPECT_EQ(findMethod(again.get(), "available", "()I").bytes(), body);
}

// The rows of read and write give no descriptor, so the ByteBuffer forms are matched by name
// alone; poll has no row.
TEST_F(InstrumenterTest, ARowWithoutDescriptorMatchesEveryDescriptorOfItsMethod) {
    TestClass channel("sun/nio/ch/SocketChannelImpl");
    std::vector<char> body = code({3, 172});
    channel.method(PUBLIC, "read", "(Ljava/nio/ByteBuffer;)I", 1, 2, body);
    channel.method(PUBLIC, "write", "(Ljava/nio/ByteBuffer;)I", 1, 2, body);
    channel.method(PUBLIC, "poll", "(IJ)I", 1, 4, body);
    bytekiln::ClassFile* classFile = parse(channel.build());
    instrumenter.addProfilingHooksForNetIo(classFile, HOOK_CLASS, "sun/nio/ch/SocketChannelImpl");
    EXPECT_EQ(findMethod(classFile, "read", "(Ljava/nio/ByteBuffer;)I").bytes().size(), 13u + 1 + 1 + 9 + 1 + 10);
    EXPECT_EQ(findMethod(classFile, "write", "(Ljava/nio/ByteBuffer;)I").bytes().size(), 35u);
    EXPECT_EQ(findMethod(classFile, "poll", "(IJ)I").bytes(), body);
    // The rows belong to their class: the same methods of another class stay.
    bytekiln::ClassFile* other = parse(channel.build());
    // The third argument selects the rows, not the name inside the class file: under the name
    // SocketInputStream this read stays as it is, since its descriptor is not the listed ([BII)I.
    instrumenter.addProfilingHooksForNetIo(other, HOOK_CLASS, "java/net/SocketInputStream");
    EXPECT_EQ(findMethod(other, "read", "(Ljava/nio/ByteBuffer;)I").bytes(), body);
}

TEST(InstrumenterNetIo, TheSixPlatformClassesAreNetIoClasses) {
    for (const char* name : Instrumenter::NET_IO_CLASSES) {
        EXPECT_TRUE(Instrumenter::isNetIoClass(name)) << name;
    }
    // Only the exact slash form counts: a mere beginning of a listed name, the dotted form, one
    // extra character and the empty name must fail.
    for (const char* name : {"java/net/Socket", "java.net.SocketInputStream", "java/net/SocketInputStreamX", ""}) {
        EXPECT_FALSE(Instrumenter::isNetIoClass(name)) << name;
    }
}

// ---- from bytes --------------------------------------------------------------------

TEST_F(InstrumenterTest, ClassBytesAreParsedInstrumentedAndWritten) {
    TestClass plain("app/Plain");
    plain.method(PUBLIC | STATIC, "nothing", "()V", 0, 0, code({RETURN}));
    std::vector<char> bytes = plain.build();
    char* out = nullptr;
    int length = instrumenter.instrumentClassFromByteArray(&out, HOOK_CLASS, false, bytes.data(),
                                                           static_cast<int>(bytes.size()));
    ASSERT_NE(out, nullptr);
    std::vector<char> written(out, out + length);
    bytekiln::brel(out);
    classfiletest::ClassFilePtr again = classfiletest::readClass(written);
    EXPECT_EQ(findMethod(again.get(), "nothing", "()V").bytes().size(), 37u);

    std::vector<char> broken(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
    // out starts as a non-null pointer, so the null check below proves that the failing call sets
    // it itself; the length returned is 0.
    char sentinel = 0;
    out = &sentinel;
    std::string errors = classfiletest::captureErrors([&] {
        EXPECT_EQ(instrumenter.instrumentClassFromByteArray(&out, HOOK_CLASS, false, broken.data(),
                                                            static_cast<int>(broken.size())),
                  0);
    });
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(errors, "");
}
