// The code of one rewritten method, byte for byte: the entry code before the nop that
// stands in front of the method's first instruction, the filter-exit hook before every
// return, the catch-all handler at the end with its exception-table entry, the flag
// local in its narrow and wide forms, the handler code, and the call-site hooks with
// and without package filters and line numbers.

#include "InstrumentTestSupport.h"

#include "bytecode/CodeInsertion_bk.h"
#include "bytecode/ImmediateByteInstruction_bk.h"
#include "bytecode/ImmediateShortInstruction_bk.h"
#include "bytecode/SimpleInstruction_bk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace instrumenttest;
using bytecodetest::code;

namespace {

const int PUBLIC_STATIC = 0x0009;
const int RETURN = 177;

}  // namespace

TEST_F(InstrumenterTest, ASingleReturnGetsEntryExitAndCatchAllCode) {
    TestClass plain("app/Plain");
    plain.method(PUBLIC_STATIC, "nothing", "()V", 0, 0, code({RETURN}));
    bytekiln::ClassFile* classFile = instrument(plain.build());
    HookRefs hooks = HookRefs::of(classFile);
    unsigned id = idOf("app.Plain", "nothing", "()V");

    MethodView nothing = findMethod(classFile, "nothing", "()V");
    Bytes expected = Inserted::entry(id, 4, hooks.enter)
                         .u1(0)
                         .raw(Inserted::exit(id, hooks.filterExit))
                         .u1(RETURN)
                         .raw(Inserted::catchAll(id, hooks.exit));
    ASSERT_EQ(expected.size(), 16u + 1 + 9 + 1 + 10);
    EXPECT_EQ(nothing.bytes(), expected.data);
    EXPECT_EQ(nothing.exceptions(), (std::vector<ExceptionEntry>{{16, 27, 27, 0}}));
    EXPECT_EQ(nothing.code->getMaxStack(), 3);
    EXPECT_EQ(nothing.code->getMaxLocals(), 8);
    EXPECT_EQ(warnings, "");
}

// 0: iinc 0 -1; 3: iload_0; 4: ifle 10; 7: goto 0; 10: return.
TEST_F(InstrumenterTest, ABranchBackToTheStartSkipsTheEntryCodeAndAnIfToAReturnRunsTheExitHook) {
    TestClass loop("app/Loop");
    loop.method(PUBLIC_STATIC, "countdown", "(I)V", 1, 1,
                 code({132, 0, 0xFF, 26, 158, 0, 6, 167, 0xFF, 0xF9, RETURN}),
                 {},
                 {{0, 5}, {4, 6}, {10, 7}});
    bytekiln::ClassFile* classFile = instrument(loop.build());
    HookRefs hooks = HookRefs::of(classFile);
    unsigned id = idOf("app.Loop", "countdown", "(I)V");

    MethodView countdown = findMethod(classFile, "countdown", "(I)V");
    Bytes expected = Inserted::entry(id, 5, hooks.enter)  // 0..15
                         .u1(0)                           // 16: the nop
                         .raw(code({132, 0, 0xFF, 26}))   // 17: iinc, 20: iload_0
                         .raw(code({158, 0, 6}))          // 21: ifle to the exit hook at 27
                         .raw(code({167, 0xFF, 0xF9}))    // 24: goto 17, the first real instruction
                         .raw(Inserted::exit(id, hooks.filterExit))
                         .u1(RETURN)                      // 36
                         .raw(Inserted::catchAll(id, hooks.exit));
    EXPECT_EQ(countdown.bytes(), expected.data);
    EXPECT_EQ(countdown.exceptions(), (std::vector<ExceptionEntry>{{16, 37, 37, 0}}));
    // The line of the return now begins with the exit hook that runs before it.
    EXPECT_EQ(countdown.lines(), (std::vector<std::pair<int, int>>{{17, 5}, {21, 6}, {27, 7}}));
    EXPECT_EQ(countdown.code->getMaxLocals(), 9);
}

