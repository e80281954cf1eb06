// The VM layer inside the JDK 17 of this machine: Java programs run under a small agent
// built on the layer (agent/TestAgent.cpp), and the tests read what it logged.

#include "DumpRecordReader.h"
#include "JvmRun.h"

#include "VelkorJvmpi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

namespace {

// ---------------------------------------------------------------------------------------
// Helpers

long number(const std::string& text) {
    // Base 0 takes the radix from the text, so "0x1f" and "31" both give 31. Text that is no
    // number, such as "(nil)", makes stol throw, so fields that may hold a null pointer are
    // compared as strings instead.
    return std::stol(text, nullptr, 0);
}

// What javap says of a class's members.
struct JavapMember {
    std::string name;
    std::string signature;
    bool isStatic;
    bool isMethod;
    int start;  // lowest line, 0 without a line table
    // Highest line of the method's table. Like start it stays 0 for fields and for abstract and
    // native methods, which have no code and so no line table.
    int end;
};

// The members of each class, by class name, from one javap run over all of them.
std::map<std::string, std::vector<JavapMember>> javap(const std::vector<std::string>& classNames) {
    // The -p brings in private members, -s the descriptors and -l the line tables; the parser
    // below needs all three to match what the agent logged.
    std::string command = JVMPI_JAVAP " -p -l -s -cp " JVMPI_CLASSES_DIR;
    for (const std::string& name : classNames) {
        // The single quotes keep a shell from expanding the $ in a name such as
        // jvmpitest.Shapes$Inner.
        command += " '" + name + "'";
    }
    std::istringstream output(JvmRun::capture(command));
    std::map<std::string, std::vector<JavapMember>> classes;
    // The class whose members are being read, or null between two classes. It points into the map,
    // and std::map leaves its elements in place when others are added, so the pointer stays good.
    std::vector<JavapMember>* members = nullptr;
    std::string className;
    std::string line;
    std::string declaration;
    bool inLines = false;
    while (std::getline(output, line)) {
        if (line.rfind("Compiled from", 0) == 0) {
            // This line opens the output of the next class. Without the reset that class's header
            // would not be looked for, and its members would be added to the class before it.
            members = nullptr;
        } else if (members == nullptr && line.find(" {") != std::string::npos) {
            // "public class p.Name implements ... {": the class's own name follows the keyword.
            std::istringstream words(line);
            std::string word;
            // Skips the modifiers up to the keyword. Both keywords are needed because Measurable
            // is an interface.
            while (words >> word && word != "class" && word != "interface") {
            }
            words >> className;
            members = &classes[className];
        } else if (members == nullptr) {
            continue;
        } else if (line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ' && line != "}") {
            // Exactly two spaces of indent mark a member's declaration; its details are indented
            // deeper. The text is kept until the descriptor line arrives, since only the two
            // together give a complete member.
            declaration = line.substr(2);
            inLines = false;
        } else if (line.rfind("    descriptor: ", 0) == 0 && !declaration.empty()) {
            JavapMember member;
            // 16 is the length of the prefix just matched, four spaces and "descriptor: ". What
            // remains is the bare signature, and one that starts with a parenthesis belongs to a
            // method.
            member.signature = line.substr(16);
            member.isMethod = member.signature[0] == '(';
            // The space put in front lets "static int x;" match as well, where the modifier is the
            // first word, while a name that merely contains "static" does not match.
            member.isStatic = (" " + declaration).find(" static ") != std::string::npos;
            member.start = member.end = 0;
            // The name is the last word before the parameter list or the semicolon: "public int
            // area(int);" is cut to "public int area", which gives "area".
            std::string head = declaration.substr(0, declaration.find(member.isMethod ? '(' : ';'));
            member.name = head.substr(head.rfind(' ') + 1);
            if (declaration.rfind("static {}", 0) == 0) {
                // javap prints the static initialiser as "static {}", without a name, while the VM
                // calls it <clinit>. The next branch does the same for constructors, which javap
                // prints under the full class name and the VM calls <init>.
                member.name = "<clinit>";
            } else if (member.isMethod && member.name == className) {
                member.name = "<init>";
            }
            members->push_back(member);
            // An empty declaration marks the member as done, so a second descriptor line could not
            // add it again.
            declaration.clear();
        } else if (line == "    LineNumberTable:") {
            inLines = true;
        } else if (inLines && line.rfind("      line ", 0) == 0 && !members->empty()) {
            int number = std::stoi(line.substr(11));
            JavapMember& member = members->back();
            // A line table follows the bytecode and may jump back, as loops do, so the lowest and
            // highest lines are kept rather than the first and last: 12, 14, 12 gives 12 to 14. A
            // start of 0 means no entry so far.
            member.start = member.start == 0 ? number : std::min(member.start, number);
            member.end = std::max(member.end, number);
        } else {
            inLines = false;
        }
    }
    return classes;
}

// The line of a "// marker:name" comment in a Java test source.
int markerLine(const std::string& source, const std::string& marker) {
    // Lines count from 1, as in a line table. The first line that contains the marker wins, and
    // the match is by prefix: "level1" would also find "level10". A marker that is not there gives
    // -1, which agrees with no traced line.
    std::istringstream text(JvmRun::readFile(std::string(JVMPI_JAVA_DIR) + "/jvmpitest/" + source));
    std::string line;
    for (int number = 1; std::getline(text, line); number++) {
        if (line.find("// marker:" + marker) != std::string::npos) {
            return number;
        }
    }
    return -1;
}

// What the CLASS_LOAD events of a run said of each class, for reading its dumps.
std::map<uint64_t, DumpClassInfo> classInfos(const JvmRun& run) {
    std::map<uint64_t, DumpClassInfo> infos;
    // The class whose member lines are being collected, or 0 for none. A requested load sets it to
    // 0, so the members repeated after such an event are not added to the lists a second time.
    uint64_t current = 0;
    for (const auto& line : run.getLog()) {
        if (line[0] == "CLASS_LOAD") {
            current = line[5] == "0" ? static_cast<uint64_t>(number(line[1])) : 0;
            if (current != 0) {
                // The entry starts with empty lists, so a later unrequested load with the same id
                // replaces what was collected before.
                infos[current] = DumpClassInfo{line[2], static_cast<int>(number(line[3])), {}, {}};
            }
        } else if (current != 0 && (line[0] == "STATIC" || line[0] == "FIELD") && number(line[1]) == static_cast<long>(current)) {
            // The first character is enough to tell the type: 'I' for an int, 'L' for an object,
            // '[' for an array of any kind. The lists keep the order of the log, and the dump
            // reader matches values to types by that order.
            int type = DumpRecordWriter::typeOfSignature(line[3][0]);
            (line[0] == "STATIC" ? infos[current].staticTypes : infos[current].instanceTypes).push_back(type);
        }
    }
    return infos;
}

// Every run leaves no JNI misuse behind (-Xcheck:jni reports it), no crash, and no JVMTI
// failure that the layer had to tell.
void expectCleanRun(const JvmRun& run) {
    // The program's output is attached to each of these checks because the log alone would not
    // show why the VM complained or stopped.
    EXPECT_EQ(run.getExitCode(), 0) << run.getOutput();
    EXPECT_FALSE(run.outputHas("WARNING")) << run.getOutput();
    EXPECT_FALSE(run.outputHas("hs_err")) << run.getOutput();
    EXPECT_FALSE(run.outputHas("Velkor> Could not")) << run.getOutput();
    EXPECT_TRUE(run.lines("ENABLE_FAILED").empty());
    EXPECT_TRUE(run.lines("UNEXPECTED").empty());
    // Guards the index in the next line. A failed ASSERT leaves only this helper; the calling test
    // goes on, though it is marked as failed.
    ASSERT_FALSE(run.lines("ONLOAD").empty());
    EXPECT_EQ(run.lines("ONLOAD")[0], (std::vector<std::string>{"ONLOAD", "0", "0", "1", std::to_string(JNI_EVERSION)}));
}

// ---------------------------------------------------------------------------------------
// Classes

class ClassesTest : public ::testing::Test {
protected:
    // One run serves the whole suite: gtest calls this before the suite's first test and
    // TearDownTestSuite after its last. The tests only read the finished log, so they do not
    // depend on each other's order.
    static void SetUpTestSuite() { s_run = new JvmRun("jvmpitest.ClassesMain", "", {JVMPI_UNLOAD_CLASSES_DIR}); }
    static void TearDownTestSuite() {
        delete s_run;
        s_run = nullptr;
    }

