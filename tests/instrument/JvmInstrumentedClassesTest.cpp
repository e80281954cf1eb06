// The JDK runs what the instrumenter writes. Test classes compiled for Java 8 become
// version-49 classes without stack maps (so that -Xverify:all makes HotSpot infer and
// check every type of the inserted code), are instrumented against a hook class that
// prints every hook call, and must print what the originals print. The hook calls name
// the right methods in the right order: the test maps each id back to the MethodDesc
// that the instrumenter made for it. The project's class-file and byte-code corpora,
// instrumented the same way, are refused nowhere and pass the verifier.

#include "ClassCorpus.h"
#include "ClassFileTestSupport.h"
#include "RewrittenClassRun.h"

#include "containers/ArrayList.h"
#include "live/Instrumenter.h"
#include "live/SessionConfig.h"
#include "records/ClassData.h"
#include "records/MethodDesc.h"
#include "session/ClassProfilingSession.h"
#include "session/ProfilingSession.h"

#include "structures/ClassFile_bk.h"
#include "structures/CodeAttribute_bk.h"
#include "structures/ExceptionTableEntry_bk.h"
#include "structures/MethodInfo_bk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using rewrittenrun::Outcome;

namespace {

const std::string JAVA = std::string(INSTRUMENT_JDK_BIN) + "/java";
const char* const HOOK_CLASS = "hook/Recorder";
const char* const NO_LINE = "65535";

enum class Mode { COPY, FULL, SPECIAL_ONLY };

// One hook call as the hook class printed it.
struct Event {
    std::string thread;
    std::string kind;  // enter, fenter, exit, fexit, netio, line
    uint32_t id = 0;   // the line for a line hint
    std::string line;  // of enter and fenter
};

// The instrumenter with its class part and settings, writing instrumented copies of
// compiled classes, and the names behind the ids it handed out.
class Instrumentation {
public:
    Instrumentation(const std::vector<const char*>& filters, bool lineNumbers)
        : _classPart(&_session), _instrumenter(&_classPart, &_config) {
        if (!filters.empty()) {
            std::vector<char*> dotted;
            for (const char* filter : filters) {
                dotted.push_back(const_cast<char*>(filter));
            }
            _classPart.setFilters(dotted, false);
        }
        _config.lineNumbers = lineNumbers ? 1 : 0;
    }

    // Every class below dir into out: those the mode says as version-49 instrumented
    // copies, the rest (and classes the library cannot read) as they are. Returns the
    // dotted names of the classes written.
    std::vector<std::string> write(const std::string& dir, const fs::path& out,
                                   const std::function<Mode(const std::string&)>& modeOf) {
        std::vector<classcorpus::ClassBytes> classes = classcorpus::loadClassDirectory(dir);
        EXPECT_FALSE(classes.empty()) << "no classes were compiled into " << dir;
        std::vector<std::string> names;
        for (classcorpus::ClassBytes& c : classes) {
            std::string name = c.name.substr(0, c.name.size() - 6);
            Mode mode = modeOf(name);
            if (mode != Mode::COPY && classcorpus::highestConstantTag(c.bytes) > 12) {
                unreadable.push_back(name);
                mode = Mode::COPY;
            }
            rewrittenrun::writeFile(out / c.name, mode == Mode::COPY ? c.bytes : instrument(name, c.bytes, mode));
            std::replace(name.begin(), name.end(), '/', '.');
            names.push_back(name);
        }
        return names;
    }

    // "class.method(descriptor)" of an id the instrumenter handed out, "0" for 0.
    std::string nameOf(uint32_t id) {
        if (_names.empty()) {
            ::ArrayList<MethodDesc*>* methods = _classPart.getMethodList();
            for (int i = 0; i < methods->size(); ++i) {
                MethodDesc* method = methods->get(i);
                _names[Instrumenter::methodIdOf(method)] = std::string(method->getClassData()->getClassName(false)) +
                                                           "." + method->getMethodName() +
                                                           method->getMethodSignature();
            }
        }
        auto found = _names.find(id);
        return id == 0 ? "0" : found != _names.end() ? found->second : "unknown " + std::to_string(id);
    }