// A call, its handler and two returns, for a flag local on both sides of 255:
//   0: invokestatic lib/Util.risky()V; 3: return; 4: pop (handler of [0, 3)); 5: return.
struct FlagLocalCase {
    int maxLocals;
    int flagLocal;
    size_t entryLength;
};

class FlagLocalTest : public InstrumenterTest, public ::testing::WithParamInterface<FlagLocalCase> {};

TEST_P(FlagLocalTest, LoadsAndStoresOfTheFlagLocalAreWideBeyond255) {
    const FlagLocalCase& c = GetParam();
    TestClass guarded("app/Guarded");
    int risky = guarded.methodref("lib/Util", "risky", "()V");
    guarded.method(PUBLIC_STATIC, "guard", "()V", 1, c.maxLocals,
                    code({184, risky >> 8, risky & 0xFF, RETURN, 87, RETURN}),
                    {{0, 3, 4, 0}});
    bytekiln::ClassFile* classFile = instrument(guarded.build());
    HookRefs hooks = HookRefs::of(classFile);
    unsigned id = idOf("app.Guarded", "guard", "()V");
    unsigned callee = idOf("lib.Util", "risky", "()V");
    int L = c.flagLocal;

    Bytes entry = Inserted::entry(id, L, hooks.enter);
    Bytes before = Inserted::callBefore(callee, 0, L, hooks.filterEnter);
    Bytes after = Inserted::callAfter(callee, L, hooks.filterExit);
    Bytes exit = Inserted::exit(id, hooks.filterExit);
    Bytes handler = Inserted::handler(L, hooks.filterExit);
    ASSERT_EQ(entry.size(), c.entryLength);
    int callStart = static_cast<int>(entry.size()) + 1;
    int firstExit = callStart + static_cast<int>(before.size() + 3 + after.size());
    int handlerStart = firstExit + static_cast<int>(exit.size()) + 1;
    int catchAll = handlerStart + static_cast<int>(handler.size() + 1 + exit.size() + 1);

    MethodView guard = findMethod(classFile, "guard", "()V");
    Bytes expected = Bytes()
                         .raw(entry)
                         .u1(0)
                         .raw(before)
                         .raw(code({184, risky >> 8, risky & 0xFF}))
                         .raw(after)
                         .raw(exit)
                         .u1(RETURN)
                         .raw(handler)
                         .u1(87)
                         .raw(exit)
                         .u1(RETURN)
                         .raw(Inserted::catchAll(id, hooks.exit));
    EXPECT_EQ(guard.bytes(), expected.data);
    EXPECT_EQ(static_cast<int>(guard.bytes().size()) - 10, catchAll);
    // The protected range now begins with the call's hook and ends before the exit hook;
    // its handler begins with the flag test. The catch-all comes last.
    EXPECT_EQ(guard.exceptions(), (std::vector<ExceptionEntry>{{callStart, firstExit, handlerStart, 0},
                                                               {static_cast<int>(c.entryLength), catchAll, catchAll, 0}}));
    EXPECT_EQ(guard.code->getMaxLocals(), c.maxLocals + 8);
    EXPECT_EQ(guard.code->getMaxStack(), 4);
}

INSTANTIATE_TEST_SUITE_P(NarrowAndWide, FlagLocalTest,
                         ::testing::Values(FlagLocalCase{0, 4, 16}, FlagLocalCase{251, 255, 16},
                                           FlagLocalCase{252, 256, 17}, FlagLocalCase{300, 304, 17}));