    static std::string classId(const std::string& name) {
        // The id is returned as logged, so it can be compared with other fields as text. A class
        // that was not loaded gives an empty string rather than an error.
        std::vector<std::string> load = s_run->find("CLASS_LOAD", 2, name);
        return load.empty() ? "" : load[1];
    }

    static JvmRun* s_run;
};

JvmRun* ClassesTest::s_run = nullptr;

TEST_F(ClassesTest, LoadsReportWhatJavapSeesInTheClass) {
    expectCleanRun(*s_run);
    std::vector<std::string> names{"jvmpitest.Shapes", "jvmpitest.Shapes$Inner", "jvmpitest.Measurable"};
    std::map<std::string, std::vector<JavapMember>> expected = javap(names);
    for (const std::string& name : names) {
        std::string id = classId(name);
        ASSERT_FALSE(id.empty()) << name;
        // Fields are kept in vectors, so their order must agree with javap's; the dump reader
        // relies on that order. Methods are kept in maps, where order does not count, with the
        // signature in the key to keep overloads apart.
        std::vector<std::string> statics, instances, expectedStatics, expectedInstances;
        std::map<std::string, std::string> methods, expectedMethods;
        bool inLoad = false;  // inside the members of the class's own (unrequested) load
        for (const auto& line : s_run->getLog()) {
            if (line[0] == "CLASS_LOAD") {
                // Each CLASS_LOAD line decides this anew. A requested load of the same class
                // repeats its members, and without the test of field 5 each field would be listed
                // twice.
                inLoad = line[1] == id && line[5] == "0";
            } else if (inLoad && line.size() > 3 && line[1] == id) {
                std::string member = line[2] + " " + line[3];
                if (line[0] == "STATIC") {
                    statics.push_back(member);
                } else if (line[0] == "FIELD") {
                    instances.push_back(member);
                } else if (line[0] == "METHOD") {
                    // The line range as one string, such as "12-14". A method without a line table
                    // has to come out as "0-0", which is what the javap side builds for it.
                    methods[member] = line[4] + "-" + line[5];
                    EXPECT_NE(number(line[6]), 0) << member;
                }
            }
        }
        for (const JavapMember& member : expected[name]) {
            std::string key = member.name + " " + member.signature;
            if (member.isMethod) {
                expectedMethods[key] = std::to_string(member.start) + "-" + std::to_string(member.end);
            } else {
                (member.isStatic ? expectedStatics : expectedInstances).push_back(key);
            }
        }
        // If javap failed or its output was not understood, expected[name] is an empty entry made
        // on the spot. This stops the test there, with a clearer message than the comparisons
        // below would give.
        ASSERT_FALSE(expectedMethods.empty()) << name;
        EXPECT_EQ(statics, expectedStatics) << name;
        EXPECT_EQ(instances, expectedInstances) << name;
        EXPECT_EQ(methods, expectedMethods) << name;
    }
    // Field 3 is the number of interfaces. The loop above has already asserted that both classes
    // are in the log, so the result can be indexed without another check.
    EXPECT_EQ(s_run->find("CLASS_LOAD", 2, "jvmpitest.Shapes")[3], "2");  // Measurable, Comparable
    EXPECT_EQ(s_run->find("CLASS_LOAD", 2, "jvmpitest.Measurable")[3], "0");
}

TEST_F(ClassesTest, NamesAreDottedIdsSmallAndUniqueAndEarlyClassesAreReported) {
    std::set<std::string> ids;
    std::set<std::string> methodIds;
    for (const auto& line : s_run->lines("CLASS_LOAD")) {
        EXPECT_EQ(line[2].find('/'), std::string::npos) << line[2];
        long id = number(line[1]);
        // Ids start at 2 and must fit in 32 bits. 0 has to stay free, since the dumps use it for a
        // null reference and for a missing superclass.
        EXPECT_GE(id, 2);
        EXPECT_LE(id, 0xFFFFFFFFL);
        // Only unrequested loads must bring a new id. A requested load repeats the id of a class
        // already known, which the next test demands.
        if (line[5] == "0") {
            EXPECT_TRUE(ids.insert(line[1]).second) << "class id given twice: " << line[2];
        }
    }
    for (const auto& line : s_run->lines("METHOD")) {
        methodIds.insert(line[6]);
    }
    // A JDK loads several hundred classes merely to start, so a smaller number would mean that the
    // classes loaded early were not reported.
    EXPECT_GT(ids.size(), 300u);
    for (const char* early : {"java.lang.Object", "java.lang.String", "java.lang.Thread", "java.lang.ref.Reference"}) {
        EXPECT_FALSE(classId(early).empty()) << early;
    }
    // The first class load comes before JVM_INIT_DONE.
    size_t firstLoad = s_run->getLog().size(), initDone = 0;
    // The size of the log stands for "no class load found yet" and 0 for "no JVM_INIT_DONE". If
    // either event is missing, the comparison after the loop fails instead of passing by accident.
    for (size_t i = 0; i < s_run->getLog().size(); i++) {
        const std::string& kind = s_run->getLog()[i][0];
        if (kind == "CLASS_LOAD" && firstLoad == s_run->getLog().size()) {
            firstLoad = i;
        }
        if (kind == "JVM_INIT_DONE") {
            initDone = i;
        }
    }
    EXPECT_LT(firstLoad, initDone);
}

TEST_F(ClassesTest, RequestedLoadAndMethodClassNameTheSameClass) {
    std::string id = classId("jvmpitest.Shapes");
    int requested = 0;
    for (const auto& line : s_run->lines("CLASS_LOAD")) {
        if (line[2] == "jvmpitest.Shapes" && line[5] == "1") {
            requested++;
            EXPECT_EQ(line[1], id);
        }
    }
    // Exactly one: the repeated event must arrive, and must not arrive twice.
    EXPECT_EQ(requested, 1);
    std::vector<std::string> methodClass = s_run->find("METHOD_CLASS", 1, "jvmpitest.Shapes");
    ASSERT_FALSE(methodClass.empty());
    EXPECT_EQ(methodClass[2], id);
    EXPECT_EQ(methodClass[3], id);
}

TEST_F(ClassesTest, ClassesOfADroppedLoaderAreUnloaded) {
    std::string id = classId("jvmpiunload.Unloadable");
    ASSERT_FALSE(id.empty());
    std::vector<std::string> unload = s_run->find("CLASS_UNLOAD", 2, "jvmpiunload.Unloadable");
    ASSERT_FALSE(unload.empty()) << "no unload seen";
    EXPECT_EQ(unload[1], id);
    // "(nil)" is how glibc prints a null pointer with %p: the event names no thread.
    EXPECT_EQ(unload[3], "(nil)");
}

// ---------------------------------------------------------------------------------------
// The class-load hook

TEST(ClassLoadHookTest, ChangedBytesTakeEffectAndUnchangedClassesStayAsTheyAre) {
    JvmRun run("jvmpitest.HookMain", "hook");
    expectCleanRun(run);
    // The effect is read from what the program itself prints, the counts below from the agent's
    // log. Two classes are patched and print a text with a "!"; the third is offered to the hook
    // too but must still print its text without one.
    EXPECT_TRUE(run.outputHas("target=PATCHED!-CONSTANT")) << run.getOutput();
    EXPECT_TRUE(run.outputHas("foreign=FOREIGN!CONSTANT")) << run.getOutput();
    EXPECT_TRUE(run.outputHas("wasted=WASTED-CONSTANT")) << run.getOutput();
    EXPECT_TRUE(run.lines("HOOK_NOT_PREPARED").empty());
    EXPECT_EQ(run.lines("HOOK_PATCHED").size(), 2u);
    EXPECT_EQ(run.lines("HOOK_WASTED").size(), 1u);
}

// Method events keep the whole VM interpreted; -Xcheck:jni then warns about local
// references that the VM's own event posting keeps during its start-up, so this run is
// only held to its exit code.
TEST(MethodEventsTest, EntriesAndExitsArriveForTheWholeRun) {
    JvmRun run("jvmpitest.HookMain", "methods");
    EXPECT_EQ(run.getExitCode(), 0) << run.getOutput();
    std::vector<std::string> counts = run.find("COUNTS", 1, "end");
    ASSERT_FALSE(counts.empty());
    // The two counters at the end of the line are for method events. The bounds are loose because
    // the number of calls depends on the JDK's own start-up code; they only show that events kept
    // coming.
    EXPECT_GT(number(counts[9]), 1000);
    EXPECT_GT(number(counts[10]), 1000);
}

// ---------------------------------------------------------------------------------------
// Threads, raw monitors and the other calls

class ThreadsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_run = new JvmRun("jvmpitest.ThreadsMain", ""); }
    static void TearDownTestSuite() {
        delete s_run;
        s_run = nullptr;
    }
    static JvmRun* s_run;
};

