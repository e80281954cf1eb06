// The analysis requests of the heap-dump views on dumps of 10^6 and 10^7 generated
// objects of three shapes, each against one plain pass over the store's items (each
// item's references read once) in the same run:
//   list:   one chain of instances, a JNI global on its head, the target its tail;
//   tree:   Object[8] arrays eight wide down to the leaves, a JNI global on the top
//           array, the target the last leaf;
//   random: instances with two references to random objects, ten JNI globals, the
//           target 20 steps from the first root's object.
// The requests: paths to the GC roots (command 47), a class selection of the class of
// every object of the shape (command 21; the new set is dropped after each iteration),
// and the cumulated incoming and outgoing references of data set 0 (commands 54, 55).
// Replies are written into a writer that only counts. One dump of each shape and size is
// built and shared by the benchmarks that follow it.
//
// Run by hand in a release build, one size per process (the paths' names end in
// "/iterations:1"); a loaded machine wants repetitions:
//   ./heapdump_paths_bench --benchmark_filter='/1000000(/|$)' --benchmark_repetitions=3
#include "../tests/heapdump/DumpGraph.h"
#include "heapdump/HeapDumpDataSet.h"
#include "heapdump/Heapdump.h"
#include "heapdump/HeapDumpItem.h"
#include "heapdump/ReferenceDump.h"
#include "session/ProfilingSession.h"
#include "streams/ByteArrayDataReader.h"
#include "streams/CountingDataWriter.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <random>
#include <string>

namespace {

enum Shape { LIST, TREE, RANDOM };

struct PathDump {
    ProfilingSession session;
    ClassProfilingSession classPart{&session};
    DumpGraph graph{&classPart};
    Heapdump store{&session};
    int objects = 0;

    PathDump(Shape shape, int count) : objects(count) {
        uint64_t object = graph.addClass("java.lang.Object", 0, {}, {});
        uint64_t node = graph.addClass("app.Node", object, {},
                                       {{"a", "Ljava/lang/Object;"}, {"b", "Ljava/lang/Object;"}, {"value", "I"}}, 24);
        DumpBuffer buffer;
        DumpRecordWriter writer(buffer);
        const uint64_t base = 0x100000;
        auto idOf = [&](int i) { return base + 8 * static_cast<uint64_t>(i); };
        std::mt19937 random(47);
        switch (shape) {
        case LIST:
            writer.writeRoot(JVMPI_GC_ROOT_JNI_GLOBAL, idOf(0), 0, 0);
            break;
        case TREE:
            writer.writeRoot(JVMPI_GC_ROOT_JNI_GLOBAL, idOf(0), 0, 0);
            break;
        case RANDOM:
            for (int r = 0; r < 10; r++) {
                writer.writeRoot(JVMPI_GC_ROOT_JNI_GLOBAL, idOf(static_cast<int>(random() % count)), 0, 0);
            }
            break;
        }
        graph.write(writer);
        std::vector<uint64_t> children(8);
        for (int i = 0; i < count; i++) {
            switch (shape) {
            case LIST:
                writer.writeInstanceDump(idOf(i), node, {DumpValue{JVMPI_CLASS, i + 1 < count ? idOf(i + 1) : 0},
                                                         DumpValue{JVMPI_CLASS, 0}, DumpValue{JVMPI_INT, 1}});
                break;
            case TREE:
                // Array i holds 8i + 1 .. 8i + 8; those beyond the count are the leaves' nulls.
                for (int k = 0; k < 8; k++) {
                    int64_t child = 8 * static_cast<int64_t>(i) + 1 + k;
                    children[k] = child < count ? idOf(static_cast<int>(child)) : 0;
                }
                writer.writeObjArrayDump(idOf(i), 0, children);
                break;
            case RANDOM:
                writer.writeInstanceDump(idOf(i), node,
                                         {DumpValue{JVMPI_CLASS, idOf(static_cast<int>(random() % count))},
                                          DumpValue{JVMPI_CLASS, idOf(static_cast<int>(random() % count))},
                                          DumpValue{JVMPI_INT, 1}});
                break;
            }
        }
        std::string records(buffer.begin(), buffer.size());
        store.clearData();
        ByteArrayDataReader reader(records.data(), static_cast<int>(records.size()));
        ok = store.parseHeapDump(&reader, graph.sources());
    }

    // The target, reached from the first root: the list's tail, the tree's last leaf
    // (always the last child), or 20 steps into the random graph.
    HeapDumpItem* target(Shape shape) {
        HeapDumpItem* item = store.getGcRoots()->get(0)->getObjectItem();
        for (int steps = 0; item != nullptr && (shape != RANDOM || steps < 20); steps++) {
            HeapDumpItem* next = nullptr;
            for (int i = item->getReferenceCount(); i-- > 0 && next == nullptr;) {
                next = shape == LIST ? item->getReferencedItem(0) : item->getReferencedItem(i);
            }
            if (next == nullptr) {
                break;
            }
            item = next;
        }
        return item;
    }