    std::string warnings;                 // what the instrumenter logged
    std::vector<std::string> unreadable;  // classes the library does not model, copied as they are
    // Interfaces with code, which version 49 cannot hold: instrumented like the others but
    // copied as they are, since without stack maps the JVM would not take them.
    std::vector<std::string> keptAtTheirVersion;
    int methods = 0;                      // methods with code in the instrumented classes
    int rewritten = 0;                    // of them, those that carry the hooks now

private:
    std::vector<char> instrument(const std::string& name, std::vector<char>& bytes, Mode mode) {
        classfiletest::ClassFilePtr classFile = classfiletest::readClass(bytes);
        EXPECT_FALSE(classFile->isError()) << name;
        bool checkable = !isInterfaceWithCode(classFile.get());
        if (checkable) {
            rewrittenrun::asVersion49(classFile.get());
        } else {
            keptAtTheirVersion.push_back(name);
        }
        char* out = nullptr;
        testing::internal::CaptureStdout();
        int length = _instrumenter.instrumentClassFile(&out, HOOK_CLASS, mode == Mode::SPECIAL_ONLY, classFile.get());
        warnings += testing::internal::GetCapturedStdout();
        EXPECT_NE(out, nullptr) << name << " was handed back unchanged";
        if (out == nullptr) {
            return bytes;
        }
        std::vector<char> written(out, out + length);
        bytekiln::brel(out);
        countRewritten(written);
        return checkable ? written : bytes;
    }

    static bool isInterfaceWithCode(bytekiln::ClassFile* classFile) {
        if ((classFile->getAccessFlags() & 0x0200) == 0) {
            return false;
        }
        bytekiln::MethodInfo** list = nullptr;
        int count = classFile->getMethods(&list);
        for (int m = 0; m < count; ++m) {
            if (list[m]->findAttribute(bytekiln::CodeAttribute::CLASS_NAME) != nullptr &&
                std::string(list[m]->getName(), static_cast<size_t>(list[m]->getNameLength())) != "<clinit>") {
                return true;
            }
        }
        return false;
    }

    // A rewritten method ends with its catch-all handler, the last exception-table entry.
    void countRewritten(std::vector<char>& bytes) {
        classfiletest::ClassFilePtr classFile = classfiletest::readClass(bytes);
        bytekiln::MethodInfo** list = nullptr;
        int count = classFile->getMethods(&list);
        for (int m = 0; m < count; ++m) {
            auto* code = static_cast<bytekiln::CodeAttribute*>(list[m]->findAttribute(bytekiln::CodeAttribute::CLASS_NAME));
            if (code == nullptr) {
                continue;
            }
            ++methods;
            char* data = nullptr;
            int length = code->getCode(&data);
            bytekiln::ExceptionTableEntry** table = nullptr;
            int entries = code->getExceptionTable(&table);
            if (entries > 0 && table[entries - 1]->getCatchType() == 0 &&
                table[entries - 1]->getHandlerPc() == length - 10 && static_cast<unsigned char>(data[length - 1]) == 191) {
                ++rewritten;
            }
        }
    }

