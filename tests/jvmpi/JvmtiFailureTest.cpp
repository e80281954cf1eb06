/*
 * Checks what the JVMPI layer does when the JVMTI calls beneath it fail. Tests make FakeJvm refuse
 * chosen functions, run the code over it with standard error captured, and compare the text with
 * the lines told() builds. They go from the messages alone, through taking capabilities and
 * reading one class, to a whole layer from its start to the VM's death. What has been told is
 * remembered for the process and not for each FakeJvm, so a test that expects messages calls
 * JvmtiFailure::forgetReports() first.
 */
#include "CallTraces.h"
#include "CapabilityRequest.h"
#include "ClassLoadEvent.h"
#include "ClassRegistry.h"
#include "FakeJvm.h"
#include "JvmtiFailure.h"
#include "ObjectIds.h"
#include "VelkorJvmpi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Kind = JvmtiFailure::Kind;

// What the agent's message path shows for the failures, in order.
std::string told(const std::vector<Kind>& kinds) {
    std::string lines;
    for (Kind kind : kinds) {
        lines += std::string("Velkor> ") + JvmtiFailure::getMessage(kind) + "\n";
    }
    return lines;
}

// Goes through the kinds by number, so their values must run from 0 to KIND_COUNT - 1 without a
// gap. A new kind is covered as soon as it is counted, and its message must have the same shape as
// the others.
TEST(JvmtiFailureTest, EachFailureIsToldOnceWithWhatItCosts) {
    for (int k = 0; k < JvmtiFailure::KIND_COUNT; k++) {
        Kind kind = static_cast<Kind>(k);
        std::string message = JvmtiFailure::getMessage(kind);
        EXPECT_EQ(message.rfind("Could not ", 0), 0u) << message;
        EXPECT_NE(message.find(": "), std::string::npos) << message;  // what failed: what it costs
        EXPECT_EQ(message.back(), '.') << message;

        JvmtiFailure::forgetReports();
        testing::internal::CaptureStderr();
        // A call that succeeded returns false and must not use up the one telling. The two errors
        // and the direct report that follow then share a single line, whichever error came first.
        EXPECT_FALSE(JvmtiFailure::failed(JVMTI_ERROR_NONE, kind));
        EXPECT_TRUE(JvmtiFailure::failed(JVMTI_ERROR_INTERNAL, kind));
        EXPECT_TRUE(JvmtiFailure::failed(JVMTI_ERROR_OUT_OF_MEMORY, kind));
        JvmtiFailure::report(kind);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), told({kind}));
    }
}

// ---------------------------------------------------------------------------------------
// Capabilities