JvmRun* ThreadsTest::s_run = nullptr;

TEST_F(ThreadsTest, StartsAndEndsCarryNamesGroupsAndTheThreadsOwnEnv) {
    expectCleanRun(*s_run);
    // "(null)" is how glibc prints a null string: the system group is the root of the thread
    // groups and has no parent.
    struct Case {
        const char* name;
        const char* group;
        const char* parent;
    } cases[] = {{"main", "main", "system"},
                 {"worker-1", "workers", "main"},
                 {"Reference Handler", "system", "(null)"},
                 {"Finalizer", "system", "(null)"},
                 {"_velkor_test_system", "main", "system"}};
    std::set<std::string> threadIds;
    for (const Case& c : cases) {
        std::vector<std::string> start = s_run->find("THREAD_START", 1, c.name);
        ASSERT_FALSE(start.empty()) << c.name;
        EXPECT_EQ(start[2], c.group) << c.name;
        EXPECT_EQ(start[3], c.parent) << c.name;
        EXPECT_EQ(start[4], start[5]) << c.name;  // env_id and thread_env_id
        EXPECT_NE(start[4], "(nil)") << c.name;
        // insert answers false for an id already in the set, so two of these threads sharing one
        // would fail here.
        EXPECT_TRUE(threadIds.insert(start[6]).second) << c.name;
    }
    // The env of each thread is the JNIEnv* its JNI natives receive.
    EXPECT_EQ(s_run->find("THREAD_START", 1, "main")[4], s_run->find("ENV", 1, "main")[2]);
    std::string worker = s_run->find("THREAD_START", 1, "worker-1")[4];
    EXPECT_EQ(worker, s_run->find("ENV", 1, "worker-1")[2]);
    // THREAD_END identifies its thread by env and not by name, so the env has to be taken from the
    // start event first.
    EXPECT_FALSE(s_run->find("THREAD_END", 1, worker).empty());
    // Searching field 0 for the event's own name simply finds a line of that kind. The event must
    // carry the main thread's env.
    EXPECT_EQ(s_run->find("JVM_INIT_DONE", 0, "JVM_INIT_DONE")[1], s_run->find("THREAD_START", 1, "main")[4]);
    // The main thread is reported once, before the VM's initialisation is done.
    size_t mainStart = 0, initDone = 0, mainStarts = 0;
    for (size_t i = 0; i < s_run->getLog().size(); i++) {
        const auto& line = s_run->getLog()[i];
        if (line[0] == "THREAD_START" && line[1] == "main") {
            mainStart = i;
            mainStarts++;
        }
        if (line[0] == "JVM_INIT_DONE") {
            initDone = i;
        }
    }
    EXPECT_EQ(mainStarts, 1u);
    EXPECT_LT(mainStart, initDone);
}

TEST_F(ThreadsTest, SystemThreadRunsWithItsNameAndPriority) {
    std::vector<std::string> runs = s_run->find("SYSTEM_THREAD_RUNS", 0, "SYSTEM_THREAD_RUNS");
    ASSERT_FALSE(runs.empty()) << s_run->getOutput();
    // The agent's function must run on the very thread whose start was reported, which the equal
    // envs show.
    EXPECT_EQ(runs[1], s_run->find("THREAD_START", 1, "_velkor_test_system")[4]);
    EXPECT_EQ(runs[2], "7");
    EXPECT_EQ(runs[3], "1");  // daemon
}