    ProfilingSession _session;
    ClassProfilingSession _classPart;
    SessionConfig _config;
    Instrumenter _instrumenter;
    std::map<uint32_t, std::string> _names;
};

// The hook calls of a run, in the order they were printed.
std::vector<Event> hookEvents(const std::string& err) {
    std::vector<Event> events;
    std::istringstream lines(err);
    std::string text;
    while (std::getline(lines, text)) {
        std::istringstream fields(text);
        std::string marker;
        Event e;
        if (!(fields >> marker >> e.thread >> e.kind >> e.id) || marker != "@hook") {
            continue;
        }
        fields >> e.line;
        events.push_back(e);
    }
    return events;
}

// Replays one thread's hook calls as nested frames: an entry opens a frame, a filter
// entry a call of the top frame; a filter exit ends that call when it is the top
// frame's call of that id (the hook after the call), else the top frame when it is
// that method (the hook before a return); a filter exit with id 0 ends the call that an
// exception ended; an exit leaves the top frame through its catch-all.
class FrameReplay {
public:
    // False when the event does not fit the frames; why() then says how.
    bool feed(const Event& e) {
        if (e.kind == "enter") {
            _frames.push_back({e.id, {}});
            return true;
        }
        if (e.kind == "line" || e.kind == "netio") {
            return true;
        }
        if (_frames.empty()) {
            return fail(e, "no frame");
        }
        Frame& top = _frames.back();
        if (e.kind == "fenter") {
            top.calls.push_back(e.id);
        } else if (e.kind == "fexit" && !top.calls.empty() && (e.id == 0 || top.calls.back() == e.id)) {
            top.calls.pop_back();
        } else if ((e.kind == "fexit" || e.kind == "exit") && top.method == e.id && e.id != 0) {
            _frames.pop_back();
        } else {
            return fail(e, "does not close the top frame or its call");
        }
        return true;
    }
    size_t depth() const { return _frames.size(); }
    const std::string& why() const { return _why; }

private:
    struct Frame {
        uint32_t method;
        std::vector<uint32_t> calls;
    };
    bool fail(const Event& e, const char* what) {
        _why = e.kind + " " + std::to_string(e.id) + " " + what;
        return false;
    }
    std::vector<Frame> _frames;
    std::string _why;
};

// Every thread's hook calls nest, and every frame is closed at the end.
void expectBalanced(const std::vector<Event>& events) {
    std::map<std::string, FrameReplay> threads;
    for (size_t i = 0; i < events.size(); ++i) {
        FrameReplay& replay = threads[events[i].thread];
        ASSERT_TRUE(replay.feed(events[i])) << "event " << i << ": " << replay.why();
    }
    for (const auto& thread : threads) {
        EXPECT_EQ(thread.second.depth(), 0u) << "thread " << thread.first;
    }
    EXPECT_FALSE(threads.empty());
}

// The hook calls of one call of method, named: from its entry to the end of its frame.
std::vector<std::string> scenario(const std::vector<Event>& events, Instrumentation& names,
                                  const std::string& method) {
    std::vector<std::string> calls;
    size_t start = 0;
    while (start < events.size() && !(events[start].kind == "enter" && names.nameOf(events[start].id) == method)) {
        ++start;
    }
    FrameReplay replay;
    for (size_t i = start; i < events.size(); ++i) {
        const Event& e = events[i];
        std::string call = e.kind + " " + (e.kind == "line" ? std::to_string(e.id) : names.nameOf(e.id));
        calls.push_back(e.line.empty() ? call : call + " " + e.line);
        if (!replay.feed(e) || replay.depth() == 0) {
            break;
        }
    }
    return calls;
}

// The source line that carries the comment "// @marker" in a test class.
std::string lineOf(const std::string& file, const std::string& marker) {
    std::istringstream lines(rewrittenrun::slurp(fs::path(INSTRUMENT_JAVA_DIR) / "app" / file));
    std::string text;
    for (int number = 1; std::getline(lines, text); ++number) {
        if (text.find("// @" + marker) != std::string::npos) {
            return std::to_string(number);
        }
    }
    ADD_FAILURE() << "no marker " << marker << " in " << file;
    return "?";
}

std::string classpathOf(const fs::path& dir) {
    return " -cp " + dir.string() + " ";
}

// The app classes instrumented (those that modeOf names), run under -Xverify:all beside
// the original; their output must be the same. Returns the hook calls.
std::vector<Event> runApp(Instrumentation& instrumentation, const std::string& name,
                          const std::function<Mode(const std::string&)>& modeOf) {
    fs::path scratch = rewrittenrun::scratchDirectory("instrument_" + name);
    instrumentation.write(INSTRUMENT_CLASSES_DIR, scratch / "classes", modeOf);
    EXPECT_EQ(instrumentation.warnings, "");
    Outcome original = rewrittenrun::runCommand(JAVA + classpathOf(INSTRUMENT_CLASSES_DIR) + "app.Main", scratch);
    EXPECT_EQ(original.exitCode, 0) << original.err;
    Outcome run =
        rewrittenrun::runCommand(JAVA + " -Xverify:all" + classpathOf(scratch / "classes") + "app.Main", scratch);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, original.out);
    EXPECT_EQ(run.err.find("Error"), std::string::npos) << run.err;
    fs::remove_all(scratch);
    return hookEvents(run.err);
}