TEST_F(InstrumenterTest, WithThreeHundredLocalsTheEntryCodeIsSeventeenBytesAndTheCatchAllStartsAt17) {
    TestClass wide("app/Wide");
    wide.method(PUBLIC_STATIC, "many", "()V", 0, 300, code({RETURN}));
    bytekiln::ClassFile* classFile = instrument(wide.build());
    HookRefs hooks = HookRefs::of(classFile);
    unsigned id = idOf("app.Wide", "many", "()V");

    MethodView many = findMethod(classFile, "many", "()V");
    // iconst_0; wide istore 304; the three sipush and the call.
    Bytes expected = Bytes()
                         .u1(3)
                         .u1(196)
                         .u1(54)
                         .u2(304)
                         .raw(Inserted::halves(id))
                         .u1(17)
                         .u2(0xFFFF)
                         .u1(184)
                         .u2(hooks.enter)
                         .u1(0)
                         .raw(Inserted::exit(id, hooks.filterExit))
                         .u1(RETURN)
                         .raw(Inserted::catchAll(id, hooks.exit));
    EXPECT_EQ(many.bytes(), expected.data);
    EXPECT_EQ(many.exceptions(), (std::vector<ExceptionEntry>{{17, 28, 28, 0}}));
    EXPECT_EQ(many.code->getMaxLocals(), 308);
}

// What stands around one call (0: invokestatic; 3: return, lines 40 and 41) for each
// kind of callee, with and without package filters and line numbers.
enum class CallCode { HOOKS, HINT, NONE };

struct CallSiteCase {
    const char* name;
    std::vector<const char*> filters;
    bool inverted;
    bool lineNumbers;
    const char* callee;  // slashed
    CallCode expected;
    int line;
};

void PrintTo(const CallSiteCase& c, std::ostream* out) {
    *out << c.name;
}

class CallSiteTest : public InstrumenterTest, public ::testing::WithParamInterface<CallSiteCase> {};

TEST_P(CallSiteTest, CallsIntoFilteredClassesGetHooksAndCallsIntoInstrumentedOnesAtMostALineHint) {
    const CallSiteCase& c = GetParam();
    if (!c.filters.empty()) {
        setFilters(c.filters, c.inverted);
    }
    config.lineNumbers = c.lineNumbers ? 1 : 0;
    TestClass caller("app/Caller");
    int work = caller.methodref(c.callee, "work", "(I)I");
    caller.method(PUBLIC_STATIC, "call", "()V", 1, 0, code({184, work >> 8, work & 0xFF, RETURN}), {},
                   {{0, 40}, {3, 41}});
    bytekiln::ClassFile* classFile = instrument(caller.build());
    HookRefs hooks = HookRefs::of(classFile);
    unsigned id = idOf("app.Caller", "call", "()V");
    std::string calleeDotted = c.callee;
    std::replace(calleeDotted.begin(), calleeDotted.end(), '/', '.');

    Bytes around;
    Bytes after;
    if (c.expected == CallCode::HOOKS) {
        unsigned callee = idOf(calleeDotted, "work", "(I)I");
        around = Inserted::callBefore(callee, c.line, 4, hooks.filterEnter);
        after = Inserted::callAfter(callee, 4, hooks.filterExit);
    } else {
        // No record is made for a callee that reports itself.
        EXPECT_EQ(record(calleeDotted, "work", "(I)I"), nullptr);
        if (c.expected == CallCode::HINT) {
            around = Inserted::lineHint(c.line, hooks.lineHint);
        }
    }
    Bytes expected = Inserted::entry(id, 4, hooks.enter)
                         .u1(0)
                         .raw(around)
                         .raw(code({184, work >> 8, work & 0xFF}))
                         .raw(after)
                         .raw(Inserted::exit(id, hooks.filterExit))
                         .u1(RETURN)
                         .raw(Inserted::catchAll(id, hooks.exit));
    EXPECT_EQ(findMethod(classFile, "call", "()V").bytes(), expected.data);
}

