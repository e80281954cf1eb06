// The main class's changes: its class initializer calls Agent.initFromMainClass with the
// class's name first (a new 7-byte <clinit> when it has none), and main calls
// Agent.waitForDisconnect before every return and athrow, also where a jump or an
// exception range leads there. Code that would grow past a method's limits keeps its
// code; a class that cannot be parsed, a full constant pool, a name no constant holds
// and a class where nothing could be changed come back as they were.

#include "HookClassTestSupport.h"

#include "io/ClassFileReader_bk.h"
#include "structures/ConstantStringInfo_bk.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace classbuilder;
using namespace hookclasstest;

namespace {

const char* const MAIN_DESCRIPTOR = "([Ljava/lang/String;)V";
const int RETURN = 177;
const int ATHROW = 191;

// Describes one method before any constant index is known; AppClass turns the texts into indexes.
struct MethodSpec {
    int access;
    std::string name;
    std::string descriptor;
    std::vector<char> code;  // empty: no Code attribute
    std::vector<Handler> handlers;
    int maxStack;
};

// Writes a tag followed by two indexes, the layout that Methodref (10) and NameAndType (12) have
// in common.
int constant(ClassBuilder& b, int tag, int first, int second) {
    return b.rawConstant(Bytes().u1(tag).u2(first).u2(second), 1);
}

// A class with the given methods; its pool holds "Code", its own and its superclass's
// names and the methods' names and descriptors.
struct AppClass {
    // The order in which the constructor adds constants fixes their indexes, and tests compare
    // whole files byte for byte. Moving a line that adds a constant shifts the indexes behind it.
    ClassBuilder builder;
    // Maps each text added through utf8() to its index. The superclass name goes straight to the
    // builder and is not recorded here.
    std::map<std::string, int> texts;
    int code, thisName;