Mode appClasses(const std::string& name) {
    return name.rfind("app/", 0) == 0 ? Mode::FULL : Mode::COPY;
}

using Calls = std::vector<std::string>;

}  // namespace

TEST(JvmInstrumentedClasses, WithoutPackageFiltersEveryCallIsBracketedAndEveryMethodReported) {
    Instrumentation instrumentation({}, false);
    std::vector<Event> events = runApp(instrumentation, "plain", appClasses);
    expectBalanced(events);
    auto is = [&](const char* method) { return scenario(events, instrumentation, method); };
    const std::string fail = "app.Main.fail()V";
    const std::string iseInit = "java.lang.IllegalStateException.<init>()V";

    EXPECT_EQ(is("app.Main.calls()I"), (Calls{"enter app.Main.calls()I 65535", "fenter app.Main.twice(I)I 0",
                                               "enter app.Main.twice(I)I 65535", "fexit app.Main.twice(I)I",
                                               "fexit app.Main.twice(I)I", "fexit app.Main.calls()I"}));
    // fail() leaves by its catch-all; the handler in thrown() ends the call that was under way.
    EXPECT_EQ(is("app.Main.thrown()Ljava/lang/String;"),
              (Calls{"enter app.Main.thrown()Ljava/lang/String; 65535", "fenter " + fail + " 0",
                     "enter " + fail + " 65535", "fenter " + iseInit + " 0", "fexit " + iseInit, "exit " + fail,
                     "fexit 0", "fexit app.Main.thrown()Ljava/lang/String;"}));
    EXPECT_EQ(is("app.Main.deep()Ljava/lang/String;"),
              (Calls{"enter app.Main.deep()Ljava/lang/String; 65535", "fenter app.Main.middle()V 0",
                     "enter app.Main.middle()V 65535", "fenter " + fail + " 0", "enter " + fail + " 65535",
                     "fenter " + iseInit + " 0", "fexit " + iseInit, "exit " + fail, "exit app.Main.middle()V",
                     "fexit 0", "fexit app.Main.deep()Ljava/lang/String;"}));
    // A platform method calls back into instrumented code.
    const std::string init = "app.Named.<init>(Ljava/lang/String;)V";
    const std::string valueOf = "java.lang.String.valueOf(Ljava/lang/Object;)Ljava/lang/String;";
    EXPECT_EQ(is("app.Main.nested()Ljava/lang/String;"),
              (Calls{"enter app.Main.nested()Ljava/lang/String; 65535", "fenter " + init + " 0",
                     "enter " + init + " 65535", "fenter java.lang.Object.<init>()V 0",
                     "fexit java.lang.Object.<init>()V", "fexit " + init, "fexit " + init, "fenter " + valueOf + " 0",
                     "enter app.Named.toString()Ljava/lang/String; 65535",
                     "fexit app.Named.toString()Ljava/lang/String;", "fexit " + valueOf,
                     "fexit app.Main.nested()Ljava/lang/String;"}));
    EXPECT_EQ(is("app.Main.parse(Ljava/lang/String;)I"),
              (Calls{"enter app.Main.parse(Ljava/lang/String;)I 65535",
                     "fenter java.lang.Integer.parseInt(Ljava/lang/String;)I 0", "fexit 0",
                     "fexit app.Main.parse(Ljava/lang/String;)I"}));
    // The loop back to the first instruction does not run the entry code again.
    EXPECT_EQ(is("app.Main.countdown(I)I"), (Calls{"enter app.Main.countdown(I)I 65535", "fexit app.Main.countdown(I)I"}));
    EXPECT_EQ(is("app.Main.lib()I"),
              (Calls{"enter app.Main.lib()I 65535", "fenter app.lib.Lib.compute(I)I 0",
                     "enter app.lib.Lib.compute(I)I 65535", "fexit app.lib.Lib.compute(I)I",
                     "fexit app.lib.Lib.compute(I)I", "fexit app.Main.lib()I"}));
    // The constructor is left through its catch-all before its superclass constructor ran.
    const std::string fragile = "app.Fragile.<init>(I)V";
    const std::string check = "app.Fragile.check(I)I";
    const std::string iaeInit = "java.lang.IllegalArgumentException.<init>()V";
    EXPECT_EQ(is("app.Main.fragile()Ljava/lang/String;"),
              (Calls{"enter app.Main.fragile()Ljava/lang/String; 65535", "fenter " + fragile + " 0",
                     "enter " + fragile + " 65535", "fenter " + check + " 0", "enter " + check + " 65535",
                     "fenter " + iaeInit + " 0", "fexit " + iaeInit, "exit " + check, "exit " + fragile, "fexit 0",
                     "fexit app.Main.fragile()Ljava/lang/String;"}));
    const std::string recursive = "app.Main.recursive(I)I";
    EXPECT_EQ(is("app.Main.recursive(I)I"),
              (Calls{"enter " + recursive + " 65535", "fenter " + recursive + " 0", "enter " + recursive + " 65535",
                     "fenter " + recursive + " 0", "enter " + recursive + " 65535", "fexit " + recursive,
                     "fexit " + recursive, "fexit " + recursive, "fexit " + recursive, "fexit " + recursive}));
}