INSTANTIATE_TEST_SUITE_P(
    FiltersAndLines, CallSiteTest,
    ::testing::Values(
        CallSiteCase{"NoFiltersEveryCallIsHooked", {}, false, false, "app/Other", CallCode::HOOKS, 0},
        CallSiteCase{"NoFiltersWithLines", {}, false, true, "app/Other", CallCode::HOOKS, 40},
        CallSiteCase{"InstrumentedCalleeNoLines", {"lib."}, false, false, "app/Other", CallCode::NONE, 0},
        CallSiteCase{"InstrumentedCalleeGetsALineHint", {"lib."}, false, true, "app/Other", CallCode::HINT, 40},
        CallSiteCase{"FilteredPackage", {"lib."}, false, false, "lib/Util", CallCode::HOOKS, 0},
        CallSiteCase{"PlatformClassWithLines", {"lib."}, false, true, "java/lang/Thread", CallCode::HOOKS, 40},
        CallSiteCase{"AgentClass", {"lib."}, false, false, "com/velkor/agent/Agent", CallCode::HOOKS, 0},
        CallSiteCase{"InvertedFiltersProfileOnlyTheirPackages", {"app."}, true, true, "app/Other", CallCode::HINT,
                     40},
        CallSiteCase{"InvertedFiltersLeaveOthersFiltered", {"app."}, true, true, "lib/Util", CallCode::HOOKS, 40}),
    [](const ::testing::TestParamInfo<CallSiteCase>& info) { return std::string(info.param.name); });

// Two classes whose pools hold a different method at the same index, one after the other
// in the same pooled class file: each call names its own callee, and the calls of one
// reference share one record.
TEST_F(InstrumenterTest, EveryCallOfAReferenceNamesItsCalleeInEachClass) {
    const char* callees[] = {"lib/Util", "lib/Other"};
    std::vector<unsigned> seen;
    for (const char* callee : callees) {
        TestClass caller("app/Caller");
        int work = caller.methodref(callee, "work", "()V");
        std::vector<char> body = code({184, work >> 8, work & 0xFF, 184, work >> 8, work & 0xFF, RETURN});
        caller.method(PUBLIC_STATIC, "twice", "()V", 0, 0, body);
        caller.method(PUBLIC_STATIC, "again", "()V", 0, 0, body);
        std::vector<char> bytes = caller.build();
        classfiletest::ClassFilePtr classFile = classfiletest::readClass(bytes);
        instrumenter.addProfilingHooks(classFile.get(), HOOK_CLASS, false);
        HookRefs hooks = HookRefs::of(classFile.get());
        std::string dotted = callee;
        dotted[3] = '.';
        unsigned id = idOf(dotted, "work", "()V");
        Bytes call = Inserted::callBefore(id, 0, 4, hooks.filterEnter)
                         .raw(code({184, work >> 8, work & 0xFF}))
                         .raw(Inserted::callAfter(id, 4, hooks.filterExit));
        for (const char* method : {"twice", "again"}) {
            unsigned self = idOf("app.Caller", method, "()V");
            Bytes expected = Inserted::entry(self, 4, hooks.enter)
                                 .u1(0)
                                 .raw(call)
                                 .raw(call)
                                 .raw(Inserted::exit(self, hooks.filterExit))
                                 .u1(RETURN)
                                 .raw(Inserted::catchAll(self, hooks.exit));
            EXPECT_EQ(findMethod(classFile.get(), method, "()V").bytes(), expected.data) << callee << " " << method;
        }
        seen.push_back(id);
    }
    EXPECT_NE(seen[0], seen[1]);
    // Two callees and the two methods of the one class name.
    EXPECT_EQ(classPart.getMethodList()->size(), 4);
}

TEST_F(InstrumenterTest, InterfaceCallsGetHooksLikeAnyOtherCall) {
    TestClass caller("app/Caller");
    int run = caller.methodref("java/lang/Runnable", "run", "()V", true);
    // 0: aload_0; 1: invokeinterface Runnable.run 1; 6: return
    caller.method(PUBLIC_STATIC, "call", "(Ljava/lang/Runnable;)V", 1, 1,
                   code({42, 185, run >> 8, run & 0xFF, 1, 0, RETURN}));
    bytekiln::ClassFile* classFile = instrument(caller.build());
    HookRefs hooks = HookRefs::of(classFile);
    unsigned id = idOf("app.Caller", "call", "(Ljava/lang/Runnable;)V");
    unsigned callee = idOf("java.lang.Runnable", "run", "()V");
    Bytes expected = Inserted::entry(id, 5, hooks.enter)
                         .u1(0)
                         .u1(42)
                         .raw(Inserted::callBefore(callee, 0, 5, hooks.filterEnter))
                         .raw(code({185, run >> 8, run & 0xFF, 1, 0}))
                         .raw(Inserted::callAfter(callee, 5, hooks.filterExit))
                         .raw(Inserted::exit(id, hooks.filterExit))
                         .u1(RETURN)
                         .raw(Inserted::catchAll(id, hooks.exit));
    EXPECT_EQ(findMethod(classFile, "call", "(Ljava/lang/Runnable;)V").bytes(), expected.data);
}

