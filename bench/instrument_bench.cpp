// The instrumenter over every class of the JDK's jmods that the class-file library
// models, as the class-load hook runs it: read the class, add the hooks to every method
// (call-site hooks included, no package filters), write it. Side by side in the same
// run: the plain read and write of the same classes, and a copy of their bytes. Rates
// are classes per second (items_per_second). The first-pass runs come first and run
// once: pools empty, and for the instrumenter no class or method record made yet; the
// warm runs repeat the same work with everything in place. Methods refused for their
// size are counted in a pass before timing (their warnings go to a file); during the
// timed runs the library's warnings go to /dev/null.
//
// The EntryAndExit rows do the work of ASM's instrument row (no call-site hooks), for a
// like-for-like comparison; their first pass is a fresh process's only when run alone
// (--benchmark_filter=EntryAndExit), since the rows before it fill the library's pools.
//
// The reference is ASM over the same classes (bench/java/asmbench, run in a JVM of its
// own per mode, so that its first pass is a fresh VM's): a read into a fresh writer, and
// a hook call at every method's entry and before every return. Its warm figure is the
// median of the passes it runs in VELKOR_ASM_SECONDS (default 10). ASM is taken from
// VELKOR_ASM_JAR, else /usr/share/java/asm.jar (Debian's libasm-java); without it the
// ASM rows are skipped.
//
//   build/release/bench/instrument_bench --benchmark_counters_tabular=true

#include "../tests/classfile/ClassCorpus.h"

#include "containers/ArrayList.h"
#include "live/Instrumenter.h"
#include "live/SessionConfig.h"
#include "session/ClassProfilingSession.h"
#include "session/ProfilingSession.h"

#include "io/ClassFileReader_bk.h"
#include "io/ClassFileWriter_bk.h"
#include "structures/AttributeInfo_bk.h"
#include "structures/ConstantPoolUtil_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/CodeAttribute_bk.h"
#include "structures/MethodInfo_bk.h"
#include "support/Bytekiln_bk.h"

#include "BenchProcess.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace bytekiln;

namespace {

using bench::capture;
using bench::directoryOf;

const char* const HOOK_CLASS = "com/velkor/agent/Agent";

struct Corpus {
    std::vector<classcorpus::ClassBytes> classes;
    long long bytes = 0;
    long long methods = 0;  // with code
    size_t largest = 0;
};

Corpus& corpus() {
    static Corpus loaded = [] {
        Corpus c;
        const char* javaHome = std::getenv("JAVA_HOME");
        std::string jmods = std::string(javaHome != nullptr ? javaHome : "/usr/lib/jvm/java-17-openjdk-amd64") + "/jmods";
        c.classes = classcorpus::loadModelledJmodClasses(jmods);
        for (classcorpus::ClassBytes& cls : c.classes) {
            c.bytes += static_cast<long long>(cls.bytes.size());
            c.largest = std::max(c.largest, cls.bytes.size());
            ClassFile* classFile = ClassFileReader::readFromByteArray(
                cls.bytes.data(), static_cast<int>(cls.bytes.size()), nullptr, true, true, nullptr);
            MethodInfo** methods = nullptr;
            int count = classFile->getMethods(&methods);
            for (int m = 0; m < count; ++m) {
                c.methods += methods[m]->findAttribute(CodeAttribute::CLASS_NAME) != nullptr ? 1 : 0;
            }
            classFile->freeInstance();
        }
        return c;
    }();
    return loaded;
}

// The class part, settings and instrumenter of one session.
struct Session {
    ProfilingSession session;
    ClassProfilingSession classPart{&session};
    SessionConfig config;
    Instrumenter instrumenter{&classPart, &config};
};

// The library's warnings go to a file (or /dev/null) while this lives.
class StdoutTo {
public:
    explicit StdoutTo(const char* path) {
        std::fflush(stdout);
        _saved = ::dup(1);
        int target = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(target, 1);
        ::close(target);
    }
    ~StdoutTo() {
        std::fflush(stdout);
        ::dup2(_saved, 1);
        ::close(_saved);
    }
    StdoutTo(const StdoutTo&) = delete;
    StdoutTo& operator=(const StdoutTo&) = delete;

private:
    int _saved;
};

void report(benchmark::State& state) {
    const Corpus& c = corpus();
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(c.classes.size()));
    state.SetBytesProcessed(state.iterations() * c.bytes);
    state.counters["classes"] = benchmark::Counter(static_cast<double>(c.classes.size()));
    state.counters["methods"] = benchmark::Counter(static_cast<double>(c.methods));
}

