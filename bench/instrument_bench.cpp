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
#include "structures/ClassFile_bk.h"
#include "structures/CodeAttribute_bk.h"
#include "structures/MethodInfo_bk.h"
#include "support/Bytekiln_bk.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace bytekiln;

namespace {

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

}  // namespace

BENCHMARK_MAIN();