TEST(CapabilityRequestTest, EachCapabilityTheLayerLacksIsToldOnce) {
    // The order matters, because told() joins the lines in this order and the captured text is
    // compared as a whole.
    const std::vector<Kind> everyLack = {
        JvmtiFailure::NO_OBJECT_TAGS,     JvmtiFailure::NO_OBJECT_FREE,        JvmtiFailure::NO_GC_EVENTS,
        JvmtiFailure::NO_ALLOCATION_EVENTS, JvmtiFailure::NO_MONITOR_EVENTS,   JvmtiFailure::NO_MONITOR_INFO,
        JvmtiFailure::NO_CONTENDED_MONITOR, JvmtiFailure::NO_SUSPEND,          JvmtiFailure::NO_THREAD_CPU_TIME,
        JvmtiFailure::NO_CURRENT_THREAD_CPU_TIME, JvmtiFailure::NO_LINE_NUMBERS, JvmtiFailure::NO_EARLY_START,
        JvmtiFailure::NO_METHOD_ENTRY,    JvmtiFailure::NO_METHOD_EXIT,
    };
    // When the VM cannot even say what it offers, every capability counts as lacking: the failed
    // call is told first and the 14 lacks follow, 15 lines in all.
    std::vector<Kind> unknown = {JvmtiFailure::CAPABILITIES};
    unknown.insert(unknown.end(), everyLack.begin(), everyLack.end());
    struct Case {
        const char* name;
        std::function<void(FakeJvm&)> prepare;
        std::vector<Kind> expected;
        // Looks at the capabilities taken. Cases with a single lack also check that others were
        // still obtained, so that one refusal does not cost the rest.
        std::function<bool(const jvmtiCapabilities&)> had;
    } cases[] = {
        {"everything offered", [](FakeJvm&) {}, {},
         [](const jvmtiCapabilities& c) { return c.can_tag_objects && c.can_generate_early_vmstart; }},
        {"line numbers not offered", [](FakeJvm& fake) { fake.potential.can_get_line_numbers = 0; },
         {JvmtiFailure::NO_LINE_NUMBERS},
         [](const jvmtiCapabilities& c) { return !c.can_get_line_numbers && c.can_suspend; }},
        {"object-free events held by another agent",
         [](FakeJvm& fake) { fake.heldElsewhere.can_generate_object_free_events = 1; },
         {JvmtiFailure::NO_OBJECT_FREE},
         [](const jvmtiCapabilities& c) {
             // A capability held by another agent is lost alone: tagging and method exits are
             // still there.
             return !c.can_generate_object_free_events && c.can_tag_objects && c.can_generate_method_exit_events;
         }},
        {"capabilities cannot be learnt",
         [](FakeJvm& fake) { fake.fail("GetPotentialCapabilities", JVMTI_ERROR_INTERNAL); }, unknown,
         [](const jvmtiCapabilities& c) { return !c.can_tag_objects; }},
    };
    for (const Case& c : cases) {
        // Each case starts with nothing told and a new VM, or a lack told in an earlier case would
        // be missing from this one's text.
        JvmtiFailure::forgetReports();
        FakeJvm fake;
        c.prepare(fake);
        testing::internal::CaptureStderr();
        jvmtiCapabilities first = CapabilityRequest::take(fake.getJvmti());
        // The second request must come out the same and add no text. Both calls lie within one
        // capture, so a repeated message would show up as an extra line.
        jvmtiCapabilities again = CapabilityRequest::take(fake.getJvmti());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), told(c.expected)) << c.name;
        EXPECT_TRUE(c.had(first)) << c.name;
        EXPECT_EQ(memcmp(&first, &again, sizeof(first)), 0) << c.name;
    }
}

// ---------------------------------------------------------------------------------------
// Reading classes: the CLASS_LOAD event and the registry's record

const jint ACC_STATIC = 0x0008;

// A VM that knows one class, p.Shape, with an interface, fields and methods; and the two
// readers of a class.
struct ClassWorld {
    enum Reader { CLASS_LOAD_EVENT, REGISTRY_RECORD };

    // The interface is added first, because p.Shape needs its jclass in the list of interfaces.
    // One static field and two instance fields let the tests see how each reader separates them.
    ClassWorld() {
        FakeJvm::Class drawable;
        drawable.signature = "Lp/Drawable;";
        drawable.isInterface = true;
        FakeJvm::Class shape;
        shape.signature = "Lp/Shape;";
        shape.interfaces = {fake.addClass(drawable)};
        shape.fields = {{"count", "I", ACC_STATIC}, {"name", "Ljava/lang/String;", 0}, {"side", "D", 0}};
        shape.methods = {{"area", "()D", 1}, {"<init>", "()V", 1}};
        klass = fake.addClass(shape);
    }

    // Reads the class as the reader does; the event's method names, or nothing.
    bool read(Reader reader, std::vector<std::string>* methodNames = nullptr) {
        // The registry's answer is only whether it has a record; methodNames is left untouched on
        // this path.
        if (reader == REGISTRY_RECORD) {
            return registry.ensure(fake.getJni(), klass) != nullptr;
        }
        // The content is local, so whatever it holds is released on return, before a test counts
        // the live JVMTI blocks.
        ClassLoadEvent content(fake.getJvmti(), traces);
        if (!content.read(fake.getJni(), klass)) {
            return false;
        }
        JVMPI_Event event = content.toEvent(JVMPI_EVENT_CLASS_LOAD, nullptr, 7);
        // The names are copied into strings while content still exists, so the caller's list does
        // not depend on the event's pointers. Without a list the loop does not run at all.
        for (jint i = 0; methodNames != nullptr && i < event.u.class_load.num_methods; i++) {
            methodNames->push_back(event.u.class_load.methods[i].method_name);
        }
        return true;
    }