long long instrumentAll(Instrumenter& instrumenter) {
    long long written = 0;
    for (classcorpus::ClassBytes& cls : corpus().classes) {
        ClassFile* classFile = ClassFileReader::readFromByteArray(
            cls.bytes.data(), static_cast<int>(cls.bytes.size()), nullptr, true, true, nullptr);
        char* out = nullptr;
        written += instrumenter.instrumentClassFile(&out, HOOK_CLASS, false, classFile);
        brel(out);
        classFile->freeInstance();
    }
    return written;
}

// The work of ASM's instrument row: the hook constants, then every method with its entry
// hook and its exits (returns and the catch-all handler) and no call-site hooks, through
// the instrumenter's one-method entry (which looks up the class record per method).
long long instrumentEntryAndExitAll(Instrumenter& instrumenter) {
    long long written = 0;
    for (classcorpus::ClassBytes& cls : corpus().classes) {
        ClassFile* classFile = ClassFileReader::readFromByteArray(
            cls.bytes.data(), static_cast<int>(cls.bytes.size()), nullptr, true, true, nullptr);
        // As the class-load hook adds its hooks: in one batch
        const char* const names[] = {Instrumenter::INSTRUMENTATION_ENTER_METHOD, Instrumenter::INSTRUMENTATION_EXIT_METHOD};
        const char* const descriptors[] = {Instrumenter::INSTRUMENTATION_ENTER_METHOD_SIGNATURE,
                                           Instrumenter::INSTRUMENTATION_EXIT_METHOD_SIGNATURE};
        int hooks[2];
        ConstantPoolUtil::addConstantMethodrefInfos(classFile, HOOK_CLASS, names, descriptors, 2, 8, hooks);
        int enter = hooks[0];
        int exit = hooks[1];
        MethodInfo** methods = nullptr;
        int count = classFile->getMethods(&methods);
        for (int m = 0; m < count && !classFile->isError(); ++m) {
            instrumenter.addProfilingHookToMethod(classFile, methods[m], enter, exit, enter, exit, 0, true, false);
        }
        char* out = nullptr;
        written += ClassFileWriter::writeToByteArray(&out, classFile);
        brel(out);
        classFile->freeInstance();
    }
    return written;
}

long long readAndWriteAll() {
    long long written = 0;
    for (classcorpus::ClassBytes& cls : corpus().classes) {
        ClassFile* classFile = ClassFileReader::readFromByteArray(
            cls.bytes.data(), static_cast<int>(cls.bytes.size()), nullptr, true, true, nullptr);
        char* out = nullptr;
        written += ClassFileWriter::writeToByteArray(&out, classFile);
        brel(out);
        classFile->freeInstance();
    }
    return written;
}

long long copyAll(char* target) {
    long long copied = 0;
    for (classcorpus::ClassBytes& cls : corpus().classes) {
        std::memcpy(target, cls.bytes.data(), cls.bytes.size());
        benchmark::ClobberMemory();
        copied += static_cast<long long>(cls.bytes.size());
    }
    return copied;
}

// ---- first pass ----------------------------------------------------------------------