// 0: invokestatic lib/Util.risky()V; 3: return; 4: invokestatic java/lang/Thread.dumpStack()V
// (handler of [0, 3)); 7: athrow.
TEST_F(InstrumenterTest, AHandlerThatBeginsWithACallRunsItsFlagTestBeforeTheCallsHook) {
    TestClass guarded("app/Guarded");
    int risky = guarded.methodref("lib/Util", "risky", "()V");
    int dump = guarded.methodref("java/lang/Thread", "dumpStack", "()V");
    guarded.method(PUBLIC_STATIC, "guard", "()V", 1, 0,
                    code({184, risky >> 8, risky & 0xFF, RETURN, 184, dump >> 8, dump & 0xFF, 191}),
                    {{0, 3, 4, 0}});
    bytekiln::ClassFile* classFile = instrument(guarded.build());
    HookRefs hooks = HookRefs::of(classFile);
    unsigned id = idOf("app.Guarded", "guard", "()V");
    unsigned riskyId = idOf("lib.Util", "risky", "()V");
    unsigned dumpId = idOf("java.lang.Thread", "dumpStack", "()V");

    Bytes head = Inserted::entry(id, 4, hooks.enter)
                     .u1(0)
                     .raw(Inserted::callBefore(riskyId, 0, 4, hooks.filterEnter))
                     .raw(code({184, risky >> 8, risky & 0xFF}))
                     .raw(Inserted::callAfter(riskyId, 4, hooks.filterExit))
                     .raw(Inserted::exit(id, hooks.filterExit))
                     .u1(RETURN);
    int handlerStart = static_cast<int>(head.size());
    Bytes expected = Bytes()
                         .raw(head)
                         .raw(Inserted::handler(4, hooks.filterExit))
                         .raw(Inserted::callBefore(dumpId, 0, 4, hooks.filterEnter))
                         .raw(code({184, dump >> 8, dump & 0xFF}))
                         .raw(Inserted::callAfter(dumpId, 4, hooks.filterExit))
                         .u1(191)
                         .raw(Inserted::catchAll(id, hooks.exit));
    MethodView guard = findMethod(classFile, "guard", "()V");
    EXPECT_EQ(guard.bytes(), expected.data);
    int catchAll = static_cast<int>(expected.size()) - 10;
    EXPECT_EQ(guard.exceptions(),
              (std::vector<ExceptionEntry>{{17, handlerStart - 10, handlerStart, 0}, {16, catchAll, catchAll, 0}}));
}

// 0: aconst_null; 1: athrow, with the handler of [0, 1) at 0. The nop in front shares
// offset 0 with aconst_null, which is the instruction the handler designates: the
// handler code goes there, after the entry code, and the entry code runs once.
TEST_F(InstrumenterTest, AHandlerAtOffsetZeroGetsItsCodeAfterTheEntryCode) {
    TestClass loop("app/Rethrow");
    loop.method(PUBLIC_STATIC, "again", "()V", 1, 0, code({1, 191}), {{0, 1, 0, 0}});
    bytekiln::ClassFile* classFile = instrument(loop.build());
    HookRefs hooks = HookRefs::of(classFile);
    unsigned id = idOf("app.Rethrow", "again", "()V");
    Bytes expected = Inserted::entry(id, 4, hooks.enter)
                         .u1(0)
                         .raw(Inserted::handler(4, hooks.filterExit))  // 17
                         .u1(1)                                        // 36
                         .u1(191)                                      // 37
                         .raw(Inserted::catchAll(id, hooks.exit));
    MethodView again = findMethod(classFile, "again", "()V");
    EXPECT_EQ(again.bytes(), expected.data);
    EXPECT_EQ(again.exceptions(), (std::vector<ExceptionEntry>{{17, 37, 17, 0}, {16, 38, 38, 0}}));
}