TEST(JvmInstrumentedClasses, WithPackageFiltersCallsIntoInstrumentedClassesGetLineHintsOnly) {
    // app.lib is filtered, so it is not instrumented, and calls into it are bracketed.
    Instrumentation instrumentation({"app.lib."}, true);
    std::vector<Event> events = runApp(instrumentation, "filtered", [](const std::string& name) {
        return name.rfind("app/lib/", 0) == 0 ? Mode::COPY : appClasses(name);
    });
    expectBalanced(events);
    auto is = [&](const char* method) { return scenario(events, instrumentation, method); };

    EXPECT_EQ(is("app.Main.calls()I"),
              (Calls{"enter app.Main.calls()I 65535", "line " + lineOf("Main.java", "calls-twice"),
                     "enter app.Main.twice(I)I 65535", "fexit app.Main.twice(I)I", "fexit app.Main.calls()I"}));
    EXPECT_EQ(is("app.Main.lib()I"), (Calls{"enter app.Main.lib()I 65535",
                                             "fenter app.lib.Lib.compute(I)I " + lineOf("Main.java", "lib-compute"),
                                             "fexit app.lib.Lib.compute(I)I", "fexit app.Main.lib()I"}));
    // No filtered call was under way when fail() threw, so the handler reports nothing.
    const std::string fail = "app.Main.fail()V";
    const std::string iseInit = "java.lang.IllegalStateException.<init>()V";
    EXPECT_EQ(is("app.Main.thrown()Ljava/lang/String;"),
              (Calls{"enter app.Main.thrown()Ljava/lang/String; 65535", "line " + lineOf("Main.java", "thrown-fail"),
                     "enter " + fail + " 65535", "fenter " + iseInit + " " + lineOf("Main.java", "fail-new"),
                     "fexit " + iseInit, "exit " + fail, "fexit app.Main.thrown()Ljava/lang/String;"}));
    const std::string init = "app.Named.<init>(Ljava/lang/String;)V";
    const std::string valueOf = "java.lang.String.valueOf(Ljava/lang/Object;)Ljava/lang/String;";
    const std::string nestedLine = lineOf("Main.java", "nested-valueOf");
    EXPECT_EQ(is("app.Main.nested()Ljava/lang/String;"),
              (Calls{"enter app.Main.nested()Ljava/lang/String; 65535", "line " + nestedLine, "enter " + init + " 65535",
                     "fenter java.lang.Object.<init>()V " + lineOf("Named.java", "named-init"),
                     "fexit java.lang.Object.<init>()V", "fexit " + init, "fenter " + valueOf + " " + nestedLine,
                     "enter app.Named.toString()Ljava/lang/String; 65535",
                     "fexit app.Named.toString()Ljava/lang/String;", "fexit " + valueOf,
                     "fexit app.Main.nested()Ljava/lang/String;"}));
    EXPECT_EQ(is("app.Main.parse(Ljava/lang/String;)I"),
              (Calls{"enter app.Main.parse(Ljava/lang/String;)I 65535",
                     "fenter java.lang.Integer.parseInt(Ljava/lang/String;)I " + lineOf("Main.java", "parse-parseInt"),
                     "fexit 0", "fexit app.Main.parse(Ljava/lang/String;)I"}));
}

