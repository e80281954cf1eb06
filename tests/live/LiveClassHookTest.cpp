// The class-load hook's decisions, on classes built byte by byte and delivered as the VM
// layer delivers them: the hook class chosen by the VM type, method hooks under dynamic
// CPU recording (special-only for filtered classes with main or run), the main class
// found before the GUI's settings arrive, net-I/O classes before and after a hook class is
// known, hook-class and net-I/O changes chained, and the classes handed back unchanged:
// unreadable ones, over-long names, the agent's own class, answers the VM cannot take.

#include "LiveClassFixture.h"

#include "base/Platform.h"
#include "live/Instrumenter.h"
#include "records/ClassData.h"
#include "records/MethodDesc.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

using namespace classbuilder;
using namespace liveclasstest;
using hookclasstest::methodBlock;

namespace {

// Access flags of the class file format: 0x0001 public, 0x0020 super, 0x0200 interface, 0x0400
// abstract. So 0x601 is a public abstract interface, and 0x20 is a class that is not public.
const int ACC_PUBLIC_SUPER = 0x21;
const int ACC_PACKAGE_SUPER = 0x20;
const int ACC_PUBLIC_INTERFACE = 0x601;
// The opcode of a void return. 177 does not fit a signed char, so the cast is needed to store it
// in the char vectors that hold method bodies.
const char RETURN = static_cast<char>(177);

// An aggregate, filled by position: ClassShape{"app/Shape", ACC_PUBLIC_INTERFACE} sets the name
// and the access flags and leaves the rest at its defaults. Moving a field changes what such
// initialisers mean.
struct ClassShape {
    std::string name;
    int access = ACC_PUBLIC_SUPER;
    int mainAccess = 0;  // 0: no main method
    bool run = false;    // public void run()
};

// A class with the methods the shape names and work()V; every body is a plain return.
std::vector<char> buildClass(const ClassShape& shape) {
    ClassBuilder b;
    int code = b.utf8("Code");
    b.header(shape.access, b.classRef(shape.name), b.classRef("java/lang/Object"));
    // 0x200 is the interface flag; it decides below whether work()V gets a body.
    bool isInterface = (shape.access & 0x200) != 0;
    // One stack slot and two locals suffice for every method built here: the widest case is a main
    // declared without static, which needs one local for the object and one for the argument
    // array.
    auto body = [&] { return std::vector<Bytes>{attribute(code, codeBody(1, 2, {RETURN}, {}, {}))}; };
    if (shape.mainAccess != 0) {
        b.method(shape.mainAccess, b.utf8("main"), b.utf8("([Ljava/lang/String;)V"), body());
    }
    if (shape.run) {
        b.method(0x0001, b.utf8("run"), b.utf8("()V"), body());
    }
    if (isInterface) {
        // 0x0401 is public abstract; an abstract method has no Code attribute, so none is passed.
        b.method(0x0401, b.utf8("work"), b.utf8("()V"));
    } else {
        b.method(0x0001, b.utf8("work"), b.utf8("()V"), body());
    }
    return b.build();
}

std::vector<char> plainClass(const std::string& name) {
    return buildClass(ClassShape{name});
}

// The default 0x0009 is public static, the usual main. Tests pass 0x0001 for a public instance
// method or 0x0002 for a private one to probe which access the search accepts.
std::vector<char> mainClass(const std::string& name, int mainAccess = 0x0009) {
    ClassShape shape{name};
    shape.mainAccess = mainAccess;
    return buildClass(shape);
}

// java/net/SocketInputStream with its blocking read and one other method.
std::vector<char> netIoClass() {
    ClassBuilder b;
    int code = b.utf8("Code");
    b.header(ACC_PUBLIC_SUPER, b.classRef("java/net/SocketInputStream"), b.classRef("java/io/InputStream"));
    std::vector<char> returnZero = {3, static_cast<char>(172)};  // iconst_0; ireturn
    // Four locals: the object, the byte array and the two ints. The available() below has no
    // arguments and needs one.
    b.method(0x0001, b.utf8("read"), b.utf8("([BII)I"), {attribute(code, codeBody(1, 4, returnZero, {}, {}))});
    b.method(0x0001, b.utf8("available"), b.utf8("()I"), {attribute(code, codeBody(1, 1, returnZero, {}, {}))});
    return b.build();
}

// A class whose constant pool holds a MethodHandle (tag 15), which the library cannot read.
std::vector<char> methodHandleClass(const std::string& name) {
    ClassBuilder b;
    int code = b.utf8("Code");
    int self = b.classRef(name);
    int super = b.classRef("java/lang/Object");
    Bytes handle;
    // Tag 15, reference kind 6 (invokestatic) and reference index 1. No code in the class uses the
    // entry; its presence in the pool is enough, because a reader has to know the layout of an
    // entry to find the next one.
    handle.u1(15).u1(6).u2(1);
    b.rawConstant(handle, 1);
    b.header(ACC_PUBLIC_SUPER, self, super);
    b.method(0x0001, b.utf8("work"), b.utf8("()V"), {attribute(code, codeBody(1, 1, {RETURN}, {}, {}))});
    return b.build();
}

using Lines = std::vector<std::string>;

Lines membersOf(const std::vector<char>& bytes) {
    return hookclasstest::symbolicMembers(bytes);
}

// Looks for the call as part of a line, so the target is given as class.method:descriptor, with
// the descriptor telling overloads apart. An empty block gives false: a false result alone does
// not show that the method exists.
bool calls(const Lines& block, const std::string& target) {
    return std::any_of(block.begin(), block.end(), [&](const std::string& line) {
        return line.find("invokestatic " + target) != std::string::npos;
    });
}

int countLines(const Lines& lines, const std::string& prefix) {
    // rfind with position 0 can match at the start of the line alone, so a prefix that turns up
    // later in a line is not counted.
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

// Written with slashes, as class files name classes; the hook class name is compared in this form
// even when the VM reports names with dots.
const std::string AGENT = "com/velkor/agent/Agent";

// Verbose messages are switched on for these tests: the hook's decisions for a class can then be
// read from the captured lines and their order, besides the bytes it hands back.
class LiveClassHook : public LiveClassFixture {
protected:
    void SetUp() override {
        // The base must run first, since it makes the class part that the next line configures.
        LiveClassFixture::SetUp();
        _classPart->setVerboseInstrumentation(true);
    }

    // The VM type as the first class-load event sets it: 1 slashed, 2 dotted.
    void reportNames(int vmType) {
        // The separator in the reported name settles the type. A name with neither a slash nor a
        // dot leaves it at 0, which other tests use for an unknown VM type.
        load(vmType == 1 ? "app/First" : "app.First", 0x10);
        ASSERT_EQ(_session.getVMType(), vmType);
    }

    // Method hooks are put into classes under this setting, as long as CPU profiling is not
    // disabled as well. Tests that leave it out see the hook class, main class and net-I/O changes
    // by themselves.
    void dynamicCpu() { setInstrumentation(SessionConfig::INSTRUMENTATION_DYNAMIC); }
};

TEST_F(LiveClassHook, WithDottedNamesTheAgentIsTheHookClassAndEveryProfiledClassCallsIt) {
    dynamicCpu();
    reportNames(2);
    // The hook class is known right after the first class load, before any class has gone through
    // the hook; with slashed names it stays null until a candidate is chosen.
    EXPECT_STREQ(_classPart->getHookClassName(), AGENT.c_str());
    EXPECT_STREQ(_classPart->getInstrumentationClassName(), "");

    Hooked worker = hook(plainClass("app/Worker"));
    ASSERT_TRUE(worker.changed);
    EXPECT_EQ(worker.messages, "Velkor> INSTR: app/Worker\n");
    Lines members = membersOf(worker.defined);
    // The injected call takes three shorts and goes to a static method of the agent, so the
    // profiled class needs no members of its own.
    EXPECT_TRUE(calls(methodBlock(members, "work()V"), AGENT + ".__velkor_enterMethod:(SSS)V"));
    EXPECT_EQ(countLines(members, "method __velkor_"), 0) << "no class but the hook class gets hook members";

    // Neither the agent's own class nor an interface is touched.
    for (const std::vector<char>& untouched :
         {plainClass(AGENT), buildClass(ClassShape{"app/Shape", ACC_PUBLIC_INTERFACE})}) {
        Hooked hooked = hook(untouched);
        EXPECT_FALSE(hooked.changed);
        EXPECT_EQ(hooked.messages, "");
    }
}

// Ineligible classes come first, then an eligible one, then a later class: this shows that the
// refusals leave the choice open and that the choice, once made, stays.
TEST_F(LiveClassHook, WithSlashedNamesTheFirstEligibleClassBecomesTheHookClassAndIsInstrumentedToo) {
    dynamicCpu();
    reportNames(1);
    // Not eligible: below java/lang/ or java/io/, a '$' in the name, an interface, not public.
    for (const std::vector<char>& bytes :
         {plainClass("java/lang/Helper"), plainClass("java/io/Helper"), plainClass("app/Outer$Inner"),
          buildClass(ClassShape{"app/Shape", ACC_PUBLIC_INTERFACE}), buildClass(ClassShape{"app/Hidden", ACC_PACKAGE_SUPER})}) {
        Hooked hooked = hook(bytes);
        EXPECT_FALSE(hooked.changed);
        EXPECT_EQ(hooked.messages, "");
    }
    // Checked before the eligible class arrives, so that a wrong choice among the five above
    // cannot be hidden by the right one.
    EXPECT_EQ(_classPart->getHookClassName(), nullptr);

    Hooked chosen = hook(plainClass("app/Hook"));
    ASSERT_TRUE(chosen.changed);
    // Both changes land in one class: the hooks in its methods are reported first, the added hook
    // members second.
    EXPECT_EQ(chosen.messages, "Velkor> INSTR: app/Hook\nVelkor> HOOK: app/Hook\n");
    EXPECT_STREQ(_classPart->getInstrumentationClassName(), "app/Hook");
    Lines members = membersOf(chosen.defined);
    // Five fields plus the line number hint make six, the total the net-I/O hook class test counts
    // by the bare "field " prefix.
    EXPECT_EQ(countLines(members, "field velkorHook"), 5);
    EXPECT_EQ(countLines(members, "field lineNumberHintHook"), 1);
    EXPECT_EQ(countLines(members, "method __velkor_"), 6);
    // The hook class calls its own copy of the enter method, as later classes do.
    EXPECT_TRUE(calls(methodBlock(members, "work()V"), "app/Hook.__velkor_enterMethod:(SSS)V"));

    // The choice is made once; later classes call the hook class.
    Hooked later = hook(plainClass("app/Later"));
    EXPECT_EQ(later.messages, "Velkor> INSTR: app/Later\n");
    EXPECT_TRUE(calls(methodBlock(membersOf(later.defined), "work()V"), "app/Hook.__velkor_enterMethod:(SSS)V"));
    EXPECT_STREQ(_classPart->getInstrumentationClassName(), "app/Hook");
}

TEST_F(LiveClassHook, AHookCandidateThatDeclaresTheHookMembersIsChosenWithoutGettingThemTwice) {
    // The agent's own class, hard-filtered, with its members in place.
    hookclasstest::Result agent = hookclasstest::changeHookClass(plainClass(AGENT), AGENT.c_str());
    // Guards the premise: the prepared bytes must really hold the hook members, or the unchanged
    // result below would prove nothing about adding them twice.
    ASSERT_TRUE(agent.changed);
    dynamicCpu();
    reportNames(1);
    Hooked hooked = hook(agent.bytes);
    // Being chosen and being rewritten are separate: the HOOK line appears although the bytes stay
    // as they were. There is no INSTR line, because hard-filtered classes get no method hooks.
    EXPECT_FALSE(hooked.changed);
    EXPECT_EQ(hooked.messages, "Velkor> HOOK: " + AGENT + "\n");
    EXPECT_STREQ(_classPart->getInstrumentationClassName(), AGENT.c_str());
}

// A candidate whose bytes cannot be read to the end must not be recorded as the hook class; later
// classes would otherwise call hook methods in a class that did not receive them. The next
// eligible class takes its place.
TEST_F(LiveClassHook, AHookCandidateThatCannotBeReadIsNotChosen) {
    dynamicCpu();
    reportNames(1);
    std::vector<char> truncated = plainClass("app/Broken");
    truncated.resize(truncated.size() - 3);  // the head is whole, the tail is not
    Hooked broken = hook(truncated);
    EXPECT_FALSE(broken.changed);
    EXPECT_EQ(_classPart->getHookClassName(), nullptr);
    Hooked next = hook(plainClass("app/Next"));
    EXPECT_TRUE(next.changed);
    EXPECT_STREQ(_classPart->getHookClassName(), "app/Next");
}

TEST_F(LiveClassHook, WithoutAKnownVmTypeNoClassIsRewrittenAndNoMainClassFound) {
    dynamicCpu();
    // Neither a slash nor a dot in the name, so this class load does not settle the VM type.
    load("Unqualified", 0x10);
    ASSERT_EQ(_session.getVMType(), 0);
    // One class for each kind of change: method hooks, main class and net-I/O hooks.
    for (const std::vector<char>& bytes : {plainClass("app/Worker"), mainClass("app/Main"), netIoClass()}) {
        Hooked hooked = hook(bytes);
        EXPECT_FALSE(hooked.changed);
        EXPECT_EQ(hooked.messages, "");
    }
    EXPECT_STREQ(_classPart->getMainClassName(), "");
}

TEST_F(LiveClassHook, BeforeTheSettingsArriveTheMainClassIsFoundAndChanged) {
    // Sampling is the value in place before any settings arrive. No class load is delivered in
    // this test either, so under sampling the search for the main class does not wait for the VM
    // type, unlike under dynamic CPU recording in the test above.
    ASSERT_EQ(_session.getSettings().instrumentationType.load(), SessionConfig::INSTRUMENTATION_SAMPLING);
    struct Case {
        std::vector<char> bytes;
        bool changed;
    };
    // The order matters: app/Second has an ordinary public static main and is passed over because
    // app/Main came first.
    const Case cases[] = {
        {plainClass("app/Worker"), false},
        {mainClass("app/Private", 0x0002), false},  // main is neither public nor static
        {mainClass("sun/tools/Tool"), false},       // hard-filtered
        {mainClass("app/Main", 0x0001), true},      // public is enough
        {mainClass("app/Second"), false},           // the main class is found once
    };
    for (const Case& c : cases) {
        Hooked hooked = hook(c.bytes);
        EXPECT_EQ(hooked.changed, c.changed);
        EXPECT_EQ(hooked.messages, c.changed ? "Velkor> MAIN: app/Main\n" : "");
    }
    EXPECT_STREQ(_classPart->getMainClassName(), "app/Main");
    // Delivering app/Main once more shows that even the main class itself is changed a single
    // time: no static initialiser has been added to this copy.
    Lines members = membersOf(hook(mainClass("app/Main", 0x0001)).defined);  // unchanged now
    EXPECT_TRUE(methodBlock(members, "<clinit>()V").empty());

    // The class as the VM defined it the first time.
    ConnectedSession fresh;
    ASSERT_TRUE(fresh.createMonitors(_jvmpi.getInterface()));
    // A local part that is not handed to the session, so the test keeps ownership; declared after
    // the session it refers to, it is destroyed before it.
    LiveClassProfilingSession classPart(&fresh);
    std::vector<char> bytes = mainClass("app/Main", 0x0001);
    unsigned char* out = nullptr;
    long outLength = 0;
    // A fresh part has not found a main class yet. Calling it directly gives the rewritten bytes
    // without the event delivery; out stays null if the class is not changed, which the next check
    // relies on.
    classPart.doInstrumentation(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<long>(bytes.size()),
                                &out, &outLength);
    ASSERT_NE(out, nullptr);
    Lines changed = membersOf(std::vector<char>(out, out + outLength));
    // The bytes were copied into the vector for membersOf, so the library's buffer can be released
    // before the checks.
    bytekiln::brel(out);
    EXPECT_TRUE(calls(methodBlock(changed, "<clinit>()V"), AGENT + ".initFromMainClass:(Ljava/lang/String;)V"));
    EXPECT_TRUE(calls(methodBlock(changed, "main([Ljava/lang/String;)V"), AGENT + ".waitForDisconnect:()V"));
    // Main class changes do not bring method hooks with them: those need dynamic CPU recording.
    EXPECT_FALSE(calls(methodBlock(changed, "work()V"), AGENT + ".__velkor_enterMethod:(SSS)V"));
}

TEST_F(LiveClassHook, WithoutCpuRecordingDynamicInstrumentationStillLooksForTheMainClassOnly) {
    dynamicCpu();
    // The disabled CPU profiling overrides the dynamic setting for method hooks: app/Worker stays
    // as it is, while the main class is still changed.
    _session.getSettings().disableCPUProfiling.store(1);
    reportNames(2);
    EXPECT_FALSE(hook(plainClass("app/Worker")).changed);
    Hooked main = hook(mainClass("app/Main"));
    EXPECT_TRUE(main.changed);
    EXPECT_EQ(main.messages, "Velkor> MAIN: app/Main\n");
}

TEST_F(LiveClassHook, AFilteredClassWithMainOrRunGetsHooksOnThoseOnlyAndTheMainClassChanges) {
    // The filter is a prefix in dotted form, yet it matches the slashed name app/lib/Helper. The
    // cast is needed because the list holds non-const char pointers.
    std::vector<char*> filters = {const_cast<char*>("app.lib.")};
    _classPart->setFilters(filters, false);
    dynamicCpu();
    reportNames(2);

    EXPECT_FALSE(hook(plainClass("app/lib/Helper")).changed) << "filtered, nothing special";

    ClassShape shape{"app/lib/Tool"};
    shape.mainAccess = 0x0009;
    shape.run = true;
    Hooked tool = hook(buildClass(shape));
    ASSERT_TRUE(tool.changed);
    // Two changes to one class, reported in the order they are made; the second builds on the
    // first, so main ends up with both the enter call and the wait for disconnect.
    EXPECT_EQ(tool.messages, "Velkor> SPECIAL: app/lib/Tool\nVelkor> MAIN: app/lib/Tool\n");
    Lines members = membersOf(tool.defined);
    const std::string enter = AGENT + ".__velkor_enterMethod:(SSS)V";
    EXPECT_TRUE(calls(methodBlock(members, "main([Ljava/lang/String;)V"), enter));
    EXPECT_TRUE(calls(methodBlock(members, "run()V"), enter));
    // work() has neither of the two special names, so the filter still applies to it.
    EXPECT_FALSE(calls(methodBlock(members, "work()V"), enter));
    EXPECT_TRUE(calls(methodBlock(members, "<clinit>()V"), AGENT + ".initFromMainClass:(Ljava/lang/String;)V"));
    EXPECT_TRUE(calls(methodBlock(members, "main([Ljava/lang/String;)V"), AGENT + ".waitForDisconnect:()V"));
    EXPECT_STREQ(_classPart->getMainClassName(), "app/lib/Tool");
}

// The platform id of a case, found again after the test.
class LiveClassHookByPlatform : public LiveClassHook {
protected:
    void TearDown() override {
        // The platform id outlives a test. Without the 0, which makes it be looked up again, the
        // id of the last case would leak into later tests.
        Platform::setPlatformIdForTests(0);
        LiveClassHook::TearDown();
    }
};

// Runs the same two classes under platform ids 1, 2 and 5: an unfiltered one, and one filtered by
// the user that has main and run. Under 5 the hard filter wins over both outcomes.
TEST_F(LiveClassHookByPlatform, ClassesUnderSunAreHardFilteredOnlyWherePlatform5FiltersThem) {
    std::vector<char*> filters = {const_cast<char*>("sun.tools.")};
    _classPart->setFilters(filters, false);
    dynamicCpu();
    reportNames(2);
    ClassShape tool{"sun/tools/Tool"};  // filtered by the user, with main and run
    tool.mainAccess = 0x0009;
    tool.run = true;
    struct Case {
        int platformId;
        std::vector<char> bytes;
        std::string messages;  // empty: handed back unchanged
    };
    const Case cases[] = {
        {1, plainClass("sun/misc/Worker"), "Velkor> INSTR: sun/misc/Worker\n"},
        {2, plainClass("sun/misc/Worker"), "Velkor> INSTR: sun/misc/Worker\n"},
        {5, plainClass("sun/misc/Worker"), ""},
        // The special methods of a filtered class get hooks unless the class is under sun/
        // where that is filtered; such a class is never the main class.
        {1, buildClass(tool), "Velkor> SPECIAL: sun/tools/Tool\n"},
        {2, buildClass(tool), "Velkor> SPECIAL: sun/tools/Tool\n"},
        {5, buildClass(tool), ""},
    };
    for (const Case& c : cases) {
        Platform::setPlatformIdForTests(c.platformId);
        // The static check must agree with what the hook does for the same id, since both depend
        // on the current platform.
        EXPECT_EQ(LiveClassProfilingSession::isHardFilteredClass("sun/misc/Worker"), c.platformId == 5);
        Hooked hooked = hook(c.bytes);
        EXPECT_EQ(hooked.changed, !c.messages.empty()) << "platform " << c.platformId;
        EXPECT_EQ(hooked.messages, c.messages) << "platform " << c.platformId;
    }
    // sun/tools/Tool has a public static main and was delivered under three ids, yet it was not
    // taken as the main class, even where its special methods got hooks.
    EXPECT_STREQ(_classPart->getMainClassName(), "");
    // An id under which sun/ is not hard-filtered, so the results below come from the other
    // prefixes.
    Platform::setPlatformIdForTests(1);
    EXPECT_TRUE(LiveClassProfilingSession::isHardFilteredClass("java/lang/Thread")) << "the other prefixes stay";
    EXPECT_TRUE(LiveClassProfilingSession::isHardFilteredClass("apple/awt/Window"));
}

TEST_F(LiveClassHook, ANetIoClassGetsItsHooksOnlyOnceAHookClassIsKnown) {
    // Leaves the VM type unknown, and with it the hook class. Dynamic recording is not switched on
    // here either, so the net-I/O hooks below depend on the hook class and not on that setting.
    load("Unqualified", 0x10);
    Hooked before = hook(netIoClass());
    EXPECT_FALSE(before.changed);
    EXPECT_EQ(before.messages, "");

    load("java.lang.Object", 0x11);  // dotted names: the agent is the hook class
    Hooked after = hook(netIoClass());
    ASSERT_TRUE(after.changed);
    EXPECT_EQ(after.messages, "Velkor> NETIO: java/net/SocketInputStream\n");
    Lines members = membersOf(after.defined);
    EXPECT_TRUE(calls(methodBlock(members, "read([BII)I"), AGENT + ".__velkor_netIOMethod:(SS)V"));
    EXPECT_FALSE(calls(methodBlock(members, "available()I"), AGENT + ".__velkor_netIOMethod:(SS)V"));
}

// The class passes through two changes in one event. If the second started from the VM's bytes
// instead of the first one's result, the hook members would be lost and the net-I/O calls would
// have no target.
TEST_F(LiveClassHook, ANetIoClassChosenAsHookClassKeepsItsHookMembersAndGetsItsNetIoHooks) {
    dynamicCpu();
    reportNames(1);
    Hooked hooked = hook(netIoClass());
    ASSERT_TRUE(hooked.changed);
    EXPECT_EQ(hooked.messages,
              "Velkor> HOOK: java/net/SocketInputStream\nVelkor> NETIO: java/net/SocketInputStream\n");
    Lines members = membersOf(hooked.defined);
    EXPECT_EQ(countLines(members, "method __velkor_"), 6);
    // The built class declares no fields, so the six are the hook class's own: five hooks and the
    // line number hint.
    EXPECT_EQ(countLines(members, "field "), 6);
    EXPECT_TRUE(calls(methodBlock(members, "read([BII)I"), "java/net/SocketInputStream.__velkor_netIOMethod:(SS)V"));
}

TEST_F(LiveClassHook, WithoutDynamicCpuAHookClassIsChosenOnlyOnceTheSettingsHaveArrived) {
    // A setting other than dynamic: a hook class is still needed, but its choice depends on the
    // communicator's status, first waiting and then connected.
    setInstrumentation(SessionConfig::INSTRUMENTATION_FULL);
    StatusCommunicator* communicator = _session.connect();
    reportNames(1);
    ASSERT_EQ(communicator->getStatus(), Communicator::STATUS_WAITING);
    EXPECT_FALSE(hook(plainClass("app/Early")).changed);
    EXPECT_EQ(_classPart->getHookClassName(), nullptr);

    communicator->setStatus(Communicator::STATUS_CONNECTED);
    Hooked hooked = hook(plainClass("app/Hook"));
    ASSERT_TRUE(hooked.changed);
    EXPECT_EQ(hooked.messages, "Velkor> HOOK: app/Hook\n");
    Lines members = membersOf(hooked.defined);
    EXPECT_EQ(countLines(members, "method __velkor_"), 6);
    // The class received the hook members but no calls to them, since full instrumentation does
    // not put enter hooks into methods at this point.
    EXPECT_FALSE(calls(methodBlock(members, "work()V"), "app/Hook.__velkor_enterMethod:(SSS)V"));
}

TEST_F(LiveClassHook, AClassTheLibraryCannotReadIsHandedBackUnchangedWithoutRecords) {
    dynamicCpu();
    reportNames(2);
    // Counted after reportNames, whose own class load may add to the lists; the comparison at the
    // end then covers the refused classes alone.
    int classes = classCount();
    int methods = methodCount();
    std::vector<char> truncatedTail = plainClass("app/Cut");
    truncatedTail.resize(truncatedTail.size() - 2);
    // Three ways to be unreadable: an unknown constant, a class cut off near its end, and two
    // bytes that do not even complete the magic number.
    for (const std::vector<char>& bytes : {methodHandleClass("app/Handles"), truncatedTail,
                                           std::vector<char>{'\xCA', '\xFE'}}) {
        Hooked hooked = hook(bytes);
        EXPECT_FALSE(hooked.changed);
        EXPECT_EQ(hooked.defined, bytes);
    }
    EXPECT_EQ(classCount(), classes);
    EXPECT_EQ(methodCount(), methods);
}

TEST_F(LiveClassHook, AClassNameLongerThanTheWorkingBufferLeavesTheClassUnchangedAndIsReportedOnce) {
    dynamicCpu();
    reportNames(2);
    // The prefix app/ takes 4 characters, so the whole name is exactly NAME_BUFFER_LENGTH long,
    // 8191, the longest that is accepted. One more letter makes 8192 and is refused.
    std::string longest = "app/" + std::string(LiveClassProfilingSession::NAME_BUFFER_LENGTH - 4, 'x');
    ASSERT_EQ(longest.size(), 8191u);
    Hooked fits = hook(plainClass(longest));
    EXPECT_TRUE(fits.changed);

    Hooked first = hook(plainClass(longest + "y"));
    // A different name of the same length, so the missing second message shows that the report is
    // not made once per name.
    Hooked second = hook(plainClass(longest + "z"));
    EXPECT_FALSE(first.changed);
    EXPECT_FALSE(second.changed);
    EXPECT_EQ(first.messages, "Velkor> A class name of 8192 characters is longer than 8191; the class is left "
                              "unchanged.\n");
    EXPECT_EQ(second.messages, "");
}

// Leaving out the messages must not alter the decision: the main class is changed as before.
TEST_F(LiveClassHook, VerboseMessagesOnlyWithTheOption) {
    _classPart->setVerboseInstrumentation(false);
    dynamicCpu();
    reportNames(2);
    Hooked hooked = hook(mainClass("app/Main"));
    EXPECT_TRUE(hooked.changed);
    EXPECT_EQ(hooked.messages, "");
}

TEST_F(LiveClassHook, TheVerboseOptionReachesTheClassPartMadeBeforeOrAfterTheOptionsAreRead) {
    _classPart->setVerboseInstrumentation(false);
    // An array and not a literal, because the options are passed as writable characters.
    char options[] = "verbose-instr";
    testing::internal::CaptureStderr();
    _session.setOptions(options);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Velkor> Verbose instrumentation.\n");
    EXPECT_EQ(hook(mainClass("app/Main")).messages, "Velkor> MAIN: app/Main\n");
    // The new part is made after the options were read and must take the setting from the session.
    // It has not found a main class yet, so app/Main is reported a second time.
    makeClassPart();
    EXPECT_EQ(hook(mainClass("app/Main")).messages, "Velkor> MAIN: app/Main\n");
    EXPECT_EQ(_session.getClassProfilingSession(), _classPart) << "the views and snapshots see the live part";
}

TEST_F(LiveClassHook, TheVmGetsTheClassUnchangedWhenItsAllocatorFailsOrTheLengthIsOutOfRange) {
    dynamicCpu();
    reportNames(2);
    std::vector<char> bytes = plainClass("app/Worker");
    JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_CLASS_LOAD_HOOK, nullptr);
    event.u.class_load_hook.class_data = reinterpret_cast<unsigned char*>(bytes.data());
    event.u.class_load_hook.class_data_len = static_cast<jint>(bytes.size());
    // Null and -1 are values the handler must replace; the comparison with the input further down
    // can then succeed only if it filled in both fields.
    event.u.class_load_hook.new_class_data = nullptr;
    event.u.class_load_hook.new_class_data_len = -1;
    // Stands in for the VM's allocator and fails on each request, so a rewritten class cannot be
    // handed over.
    event.u.class_load_hook.malloc_f = [](unsigned int) -> void* { return nullptr; };
    testing::internal::CaptureStderr();
    _classPart->handleClassLoadHook(&event);
    // The class was rewritten before memory was asked for, so the message appears although the VM
    // keeps the original bytes.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Velkor> INSTR: app/Worker\n");
    EXPECT_EQ(event.u.class_load_hook.new_class_data, event.u.class_load_hook.class_data);
    EXPECT_EQ(event.u.class_load_hook.new_class_data_len, event.u.class_load_hook.class_data_len);

    // Lengths no class file has are refused before a byte is read.
    unsigned char* out = reinterpret_cast<unsigned char*>(&event);
    // An arbitrary length, paired with an unrelated address in out: if a refused call wrote to
    // either output, the checks in the loop would show it.
    long outLength = 77;
    std::vector<long> lengths = {0L, -1L};
#if LONG_MAX > INT_MAX
    lengths.push_back(static_cast<long>(INT_MAX) + 1);  // where a long can say it (not on Windows)
#endif
    for (long length : lengths) {
        _classPart->doInstrumentation(reinterpret_cast<unsigned char*>(bytes.data()), length, &out, &outLength);
        EXPECT_EQ(out, reinterpret_cast<unsigned char*>(&event));
        EXPECT_EQ(outLength, 77);
    }
}

TEST_F(LiveClassHook, InTheLauncherToolTheAgentIsTheHookClassAndNoMainClassIsChanged) {
    // Without a VM interface the part works as in the launcher tool. No class load is reported
    // here; the agent becomes the hook class all the same.
    g_jvmpiInterface.store(nullptr);
    dynamicCpu();
    std::vector<char> bytes = mainClass("app/Main");
    unsigned char* out = nullptr;
    long outLength = 0;
    testing::internal::CaptureStderr();
    _classPart->doInstrumentation(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<long>(bytes.size()),
                                  &out, &outLength);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Velkor> INSTR: app/Main\n");
    ASSERT_NE(out, nullptr);
    Lines members = membersOf(std::vector<char>(out, out + outLength));
    bytekiln::brel(out);
    EXPECT_STREQ(_classPart->getHookClassName(), AGENT.c_str());
    EXPECT_TRUE(calls(methodBlock(members, "main([Ljava/lang/String;)V"), AGENT + ".__velkor_enterMethod:(SSS)V"));
    // No static initialiser was added: the main method gets an ordinary enter hook, but the
    // changes for the main class are left out.
    EXPECT_TRUE(methodBlock(members, "<clinit>()V").empty());
    EXPECT_STREQ(_classPart->getMainClassName(), "");
}

// The thread class itself is not delivered here. Its sleep record has to come from the call found
// while app/Sleeper is instrumented.
TEST_F(LiveClassHook, CallsOfThreadSleepInInstrumentedCodeMakeItsRecordTheSleepRecord) {
    dynamicCpu();
    reportNames(2);
    ClassBuilder b;
    int code = b.utf8("Code");
    int self = b.classRef("app/Sleeper");
    int super = b.classRef("java/lang/Object");
    int sleepName = b.utf8("sleep");
    int sleepType = b.utf8("(J)V");
    Bytes nameAndType;
    // Tag 12 is a NameAndType constant; the Methodref below, tag 10, joins it with the class to
    // name Thread.sleep(J)V.
    nameAndType.u1(12).u2(sleepName).u2(sleepType);
    int nat = b.rawConstant(nameAndType, 1);
    Bytes methodref;
    methodref.u1(10).u2(b.classRef("java/lang/Thread")).u2(nat);
    int sleep = b.rawConstant(methodref, 1);
    b.header(ACC_PUBLIC_SUPER, self, super);
    // lconst_1; invokestatic Thread.sleep(J)V; return
    std::vector<char> body = {10, static_cast<char>(184), static_cast<char>(sleep >> 8), static_cast<char>(sleep),
                              RETURN};
    // Two stack slots, because the long argument takes two, and no locals, because nap() is static
    // and has no parameters.
    b.method(0x0009, b.utf8("nap"), b.utf8("()V"), {attribute(code, codeBody(2, 0, body, {}, {}))});
    EXPECT_TRUE(hook(b.build()).changed);
    // The fixture clears this record before each test, so a non-null value here was set by the
    // hook call above.
    MethodDesc* record = LiveClassHelper::sleepMethodDesc.load();
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->getClassData()->getClassName(false), "java.lang.Thread");
    EXPECT_STREQ(record->getMethodName(), "sleep");
}

}  // namespace