// Handlers after a run of nops: 0: iconst_0; 1: pop; 2: aconst_null; 3: pop; 4: return,
// with handlers at pop, aconst_null and return. However the table lists them (sorted, out
// of order, the same one twice), each of those instructions gets the handler code once,
// before a return's exit hook, and no other instruction gets any.
TEST_F(InstrumenterTest, EachHandlerStartGetsItsCodeOnceHoweverTheTableListsIt) {
    struct Case {
        const char* name;
        int nops;
        std::vector<int> handlers;  // relative to the end of the nops
    };
    const std::vector<Case> cases = {
        {"sorted", 0, {1, 2, 4}},
        {"out of order and twice", 0, {4, 1, 2, 1, 4}},
        {"behind 60 nops, out of order and twice", 60, {2, 4, 1, 4, 1, 2}},
    };
    TestClass guarded("app/Handlers");
    for (size_t c = 0; c < cases.size(); ++c) {
        std::vector<char> bytes(static_cast<size_t>(cases[c].nops), 0);
        const std::vector<char> body = code({3, 87, 1, 87, RETURN});
        bytes.insert(bytes.end(), body.begin(), body.end());
        std::vector<Handler> table;
        for (int handler : cases[c].handlers) {
            table.push_back({cases[c].nops, cases[c].nops + 1, cases[c].nops + handler, 0});
        }
        guarded.method(PUBLIC_STATIC, "guard" + std::to_string(c), "()V", 2, 1, bytes, table);
    }
    bytekiln::ClassFile* classFile = instrument(guarded.build());
    HookRefs hooks = HookRefs::of(classFile);
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(cases[c].name);
        std::string name = "guard" + std::to_string(c);
        unsigned id = idOf("app.Handlers", name.c_str(), "()V");
        Bytes handler = Inserted::handler(5, hooks.filterExit);
        Bytes expected = Inserted::entry(id, 5, hooks.enter).u1(0);
        for (int n = 0; n < cases[c].nops; ++n) {
            expected.u1(0);
        }
        expected.u1(3)
            .raw(handler)
            .u1(87)
            .raw(handler)
            .u1(1)
            .u1(87)
            .raw(handler)
            .raw(Inserted::exit(id, hooks.filterExit))
            .u1(RETURN)
            .raw(Inserted::catchAll(id, hooks.exit));
        MethodView guard = findMethod(classFile, name, "()V");
        EXPECT_EQ(guard.bytes(), expected.data);
        EXPECT_EQ(guard.exceptions().size(), cases[c].handlers.size() + 1);
    }
}

TEST_F(InstrumenterTest, EveryReturnKindGetsTheExitHook) {
    // iconst_0 ireturn, lconst_0 lreturn, fconst_0 freturn, dconst_0 dreturn, aconst_null areturn.
    const std::vector<std::pair<const char*, std::vector<int>>> kinds = {
        {"()I", {3, 172}}, {"()J", {9, 173}}, {"()F", {11, 174}}, {"()D", {14, 175}}, {"()Ljava/lang/Object;", {1, 176}}};
    TestClass returns("app/Returns");
    for (const auto& kind : kinds) {
        returns.method(PUBLIC_STATIC, "value", kind.first, 2, 0, code({kind.second[0], kind.second[1]}));
    }
    bytekiln::ClassFile* classFile = instrument(returns.build());
    HookRefs hooks = HookRefs::of(classFile);
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.first);
        unsigned id = idOf("app.Returns", "value", kind.first);
        Bytes expected = Inserted::entry(id, 4, hooks.enter)
                             .u1(0)
                             .u1(kind.second[0])
                             .raw(Inserted::exit(id, hooks.filterExit))
                             .u1(kind.second[1])
                             .raw(Inserted::catchAll(id, hooks.exit));
        EXPECT_EQ(findMethod(classFile, "value", kind.first).bytes(), expected.data);
    }
}