    AppClass(const std::string& name, const std::vector<MethodSpec>& methods) {
        code = utf8("Code");
        thisName = utf8(name);
        int thisClass = builder.rawConstant(Bytes().u1(7).u2(thisName), 1);
        builder.header(0x21, thisClass, builder.classRef("java/lang/Object"));
        for (const MethodSpec& m : methods) {
            int nameIndex = utf8(m.name);
            int descriptor = utf8(m.descriptor);
            std::vector<Bytes> attributes;
            // A native method has to come without a Code attribute, so an empty body means none
            // instead of a Code attribute of length 0.
            if (!m.code.empty()) {
                // Locals are fixed at 1, enough for main's argument array; method bodies in these
                // tests must not use more.
                attributes.push_back(attribute(code, codeBody(m.maxStack, 1, m.code, m.handlers, {})));
            }
            builder.method(m.access, nameIndex, descriptor, attributes);
        }
    }
    std::vector<char> build() const { return builder.build(); }
    // The Utf8 constant of the text, found or added, as the change finds or adds it.
    int utf8(const std::string& text) {
        // Sharing matters for the expected indexes. If a method already uses "()V", that constant
        // serves the agent's call as well, and adding a second one would move everything behind it
        // by one.
        auto found = texts.find(text);
        return found != texts.end() ? found->second : (texts[text] = builder.utf8(text));
    }
};

// The constants that the change adds to an AppClass, in their order.
struct AgentConstants {
    // name is the index of a String constant, the operand of ldc_w, not of the Utf8 text it refers
    // to; init and wait are Methodrefs.
    int name, init, wait, voidDescriptor;
};
// Repeats the order in which the change fills the pool, so a reordering there has to be repeated
// here.
AgentConstants addAgentConstants(AppClass& app) {
    ClassBuilder& b = app.builder;
    AgentConstants c;
    // The String points to the Utf8 that already names the class, so no second copy of the text is
    // added. This fits only when the change is given the class's own name.
    c.name = b.rawConstant(Bytes().u1(8).u2(app.thisName), 1);
    int agent = b.rawConstant(Bytes().u1(7).u2(app.utf8("com/velkor/agent/Agent")), 1);
    int initName = app.utf8("initFromMainClass");
    int initDescriptor = app.utf8("(Ljava/lang/String;)V");
    // The inner call runs first as an argument, so the NameAndType lands directly before the
    // Methodref that uses it.
    c.init = constant(b, 10, agent, constant(b, 12, initName, initDescriptor));
    int waitName = app.utf8("waitForDisconnect");
    c.voidDescriptor = app.utf8("()V");
    c.wait = constant(b, 10, agent, constant(b, 12, waitName, c.voidDescriptor));
    return c;
}

// Where those constants land in a class with these methods.
AgentConstants agentConstantsOf(const std::vector<MethodSpec>& methods) {
    // Builds a throwaway class just for its indexes. They depend on the methods' names and
    // descriptors but not on their code, so the result also fits a class whose bodies have been
    // changed.
    AppClass app("t/App", methods);
    return addAgentConstants(app);
}

std::vector<char> code(std::initializer_list<int> bytes) {
    std::vector<char> result;
    for (int b : bytes) {
        // Takes ints because opcodes above 127, such as 177, would be narrowing in a list of
        // signed chars; the mask keeps the low eight bits.
        result.push_back(static_cast<char>(b & 0xFF));
    }
    return result;
}

std::vector<char> concat(std::initializer_list<std::vector<char>> parts) {
    std::vector<char> all;
    for (const std::vector<char>& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::vector<char> invokeStatic(int index) {
    // The index is stored high byte first: 300 becomes 184, 1, 44.
    return code({184, index >> 8, index & 0xFF});
}

std::vector<char> initCall(const AgentConstants& c) {
    // Three bytes for ldc_w and three for invokestatic. The wide load is expected even for small
    // indexes, so an initializer grows by exactly 6 bytes.
    return concat({code({19, c.name >> 8, c.name & 0xFF}), invokeStatic(c.init)});
}

MethodSpec mainWith(std::vector<char> body, std::vector<Handler> handlers = {}) {
    // Public and static, with a stack of 1, which is enough for the short bodies used here.
    return {0x0009, "main", MAIN_DESCRIPTOR, std::move(body), std::move(handlers), 1};
}

MethodSpec clinitWith(std::vector<char> body, int maxStack = 0) {
    // The default stack of 0 is too small for the added load, so tests can see it raised to 1.
    return {0x0008, "<clinit>", "()V", std::move(body), {}, maxStack};
}

// Code of exactly length bytes made of few instructions (sipush 1; pop), ending in tail.
std::vector<char> longCode(size_t length, const std::vector<char>& tail) {
    std::vector<char> body;
    // Fills in blocks of four bytes while another fits. The length must not be below the size of
    // tail, because the unsigned difference would wrap around and the loop would run on.
    while (body.size() + 4 <= length - tail.size()) {
        body.insert(body.end(), {17, 0, 1, 87});
    }
    // Covers the remaining 0 to 3 bytes. With length 65532 and a tail of 1, 65531 bytes are to be
    // filled: 16382 blocks make 65528, and three nops make up the rest.
    body.resize(length - tail.size(), 0);  // nop
    body.insert(body.end(), tail.begin(), tail.end());
    return body;
}

Result changeApp(const std::vector<MethodSpec>& methods) {
    // Uses the same name for the class and for the change, which agentConstantsOf relies on for
    // its String constant.
    return changeMainClass(AppClass("t/App", methods).build(), "t/App");
}

}  // namespace

// Builds the entire expected file by hand and compares it, so the order of constants, access
// flags, limits and the position of the new method are covered together.
TEST(MainClass, WithoutAClassInitializerGetsASevenByteOneAsItsLastMethod) {
    std::vector<MethodSpec> methods = {mainWith(code({RETURN}))};
    AgentConstants c = agentConstantsOf(methods);

    // The changed main, then the added constants and <clinit> ("()V" and "Code" are found).
    AppClass expected("t/App", {mainWith(concat({invokeStatic(c.wait), code({RETURN})}))});
    // The indexes returned are not needed: they equal those in c, since both classes have the same
    // names and descriptors.
    addAgentConstants(expected);
    // Has to follow the agent's constants, as this text is the last one the change adds to the
    // pool.
    int clinitName = expected.utf8("<clinit>");
    // Static and final, with a stack of 1 for the name and no locals. The body is the 6 bytes of
    // the call and a return.
    expected.builder.method(0x0018, clinitName, c.voidDescriptor,
                            {attribute(expected.code, codeBody(1, 0, concat({initCall(c), code({RETURN})}), {}, {}))});

    Result result = changeApp(methods);
    ASSERT_TRUE(result.changed);
    EXPECT_EQ(result.bytes, expected.build());
}

TEST(MainClass, AnExistingClassInitializerCallsTheAgentBeforeItsOwnCode) {
    struct Case {
        const char* what;
        std::vector<char> code;
        int maxStack;
        std::vector<char> after;  // behind the ldc_w and invokestatic
        int maxStackAfter;
    };
    // The stack becomes the larger of the old value and 1. In the loop, goto sits at 1 with offset
    // -1 and targets 0; after the insertion it sits at 7 and targets 6. The offset is the same,
    // and the call at 0 to 5 is not repeated.
    const Case cases[] = {
        {"an empty initializer needs a stack of 1", code({RETURN}), 0, code({RETURN}), 1},
        {"a larger stack stays", code({RETURN}), 3, code({RETURN}), 3},
        // A jump back to the first instruction lands behind the call, which runs once.
        {"a loop from the top", code({0, 167, 0xFF, 0xFF, RETURN}), 0, code({0, 167, 0xFF, 0xFF, RETURN}), 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // The initializer is put first, so a position of 0 in the result also shows that it was
        // not moved.
        std::vector<MethodSpec> methods = {clinitWith(test.code, test.maxStack), mainWith(code({RETURN}))};
        AgentConstants c = agentConstantsOf(methods);
        Result result = changeApp(methods);
        ASSERT_TRUE(result.changed);
        ClassView view = viewOf(result.bytes);
        ASSERT_EQ(view.methods.size(), 2u);  // no second initializer
        EXPECT_EQ(view.methods[0].name, "<clinit>");
        EXPECT_EQ(view.methods[0].code, concat({initCall(c), test.after}));
        EXPECT_EQ(view.methods[0].maxStack, test.maxStackAfter);
    }
}

TEST(MainClass, MainCallsWaitForDisconnectBeforeEveryReturnAndThrow) {
    // Cannot be confused with a code byte, as the tables hold values from 0 to 255.
    const int W = -1;  // stands for the invokestatic of waitForDisconnect
    struct Case {
        const char* what;
        std::vector<int> code;
        std::vector<Handler> handlers;
        std::vector<int> expected;
        std::vector<HandlerView> expectedHandlers;
    };
    // In the jump case, ifeq at 2 aimed at 7, the second return. The first call takes 6 to 8 and
    // its return 9, so the second call starts at 10 and the offset grows from 5 to 8: the jump
    // lands on the call, not behind it. In the try case, the call at 1 to 3 pushes athrow to 4, so
    // the range [0, 2) becomes [0, 5) and still covers both, with its handler at 5.
    const Case cases[] = {
        {"a plain return", {RETURN}, {}, {W, RETURN}, {}},
        // aload_0; arraylength; ifeq to the second return; nop; return; return
        {"a return reached by a jump", {42, 190, 153, 0, 5, 0, RETURN, RETURN}, {},
         {42, 190, 153, 0, 8, 0, W, RETURN, W, RETURN}, {}},
        // aconst_null; athrow inside [0, 2) handled at 2: astore_1; return
        {"a throw inside a try of its own", {1, ATHROW, 76, RETURN}, {{0, 2, 2, 0}},
         {1, W, ATHROW, 76, W, RETURN}, {{0, 5, 5, 0}}},
        // an endless loop (goto itself) never leaves: main stays as it is
        {"no return and no throw", {167, 0, 0}, {}, {167, 0, 0}, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<char> body;
        for (int b : test.code) {
            body.push_back(static_cast<char>(b));
        }
        std::vector<MethodSpec> methods = {mainWith(body, test.handlers)};
        AgentConstants c = agentConstantsOf(methods);
        std::vector<char> expected;
        for (int b : test.expected) {
            // Replaces each marker with the three bytes of the call, whose index is known only
            // once the class's constants have been worked out.
            std::vector<char> piece = b == W ? invokeStatic(c.wait) : code({b});
            expected.insert(expected.end(), piece.begin(), piece.end());
        }
        Result result = changeApp(methods);
        // Holds for the endless loop too: no initializer exists in these classes, so one is added
        // even when main stays the same.
        ASSERT_TRUE(result.changed);  // the new initializer at least
        ClassView view = viewOf(result.bytes);
        const MemberView* main = view.method("main");
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(main->code, expected);
        EXPECT_EQ(main->handlers, test.expectedHandlers);
        // waitForDisconnect takes no argument and returns nothing, so the stack limit has no
        // reason to grow.
        EXPECT_EQ(main->maxStack, 1);  // the call needs no stack of its own
    }
}

TEST(MainClass, MainIsTheFirstPublicOrStaticMethodNamedMainThatTakesStrings) {
    struct Case {
        int access;
        const char* name;
        const char* descriptor;
        bool isMain;
    };
    // Either the public flag (1) or the static flag (8) is enough, while the name and the
    // descriptor must match exactly; "mainly" and "Main" show that neither a prefix nor another
    // case counts.
    const Case cases[] = {
        {0x0009, "main", MAIN_DESCRIPTOR, true},
        {0x0001, "main", MAIN_DESCRIPTOR, true},   // public, not static
        {0x0008, "main", MAIN_DESCRIPTOR, true},   // static, not public
        {0x0002, "main", MAIN_DESCRIPTOR, false},  // private
        {0x0000, "main", MAIN_DESCRIPTOR, false},
        {0x0009, "main", "()V", false},
        {0x0009, "main", "([Ljava/lang/Object;)V", false},
        {0x0009, "Main", MAIN_DESCRIPTOR, false},
        {0x0009, "mainly", MAIN_DESCRIPTOR, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.name) + test.descriptor + " " + std::to_string(test.access));
        std::vector<MethodSpec> methods = {{test.access, test.name, test.descriptor, code({RETURN}), {}, 0}};
        // Worked out anew for each case, because the names and descriptors differ. With "()V" as
        // the method's own descriptor, that text is already in the pool and is found instead of
        // added.
        AgentConstants c = agentConstantsOf(methods);
        Result result = changeApp(methods);
        ASSERT_TRUE(result.changed);
        ClassView view = viewOf(result.bytes);
        ASSERT_EQ(view.methods.size(), 2u);
        EXPECT_EQ(view.methods[0].code, test.isMain ? concat({invokeStatic(c.wait), code({RETURN})}) : code({RETURN}));
        EXPECT_EQ(view.methods[1].name, "<clinit>");  // the initializer change is made in any case
    }
}

TEST(MainClass, OnlyTheFirstMatchingMainIsChanged) {
    // Has the right name and descriptor but the wrong access. It must be skipped without ending
    // the search, or the public main behind it would be missed.
    MethodSpec privateMain = {0x0002, "main", MAIN_DESCRIPTOR, code({RETURN}), {}, 0};
    // A JVM would refuse two methods with the same name and descriptor. Here the class is only
    // parsed, and the pair shows that the search stops after its first match.
    std::vector<MethodSpec> methods = {privateMain, mainWith(code({RETURN})), mainWith(code({RETURN}))};
    AgentConstants c = agentConstantsOf(methods);
    ClassView view = viewOf(changeApp(methods).bytes);
    ASSERT_EQ(view.methods.size(), 4u);
    EXPECT_EQ(view.methods[0].code, code({RETURN}));
    EXPECT_EQ(view.methods[1].code, concat({invokeStatic(c.wait), code({RETURN})}));
    EXPECT_EQ(view.methods[2].code, code({RETURN}));
}

TEST(MainClass, MethodsWithoutCodeOrWithCodeThatCannotBeDecodedStayAsTheyAre) {
    // A native main: only the initializer is made.
    std::vector<MethodSpec> nativeMain = {{0x0109, "main", MAIN_DESCRIPTOR, {}, {}, 0}};
    // There is no body to put a call into, but that must not keep the class from getting its
    // initializer.
    ClassView view = viewOf(changeApp(nativeMain).bytes);
    ASSERT_EQ(view.methods.size(), 2u);
    EXPECT_FALSE(view.methods[0].hasCode);
    EXPECT_EQ(view.methods[1].name, "<clinit>");

    // An initializer with an invalid opcode keeps its code; main is still changed.
    std::vector<MethodSpec> badInitializer = {clinitWith(code({203, RETURN})), mainWith(code({RETURN}))};
    AgentConstants c = agentConstantsOf(badInitializer);
    // Declared outside the lambda, so the result survives the capture of the error output and can
    // be examined afterwards.
    Result result;
    std::string log = classfiletest::captureErrors([&] { result = changeApp(badInitializer); });
    // The failure has to be reported, although the change as a whole goes on and succeeds.
    EXPECT_NE(log.find("invalid opcode"), std::string::npos) << log;
    ASSERT_TRUE(result.changed);
    view = viewOf(result.bytes);
    ASSERT_EQ(view.methods.size(), 2u);
    EXPECT_EQ(view.methods[0].code, code({203, RETURN}));
    // The stack limit must not be raised on its own: a method whose code cannot be decoded keeps
    // its limits along with its bytes.
    EXPECT_EQ(view.methods[0].maxStack, 0);
    EXPECT_EQ(view.methods[1].code, concat({invokeStatic(c.wait), code({RETURN})}));
}

TEST(MainClass, CodeThatWouldPass65535BytesKeepsItsCode) {
    // The initializer grows by 6 bytes, main by 3 per return; 65535 bytes are allowed.
    struct Case {
        const char* what;
        size_t clinitLength;  // 0: no initializer
        size_t mainLength;
        bool clinitChanged, mainChanged;
    };
    // The rows sit on both sides of the limit: 65529 + 6 and 65532 + 3 are exactly 65535, while
    // 65530 + 6 and 65533 + 3 are 65536. Each method is judged by itself, so one that is too long
    // does not hold back the other.
    const Case cases[] = {
        {"an initializer that reaches the limit", 65529, 1, true, true},
        {"an initializer that would pass it", 65530, 1, false, true},
        {"a main that reaches the limit", 0, 65532, true, true},
        {"a main that would pass it", 0, 65533, true, false},
        {"both would pass it", 65530, 65533, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<MethodSpec> methods;
        if (test.clinitLength > 0) {
            // A stack of 2 is more than the call needs, so this test depends only on the length of
            // the code.
            methods.push_back(clinitWith(longCode(test.clinitLength, code({RETURN})), 2));
        }
        methods.push_back(mainWith(longCode(test.mainLength, code({RETURN}))));
        Result result;
        std::string log = classfiletest::captureErrors([&] { result = changeApp(methods); });
        // Reaching the limit is treated as an ordinary outcome: the method is left alone and
        // nothing is written to the error output.
        EXPECT_EQ(log, "");
        // When neither method can take its call, the input has to come back byte for byte, without
        // leftover constants in its pool.
        if (!test.clinitChanged && !test.mainChanged) {
            EXPECT_FALSE(result.changed);  // handed back as it was
            EXPECT_EQ(result.bytes, AppClass("t/App", methods).build());
            continue;
        }
        ASSERT_TRUE(result.changed);
        ClassView view = viewOf(result.bytes);
        const MemberView* clinit = view.method("<clinit>");
        const MemberView* main = view.method("main");
        ASSERT_NE(clinit, nullptr);
        ASSERT_NE(main, nullptr);
        // Without an initializer of its own, the class gets the short new one, whose size another
        // test checks; a length of 0 would give a wrong expectation here.
        if (test.clinitLength > 0) {
            EXPECT_EQ(clinit->code.size(), test.clinitLength + (test.clinitChanged ? 6 : 0));
        }
        EXPECT_EQ(main->code.size(), test.mainLength + (test.mainChanged ? 3 : 0));
    }
}

TEST(MainClass, AClassThatCannotBeParsedIsLeftInPlace) {
    std::vector<char> input = AppClass("t/App", {mainWith(code({RETURN}))}).build();
    // Cuts off the end of the file, so the header still looks right and parsing fails only later.
    input.resize(input.size() - 3);
    // The captured text is dropped on purpose; the capture just keeps the expected parse error out
    // of the test's output.
    classfiletest::captureErrors([&] {
        Result result = changeMainClass(input, "t/App");
        EXPECT_FALSE(result.changed);
        EXPECT_EQ(result.length, static_cast<int>(input.size()));
        EXPECT_EQ(result.bytes, input);
    });
}

// The pool runs out in the middle of adding the agent's constants, the point at which a half-made
// change could slip through.
TEST(MainClass, AFullConstantPoolLeavesTheClassAsItWas) {
    AppClass app("t/App", {mainWith(code({RETURN}))});
    // Room for the String and the agent's name, then the pool is full.
    int next = app.builder.utf8("filler");
    // Each text contains the last index and is therefore new, so no constant is shared. The loop
    // ends with index 65532 in use. The largest possible index is 65534, which leaves two free:
    // 65533 for the String and 65534 for the agent's name. The Class constant after them no longer
    // fits.
    while (next < 65532) {
        next = app.builder.utf8("k" + std::to_string(next));
    }
    std::vector<char> input = app.build();
    std::string log = classfiletest::captureErrors([&] {
        Result main = changeMainClass(input, "t/App");
        EXPECT_FALSE(main.changed);
        EXPECT_EQ(main.bytes, input);
        // The same input goes through the hook class change, which must give up in the same way.
        Result hook = changeHookClass(input, "t/App");
        EXPECT_FALSE(hook.changed);
        EXPECT_EQ(hook.bytes, input);

        classfiletest::ClassFilePtr classFile = classfiletest::readClass(input);
        ASSERT_FALSE(classFile->isError());
        // Gives out a non-null start value, so that a null afterwards proves the call has written
        // to it.
        char sentinel = 0;
        char* out = &sentinel;  // must be cleared
        EXPECT_EQ(ClassModifications::mainClassModifications(&out, "t/App", classFile.get()), 0);
        EXPECT_EQ(out, nullptr);
        // The parsed class stays marked as failed, so a caller holding it can tell that it must
        // not be written; the byte form above simply keeps the original array.
        EXPECT_TRUE(classFile->isError());
    });
    EXPECT_NE(log.find("constant pool is full"), std::string::npos) << log;
}

TEST(MainClass, TheParsedFormWritesWhatTheByteFormWrites) {
    std::vector<char> input =
        AppClass("t/App", {clinitWith(code({RETURN})), mainWith(code({1, ATHROW}), {})}).build();
    int head = 0;
    int tail = 0;
    // Parses the same input in two steps instead of one, and the later comparison requires that
    // this makes no difference to the bytes written.
    classfiletest::ClassFilePtr classFile = classfiletest::readClassInTwoSteps(input, &head, &tail);
    ASSERT_FALSE(classFile->isError());
    char* out = nullptr;
    int length = ClassModifications::mainClassModifications(&out, "t/App", classFile.get());
    ASSERT_NE(out, nullptr);
    std::vector<char> parsed(out, out + length);
    // The array belongs to the caller, who releases it with brel after copying.
    bytekiln::brel(out);
    EXPECT_EQ(parsed, changeMainClass(input, "t/App").bytes);

    // Where nothing can be changed, nothing is written.
    std::vector<char> native =
        AppClass("t/App", {clinitWith(code({203})), {0x0109, "main", MAIN_DESCRIPTOR, {}, {}, 0}}).build();
    classfiletest::ClassFilePtr unchangeable = classfiletest::readClass(native);
    char sentinel = 0;
    out = &sentinel;
    classfiletest::captureErrors(
        [&] { EXPECT_EQ(ClassModifications::mainClassModifications(&out, "t/App", unchangeable.get()), 0); });
    // A result of 0 comes with a null array, so there is nothing to release in this case.
    EXPECT_EQ(out, nullptr);
}

TEST(MainClass, NamesOfAnyLengthAConstantHoldsArePassedWhole) {
    // 10002 bytes, far beyond usual class names, so a fixed buffer or a shortened copy on the way
    // would show.
    std::string name = "t/" + std::string(10000, 'n');
    std::vector<char> input = AppClass(name, {mainWith(code({RETURN}))}).build();
    Result result = changeMainClass(input, name.c_str());
    ASSERT_TRUE(result.changed);
    // Parsed again beside the view, because the view keeps the code bytes but not the constant
    // pool that their index refers to.
    classfiletest::ClassFilePtr classFile = classfiletest::readClass(result.bytes);
    ClassView view = viewOf(result.bytes);
    const MemberView* clinit = view.method("<clinit>");
    ASSERT_NE(clinit, nullptr);
    ASSERT_EQ(clinit->code[0], 19);  // ldc_w
    // Joins the operand's two bytes, high byte first. The masks are needed where char is signed: a
    // byte such as 0xC8 would otherwise turn negative and spoil the index.
    int index = ((clinit->code[1] & 0xFF) << 8) | (clinit->code[2] & 0xFF);
    auto* string = static_cast<bytekiln::ConstantStringInfo*>(
        classFile->getConstantPoolEntry(index, bytekiln::ConstantStringInfo::CLASS_NAME));
    // The lookup asks for a String constant, so this also fails when the index leads to another
    // kind of constant.
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(utf8(classFile.get(), string->getStringIndex()), name);
}

TEST(MainClass, ANameNoConstantHoldsLeavesTheClassUnchangedReportedOnce) {
    std::vector<char> input = AppClass("t/App", {mainWith(code({RETURN}))}).build();
    // A Utf8 constant stores its length in two bytes, so 65535 is the most it can hold; this name
    // is one byte longer.
    std::string name(ClassModifications::MAX_NAME_LENGTH + 1, 'n');
    std::string log = classfiletest::captureErrors([&] {
        // Together with the parsed form below, the name is refused five times, through three entry
        // points, and the input has to come back each time.
        for (int attempt = 0; attempt < 2; ++attempt) {
            Result main = changeMainClass(input, name.c_str());
            EXPECT_FALSE(main.changed);
            EXPECT_EQ(main.bytes, input);
            Result hook = changeHookClass(input, name.c_str());
            EXPECT_FALSE(hook.changed);
            EXPECT_EQ(hook.bytes, input);
        }
        classfiletest::ClassFilePtr classFile = classfiletest::readClass(input);
        char* out = nullptr;
        EXPECT_EQ(ClassModifications::mainClassModifications(&out, name.c_str(), classFile.get()), 0);
        EXPECT_EQ(out, nullptr);
    });
    const std::string message = "A class name of 65536 bytes does not fit into a class file";
    ASSERT_NE(log.find(message), std::string::npos) << log;
    // Searches again from one character behind the first hit; finding nothing means that the five
    // refusals left a single message.
    EXPECT_EQ(log.find(message, log.find(message) + 1), std::string::npos) << log;
}

TEST(MainClassNames, ExceptionsAndTheSpecialMainClass) {
    struct Case {
        const char* name;
        bool special;
        bool exception;
    };
    // Names under "sun/" are exceptions apart from three, and one of those three is the special
    // class. These are matched whole: a trailing 2 makes a name an ordinary exception again. The
    // prefix includes the slash and counts only at the start, so "sunny/Main" and "com/sun/Main"
    // are not affected. The empty name is neither special nor an exception.
    const Case cases[] = {
        {"sun/plugin/JavaRunTime", true, false},
        {"sun/applet/AppletViewer", false, false},
        {"sun/rmi/server/ActivationGroupInit", false, false},
        {"sun/tools/jar/Main", false, true},
        {"sun/Main", false, true},
        {"sun/applet/AppletViewer2", false, true},
        {"sun/plugin/JavaRunTime2", false, true},
        {"sunny/Main", false, false},
        {"com/sun/Main", false, false},
        {"Main", false, false},
        {"", false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(isSpecialMainClass(test.name), test.special);
        EXPECT_EQ(isMainClassException(test.name), test.exception);
    }
}
