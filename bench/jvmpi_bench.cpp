// The VM layer in whole JVM runs, side by side with the same program without it: the
// cost per delivered event for class loads, allocations and monitor events, and a heap dump
// of a few million objects against HotSpot's own heap dump (in-process and through jcmd).
//
// Run by hand from the build directory: bench/jvmpi_bench. It needs the tests' agent
// (tests/jvmpi/libjvmpi_test_agent.so of the same build, or VELKOR_TEST_AGENT) and the
// JDK 17 (JAVA_HOME, else /usr/lib/jvm/java-17-openjdk-amd64). The Java programs in
// bench/java are compiled once per run.

#include "BenchProcess.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using bench::buildDirectory;
using bench::capture;
using bench::directoryOf;

// The JDK, the agent and the compiled programs, found or made once.
struct Setup {
    bench::Scratch scratchDirectory{"vlk-jvmpi-bench"};
    std::string scratch = scratchDirectory.path();
    std::string java;
    std::string agent;
    std::string classes;

    Setup() {
        std::string jdk = bench::jdkHome();
        java = jdk + "/bin/java";
        std::string build = buildDirectory();
        const char* agentOverride = getenv("VELKOR_TEST_AGENT");
        agent = agentOverride != nullptr ? agentOverride : build + "/tests/jvmpi/libjvmpi_test_agent.so";
        if (access(agent.c_str(), R_OK) != 0) {
            throw std::runtime_error("the tests' agent is missing: build jvmpi_test_agent or set VELKOR_TEST_AGENT");
        }
        classes = scratch + "/classes";
        std::string source = directoryOf(__FILE__);
        bench::javac(jdk,
                     "--release 8 -nowarn -Xlint:none -d " + classes + " -sourcepath " + source + "/java:" + source +
                         "/../tests/jvmpi/java " + source + "/java/jvmpibench/*.java",
                     classes + "/jvmpibench/Bench.class");
    }
};

Setup& setup() {
    static Setup s_setup;
    return s_setup;
}

// One JVM run: its output lines by first word ("RESULT ns events").
std::map<std::string, std::vector<long long>> runJava(const std::string& mainClass, const std::string& agentOptions,
                                                      const std::string& arguments, const std::string& heap) {
    Setup& s = setup();
    std::string command = s.java + " -Xms" + heap + " -Xmx" + heap;
    if (!agentOptions.empty()) {
        command += " -Dbench.layer=true '-agentpath:" + s.agent + "=log=" + s.scratch + "/agent.log," + agentOptions + "'";
    }
    command += " -cp " + s.classes + " " + mainClass + " " + arguments + " 2>&1";
    std::istringstream output(capture(command));
    std::map<std::string, std::vector<long long>> lines;
    std::string line;
    while (std::getline(output, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        long long value;
        while (words >> value) {
            lines[key].push_back(value);
        }
    }
    return lines;
}

// Each iteration runs the program without and with the layer; the iteration's time is the
// workload's time with the layer.
void sideBySide(benchmark::State& state, const char* mainClass, const char* agentOptions, const char* count) {
    double baseline = 0;
    double layer = 0;
    double events = 0;
    for (auto _ : state) {
        auto without = runJava(mainClass, "", count, "1g");
        auto with = runJava(mainClass, agentOptions, count, "1g");
        if (without["RESULT"].size() != 2 || with["RESULT"].size() != 2) {
            state.SkipWithError("a run gave no result");
            return;
        }
        baseline += static_cast<double>(without["RESULT"][0]);
        layer += static_cast<double>(with["RESULT"][0]);
        events += static_cast<double>(with["RESULT"][1]);
        state.SetIterationTime(static_cast<double>(with["RESULT"][0]) / 1e9);
    }
    double runs = static_cast<double>(state.iterations());
    state.counters["baseline_ms"] = baseline / runs / 1e6;
    state.counters["layer_ms"] = layer / runs / 1e6;
    state.counters["events"] = events / runs;
    state.counters["ns_per_event"] = events > 0 ? (layer - baseline) / events : 0;
    state.counters["ratio"] = baseline > 0 ? layer / baseline : 0;
}

void heapDumps(benchmark::State& state) {
    for (auto _ : state) {
        auto run = runJava("jvmpibench.HeapDumps", "quiet", "1500000 " + setup().scratch, "2g");
        if (run["HOTSPOT"].size() != 2 || run["JCMD"].size() != 2 || run["LAYER"].size() != 2) {
            state.SkipWithError("the dump run gave no result");
            return;
        }
        state.SetIterationTime(static_cast<double>(run["LAYER"][0]) / 1e9);
        state.counters["hotspot_ms"] = static_cast<double>(run["HOTSPOT"][0]) / 1e6;
        state.counters["jcmd_ms"] = static_cast<double>(run["JCMD"][0]) / 1e6;
        state.counters["layer_ms"] = static_cast<double>(run["LAYER"][0]) / 1e6;
        state.counters["hotspot_MB"] = static_cast<double>(run["HOTSPOT"][1]) / 1e6;
        state.counters["layer_MB"] = static_cast<double>(run["LAYER"][1]) / 1e6;
        state.counters["ratio"] = static_cast<double>(run["LAYER"][0]) / static_cast<double>(run["HOTSPOT"][0]);
    }
}

}  // namespace

BENCHMARK_CAPTURE(sideBySide, class_loads, "jvmpibench.ClassLoads", "quiet", "5000")
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sideBySide, allocations, "jvmpibench.Allocations", "quiet,alloc", "5000000")
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sideBySide, monitor_events, "jvmpibench.Monitors", "quiet,monitors", "20000")
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(heapDumps)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