TEST(JvmInstrumentedClasses, SpecialOnlyModeReportsOnlyMain) {
    Instrumentation instrumentation({}, false);
    std::vector<Event> events = runApp(instrumentation, "special", [](const std::string& name) {
        return name == "app/Main" ? Mode::SPECIAL_ONLY : Mode::COPY;
    });
    std::vector<std::string> calls;
    for (const Event& e : events) {
        calls.push_back(e.kind + " " + instrumentation.nameOf(e.id));
    }
    EXPECT_EQ(calls, (Calls{"enter app.Main.main([Ljava/lang/String;)V", "fexit app.Main.main([Ljava/lang/String;)V"}));
}

TEST(JvmInstrumentedClasses, TheClassFileAndByteCodeCorporaAreInstrumentedWholeAndPassTheVerifier) {
    fs::path scratch = rewrittenrun::scratchDirectory("instrument_corpus");
    fs::path classes = scratch / "classes";
    Instrumentation instrumentation({}, false);
    auto everything = [](const std::string&) { return Mode::FULL; };
    std::vector<std::string> corpus = instrumentation.write(INSTRUMENT_CORPUS_CLASSES_DIR, classes, everything);
    std::vector<std::string> bytecode = instrumentation.write(INSTRUMENT_BYTECODE_CLASSES_DIR, classes, everything);
    instrumentation.write(INSTRUMENT_CLASSES_DIR, classes, [](const std::string&) { return Mode::COPY; });

    // No method is refused, not even the largest ones; only classes with constants the
    // library does not model (lambdas) are left as they are.
    EXPECT_EQ(instrumentation.warnings, "");
    EXPECT_EQ(instrumentation.unreadable, (std::vector<std::string>{"corpus/LambdaUser"}));
    EXPECT_EQ(instrumentation.keptAtTheirVersion, (std::vector<std::string>{"corpus/Shape"}));
    EXPECT_GT(instrumentation.methods, 100);
    EXPECT_EQ(instrumentation.rewritten, instrumentation.methods);

    std::string names;
    for (const std::string& name : corpus) {
        names += " '" + name + "'";
    }
    for (const std::string& name : bytecode) {
        names += " '" + name + "'";
    }
    Outcome linked =
        rewrittenrun::runCommand(JAVA + " -Xverify:all" + classpathOf(classes) + "linker.LinkAll" + names, scratch);
    EXPECT_EQ(linked.exitCode, 0) << linked.err;
    EXPECT_EQ(linked.out, "linked " + std::to_string(corpus.size() + bytecode.size()) + "\n");

    Outcome original =
        rewrittenrun::runCommand(JAVA + classpathOf(INSTRUMENT_BYTECODE_CLASSES_DIR) + "bk.Main", scratch);
    ASSERT_EQ(original.exitCode, 0) << original.err;
    Outcome run = rewrittenrun::runCommand(JAVA + " -Xverify:all" + classpathOf(classes) + "bk.Main", scratch);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, original.out);
    std::vector<Event> events = hookEvents(run.err);
    EXPECT_GT(events.size(), 1000u);
    expectBalanced(events);
    fs::remove_all(scratch);
}