TEST_F(InstrumenterTest, MethodsWithoutCodeOrWithEmptyCodeStayAsTheyAre) {
    TestClass shapes("app/Shapes");
    shapes.abstractMethod(0x0401, "area", "()D");
    shapes.method(PUBLIC_STATIC, "empty", "()V", 0, 0, {});
    bytekiln::ClassFile* classFile = instrument(shapes.build());
    EXPECT_EQ(findMethod(classFile, "area", "()D").code, nullptr);
    MethodView empty = findMethod(classFile, "empty", "()V");
    EXPECT_TRUE(empty.bytes().empty());
    EXPECT_TRUE(empty.exceptions().empty());
    EXPECT_EQ(empty.code->getMaxLocals(), 0);
    EXPECT_FALSE(classFile->isError());
}

// The catch-all code follows whatever code the last instruction has of its own: a call's
// hook after it, a handler's or a return's code before it, or none.
TEST_F(InstrumenterTest, TheCatchAllCodeFollowsTheLastInstructionsOwnCode) {
    const int ATHROW = 191;
    enum class Last { CALL, CALL_THAT_IS_A_HANDLER, RETURN_THAT_IS_A_HANDLER, HANDLER, PLAIN };
    struct Case {
        const char* name;
        Last last;
    } cases[] = {
        {"a call", Last::CALL},
        {"a call that is a handler", Last::CALL_THAT_IS_A_HANDLER},
        {"a return that is a handler", Last::RETURN_THAT_IS_A_HANDLER},
        {"a handler", Last::HANDLER},
        {"no code of its own", Last::PLAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestClass tail("app/Tail");
        int work = tail.methodref("app/Other", "work", "()V");
        std::vector<char> call = code({184, work >> 8, work & 0xFF});
        std::vector<char> body;
        std::vector<Handler> handlers;
        switch (c.last) {
            case Last::CALL:
                body = call;
                break;
            case Last::CALL_THAT_IS_A_HANDLER:
                body = code({RETURN, 184, work >> 8, work & 0xFF});
                handlers = {{0, 1, 1, 0}};
                break;
            case Last::RETURN_THAT_IS_A_HANDLER:
                body = code({1, ATHROW, RETURN});
                handlers = {{0, 2, 2, 0}};
                break;
            case Last::HANDLER:
                body = code({RETURN, ATHROW});
                handlers = {{0, 1, 1, 0}};
                break;
            case Last::PLAIN:
                body = code({1, ATHROW});
                break;
        }
        tail.method(PUBLIC_STATIC, "end", "()V", 1, 0, body, handlers);
        bytekiln::ClassFile* classFile = instrument(tail.build());
        HookRefs hooks = HookRefs::of(classFile);
        unsigned id = idOf("app.Tail", "end", "()V");
        Bytes expected = Inserted::entry(id, 4, hooks.enter).u1(0);
        auto hookedCall = [&] {
            unsigned callee = idOf("app.Other", "work", "()V");
            expected.raw(Inserted::callBefore(callee, 0, 4, hooks.filterEnter))
                .raw(call)
                .raw(Inserted::callAfter(callee, 4, hooks.filterExit));
        };
        switch (c.last) {
            case Last::CALL:
                hookedCall();
                break;
            case Last::CALL_THAT_IS_A_HANDLER:
                expected.raw(Inserted::exit(id, hooks.filterExit)).u1(RETURN).raw(Inserted::handler(4, hooks.filterExit));
                hookedCall();
                break;
            case Last::RETURN_THAT_IS_A_HANDLER:
                expected.u1(1).u1(ATHROW).raw(Inserted::handler(4, hooks.filterExit)).raw(
                    Inserted::exit(id, hooks.filterExit)).u1(RETURN);
                break;
            case Last::HANDLER:
                expected.raw(Inserted::exit(id, hooks.filterExit)).u1(RETURN).raw(Inserted::handler(4, hooks.filterExit)).u1(
                    ATHROW);
                break;
            case Last::PLAIN:
                expected.u1(1).u1(ATHROW);
                break;
        }
        expected.raw(Inserted::catchAll(id, hooks.exit));
        MethodView end = findMethod(classFile, "end", "()V");
        EXPECT_EQ(end.bytes(), expected.data);
        int catchAll = static_cast<int>(expected.size()) - 10;
        ASSERT_FALSE(end.exceptions().empty());
        EXPECT_EQ(end.exceptions().back(), (ExceptionEntry{16, catchAll, catchAll, 0}));
        EXPECT_EQ(warnings, "");
    }
}

namespace {

// The next count objects of a pool, given back so that it hands them out in this order.
template <class T, class Take>
std::vector<T*> topOfPool(int count, Take take) {
    std::vector<T*> taken;
    for (int i = 0; i < count; ++i) {
        taken.push_back(take());
    }
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        (*it)->freeInstance();
    }
    return taken;
}

}  // namespace