void BM_FirstPassCopy(benchmark::State& state) {
    corpus();
    for (auto _ : state) {
        std::unique_ptr<char[]> target(new char[corpus().largest]);
        benchmark::DoNotOptimize(copyAll(target.get()));
    }
    report(state);
}
BENCHMARK(BM_FirstPassCopy)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FirstPassReadAndWrite(benchmark::State& state) {
    corpus();
    for (auto _ : state) {
        benchmark::DoNotOptimize(readAndWriteAll());
    }
    report(state);
}
BENCHMARK(BM_FirstPassReadAndWrite)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FirstPassInstrument(benchmark::State& state) {
    corpus();
    // Kept to the end, as the agent keeps its session: freeing its 160000 records leaves
    // the heap so scattered that every later run here takes half as long again.
    static Session session;
    StdoutTo quiet("/dev/null");
    for (auto _ : state) {
        benchmark::DoNotOptimize(instrumentAll(session.instrumenter));
    }
    report(state);
    state.counters["records"] = benchmark::Counter(static_cast<double>(session.classPart.getMethodList()->size()));
}
BENCHMARK(BM_FirstPassInstrument)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FirstPassInstrumentEntryAndExit(benchmark::State& state) {
    corpus();
    static Session session;
    StdoutTo quiet("/dev/null");
    for (auto _ : state) {
        benchmark::DoNotOptimize(instrumentEntryAndExitAll(session.instrumenter));
    }
    report(state);
}
BENCHMARK(BM_FirstPassInstrumentEntryAndExit)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- warm ----------------------------------------------------------------------------

void BM_Copy(benchmark::State& state) {
    std::unique_ptr<char[]> target(new char[corpus().largest]);
    copyAll(target.get());
    for (auto _ : state) {
        benchmark::DoNotOptimize(copyAll(target.get()));
    }
    report(state);
}
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond);

void BM_ReadAndWrite(benchmark::State& state) {
    readAndWriteAll();
    for (auto _ : state) {
        benchmark::DoNotOptimize(readAndWriteAll());
    }
    report(state);
}
BENCHMARK(BM_ReadAndWrite)->Unit(benchmark::kMillisecond);

// Counts the methods refused for their size in a pass of its own, the warnings in a file.
void BM_Instrument(benchmark::State& state) {
    static Session session;
    std::string warningsFile = "/tmp/velkor_instrument_bench_warnings.txt";
    {
        StdoutTo warnings(warningsFile.c_str());
        instrumentAll(session.instrumenter);
    }
    std::ifstream in(warningsFile);
    std::string line;
    int refused = 0;
    while (std::getline(in, line)) {
        refused += line.rfind("[warning]", 0) == 0 ? 1 : 0;
    }
    StdoutTo quiet("/dev/null");
    for (auto _ : state) {
        benchmark::DoNotOptimize(instrumentAll(session.instrumenter));
    }
    report(state);
    state.counters["refused"] = benchmark::Counter(refused);
}
BENCHMARK(BM_Instrument)->Unit(benchmark::kMillisecond);

void BM_InstrumentEntryAndExit(benchmark::State& state) {
    static Session session;
    StdoutTo quiet("/dev/null");
    instrumentEntryAndExitAll(session.instrumenter);
    for (auto _ : state) {
        benchmark::DoNotOptimize(instrumentEntryAndExitAll(session.instrumenter));
    }
    report(state);
}
BENCHMARK(BM_InstrumentEntryAndExit)->Unit(benchmark::kMillisecond);

// ---- the ASM reference ---------------------------------------------------------------

// The compiled reference and the corpus as it reads it, made once; error says why not.
struct AsmSetup {
    std::string java;
    std::string classPath;
    std::string corpusFile;
    std::string scratch;
    std::string error;

    AsmSetup() {
        const char* home = std::getenv("JAVA_HOME");
        std::string jdk = home != nullptr ? home : "/usr/lib/jvm/java-17-openjdk-amd64";
        java = jdk + "/bin/java";
        const char* jarOverride = std::getenv("VELKOR_ASM_JAR");
        std::string jar = jarOverride != nullptr ? jarOverride : "/usr/share/java/asm.jar";
        if (access(jar.c_str(), R_OK) != 0) {
            error = "no ASM at " + jar + " (apt-get install libasm-java, or set VELKOR_ASM_JAR)";
            return;
        }
        char pattern[] = "/tmp/vlk-asm-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            error = "no temporary directory";
            return;
        }
        scratch = pattern;
        std::string classes = scratch + "/classes";
        std::string source = directoryOf(__FILE__) + "/java/asmbench/AsmBench.java";
        std::string errors = capture(jdk + "/bin/javac -nowarn -d " + classes + " -cp " + jar + " " + source + " 2>&1");
        if (access((classes + "/asmbench/AsmBench.class").c_str(), R_OK) != 0) {
            error = "javac failed: " + errors;
            return;
        }
        classPath = jar + ":" + classes;
        corpusFile = scratch + "/corpus";
        std::ofstream out(corpusFile, std::ios::binary);
        for (const classcorpus::ClassBytes& cls : corpus().classes) {
            uint32_t length = static_cast<uint32_t>(cls.bytes.size());
            unsigned char prefix[4] = {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                                       static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
            out.write(reinterpret_cast<const char*>(prefix), 4);
            out.write(cls.bytes.data(), static_cast<std::streamsize>(cls.bytes.size()));
        }
    }