TEST_F(ThreadsTest, ThreadLocalStorageCpuTimeRawMonitorsAndRunGc) {
    EXPECT_EQ(s_run->find("TLS", 0, "TLS"), (std::vector<std::string>{"TLS", "0", "1", "1"}));
    std::vector<std::string> cpu = s_run->find("CPU", 0, "CPU");
    ASSERT_EQ(cpu.size(), 3u);
    EXPECT_GE(number(cpu[1]), 0);
    // JVMTI counts CPU time in nanoseconds, so 20 * 1000 * 1000 is 20 ms. Only the difference of
    // the two readings is tested, as the thread had already used time before the first.
    EXPECT_GE(number(cpu[2]) - number(cpu[1]), 20 * 1000 * 1000L);  // the agent spun for 20 ms of CPU time
    // enter, re-enter, held against a thread twice and against another once, timed wait,
    // both threads got in, exits.
    std::vector<std::string> raw = s_run->find("RAW", 0, "RAW");
    ASSERT_EQ(raw.size(), 12u);
    EXPECT_EQ(raw[1], "0");
    EXPECT_EQ(raw[2], "0");
    EXPECT_EQ(raw[3], "1");
    EXPECT_EQ(raw[4], "0");
    EXPECT_EQ(raw[5], "1");
    EXPECT_EQ(raw[6], "0");
    // Only a lower bound, because a busy machine can wake the thread late. Fields 3 to 6 show in
    // turn whether a thread was kept out, and field 8 counts the threads that got in.
    EXPECT_GE(number(raw[7]), 95);  // the timed wait waits; that it ends at all shows it times out
    EXPECT_EQ(raw[8], "2");
    EXPECT_EQ(raw[9], "0");
    EXPECT_EQ(raw[10], std::to_string(JVMPI_FAIL));
    EXPECT_EQ(raw[11], "0");  // the monitor's address fits in 32 bits
    std::vector<std::string> gc = s_run->find("RUNGC", 0, "RUNGC");
    ASSERT_EQ(gc.size(), 3u);
    EXPECT_EQ(gc[1], "0");
    EXPECT_GE(number(gc[2]), 1);
    std::vector<std::string> counts = s_run->find("COUNTS", 1, "end");
    ASSERT_EQ(counts.size(), 12u);
    EXPECT_EQ(counts[8], "0");  // GC events carry no thread
}

TEST_F(ThreadsTest, RefusedCallsAnswerTheirFailureResult) {
    struct Case {
        const char* call;
        // One type holds all results: ints, JNI constants and null pointers. The agent must
        // therefore log a null pointer as a number, since number() cannot read "(nil)".
        long expected;
    } cases[] = {
        {"GetThreadStatus", 0},
        {"SuspendThread", JVMPI_FAIL},
        {"SuspendSelf", JVMPI_FAIL},
        {"ResumeThread", JVMPI_FAIL},
        {"ThreadHasRun", JNI_FALSE},
        {"SetThreadLocalStorage", JVMPI_FAIL},
        {"GetThreadLocalStorage", 0},
        {"GetCallTrace", 0},
        {"RawMonitorExit", JVMPI_FAIL},
        {"RawMonitorWait", JVMPI_FAIL},
        {"RequestClassLoad", JVMPI_NOT_AVAILABLE},
        {"RequestUnknown", JVMPI_NOT_AVAILABLE},
        {"EnableEntry2", JVMPI_NOT_AVAILABLE},
        {"EnableUnknown", JVMPI_NOT_AVAILABLE},
        {"EnableHeapDump", JVMPI_NOT_AVAILABLE},
        {"GetMethodClass", 0},
        {"CreateSystemThread", JNI_ERR},
        {"DisableGC", JVMPI_SUCCESS},
        {"EnableGC", JVMPI_SUCCESS},
    };
    for (const Case& c : cases) {
        std::vector<std::string> line = s_run->find("ERR", 1, c.call);
        // A call that the agent did not log gives an empty line, which fails here under the call's
        // name instead of being indexed below.
        ASSERT_EQ(line.size(), 3u) << c.call;
        EXPECT_EQ(number(line[2]), c.expected) << c.call;
    }
}

// ---------------------------------------------------------------------------------------
// Call traces, thread status, suspension

class StacksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_run = new JvmRun("jvmpitest.StacksMain", ""); }
    static void TearDownTestSuite() {
        delete s_run;
        s_run = nullptr;
    }

    // The frames of the first trace with that label: "method:line", innermost first.
    static std::vector<std::string> frames(const std::string& label, size_t which = 0) {
        // Depth 0 starts a new trace. Each frame is first added to the current trace; if its depth
        // is 0 and the trace already held something, it is moved to a new one. Depths 0, 1, 2, 0,
        // 1 give one trace of three frames and one of two. The first 0 finds the trace empty and
        // stays.
        std::vector<std::vector<std::string>> traces(1);
        for (const auto& line : s_run->lines(label)) {
            traces.back().push_back(line[2] + ":" + line[3]);
            if (line[1] == "0" && traces.back().size() > 1) {
                traces.back().pop_back();
                traces.push_back({line[2] + ":" + line[3]});
            }
        }
        // An index past the last trace gives an empty list, so callers check the size before they
        // look at a frame.
        return which < traces.size() ? traces[which] : std::vector<std::string>{};
    }

    static JvmRun* s_run;
};

JvmRun* StacksTest::s_run = nullptr;

TEST_F(StacksTest, TracesMatchTheKnownStackWithLines) {
    expectCleanRun(*s_run);
    std::vector<std::string> trace = frames("TRACE");
    // Six frames at least: two are removed below, which leaves level3, level2, level1 and main.
    ASSERT_GE(trace.size(), 6u);
    EXPECT_EQ(trace[0], "jvmpitest.Agent.checkpoint:0");  // the native method: no line
    trace.erase(trace.begin(), trace.begin() + 2);        // and the Java one that calls it
    ASSERT_GE(trace.size(), 4u);
    std::vector<std::string> top(trace.begin(), trace.begin() + 3);
    EXPECT_EQ(top, (std::vector<std::string>{
                       "jvmpitest.StacksMain.level3:" + std::to_string(markerLine("StacksMain.java", "level3")),
                       "jvmpitest.StacksMain.level2:" + std::to_string(markerLine("StacksMain.java", "level2")),
                       "jvmpitest.StacksMain.level1:" + std::to_string(markerLine("StacksMain.java", "level1")),
                   }));
    // main is matched by name only, since no marker pins the line it calls from. rfind with
    // position 0 tests whether the text starts with the name.
    EXPECT_EQ(trace[3].rfind("jvmpitest.StacksMain.main:", 0), 0u);

    // The TRACE_OF traces are told apart by their order alone: the blocker's comes first, the
    // waiter's second. A change in the order of the program's calls has to be followed here.
    std::vector<std::string> blocker = frames("TRACE_OF", 0);
    ASSERT_FALSE(blocker.empty());
    EXPECT_EQ(blocker[0], "jvmpitest.StacksMain.blocked:" + std::to_string(markerLine("StacksMain.java", "blocked")));
    std::vector<std::string> waiter = frames("TRACE_OF", 1);
    std::string waiting = "jvmpitest.StacksMain.waiting:" + std::to_string(markerLine("StacksMain.java", "waiting"));
    // The frame is searched for anywhere in the trace, because Object.wait() calls another
    // overload of itself and the number of frames above the program's method is the JDK's affair.
    EXPECT_NE(std::find(waiter.begin(), waiter.end(), waiting), waiter.end()) << ::testing::PrintToString(waiter);
    EXPECT_EQ(waiter[0].rfind("java.lang.Object.wait:", 0), 0u);
}