    bool ok = false;
};

const char* const SHAPE_NAMES[] = {"list", "tree", "random"};

// The dump of the benchmarks now running; a new shape or size replaces it, so that one
// dump of 10^7 objects is alive at a time.
PathDump& dumpFor(Shape shape, int count) {
    static std::unique_ptr<PathDump> dump;
    static Shape dumpShape = LIST;
    if (dump == nullptr || dump->objects != count || dumpShape != shape) {
        dump.reset();
        dump.reset(new PathDump(shape, count));
        dumpShape = shape;
    }
    return *dump;
}

void reportMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void countObjects(benchmark::State& state, const PathDump& dump) {
    state.counters["objects_per_s"] =
        benchmark::Counter(static_cast<double>(dump.objects), benchmark::Counter::kIsIterationInvariantRate);
}

// Every item of the store once, each of its references read: what touching the dump costs.
void BM_PlainPass(benchmark::State& state, Shape shape, int count) {
    PathDump& dump = dumpFor(shape, count);
    if (!dump.ok) {
        state.SkipWithError("dump refused");
        return;
    }
    for (auto _ : state) {
        uintptr_t sum = 0;
        PHMIterator<HeapDumpItem> it(dump.store.getDataSet(0)->getIdToHeapDumpItems());
        while (HeapDumpItem* item = it.next()) {
            int references = item->getReferenceCount();
            for (int i = 0; i < references; i++) {
                sum += reinterpret_cast<uintptr_t>(item->getReferencedItem(i));
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    countObjects(state, dump);
    reportMemory(state);
}

void BM_PathsToRoots(benchmark::State& state, Shape shape, int count) {
    PathDump& dump = dumpFor(shape, count);
    if (!dump.ok) {
        state.SkipWithError("dump refused");
        return;
    }
    HeapDumpItem* target = dump.target(shape);
    // ID in host order, then the maximum 0 (every path).
    uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target));
    std::string request(reinterpret_cast<const char*>(&id), 4);
    request.append(4, '\0');
    int bytes = 0;
    for (auto _ : state) {
        ByteArrayDataReader in(request.data(), static_cast<int>(request.size()));
        CountingDataWriter out;
        dump.store.handleCmdHeapDumpPathToRoot(&out, &in);
        out.flush();
        bytes = out.getByteCount();
    }
    state.counters["reply_bytes"] = bytes;
    countObjects(state, dump);
    reportMemory(state);
}

// Command 21 from data set 0 with a class selection of the item type and class of the
// first root's object: every object of the shape goes into the new set.
void BM_ClassSelection(benchmark::State& state, Shape shape, int count) {
    PathDump& dump = dumpFor(shape, count);
    if (!dump.ok) {
        state.SkipWithError("dump refused");
        return;
    }
    HeapDumpItem* sample = dump.store.getGcRoots()->get(0)->getObjectItem();
    uint16_t type = static_cast<uint16_t>(sample->getType());
    uint32_t classId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sample->getClassData()));
    // U4 source set 0, kind 3, U2 one entry: U2 item type code and the class ID (host order).
    std::string request = {0, 0, 0, 0, 3, 0, 1, static_cast<char>(type >> 8), static_cast<char>(type & 0xff)};
    request.append(reinterpret_cast<const char*>(&classId), 4);
    ArrayList<HeapDumpDataSet*>* sets = dump.store.getDataSets();
    HeapDumpDataSet* all = sets->get(0);
    size_t selected = 0;
    for (auto _ : state) {
        ByteArrayDataReader in(request.data(), static_cast<int>(request.size()));
        CountingDataWriter out;
        dump.store.handleCmdHeapDumpCreateDataSet(&out, &in);
        out.flush();
        state.PauseTiming();
        HeapDumpDataSet* made = sets->get(sets->size() - 1);
        selected = made->getIdToHeapDumpItems()->size();
        delete made;
        sets->clear();
        sets->add(all);
        state.ResumeTiming();
    }
    state.counters["selected"] = static_cast<double>(selected);
    countObjects(state, dump);
    reportMemory(state);
}

// Commands 54 (referred items counted) and 55 on data set 0: every reference of the dump.
void BM_ReferenceStatistics(benchmark::State& state, Shape shape, int count, bool incoming) {
    PathDump& dump = dumpFor(shape, count);
    if (!dump.ok) {
        state.SkipWithError("dump refused");
        return;
    }
    std::string request = incoming ? std::string(5, '\0') : std::string(4, '\0');
    int bytes = 0;
    for (auto _ : state) {
        ByteArrayDataReader in(request.data(), static_cast<int>(request.size()));
        CountingDataWriter out;
        if (incoming) {
            dump.store.handleCmdHeapDumpDataCumulIncomingReferences(&out, &in);
        } else {
            dump.store.handleCmdHeapDumpDataCumulOutgoingReferences(&out, &in);
        }
        out.flush();
        bytes = out.getByteCount();
    }
    state.counters["reply_bytes"] = bytes;
    countObjects(state, dump);
    reportMemory(state);
}

// Registered shape by shape and size by size, so that each dump is built once.
void registerAll() {
    for (Shape shape : {LIST, TREE, RANDOM}) {
        for (int count : {1000000, 10000000}) {
            std::string suffix = std::string("/") + SHAPE_NAMES[shape] + "/" + std::to_string(count);
            benchmark::RegisterBenchmark(("BM_PlainPass" + suffix).c_str(), BM_PlainPass, shape, count)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BM_PathsToRoots" + suffix).c_str(), BM_PathsToRoots, shape, count)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
            benchmark::RegisterBenchmark(("BM_ClassSelection" + suffix).c_str(), BM_ClassSelection, shape, count)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BM_IncomingReferences" + suffix).c_str(), BM_ReferenceStatistics, shape,
                                         count, true)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BM_OutgoingReferences" + suffix).c_str(), BM_ReferenceStatistics, shape,
                                         count, false)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
