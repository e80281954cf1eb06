// Heap-dump records of 10^5, 10^6 and 10^7 generated objects (linked instances with an
// int and a long, byte[16] and Object[4] arrays, one root per 100 objects): parsed into
// the store the way the live capture does, against one plain pass over the same record
// bytes; and the store's snapshot section written and read back through the gzip
// streams against zlib's gzwrite and gzread of the same uncompressed bytes.
//
// Run by hand in a release build, one size per process so that the peak resident memory
// belongs to that size:
//   ./heapdump_bench --benchmark_filter='/1000000$' --benchmark_counters_tabular=true

#include "../tests/heapdump/DumpGraph.h"
#include "base/LowArena.h"
#include "heapdump/Heapdump.h"
#include "heapdump/HeapDumpItem.h"
#include "session/ProfilingSession.h"
#include "streams/ByteArrayDataReader.h"
#include "streams/DataWriter.h"
#include "streams/GzFileDataReader.h"
#include "streams/GzFileDataWriter.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Dump generates classes, roots and objects and keeps them as one string of record bytes, which
// Heapdump parses through a ByteArrayDataReader. ParsedDump goes one step further and writes the
// parsed store out as plain bytes, whose size is the yardstick for the four section benchmarks.
// Each benchmark builds its own dump before its timed loop. Members stand in order of dependence:
// the session comes before the class part, the graph and the store that are given pointers to what
// precedes them.
struct Dump {
    ProfilingSession session;
    ClassProfilingSession classPart{&session};
    DumpGraph graph{&classPart};
    uint64_t object = 0;
    uint64_t node = 0;
    std::string records;
    int objects = 0;

    explicit Dump(int count) : objects(count) {
        object = graph.addClass("java.lang.Object", 0, {}, {});
        node = graph.addClass("app.Node", object, {}, {{"next", "Ljava/lang/Object;"}, {"value", "I"}, {"stamp", "J"}}, 32);
        DumpBuffer buffer;
        DumpRecordWriter writer(buffer);
        const uint64_t base = 0x100000;
        // Object i has the ID base + 8 * i, so object 5 is 0x100028. The roots come ahead of the
        // objects they name, and since 100 is a multiple of 5 each one names an instance.
        for (int i = 0; i < count; i += 100) {
            writer.writeRoot(JVMPI_GC_ROOT_JNI_GLOBAL, base + 8 * static_cast<uint64_t>(i), 0, 0);
        }
        graph.write(writer);
        // Only entries 0 and 1 are set below; 2 and 3 stay null references in each array.
        std::vector<uint64_t> array(4);
        std::vector<uint64_t> bytes(16, 7);
        for (int i = 0; i < count; i++) {
            uint64_t id = base + 8 * static_cast<uint64_t>(i);
            uint64_t next = id + 8;
            // Five objects make a closed group: instances 0, 1 and 2 refer to 1, 2 and 3, object 3
            // is the byte array, and object 4 refers back to 3 and 2. The count must be a multiple
            // of 5: with 7, object 6 would refer to an object 7 that is never written.
            switch (i % 5) {
            case 3:
                writer.writePrimArrayDump(id, JVMPI_BYTE, bytes);
                break;
            case 4:
                array[0] = id - 8;
                array[1] = id - 16;
                writer.writeObjArrayDump(id, 0, array);
                break;
            default:
                // The values follow the order of the fields given to addClass: next, value, stamp.
                writer.writeInstanceDump(id, node, {DumpValue{JVMPI_CLASS, next}, DumpValue{JVMPI_INT, static_cast<uint64_t>(i)},
                                                    DumpValue{JVMPI_LONG, 42}});
                break;
            }
        }
        records.assign(buffer.begin(), buffer.size());
    }
};

void reportMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes: 512000 becomes 500 MB. It is the highest value since the
    // process started, so it covers building the dump too, while the arena figure is what is live
    // now.
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["arena_MB"] = static_cast<double>(LowArena::getLiveBytes()) / (1 << 20);
}

void BM_ParseRecords(benchmark::State& state) {
    Dump dump(static_cast<int>(state.range(0)));
    Heapdump store(&dump.session);
    for (auto _ : state) {
        // Clearing is on the clock: the second iteration also pays for dropping the objects that
        // the first one parsed.
        store.clearData();
        ByteArrayDataReader reader(dump.records.data(), static_cast<int>(dump.records.size()));
        if (!store.parseHeapDump(&reader, dump.graph.sources())) {
            state.SkipWithError("dump refused");
        }
    }
    // The counter is multiplied by the iterations and divided by the time: 100000 objects in 2
    // iterations of 0.25 s each give 400000 per second.
    state.counters["objects_per_s"] = benchmark::Counter(static_cast<double>(dump.objects), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dump.records.size()));
    state.counters["record_MB"] = static_cast<double>(dump.records.size()) / (1 << 20);
    state.counters["item_bytes"] = static_cast<double>(HeapDumpItem::getObjectFootprint());
    reportMemory(state);
}