    ~AsmSetup() {
        if (!scratch.empty()) {
            (void)std::system(("rm -rf '" + scratch + "'").c_str());
        }
    }
};

AsmSetup& asmSetup() {
    static AsmSetup s_setup;
    return s_setup;
}

// One JVM per mode: its first pass and the median of its warm passes, in seconds.
struct AsmRun {
    double first = 0;
    double warm = 0;
    long long classes = 0;
    std::string error;
};

const AsmRun& asmRun(const std::string& mode) {
    static std::map<std::string, AsmRun> s_runs;
    auto found = s_runs.find(mode);
    if (found != s_runs.end()) {
        return found->second;
    }
    AsmRun& run = s_runs[mode];
    AsmSetup& setup = asmSetup();
    if (!setup.error.empty()) {
        run.error = setup.error;
        return run;
    }
    const char* secondsOverride = std::getenv("VELKOR_ASM_SECONDS");
    std::string seconds = secondsOverride != nullptr ? secondsOverride : "10";
    std::istringstream output(capture(setup.java + " -Xms2g -Xmx2g -cp " + setup.classPath + " asmbench.AsmBench " +
                                      setup.corpusFile + " " + mode + " " + seconds + " 2>&1"));
    std::vector<double> passes;
    std::string line;
    while (std::getline(output, line)) {
        std::istringstream words(line);
        std::string key;
        long long value = 0;
        words >> key >> value;
        if (key == "first") {
            run.first = static_cast<double>(value) / 1e9;
        } else if (key == "pass") {
            passes.push_back(static_cast<double>(value) / 1e9);
        } else if (key == "classes") {
            run.classes = value;
        }
    }
    if (passes.empty() || run.classes != static_cast<long long>(corpus().classes.size())) {
        run.error = "the ASM run failed";
        return run;
    }
    std::sort(passes.begin(), passes.end());
    run.warm = passes[passes.size() / 2];
    return run;
}

// Reports one ASM figure as the time of a single iteration.
void reportAsm(benchmark::State& state, const std::string& mode, bool first) {
    const AsmRun& run = asmRun(mode);
    for (auto _ : state) {
        if (!run.error.empty()) {
            state.SkipWithError(run.error.c_str());
            break;
        }
        state.SetIterationTime(first ? run.first : run.warm);
    }
    report(state);
}

void BM_AsmFirstPassReadAndWrite(benchmark::State& state) { reportAsm(state, "readwrite", true); }
void BM_AsmReadAndWrite(benchmark::State& state) { reportAsm(state, "readwrite", false); }
void BM_AsmFirstPassReadAndWriteCopyingMethods(benchmark::State& state) { reportAsm(state, "readwrite-copy", true); }
void BM_AsmReadAndWriteCopyingMethods(benchmark::State& state) { reportAsm(state, "readwrite-copy", false); }
void BM_AsmFirstPassInstrument(benchmark::State& state) { reportAsm(state, "instrument", true); }
void BM_AsmInstrument(benchmark::State& state) { reportAsm(state, "instrument", false); }

#define ASM_BENCH(name) BENCHMARK(name)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
ASM_BENCH(BM_AsmFirstPassReadAndWrite);
ASM_BENCH(BM_AsmReadAndWrite);
ASM_BENCH(BM_AsmFirstPassReadAndWriteCopyingMethods);
ASM_BENCH(BM_AsmReadAndWriteCopyingMethods);
ASM_BENCH(BM_AsmFirstPassInstrument);
ASM_BENCH(BM_AsmInstrument);

}  // namespace

BENCHMARK_MAIN();