    // The order of these members matters: they are initialised from top to bottom, and the ones
    // below take the JVMTI environment from fake, the registry also ids. They are destroyed in
    // reverse, so fake outlives its users.
    FakeJvm fake;
    ObjectIds ids{fake.getJvmti()};
    ClassRegistry registry{fake.getJvmti(), ids};
    CallTraces traces{fake.getJvmti()};
    jclass klass = nullptr;
};

// Each row breaks one JVMTI function for one reader. Most failures cost the whole class, but a
// missing method name or line table leaves it readable. JVMTI_ERROR_ABSENT_INFORMATION expects no
// message, since a class without line numbers is an ordinary answer and not a failure.
TEST(ClassReadingTest, EachFailedLookUpIsToldOnceAndGivesBackWhatWasRead) {
    using Reader = ClassWorld::Reader;
    const Reader CLASS_LOAD_EVENT = ClassWorld::CLASS_LOAD_EVENT;
    const Reader REGISTRY_RECORD = ClassWorld::REGISTRY_RECORD;
    struct Case {
        const char* function;
        jvmtiError error;
        Reader reader;
        std::vector<Kind> expected;
        bool read;  // the class is read all the same
    } cases[] = {
        {"GetClassSignature", JVMTI_ERROR_INVALID_CLASS, REGISTRY_RECORD, {JvmtiFailure::CLASS_NAME}, false},
        {"GetClassSignature", JVMTI_ERROR_INVALID_CLASS, CLASS_LOAD_EVENT, {JvmtiFailure::CLASS_NAME}, false},
        {"GetClassStatus", JVMTI_ERROR_INVALID_CLASS, REGISTRY_RECORD, {JvmtiFailure::CLASS_STATUS}, false},
        {"IsInterface", JVMTI_ERROR_INVALID_CLASS, REGISTRY_RECORD, {JvmtiFailure::CLASS_MODIFIERS}, false},
        {"GetFieldModifiers", JVMTI_ERROR_INVALID_FIELDID, REGISTRY_RECORD, {JvmtiFailure::CLASS_MODIFIERS}, false},
        {"GetFieldModifiers", JVMTI_ERROR_INVALID_FIELDID, CLASS_LOAD_EVENT, {JvmtiFailure::CLASS_MODIFIERS}, false},
        {"GetImplementedInterfaces", JVMTI_ERROR_CLASS_NOT_PREPARED, REGISTRY_RECORD, {JvmtiFailure::CLASS_MEMBERS},
         false},
        {"GetClassFields", JVMTI_ERROR_CLASS_NOT_PREPARED, CLASS_LOAD_EVENT, {JvmtiFailure::CLASS_MEMBERS}, false},
        {"GetFieldName", JVMTI_ERROR_INVALID_FIELDID, REGISTRY_RECORD, {JvmtiFailure::CLASS_MEMBERS}, false},
        {"GetClassMethods", JVMTI_ERROR_CLASS_NOT_PREPARED, CLASS_LOAD_EVENT, {JvmtiFailure::CLASS_MEMBERS}, false},
        {"GetMethodName", JVMTI_ERROR_INVALID_METHODID, CLASS_LOAD_EVENT, {JvmtiFailure::METHOD_NAME}, true},
        {"GetLineNumberTable", JVMTI_ERROR_INVALID_METHODID, CLASS_LOAD_EVENT, {JvmtiFailure::LINE_NUMBERS}, true},
        {"GetLineNumberTable", JVMTI_ERROR_ABSENT_INFORMATION, CLASS_LOAD_EVENT, {}, true},
        {"SetTag", JVMTI_ERROR_INVALID_OBJECT, REGISTRY_RECORD, {JvmtiFailure::OBJECT_TAGS}, false},
    };
    for (const Case& c : cases) {
        JvmtiFailure::forgetReports();
        // A new world for each row keeps records and failures of one row out of the next. The
        // failure is set only after the class has been built.
        ClassWorld world;
        world.fake.fail(c.function, c.error);
        testing::internal::CaptureStderr();
        bool first = world.read(c.reader);
        // The second read meets the same failure, which must change neither the result nor the
        // text. With GetMethodName broken, two methods in two reads fail four times and still give
        // one line.
        bool again = world.read(c.reader);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), told(c.expected)) << c.function;
        EXPECT_EQ(first, c.read) << c.function;
        EXPECT_EQ(again, c.read) << c.function;
        // The world, with its registry, is still alive here, so the count shows that the readers
        // themselves gave the memory back, also when they stopped half way.
        EXPECT_EQ(world.fake.getLiveBlocks(), 0u) << c.function << ": JVMTI memory not given back";
    }
}