// One pass over the same bytes: what reading them at all costs.
void BM_PlainPass(benchmark::State& state) {
    Dump dump(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        uint64_t sum = 0;
        for (unsigned char c : dump.records) {
            sum += c;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["objects_per_s"] = benchmark::Counter(static_cast<double>(dump.objects), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dump.records.size()));
}

class StringWriter : public DataWriter {
public:
    int mdSend(const void* data, int count) override {
        bytes.append(static_cast<const char*>(data), static_cast<size_t>(count));
        return count;
    }
    std::string bytes;
};

// The process ID keeps runs at the same time apart, and each benchmark passes a suffix of its own.
// The caller removes the file.
std::string tempPath(const char* name) {
    return std::string("/tmp/vlk-bench-") + std::to_string(getpid()) + name;
}

// A generated dump parsed into a store, with the store's section as plain bytes (the
// measure of every section benchmark) and, when asked, as a gzip file.
struct ParsedDump {
    Dump dump;
    Heapdump store;
    StringWriter plain;

    explicit ParsedDump(int count) : dump(count), store(&dump.session) {
        store.clearData();
        ByteArrayDataReader reader(dump.records.data(), static_cast<int>(dump.records.size()));
        store.parseHeapDump(&reader, dump.graph.sources());
        store.write(&plain);
        plain.flush();
    }

    void writeGzip(const std::string& path) {
        GzFileDataWriter out(path.c_str());
        store.write(&out);
        out.flush();
    }

    // Counts uncompressed bytes for reading and writing alike, so the gzip streams and plain zlib
    // can be compared whatever the files' compressed sizes.
    int64_t bytesProcessed(const benchmark::State& state) const {
        return static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plain.bytes.size());
    }
};

void BM_SectionWrite(benchmark::State& state) {
    ParsedDump parsed(static_cast<int>(state.range(0)));
    std::string path = tempPath(".section.gz");
    for (auto _ : state) {
        parsed.writeGzip(path);
    }
    state.SetBytesProcessed(parsed.bytesProcessed(state));
    unlink(path.c_str());
}

void BM_RawZlibWrite(benchmark::State& state) {
    ParsedDump parsed(static_cast<int>(state.range(0)));
    const StringWriter& plain = parsed.plain;
    std::string path = tempPath(".raw.gz");
    for (auto _ : state) {
        gzFile file = gzopen(path.c_str(), "wb");
        for (size_t at = 0; at < plain.bytes.size(); at += 16384) {
            // The last block may be shorter: 40000 bytes go out as 16384, 16384 and 7232.
            size_t step = std::min<size_t>(16384, plain.bytes.size() - at);
            gzwrite(file, plain.bytes.data() + at, static_cast<unsigned>(step));
        }
        gzclose(file);
    }
    state.SetBytesProcessed(parsed.bytesProcessed(state));
    unlink(path.c_str());
}

void BM_SectionRead(benchmark::State& state) {
    ParsedDump parsed(static_cast<int>(state.range(0)));
    Dump& dump = parsed.dump;
    std::string path = tempPath(".read.gz");
    parsed.writeGzip(path);
    Heapdump loaded(&dump.session);
    for (auto _ : state) {
        GzFileDataReader in(path.c_str());
        // Each iteration has a new reader, so the ID update is switched on and the classes are
        // registered again before the section is read. updateIDs comes after the read, when the
        // whole section is in.
        in.enableIDUpdate(true);
        // The class records are those of this process: their IDs name themselves.
        for (uint64_t classId : {dump.object, dump.node}) {
            in.setOldID(dump.graph.record(classId), dump.graph.record(classId), DataReader::ID_CLASS);
        }
        loaded.read(&in, ProfilingSession::SNAPSHOT_VERSION);
        in.updateIDs();
        if (in.getError()) {
            state.SkipWithError("section did not read back");
        }
    }
    state.SetBytesProcessed(parsed.bytesProcessed(state));
    reportMemory(state);
    unlink(path.c_str());
}

void BM_RawZlibRead(benchmark::State& state) {
    ParsedDump parsed(static_cast<int>(state.range(0)));
    std::string path = tempPath(".rawread.gz");
    // The file comes from the section writer, so zlib unpacks the same content, compressed the
    // same way, as BM_SectionRead does.
    parsed.writeGzip(path);
    std::vector<char> block(16384);
    for (auto _ : state) {
        gzFile file = gzopen(path.c_str(), "rb");
        int got;
        while ((got = gzread(file, block.data(), static_cast<unsigned>(block.size()))) > 0) {
            benchmark::DoNotOptimize(block.data());
        }
        gzclose(file);
    }
    state.SetBytesProcessed(parsed.bytesProcessed(state));
    unlink(path.c_str());
}

} // namespace

// A fixed count of 2 also means that the function is called once and builds its dump once.
// BM_PlainPass has no fixed count, so the library may call it several times while it looks for
// one, with a new dump each time.
BENCHMARK(BM_ParseRecords)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PlainPass)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SectionWrite)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RawZlibWrite)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SectionRead)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RawZlibRead)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