// The program waits for every fact it takes for granted (the spinner's start event, each
// thread in its monitor's lists, a waiter that has parked, a spinner that moves on after its
// resumption) and ends with TIMED OUT naming the one that never came.
TEST_F(StacksTest, StatusIsRunningBlockedOrWaitingAndSuspensionStopsTheThread) {
    EXPECT_EQ(s_run->getExitCode(), 0) << s_run->getOutput();
    std::vector<std::vector<std::string>> statuses = s_run->lines("STATUS");
    // The four lines are compared by position, in the order the program asked for them, and the
    // spinner appears twice: before and during its suspension.
    ASSERT_EQ(statuses.size(), 4u);
    EXPECT_EQ(statuses[0], (std::vector<std::string>{"STATUS", "spinner", std::to_string(JVMPI_THREAD_RUNNABLE)}));
    EXPECT_EQ(statuses[1], (std::vector<std::string>{"STATUS", "blocker", std::to_string(JVMPI_THREAD_MONITOR_WAIT)}));
    EXPECT_EQ(statuses[2], (std::vector<std::string>{"STATUS", "waiter", std::to_string(JVMPI_THREAD_CONDVAR_WAIT)}));
    // Suspension is a flag beside the state and not a state of its own, so the suspended spinner
    // is still reported as runnable.
    EXPECT_EQ(statuses[3], (std::vector<std::string>{
                               "STATUS", "spinner", std::to_string(JVMPI_THREAD_RUNNABLE | JVMPI_THREAD_SUSPENDED)}));
    // The pairs belong together: the spinner stands still while suspended and moves on after the
    // resumption, so it was the suspension that stopped it and not its end.
    for (const char* line : {"suspend=0", "advancedWhileSuspended=false", "resume=0", "advancedAfterResume=true",
                             "hasRun first=1 spinner=1"}) {
        EXPECT_TRUE(s_run->outputHas(line)) << line << "\n" << s_run->getOutput();
    }
}

// ---------------------------------------------------------------------------------------
// Allocations and frees

TEST(AllocationsTest, AKnownLoopIsReportedAndItsObjectsFreedAfterACollection) {
    JvmRun run("jvmpitest.AllocMain", "alloc,watch=jvmpitest.AllocMain$AllocItem");
    expectCleanRun(run);
    const long count = 100000;
    std::vector<std::string> allocated = run.find("COUNTS", 1, "allocated");
    std::vector<std::string> collected = run.find("COUNTS", 1, "collected");
    ASSERT_FALSE(allocated.empty());
    ASSERT_FALSE(collected.empty());
    // With a count of 100000 the number must lie between 99000 and 100000. The exact value is
    // kept, because the frees are compared with it rather than with the loop's count.
    long reported = number(allocated[2]);
    // Sampling with interval 0 reports nearly every allocation, never more than were made.
    EXPECT_GE(reported, count * 99 / 100);
    EXPECT_LE(reported, count);
    // The allocation counter must not have moved since the first reading; only then does an equal
    // number of frees mean that each reported object was freed.
    EXPECT_EQ(number(collected[2]), reported);
    EXPECT_EQ(number(collected[3]), reported);  // every reported one freed
    EXPECT_GT(number(allocated[5]), 0);        // the array that kept them, among others
    EXPECT_GE(number(collected[6]), 1);
    EXPECT_GE(number(collected[7]), 1);
    EXPECT_EQ(collected[8], "0");
    std::vector<std::string> first = run.find("WATCHED_ALLOC", 0, "WATCHED_ALLOC");
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[1], std::to_string(JVMPI_NORMAL_OBJECT));
    EXPECT_EQ(first[2], "16");
    EXPECT_EQ(first[3], run.find("THREAD_START", 1, "main")[4]);
    EXPECT_TRUE(run.lines("BAD_OBJECT_ID").empty());
    // The ids of freed objects come back, never while their object lives.
    std::vector<std::string> again = run.find("COUNTS", 1, "again");
    ASSERT_FALSE(again.empty());
    // Of the objects made in the later round more than 50000 must have received an id used before.
    // The exact number is left open.
    EXPECT_GT(number(again[11]), count / 2);
    EXPECT_TRUE(run.lines("ID_IN_USE").empty());
}

// ---------------------------------------------------------------------------------------
// Monitor events