// The first read shows that the names arrive when nothing fails; without it, the empty names after
// the failure would prove little. Both methods must stay in the event, so that its method count
// remains right.
TEST(ClassReadingTest, AMethodWhoseNameCannotBeReadIsShownWithoutOne) {
    ClassWorld world;
    std::vector<std::string> names;
    ASSERT_TRUE(world.read(ClassWorld::CLASS_LOAD_EVENT, &names));
    EXPECT_EQ(names, (std::vector<std::string>{"area", "<init>"}));
    world.fake.fail("GetMethodName", JVMTI_ERROR_INVALID_METHODID);
    names.clear();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(world.read(ClassWorld::CLASS_LOAD_EVENT, &names));
    // Ends the capture and drops the text, as the message itself is checked in the test before.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(names, (std::vector<std::string>{"", ""}));
}

// The two readers arrange the same fields differently. The event splits them into statics
// ("count") and instances ("name", "side"), while the record keeps all three in declared order
// with a flag, so the positions compared below differ between the two.
TEST(ClassReadingTest, TheEventAndTheRecordHaveTheSameInterfacesAndFields) {
    ClassWorld world;
    ClassLoadEvent content(world.fake.getJvmti(), world.traces);
    ASSERT_TRUE(content.read(world.fake.getJni(), world.klass));
    JVMPI_Event event = content.toEvent(JVMPI_EVENT_CLASS_LOAD, nullptr, 7);
    std::shared_ptr<ClassRecord> record = world.registry.ensure(world.fake.getJni(), world.klass);
    ASSERT_TRUE(record);

    // The signature "Lp/Shape;" reaches the event as a class name with dots and without the L and
    // the semicolon.
    EXPECT_STREQ(event.u.class_load.class_name, "p.Shape");
    EXPECT_EQ(event.u.class_load.num_interfaces, 1);
    EXPECT_EQ(record->interfaces.size(), 1u);
    ASSERT_EQ(event.u.class_load.num_static_fields, 1);
    EXPECT_STREQ(event.u.class_load.statics[0].field_name, "count");
    ASSERT_EQ(event.u.class_load.num_instance_fields, 2);
    EXPECT_STREQ(event.u.class_load.instances[0].field_name, "name");
    EXPECT_STREQ(event.u.class_load.instances[1].field_signature, "D");
    struct Expected {
        jint type;
        // The types come from the signatures: "I" gives JVMPI_INT, "Ljava/lang/String;" gives
        // JVMPI_CLASS as a reference, and "D" gives JVMPI_DOUBLE.
        bool isStatic;
    } fields[] = {{JVMPI_INT, true}, {JVMPI_CLASS, false}, {JVMPI_DOUBLE, false}};
    ASSERT_EQ(record->fields.size(), 3u);
    for (size_t i = 0; i < record->fields.size(); i++) {
        EXPECT_EQ(record->fields[i].type, fields[i].type) << i;
        EXPECT_EQ(record->fields[i].isStatic, fields[i].isStatic) << i;
    }
    ASSERT_EQ(event.u.class_load.num_methods, 2);
    EXPECT_EQ(event.u.class_load.methods[0].start_lineno, 10);
    EXPECT_EQ(event.u.class_load.methods[0].end_lineno, 12);
}