// The rewrite of a lone return takes the objects of every pool in the order of its making
// (the nop in front, the decoded return, then the entry code, the return's hook and the
// catch-all code; the entry insertion before the return's), and the writer and the
// release give them back in the order of the new code: each pool then hands out the
// last one of the new code first.
TEST_F(InstrumenterTest, TheHookCodeTakesAndGivesBackThePoolsObjectsInTheOrderOfTheCode) {
    using bytekiln::AbstractInstruction;
    TestClass plain("app/Plain");
    plain.method(PUBLIC_STATIC, "nothing", "()V", 0, 0, code({RETURN}));
    bytekiln::ClassFile* classFile = parse(plain.build());
    auto simple = [] { return bytekiln::SimpleInstruction::getInstance(0); };
    auto reference = [] { return bytekiln::ImmediateShortInstruction::getInstance(0, 0); };
    auto local = [] { return bytekiln::ImmediateByteInstruction::getInstance(0, false, 0); };
    auto insertion = [] { return bytekiln::CodeInsertion::getInstance(0, nullptr, 0, nullptr, 0, false); };
    std::vector<bytekiln::SimpleInstruction*> s = topOfPool<bytekiln::SimpleInstruction>(7, simple);
    std::vector<bytekiln::ImmediateShortInstruction*> h = topOfPool<bytekiln::ImmediateShortInstruction>(12, reference);
    std::vector<bytekiln::ImmediateByteInstruction*> b = topOfPool<bytekiln::ImmediateByteInstruction>(2, local);
    std::vector<bytekiln::CodeInsertion*> c = topOfPool<bytekiln::CodeInsertion>(3, insertion);

    testing::internal::CaptureStdout();
    instrumenter.addProfilingHooks(classFile, HOOK_CLASS, false);
    warnings = testing::internal::GetCapturedStdout();
    ASSERT_EQ(warnings, "");

    // Made: s0 the nop, s1 the return, then iconst_0 s2, nop s3, istore b0, three sipush
    // and the invokestatic h0..h3; the return's hook h4..h6; the catch-all code h7..h9
    // and athrow s4. Laid out: s2 s3 b0 h0..h3, s0, h4..h6, s1, h7..h9 s4.
    EXPECT_EQ(topOfPool<bytekiln::SimpleInstruction>(7, simple),
              (std::vector<bytekiln::SimpleInstruction*>{s[4], s[1], s[0], s[3], s[2], s[5], s[6]}));
    EXPECT_EQ(topOfPool<bytekiln::ImmediateShortInstruction>(12, reference),
              (std::vector<bytekiln::ImmediateShortInstruction*>{h[9], h[8], h[7], h[6], h[5], h[4], h[3], h[2], h[1],
                                                                  h[0], h[10], h[11]}));
    EXPECT_EQ(topOfPool<bytekiln::ImmediateByteInstruction>(2, local),
              (std::vector<bytekiln::ImmediateByteInstruction*>{b[0], b[1]}));
    // The entry insertion c0, the return's c1; released in that order.
    EXPECT_EQ(topOfPool<bytekiln::CodeInsertion>(3, insertion),
              (std::vector<bytekiln::CodeInsertion*>{c[1], c[0], c[2]}));
}