TEST(MonitorEventsTest, ContentionAndWaitsOfKnownThreadsOnKnownObjects) {
    // The run replaces {dir} with its own directory, which is where the dump is read from further
    // down.
    JvmRun run("jvmpitest.MonitorsMain", "monitors", {"{dir}/monitors.dump"});
    expectCleanRun(run);
    // Monitor events name their thread by env only, so the names are turned into envs before the
    // events are looked up.
    std::string contender = run.find("THREAD_START", 1, "contender")[4];
    std::string waiter = run.find("THREAD_START", 1, "waiter")[4];
    std::string sleeper = run.find("THREAD_START", 1, "sleeper")[4];
    std::vector<std::string> enter = run.find("MONITOR_CONTENDED_ENTER", 1, contender);
    std::vector<std::string> entered = run.find("MONITOR_CONTENDED_ENTERED", 1, contender);
    ASSERT_FALSE(enter.empty());
    ASSERT_FALSE(entered.empty());
    // Both events of one contention must give the lock the same id; otherwise a profiler could not
    // pair them.
    EXPECT_EQ(enter[2], entered[2]);
    EXPECT_GE(number(enter[2]), 2);
    std::vector<std::string> wait = run.find("MONITOR_WAIT", 1, waiter);
    std::vector<std::string> waited = run.find("MONITOR_WAITED", 1, waiter);
    // The sleeper starts after the waiter has ended and may get its JNIEnv*: its events
    // are the last ones with that env.
    std::vector<std::string> timedWait = run.findLast("MONITOR_WAIT", 1, sleeper);
    std::vector<std::string> timedWaited = run.findLast("MONITOR_WAITED", 1, sleeper);
    ASSERT_FALSE(wait.empty() || waited.empty() || timedWait.empty() || timedWaited.empty());
    EXPECT_EQ(wait[2], waited[2]);
    // Field 3 is the timeout asked for, in milliseconds. The waiter's is ten minutes, so it is
    // still waiting when the dump is taken; the sleeper's of 50 runs out by itself.
    EXPECT_EQ(wait[3], "600000");
    EXPECT_EQ(timedWait[2], wait[2]);  // the same condition object, the same id
    EXPECT_EQ(timedWait[3], "50");
    EXPECT_NE(wait[2], enter[2]);

    // The dump taken while main held the lock, the contender waited for it and the waiter
    // waited on the condition.
    EXPECT_EQ(run.find("REQUEST", 1, "monitordump"), (std::vector<std::string>{"REQUEST", "monitordump", "0", "1"}));
    std::string dump = JvmRun::readFile(run.getDirectory() + "/monitors.dump");
    // No class infos are needed here: a monitor dump is read for ids, envs and counts, not for
    // field values whose types would have to be known.
    DumpRecordReader reader({});
    ASSERT_TRUE(reader.readMonitorDump(dump.data(), dump.data() + dump.size())) << reader.getError();
    uint64_t mainEnv = static_cast<uint64_t>(number(run.find("ENV", 1, "main")[2]));
    const DumpRecordReader::Monitor* lock = nullptr;
    const DumpRecordReader::Monitor* condition = nullptr;
    // The dump may list other monitors too, so the two are picked out by the ids their events
    // carried. The pointers lead into the reader's own list, which does not change after this.
    for (const DumpRecordReader::Monitor& monitor : reader.monitors) {
        if (monitor.objectId == static_cast<uint64_t>(number(enter[2]))) {
            lock = &monitor;
        }
        if (monitor.objectId == static_cast<uint64_t>(number(wait[2]))) {
            condition = &monitor;
        }
    }
    ASSERT_NE(lock, nullptr);
    ASSERT_NE(condition, nullptr);
    // Main holds the lock once, without re-entry, and the contender alone waits to enter it.
    EXPECT_EQ(lock->ownerEnv, mainEnv);
    EXPECT_EQ(lock->entryCount, 1u);
    EXPECT_EQ(lock->entering, (std::vector<uint64_t>{static_cast<uint64_t>(number(contender))}));
    EXPECT_TRUE(lock->notifyWaiting.empty());
    // Object.wait gives the monitor up, so the condition has no owner while its waiter is parked.
    // The comparison of the whole list also shows that the sleeper had not arrived yet.
    EXPECT_EQ(condition->ownerEnv, 0u);
    EXPECT_TRUE(condition->entering.empty());
    EXPECT_EQ(condition->notifyWaiting, (std::vector<uint64_t>{static_cast<uint64_t>(number(waiter))}));
}

// ---------------------------------------------------------------------------------------
// Heap dumps and object dumps

class HeapDumpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_run = new JvmRun("jvmpitest.HeapMain", "", {"{dir}/heap.dump", "{dir}/node.dump", "{dir}/heap2.dump"});
        // Has to come after the run, whose log it reads. The reader needs these types to split the
        // field values of a dump.
        s_infos = new std::map<uint64_t, DumpClassInfo>(classInfos(*s_run));
    }
    static void TearDownTestSuite() {
        delete s_run;
        delete s_infos;
        s_run = nullptr;
        s_infos = nullptr;
    }

    static uint64_t classIdOf(const std::string& name) {
        // The map is ordered by id, so if two loaders defined a class of that name, the one with
        // the lower id is found. An unknown name gives 0, an id that classInfos never stores.
        for (const auto& entry : *s_infos) {
            if (entry.second.name == name) {
                return entry.first;
            }
        }
        return 0;
    }

    // Reads one of the run's heap dumps.
    static void read(const char* file, DumpRecordReader& reader) {
        std::string dump = JvmRun::readFile(s_run->getDirectory() + "/" + file);
        // The ASSERT macros work only in functions that return void, so the reader is filled
        // through a parameter and not returned.
        ASSERT_FALSE(dump.empty());
        ASSERT_TRUE(reader.readHeapDump(dump.data(), dump.data() + dump.size())) << reader.getError();
    }

    static std::vector<uint64_t> instancesOf(const DumpRecordReader& reader, const std::string& className) {
        std::vector<uint64_t> ids;
        for (const auto& entry : reader.instances) {
            // Only the class itself counts, not its subclasses: a SubNode is not among the
            // instances of Node. That is why node() has to search both classes.
            if (entry.second.classId == classIdOf(className)) {
                ids.push_back(entry.first);
            }
        }
        return ids;
    }

    // The instance of Node (or SubNode) whose id field has that value.
    static const DumpRecordReader::Instance* node(const DumpRecordReader& reader, uint64_t id) {
        for (const char* name : {"jvmpitest.HeapMain$Node", "jvmpitest.HeapMain$SubNode"}) {
            for (uint64_t object : instancesOf(reader, name)) {
                const DumpRecordReader::Instance& instance = reader.instances.at(object);
                // The fields of the object's own class come before the inherited ones. A SubNode
                // starts with extra and back, so Node's id is at index 2; in a plain Node it is at
                // 0. Index 0 of a SubNode would compare extra, which is 77 in this graph, with the
                // id.
                size_t own = std::string(name).find("SubNode") != std::string::npos ? 2 : 0;
                if (instance.values[own].bits == id) {
                    // Points into the reader's map, so it is good only as long as the reader is.
                    // The tests also use the address to tell which object it is.
                    return &instance;
                }
            }
        }
        return nullptr;
    }

    static std::string text(const DumpRecordReader& reader, uint64_t stringId) {
        // java.lang.String: the first reference field is its byte[] value.
        const DumpRecordReader::Instance& string = reader.instances.at(stringId);
        for (const DumpValue& value : string.values) {
            // The look-up in primArrays passes over a null or any reference that does not lead to
            // a primitive array.
            if (value.type == JVMPI_CLASS && reader.primArrays.count(value.bits)) {
                std::string out;
                for (uint64_t b : reader.primArrays.at(value.bits).elements) {
                    // One byte becomes one character, which suits strings stored as Latin-1; the
                    // ones these tests look for are plain ASCII.
                    out += static_cast<char>(b);
                }
                return out;
            }
        }
        return "";
    }

    static JvmRun* s_run;
    static std::map<uint64_t, DumpClassInfo>* s_infos;
};

JvmRun* HeapDumpTest::s_run = nullptr;
std::map<uint64_t, DumpClassInfo>* HeapDumpTest::s_infos = nullptr;

