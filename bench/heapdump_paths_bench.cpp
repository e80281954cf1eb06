// Paths to the GC roots (command 47) on dumps of 10^6 and 10^7 generated objects of
// three shapes, against one plain pass over the store's items (each item's references
// read once) in the same run:
//   list:   one chain of instances, a JNI global on its head, the target its tail;
//   tree:   Object[8] arrays eight wide down to the leaves, a JNI global on the top
//           array, the target the last leaf;
//   random: instances with two references to random objects, ten JNI globals, the
//           target 20 steps from the first root's object.
// The reply is written into a writer that only counts.
//
// Run by hand in a release build, one size per process:
//   ./heapdump_paths_bench --benchmark_filter='/1000000$' --benchmark_counters_tabular=true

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

void reportMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_PathsToRoots(benchmark::State& state) {
    PathDump dump(static_cast<Shape>(state.range(0)), static_cast<int>(state.range(1)));
    if (!dump.ok) {
        state.SkipWithError("dump refused");
        return;
    }
    HeapDumpItem* target = dump.target(static_cast<Shape>(state.range(0)));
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
    state.counters["objects_per_s"] =
        benchmark::Counter(static_cast<double>(dump.objects), benchmark::Counter::kIsIterationInvariantRate);
    reportMemory(state);
}

// Every item of the store once, each of its references read: what touching the dump costs.
void BM_PlainPass(benchmark::State& state) {
    PathDump dump(static_cast<Shape>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        uintptr_t sum = 0;
        PHMIterator<HeapDumpItem> it(dump.store.getDataSet(0)->getIdToHeapDumpItems());
        while (HeapDumpItem* item = it.next()) {
            int count = item->getReferenceCount();
            for (int i = 0; i < count; i++) {
                sum += reinterpret_cast<uintptr_t>(item->getReferencedItem(i));
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["objects_per_s"] =
        benchmark::Counter(static_cast<double>(dump.objects), benchmark::Counter::kIsIterationInvariantRate);
}

void shapes(benchmark::internal::Benchmark* b) {
    for (int shape : {LIST, TREE, RANDOM}) {
        for (int count : {1000000, 10000000}) {
            b->Args({shape, count});
        }
    }
}

BENCHMARK(BM_PathsToRoots)->Apply(shapes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlainPass)->Apply(shapes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