// ---------------------------------------------------------------------------------------
// The layer over a VM that fails: it starts, and goes on through each failure.

std::vector<std::string> s_threadGroups;

// Copies the group name, so the check made after the callback has returned does not rely on the
// event's memory.
void recordThreadStarts(JVMPI_Event* event) {
    if (event->event_type == JVMPI_EVENT_THREAD_START) {
        s_threadGroups.push_back(event->u.thread_start.group_name);
    }
}

// The steps run over one layer and build on each other, so their order cannot be changed freely.
// What one step has told stays told in the next until forgetReports() is called, which is why some
// steps break a call and expect no text.
TEST(JvmtiLayerFailureTest, TheLayerGoesOnAfterEachFailureAndTellsItOnce) {
    JvmtiFailure::forgetReports();
    // The layer lives as long as the process, and with it the VM it was made over.
    FakeJvm& fake = *new FakeJvm();
    jvmtiEnv* jvmti = fake.getJvmti();
    JNIEnv* jni = fake.getJni();
    // The first of three threads; two later steps add one each. The monitor dumps rely on that
    // number: three monitors that cannot be read must still give one message.
    jthread mainThread = fake.addThread();
    // Filled in by the first step and captured by reference, so the later steps use the same
    // interface.
    JVMPI_Interface* jvmpi = nullptr;
    struct Step {
        const char* name;
        // Sets up the failures outside the capture; only what act causes is compared with
        // expected.
        std::function<void()> prepare;
        std::function<void()> act;
        std::vector<Kind> expected;
    } steps[] = {
        {"it starts without early thread starts and with object-free events refused",
         [&] {
             // This has to be set before the layer is created, which is when it takes its
             // capabilities.
             fake.potential.can_generate_early_vmstart = 0;
             fake.failEvent(JVMTI_EVENT_OBJECT_FREE, JVMTI_ERROR_INTERNAL);
         },
         [&] {
             ASSERT_EQ(velkorJvmpiGetEnv(fake.getVM(), reinterpret_cast<void**>(&jvmpi), JVMPI_VERSION_1), JNI_OK);
             // The callback is in place before thread starts are enabled, so the first such event
             // already has somewhere to go.
             jvmpi->NotifyEvent = recordThreadStarts;
             // The refusal must reach the profiler as a return code as well as a message, and the
             // next call shows that other events can still be enabled.
             EXPECT_EQ(jvmpi->EnableEvent(JVMPI_EVENT_OBJECT_FREE, nullptr), JVMPI_NOT_AVAILABLE);
             EXPECT_EQ(jvmpi->EnableEvent(JVMPI_EVENT_THREAD_START, nullptr), JVMPI_SUCCESS);
         },
         {JvmtiFailure::NO_EARLY_START, JvmtiFailure::OBJECT_FREE_EVENTS}},
        {"at its initialisation the VM lists no threads nor classes and names no thread",
         [&] {
             // Three failures meet in one start: the text must hold all three messages in the
             // expected order, which shows that the first did not stop the rest of the
             // initialisation.
             fake.fail("GetAllThreads", JVMTI_ERROR_INTERNAL);
             fake.fail("GetLoadedClasses", JVMTI_ERROR_INTERNAL);
             fake.fail("GetThreadInfo", JVMTI_ERROR_INTERNAL);
         },
         [&] {
             fake.getCallbacks().VMStart(jvmti, jni);
             fake.getCallbacks().VMInit(jvmti, jni, mainThread);
         },
         {JvmtiFailure::LIVE_THREADS, JvmtiFailure::LOADED_CLASSES, JvmtiFailure::THREAD_INFO}},
        {"a later thread without a name is not told of again", [&] { fake.fail("GetThreadInfo", JVMTI_ERROR_INTERNAL); },
         [&] { fake.getCallbacks().ThreadStart(jvmti, fake.newThreadJni(), fake.addThread()); }, {}},
        {"a thread whose group cannot be read starts without one",
         [&] { fake.fail("GetThreadGroupInfo", JVMTI_ERROR_INVALID_THREAD_GROUP); },
         [&] {
             fake.getCallbacks().ThreadStart(jvmti, fake.newThreadJni(), fake.addThread());
             // The list holds exactly one entry, so the two steps before, in which GetThreadInfo
             // failed, must have recorded no thread start. A thread that has lost only its group
             // is still announced, with an empty group name.
             EXPECT_EQ(s_threadGroups, (std::vector<std::string>{""}));
         },
         {JvmtiFailure::THREAD_GROUP}},
        {"a heap dump whose ids cannot be taken back",
         [&] {
             // This failure was already told at initialisation, so only the lost dump ids appear
             // in the text, and the dump request still succeeds.
             fake.fail("GetLoadedClasses", JVMTI_ERROR_INTERNAL);
             fake.fail("IterateThroughHeap", JVMTI_ERROR_INTERNAL);
         },
         [&] { EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, nullptr), JVMPI_SUCCESS); },
         {JvmtiFailure::DUMP_IDS}},
        {"a monitor dump reads the monitor of each of three threads", [] {},
         [&] { EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_MONITOR_DUMP, nullptr), JVMPI_SUCCESS); }, {}},
        {"a monitor dump over three threads whose monitors cannot be read",
         [&] { fake.fail("GetObjectMonitorUsage", JVMTI_ERROR_INTERNAL); },
         [&] { EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_MONITOR_DUMP, nullptr), JVMPI_SUCCESS); },
         {JvmtiFailure::MONITOR_USAGE}},
        {"threads that have ended wait for no monitor",
         [&] {
             // Forgetting here makes the silence count: nothing told earlier can hide a message
             // about ended threads. It also lets the next step see LOADED_CLASSES told again,
             // which the initialisation step had used up.
             JvmtiFailure::forgetReports();
             fake.fail("GetCurrentContendedMonitor", JVMTI_ERROR_THREAD_NOT_ALIVE);
         },
         [&] { EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_MONITOR_DUMP, nullptr), JVMPI_SUCCESS); }, {}},
        {"before the VM's death a call refused for its phase is told", [] {},
         [&] { EXPECT_TRUE(JvmtiFailure::failed(JVMTI_ERROR_WRONG_PHASE, JvmtiFailure::LOADED_CLASSES)); },
         {JvmtiFailure::LOADED_CLASSES}},
        {"after it, threads still in the layer find every call refused, and that costs nothing", [] {},
         [&] {
             // From here on a call refused for its phase still counts as failed but is not told.
             // OBJECT_TAGS has not been told in this test, so the silence comes from the VM's
             // death and not from the rule of telling once. This step must stay last.
             fake.getCallbacks().VMDeath(jvmti, jni);
             EXPECT_TRUE(JvmtiFailure::failed(JVMTI_ERROR_WRONG_PHASE, JvmtiFailure::OBJECT_TAGS));
         },
         {}},
    };
    for (const Step& step : steps) {
        // Failures set with fail() last until they are cleared, so without this each step would
        // also meet those of the steps before.
        fake.clearFailures();
        step.prepare();
        testing::internal::CaptureStderr();
        step.act();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), told(step.expected)) << step.name;
        // The layer is still alive here, so it may not hold on to JVMTI memory between calls,
        // whether they failed or not.
        EXPECT_EQ(fake.getLiveBlocks(), 0u) << step.name << ": JVMTI memory not given back";
    }
}

}  // namespace