TEST_F(HeapDumpTest, TheDumpHoldsExactlyTheGraphTheProgramBuilt) {
    expectCleanRun(*s_run);
    EXPECT_EQ(s_run->find("REQUEST", 1, "heapdump"), (std::vector<std::string>{"REQUEST", "heapdump", "0", "1"}));
    std::vector<std::string> event = s_run->find("HEAP_DUMP", 0, "HEAP_DUMP");
    ASSERT_EQ(event.size(), 4u);
    EXPECT_EQ(event[2], "2");
    EXPECT_EQ(event[3], "1");
    DumpRecordReader reader(*s_infos);
    read("heap.dump", reader);
    EXPECT_EQ(reader.countDanglingReferences(), 0u) << reader.describeDanglingReferences(20);
    EXPECT_EQ(instancesOf(reader, "jvmpitest.HeapMain$Node").size(), 2u);
    EXPECT_EQ(instancesOf(reader, "jvmpitest.HeapMain$SubNode").size(), 1u);

    // Node's fields: id, big, flag, b, c, s, f, d, next, payload; SubNode's own first: extra, back.
    const DumpRecordReader::Instance* n1 = node(reader, 1);
    const DumpRecordReader::Instance* n2 = node(reader, 2);
    const DumpRecordReader::Instance* n3 = node(reader, 3);
    ASSERT_TRUE(n1 != nullptr && n2 != nullptr && n3 != nullptr);
    std::vector<uint64_t> primitives;
    // Covers big to d. Index 0 is the id that node() has already matched, and 8 and 9 are
    // references, checked below.
    for (size_t i = 1; i < 8; i++) {
        primitives.push_back(n1->values[i].bits);
    }
    // Values are raw bits, zero-extended from the width of the field: the byte -2 is 0xfe, the
    // short -300 is 0xfed4, the float 1.5 is 0x3fc00000 and the double -0.25 is
    // 0xbfd0000000000000.
    EXPECT_EQ(primitives, (std::vector<uint64_t>{0x0102030405060708ull, 1, 0xfe, 'Z', 0xfed4, 0x3fc00000,
                                                 0xbfd0000000000000ull}));
    uint64_t n1Id = 0, n2Id = 0, n3Id = 0;
    // The ids are the map's keys, so they are recovered by comparing addresses with the pointers
    // node() returned from the same map.
    for (const auto& entry : reader.instances) {
        n1Id = &entry.second == n1 ? entry.first : n1Id;
        n2Id = &entry.second == n2 ? entry.first : n2Id;
        n3Id = &entry.second == n3 ? entry.first : n3Id;
    }
    // The next fields form a ring, n1 to n2 to n3 and back to n1, and n3 also points back to n2. A
    // dump that followed references without marking what it had seen would not end here.
    EXPECT_EQ(n1->values[8].bits, n2Id);
    EXPECT_EQ(n2->values[8].bits, n3Id);
    EXPECT_EQ(n3->values[0].bits, 77u);
    EXPECT_EQ(n3->values[1].bits, n2Id);
    // The 2 skips SubNode's own fields, and 8 is the index of next within Node.
    EXPECT_EQ(n3->values[2 + 8].bits, n1Id);
    EXPECT_EQ(reader.primArrays.at(n1->values[9].bits).elements, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(reader.primArrays.at(n1->values[9].bits).type, JVMPI_INT);
    const DumpRecordReader::ObjArray& mixed = reader.objArrays.at(n2->values[9].bits);
    ASSERT_EQ(mixed.elements.size(), 3u);
    EXPECT_EQ(mixed.elements[0], n3Id);
    // A null element keeps its place in the array and is written as id 0.
    EXPECT_EQ(mixed.elements[1], 0u);
    EXPECT_EQ(text(reader, mixed.elements[2]), "in-array");
    // The bits of the double 1.5.
    EXPECT_EQ(reader.primArrays.at(n3->values[2 + 9].bits).elements, (std::vector<uint64_t>{0x3ff8000000000000ull}));
}

TEST_F(HeapDumpTest, ClassDumpsCarryStaticsInClassLoadOrderAndTheirSuperclasses) {
    DumpRecordReader reader(*s_infos);
    read("heap.dump", reader);
    const ClassDumpRecord& main = reader.classDumps.at(classIdOf("jvmpitest.HeapMain"));
    // head, number, wide, table, text: decoded with the types CLASS_LOAD gave, in its order.
    ASSERT_EQ(main.statics.size(), 5u);
    const DumpRecordReader::Instance* n1 = node(reader, 1);
    EXPECT_EQ(main.statics[0].bits, reader.instances.count(main.statics[0].bits) ? main.statics[0].bits : 0);
    // Compares addresses: the static must lead to the same instance that node() found, not merely
    // to one with equal values.
    EXPECT_EQ(&reader.instances.at(main.statics[0].bits), n1);
    EXPECT_EQ(main.statics[1].bits, 42u);
    // The long -2 in two's complement, with all 64 bits kept.
    EXPECT_EQ(main.statics[2].bits, 0xfffffffffffffffeull);
    EXPECT_EQ(text(reader, main.statics[4].bits), "heap-text");
    const DumpRecordReader::ObjArray& table = reader.objArrays.at(main.statics[3].bits);
    std::vector<int> types;
    for (uint64_t element : table.elements) {
        types.push_back(reader.primArrays.at(element).type);
    }
    // The elements of the table are arrays of different primitive types, so each must bring its
    // own type. The last one is empty, which shows that an array without elements is still dumped
    // and still typed.
    EXPECT_EQ(types, (std::vector<int>{JVMPI_CHAR, JVMPI_BOOLEAN, JVMPI_BYTE, JVMPI_SHORT, JVMPI_LONG, JVMPI_FLOAT, JVMPI_INT}));
    EXPECT_EQ(reader.primArrays.at(table.elements[0]).elements, (std::vector<uint64_t>{'h', 'i'}));
    // The bits of the float 4.0.
    EXPECT_EQ(reader.primArrays.at(table.elements[5]).elements, (std::vector<uint64_t>{0x40800000}));
    EXPECT_TRUE(reader.primArrays.at(table.elements[6]).elements.empty());

    uint64_t object = classIdOf("java.lang.Object");
    uint64_t nodeClass = classIdOf("jvmpitest.HeapMain$Node");
    EXPECT_EQ(reader.classDumps.at(nodeClass).superId, object);
    EXPECT_EQ(reader.classDumps.at(classIdOf("jvmpitest.HeapMain$SubNode")).superId, nodeClass);
    // Agrees with the two Node instances and the one SubNode that the dump holds.
    EXPECT_EQ(reader.classDumps.at(nodeClass).statics[0].bits, 3u);  // made
    EXPECT_EQ(reader.classDumps.at(nodeClass).interfaces, (std::vector<uint64_t>{classIdOf("jvmpitest.HeapMain$Tagged")}));
    const ClassDumpRecord& tagged = reader.classDumps.at(classIdOf("jvmpitest.HeapMain$Tagged"));
    ASSERT_EQ(tagged.statics.size(), 2u);
    EXPECT_EQ(tagged.statics[0].bits, 9u);
    // A StringBuilder cannot be a compile-time constant, so this value exists only because the
    // interface's initialiser had run, and the dump has to read it from the live class.
    EXPECT_EQ(reader.instances.at(tagged.statics[1].bits).classId, classIdOf("java.lang.StringBuilder"));
    EXPECT_GT(reader.classDumps.at(nodeClass).instanceSize, 0u);
    EXPECT_EQ(reader.classDumps.at(object).superId, 0u);
    // Superclasses are dumped before their subclasses, and every class the agent knows is.
    auto at = [&](uint64_t id) { return std::find(reader.classDumpOrder.begin(), reader.classDumpOrder.end(), id); };
    // The iterators come from one vector, so the comparison is one of positions in the dump.
    EXPECT_LT(at(object), at(nodeClass));
    EXPECT_LT(at(nodeClass), at(classIdOf("jvmpitest.HeapMain$SubNode")));
    // Every class the agent had heard of when it asked for the dump (and that is still there).
    std::set<std::string> known, missing;
    for (const auto& line : s_run->getLog()) {
        if (line[0] == "HEAP_DUMP") {
            // Classes loaded after the dump cannot be in it, so the reading of the log stops here.
            // Unloaded ones are taken out again, and a requested load adds nothing new because the
            // set already holds its id.
            break;
        }
        if (line[0] == "CLASS_LOAD") {
            known.insert(line[1]);
        } else if (line[0] == "CLASS_UNLOAD") {
            known.erase(line[1]);
        }
    }
    for (const std::string& id : known) {
        if (!reader.classDumps.count(static_cast<uint64_t>(number(id)))) {
            missing.insert(id);
        }
    }
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
    // The loop above shows that no known class is missing; equal sizes add that the dump holds no
    // class the agent had not heard of.
    EXPECT_EQ(reader.classDumps.size(), known.size());
    // Strings of the constant pool are there too.
    bool constantFound = false;
    for (const DumpConstant& constant : main.constants) {
        // The count comes first because text() throws for an id that is not a dumped instance, and
        // not every constant need be one.
        constantFound = constantFound || (reader.instances.count(constant.objectId) &&
                                          text(reader, constant.objectId) == "heap-text");
    }
    EXPECT_TRUE(constantFound);
}

TEST_F(HeapDumpTest, RootsNameTheGlobalTheThreadLocalAndTheThreads) {
    DumpRecordReader reader(*s_infos);
    read("heap.dump", reader);
    uint64_t holderEnv = static_cast<uint64_t>(number(s_run->find("THREAD_START", 1, "holder")[4]));
    uint64_t mainEnv = static_cast<uint64_t>(number(s_run->find("THREAD_START", 1, "main")[4]));
    std::vector<uint64_t> local = instancesOf(reader, "jvmpitest.HeapMain$LocalOnly");
    std::vector<uint64_t> global = instancesOf(reader, "jvmpitest.HeapMain$GlobalOnly");
    ASSERT_EQ(local.size(), 1u);
    ASSERT_EQ(global.size(), 1u);
    bool localRoot = false, globalRoot = false, mainThread = false, stickyClass = false;
    // An object may have several roots and the dump holds many others, so the loop only collects
    // whether each expected one occurs.
    for (const DumpRecordReader::Root& root : reader.roots) {
        // The object must hang on a frame of the holder thread, so the env is compared too. The
        // global reference in the next check belongs to no thread and is matched by object only.
        localRoot = localRoot || (root.type == JVMPI_GC_ROOT_JAVA_FRAME && root.objectId == local[0] && root.envId == holderEnv);
        globalRoot = globalRoot || (root.type == JVMPI_GC_ROOT_JNI_GLOBAL && root.objectId == global[0]);
        mainThread = mainThread || (root.type == JVMPI_GC_ROOT_THREAD_BLOCK && root.envId == mainEnv &&
                                    reader.instances.count(root.objectId));
        // java.lang.String comes from the boot loader and is never unloaded, which is what this
        // kind of root stands for.
        stickyClass = stickyClass || (root.type == JVMPI_GC_ROOT_STICKY_CLASS &&
                                      root.objectId == classIdOf("java.lang.String"));
    }
    EXPECT_TRUE(localRoot);
    EXPECT_TRUE(globalRoot);
    EXPECT_TRUE(mainThread);
    EXPECT_TRUE(stickyClass);
}

TEST_F(HeapDumpTest, ObjectDumpOfAClassAndASecondHeapDump) {
    EXPECT_EQ(s_run->find("REQUEST", 1, "objectdump"),
              (std::vector<std::string>{"REQUEST", "objectdump", "0", "1", std::to_string(JVMPI_NOT_AVAILABLE)}));
    std::string data = JvmRun::readFile(s_run->getDirectory() + "/node.dump");
    DumpRecordReader reader(*s_infos);
    // Takes the data and its length, unlike the readers of heap and monitor dumps, which take a
    // begin and an end.
    ASSERT_TRUE(reader.readObjectDump(data.data(), data.size())) << reader.getError();
    uint64_t nodeClass = classIdOf("jvmpitest.HeapMain$Node");
    // Asserted before the look-ups below, since at() would throw for a class that is not there.
    ASSERT_EQ(reader.classDumps.count(nodeClass), 1u);
    EXPECT_EQ(reader.classDumps.at(nodeClass).superId, classIdOf("java.lang.Object"));
    EXPECT_EQ(reader.classDumps.at(nodeClass).statics[0].bits, 3u);

    // The tags given for the first dump were taken off; the second dump is as complete.
    DumpRecordReader again(*s_infos);
    read("heap2.dump", again);
    EXPECT_EQ(again.countDanglingReferences(), 0u) << again.describeDanglingReferences(20);
    EXPECT_EQ(instancesOf(again, "jvmpitest.HeapMain$Node").size(), 2u);
    ASSERT_NE(node(again, 1), nullptr);
    EXPECT_EQ(node(again, 1)->values[1].bits, 0x0102030405060708ull);
}

// ---------------------------------------------------------------------------------------
// The VM's death

TEST(VmDeathTest, BusyThreadsDuringExitDoNoHarmAndNothingArrivesAfterShutDown) {
    // Both event groups are on, so that the threads still running at exit keep producing
    // allocation and monitor events while the VM goes down.
    JvmRun run("jvmpitest.DeathMain", "alloc,monitors");
    expectCleanRun(run);
    EXPECT_EQ(run.lines("JVM_SHUT_DOWN").size(), 1u);
    // The whole line is compared, so an agent that was never unloaded, and thus logged nothing,
    // fails here as well.
    EXPECT_EQ(run.find("UNLOAD", 0, "UNLOAD"), (std::vector<std::string>{"UNLOAD", "0"}));
}

}  // namespace
