// Reading and writing the JDK's own classes with the class-file library, side by side
// with a plain copy of the same bytes. The corpus is every class of the jmods of
// $JAVA_HOME (default: the JDK 17 of this machine) whose constant pool the library
// models; classes are held in memory before timing starts.
//
//   build/release/bench/classfile_bench --benchmark_counters_tabular=true

#include "../tests/classfile/ClassCorpus.h"

#include "io/ClassFileReader_bk.h"
#include "io/ClassFileWriter_bk.h"
#include "structures/ClassFile_bk.h"
#include "support/Bytekiln_bk.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using bytekiln::ClassFile;
using bytekiln::ClassFileReader;
using bytekiln::ClassFileWriter;

namespace {

struct Corpus {
    std::vector<classcorpus::ClassBytes> classes;
    size_t bytes = 0;
    size_t largest = 0;
};

const Corpus& corpus() {
    static Corpus loaded = [] {
        Corpus c;
        const char* javaHome = std::getenv("JAVA_HOME");
        std::string jmods =
            std::string(javaHome != nullptr ? javaHome : "/usr/lib/jvm/java-17-openjdk-amd64") + "/jmods";
        for (const std::string& path : classcorpus::listJmods(jmods)) {
            classcorpus::forEachJmodClass(path, [&](const std::string& name, std::vector<char>& bytes) {
                int tag = classcorpus::highestConstantTag(bytes);
                if (tag >= 1 && tag <= 12) {
                    c.bytes += bytes.size();
                    c.largest = std::max(c.largest, bytes.size());
                    c.classes.push_back({name, std::move(bytes)});
                }
            });
        }
        return c;
    }();
    return loaded;
}

void report(benchmark::State& state, const Corpus& c) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
    state.counters["classes"] = benchmark::Counter(static_cast<double>(c.classes.size()));
    state.counters["classes/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * c.classes.size()), benchmark::Counter::kIsRate);
}

// What the class-load hook does for a class it changes: parse all of it, write it back.
void BM_ReadAndWriteWholeCorpus(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        for (const classcorpus::ClassBytes& cls : c.classes) {
            char* bytes = const_cast<char*>(cls.bytes.data());
            ClassFile* classFile = ClassFileReader::readFromByteArray(bytes, static_cast<int>(cls.bytes.size()),
                                                                      nullptr, true, true, nullptr);
            char* out = nullptr;
            int length = ClassFileWriter::writeToByteArray(&out, classFile);
            benchmark::DoNotOptimize(length);
            benchmark::DoNotOptimize(out);
            bytekiln::brel(out);
            classFile->freeInstance();
        }
    }
    report(state, c);
}
BENCHMARK(BM_ReadAndWriteWholeCorpus)->Unit(benchmark::kMillisecond);

void BM_ReadWholeCorpus(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        for (const classcorpus::ClassBytes& cls : c.classes) {
            char* bytes = const_cast<char*>(cls.bytes.data());
            ClassFile* classFile = ClassFileReader::readFromByteArray(bytes, static_cast<int>(cls.bytes.size()),
                                                                      nullptr, true, true, nullptr);
            benchmark::DoNotOptimize(classFile->isError());
            classFile->freeInstance();
        }
    }
    report(state, c);
}
BENCHMARK(BM_ReadWholeCorpus)->Unit(benchmark::kMillisecond);

// What the hook does for every class it only looks at: the head.
void BM_ReadHeadOfCorpus(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        for (const classcorpus::ClassBytes& cls : c.classes) {
            char* bytes = const_cast<char*>(cls.bytes.data());
            ClassFile* classFile = ClassFileReader::readFromByteArray(bytes, static_cast<int>(cls.bytes.size()),
                                                                      nullptr, true, false, nullptr);
            benchmark::DoNotOptimize(classFile->getThisClass());
            classFile->freeInstance();
        }
    }
    report(state, c);
}
BENCHMARK(BM_ReadHeadOfCorpus)->Unit(benchmark::kMillisecond);

// The reference: a plain copy of every class into a new block, as the writer hands out.
void BM_CopyCorpus(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        for (const classcorpus::ClassBytes& cls : c.classes) {
            char* out = static_cast<char*>(bytekiln::bget(static_cast<int>(cls.bytes.size())));
            std::memcpy(out, cls.bytes.data(), cls.bytes.size());
            benchmark::DoNotOptimize(out);
            benchmark::ClobberMemory();
            bytekiln::brel(out);
        }
    }
    report(state, c);
}
BENCHMARK(BM_CopyCorpus)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
