// The agent's whole heap-dump road in a JVM (the request to the VM layer, the spill file
// and the parse into the store, through Controller.triggerHeapDump) on a heap of a few
// million objects, side by side with HotSpot's own dump of the same heap in the same run:
// in-process (the code jcmd GC.heap_dump runs) and through jcmd GC.heap_dump.
//
// Run by hand from the build directory: bench/live_heapdump_bench. It needs libvelkor.so
// and velkor.jar of the same build and the JDK 17 (JAVA_HOME, else
// /usr/lib/jvm/java-17-openjdk-amd64). VELKOR_BENCH_OBJECTS sets the number of list nodes
// (default 1500000; each has a payload, so the heap holds about three times as many).
// For where the time goes, run the printed command under perf record.

#include "BenchProcess.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bench::buildDirectory;
using bench::capture;
using bench::directoryOf;

struct Setup {
    bench::Scratch scratchDirectory{"vlk-live-dump-bench"};
    std::string scratch = scratchDirectory.path();
    std::string java;
    std::string agent;
    std::string jar;
    std::string classes;

    Setup() {
        std::string jdk = bench::jdkHome();
        java = jdk + "/bin/java";
        std::string build = buildDirectory();
        agent = build + "/libvelkor.so";
        jar = build + "/velkor.jar";
        if (access(agent.c_str(), R_OK) != 0 || access(jar.c_str(), R_OK) != 0) {
            throw std::runtime_error("libvelkor.so or velkor.jar is missing in " + build);
        }
        classes = scratch + "/classes";
        bench::javac(jdk,
                     "--release 8 -nowarn -Xlint:none -cp " + jar + " -d " + classes + " -sourcepath " +
                         directoryOf(__FILE__) + "/java " + directoryOf(__FILE__) + "/java/livedumpbench/LiveHeapDumps.java",
                     classes + "/livedumpbench/LiveHeapDumps.class");
        // Offline mode, so that the VM does not wait for a GUI; nothing is instrumented.
        std::ofstream(scratch + "/config.xml")
            << "<config><session id=\"1\" filterMode=\"2\" inclusiveFilters=\"none.\" instrumentationType=\"1\"/></config>\n";
    }
};

Setup& setup() {
    static Setup s_setup;
    return s_setup;
}

void liveHeapDump(benchmark::State& state) {
    Setup& s = setup();
    const char* objects = getenv("VELKOR_BENCH_OBJECTS");
    // The main class is changed for the hook class as the agent does at start-up.
    std::string command = s.java + " -Xms2g -Xmx2g -XX:+UnlockDiagnosticVMOptions -XX:-BytecodeVerificationRemote"
                          " '-agentpath:" + s.agent + "=offline,id=1,config=" + s.scratch +
                          "/config.xml' -cp " + s.jar + ":" + s.classes + " livedumpbench.LiveHeapDumps " +
                          (objects != nullptr ? objects : "1500000") + " " + s.scratch;
    std::fprintf(stderr, "%s\n", command.c_str());
    for (auto _ : state) {
        std::istringstream output(capture(command + " 2>/dev/null"));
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
        if (lines["HOTSPOT"].empty() || lines["AGENT"].size() < 4) {
            state.SkipWithError("the dump run gave no result");
            break;
        }
        // The second agent dump: the first one's class dumps and ids are warm, as they are
        // for a GUI that dumps more than once.
        double agentFirst = static_cast<double>(lines["AGENT"][0]);
        double agent = static_cast<double>(lines["AGENT"][2]);
        state.SetIterationTime(agent / 1e9);
        state.counters["hotspot_ms"] = static_cast<double>(lines["HOTSPOT"][0]) / 1e6;
        state.counters["jcmd_ms"] = static_cast<double>(lines["JCMD"][0]) / 1e6;
        state.counters["agent_first_ms"] = agentFirst / 1e6;
        state.counters["agent_ms"] = agent / 1e6;
        state.counters["taken"] = static_cast<double>(lines["AGENT"][1] + lines["AGENT"][3]);
        state.counters["ratio_jcmd"] = agent / static_cast<double>(lines["JCMD"][0]);
        state.counters["ratio_hotspot"] = agent / static_cast<double>(lines["HOTSPOT"][0]);
    }
}

}  // namespace

BENCHMARK(liveHeapDump)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
