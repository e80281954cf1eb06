// Allocation views on a recording whose allocation tree has about a million nodes: the
// allocation tree (24) and the allocation hot spots (51), each with the requested tree
// recomputed from the recorded one for every reply as in a live session, against the
// reference of simply encoding that tree (every node, method, line, value and count) in
// the same run; and the allocation section of the snapshot written and read back against
// raw zlib writing and reading the same bytes.
//
// Run by hand in a release build:  ./allocation_views_bench --benchmark_repetitions=3

#include "allocation/HeapItemClass.h"
#include "calltree/CallStackTree.h"
#include "records/ClassData.h"
#include "records/MethodDesc.h"
#include "session/ClassProfilingSession.h"
#include "session/HeapProfilingSession.h"
#include "session/ProfilingSession.h"
#include "streams/ByteArrayDataReader.h"
#include "streams/CountingDataWriter.h"
#include "streams/GzFileDataReader.h"
#include "streams/GzFileDataWriter.h"

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int BRANCHING = 10;
constexpr int DEPTH = 6; // 10 + 100 + ... + 10^6 = 1111110 nodes
// Child i of a node is called through methods[i], so this must not be smaller than BRANCHING.
constexpr int METHODS = 10;

// The allocation part as the live agent has it: objects of one class recorded into the
// class's allocation tree; the requested live tree is a fresh copy of it on every request.
class BenchHeapPart : public HeapProfilingSession {
public:
    explicit BenchHeapPart(ProfilingSession* session) : HeapProfilingSession(session) { setFrozen(false); }

    // The result of getHeapItemClass is used without a null check, so classData must be a class
    // the heap part can give a record for. The tree returned is the recorded one itself, not a
    // copy.
    CallStackTree* recorded(ClassData* classData) { return getHeapItemClass(classData, false)->getAllocationTree(); }
    InstancePool<CallStackTree>* pool() { return _nodePool; }
    void setRecordedClass(ClassData* classData) { _recordedClass = classData; }

protected:
    // The base version runs first, so the copy made here is what _requestedLiveTree holds at the
    // end. The recorded tree is walked depth first and merged into a new root with nodes from the
    // shared pool, which puts the cost of copying about 1.1 million nodes into each recomputation.
    void createRequestedAllocationTrees() override {
        HeapProfilingSession::createRequestedAllocationTrees();
        CallStackTree* live = newRoot();
        _mergeVisitor.initialize(live, _nodePool, false, 1);
        recorded(_recordedClass)->depthFirstTraversal(&_mergeVisitor);
        replaceTree(&_requestedLiveTree, live);
    }

private:
    // Has to be set before the first request, because createRequestedAllocationTrees looks up the
    // recorded tree through it.
    ClassData* _recordedClass = nullptr;
};

// Puts a class part and the benchmark's own heap part into a session. The cast in heap() holds
// because this constructor stores a BenchHeapPart in that field; a subclass that replaces the
// field must keep to that type.
class BenchSession : public ProfilingSession {
public:
    BenchSession() {
        _classProfilingSession = new ClassProfilingSession(this);
        _heapProfilingSession = new BenchHeapPart(this);
    }
    BenchHeapPart* heap() { return static_cast<BenchHeapPart*>(_heapProfilingSession); }
};

// The recording: one class; at every level the ten methods; 16 bytes per leaf.
struct Recording {
    BenchSession session;
    ClassData* classData;
    std::vector<MethodDesc*> methods;
    // Counts the nodes added below the root: 1111110 with the constants above. The root itself is
    // not included.
    int nodes = 0;

    Recording() {
        ClassProfilingSession* classPart = session.getClassProfilingSession();
        classData = new ClassData("com.bench.alloc.Item", classPart);
        classPart->addClassData(classData);
        for (int m = 0; m < METHODS; m++) {
            std::string name = "method" + std::to_string(m);
            methods.push_back(new MethodDesc(classData, name.c_str(), "()V", classPart));
            classPart->addMethodDesc(methods.back());
        }
        BenchHeapPart* heap = session.heap();
        CallStackTree* root = heap->recorded(classData);
        heap->setRecordedClass(classData);
        HeapItemClass* record = heap->getHeapItemClass(classData, false);
        struct Pending {
            CallStackTree* node;
            int depth;
        };
        // An explicit stack takes the place of recursion. Leaves are not pushed, and taking the
        // newest entry first keeps it short: each level adds nine net entries, so it peaks at 46
        // (1, 10, 19, 28, 37, 46) despite the million nodes.
        std::vector<Pending> stack = {{root, 0}};
        while (!stack.empty()) {
            Pending p = stack.back();
            stack.pop_back();
            for (int i = 0; i < BRANCHING; i++) {
                // The second argument is the child's depth, 1 to 6, so siblings share it and
                // differ only by method.
                CallStackTree* child =
                    p.node->addChild(methods[i], static_cast<unsigned short>(p.depth + 1), heap->pool());
                nodes++;
                // Only nodes at depth 6 get an allocation. The same 16 bytes go to the tree node
                // and to the class's record, which keeps the two in step: 10^6 leaves make
                // 16000000 bytes in both.
                if (p.depth + 1 == DEPTH) {
                    child->countAndAdd(16, true);
                    record->addInstance(16);
                } else {
                    stack.push_back({child, p.depth + 1});
                }
            }
        }
        // Clears both values of the root after the leaves are in, so it starts the benchmarks at
        // zero whatever the additions left there.
        root->setValue(0);
        root->setSecondValue(0);
    }
};

// Built on the first call and then shared by all benchmarks, which call it ahead of their timed
// loops so that building is not measured. It is never deleted, so no time goes into tearing the
// tree down at exit.
Recording& recording() {
    static Recording* data = new Recording();
    return *data;
}

// Update parameters: update, live set, no opened nodes, no reset, no classes, no prefix.
std::string updateParameters(bool hotspots) {
    std::string r;
    r += '\1';
    // The explicit length is needed: without it the string would end at the first zero byte and
    // the request would lose these four bytes. The full request has 13 bytes, or 14 for the hot
    // spots.
    r += std::string("\0\0\0\1", 4);
    r += '\0';
    r += '\0';
    r += std::string(4, '\0');
    r += std::string("\0\0", 2); // empty prefix
    if (hotspots) {
        r += '\1';
    }
    return r;
}

// The code is tested twice: 51 selects the longer request, and anything but 24 goes to the
// hot-spot handler. A further command needs a change in both places.
void runCommand(benchmark::State& state, int code) {
    Recording& data = recording();
    std::string request = updateParameters(code == 51);
    CountingDataWriter writer;
    for (auto _ : state) {
        writer.reset();
        // A reader is used up by one request, so each iteration starts a new one over the same
        // bytes.
        ByteArrayDataReader reader(request.data(), static_cast<int>(request.size()));
        if (code == 24) {
            data.session.heap()->handleCmdAllocationUpdate(&writer, &reader);
        } else {
            data.session.heap()->handleCmdAllocationHotspotTreeUpdate(&writer, &reader);
        }
        writer.flush();
        if (reader.getError()) {
            state.SkipWithError("request did not read");
        }
    }
    // The writer is reset at the start of each iteration, so this is the size of the last reply
    // and not a sum over all of them.
    state.counters["reply_bytes"] = writer.getByteCount();
    state.counters["nodes"] = data.nodes;
}

void BM_AllocationTree24(benchmark::State& state) {
    runCommand(state, 24);
}

void BM_AllocationHotspots51(benchmark::State& state) {
    runCommand(state, 51);
}

// The reference: every node of the recorded tree in the full encoding.
void BM_EncodeTree(benchmark::State& state) {
    Recording& data = recording();
    CountingDataWriter writer;
    for (auto _ : state) {
        writer.reset();
        data.session.heap()->recorded(data.classData)->write(&writer, CallStackTree::MASK_VIEW);
        writer.flush();
    }
    state.counters["reply_bytes"] = writer.getByteCount();
    state.counters["nodes"] = data.nodes;
}

// Collects in memory what a DataWriter sends out, with no compression. The bytes are complete only
// after flush().
class StringWriter : public DataWriter {
public:
    int mdSend(const void* data, int count) override {
        bytes.append(static_cast<const char*>(data), static_cast<size_t>(count));
        return count;
    }
    std::string bytes;
};

// The process id keeps two runs at the same time from writing to each other's files; each
// benchmark passes its own suffix.
std::string tempPath(const char* name) {
    return std::string("/tmp/vlk-bench-") + std::to_string(getpid()) + name;
}

// The section's bytes as the snapshot holds them before compression.
const std::string& sectionBytes() {
    static std::string* bytes = [] {
        StringWriter plain;
        recording().session.heap()->write(&plain);
        plain.flush();
        return new std::string(plain.bytes);
    }();
    return *bytes;
}

void BM_SectionWrite(benchmark::State& state) {
    Recording& data = recording();
    std::string path = tempPath(".alloc.gz");
    for (auto _ : state) {
        // The writer is constructed and destroyed within the iteration, so both ends of its life
        // are timed, as gzopen and gzclose are in the raw counterpart.
        GzFileDataWriter out(path.c_str());
        data.session.heap()->write(&out);
        out.flush();
    }
    // Counts uncompressed bytes, as the raw benchmark does, so the two rates compare directly. A
    // first call to sectionBytes() here builds the text after the loop, outside the timing.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sectionBytes().size()));
    unlink(path.c_str());
}

void BM_RawZlibWrite(benchmark::State& state) {
    const std::string& plain = sectionBytes();
    std::string path = tempPath(".allocraw.gz");
    for (auto _ : state) {
        gzFile file = gzopen(path.c_str(), "wb");
        for (size_t at = 0; at < plain.size(); at += 16384) {
            // The last step is cut to what remains: 40000 bytes would go out as 16384, 16384 and
            // 7232.
            size_t step = std::min<size_t>(16384, plain.size() - at);
            gzwrite(file, plain.data() + at, static_cast<unsigned>(step));
        }
        // gzclose writes out what zlib still holds, so it belongs to the timed work.
        gzclose(file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plain.size()));
    unlink(path.c_str());
}

void BM_SectionRead(benchmark::State& state) {
    Recording& data = recording();
    std::string path = tempPath(".allocread.gz");
    {
        // The inner block destroys the writer before the first read opens the file.
        GzFileDataWriter out(path.c_str());
        data.session.heap()->write(&out);
        out.flush();
    }
    for (auto _ : state) {
        // Creating the empty session, and freeing the loaded one below, are kept out of the time;
        // opening the file and reading the section are in it.
        state.PauseTiming();
        std::unique_ptr<HeapProfilingSession> loaded(new HeapProfilingSession(nullptr));
        state.ResumeTiming();
        GzFileDataReader in(path.c_str());
        loaded->read(&in, ProfilingSession::SNAPSHOT_VERSION);
        if (in.getError()) {
            state.SkipWithError("section did not read back");
        }
        state.PauseTiming();
        loaded.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sectionBytes().size()));
    unlink(path.c_str());
}

void BM_RawZlibRead(benchmark::State& state) {
    const std::string& plain = sectionBytes();
    std::string path = tempPath(".allocrawread.gz");
    {
        gzFile file = gzopen(path.c_str(), "wb");
        gzwrite(file, plain.data(), static_cast<unsigned>(plain.size()));
        gzclose(file);
    }
    std::vector<char> block(16384);
    for (auto _ : state) {
        gzFile file = gzopen(path.c_str(), "rb");
        // Each block overwrites the previous one, so this measures decompression alone, without
        // building any nodes. gzread returns 0 at the end of the file, which ends the loop.
        while (gzread(file, block.data(), static_cast<unsigned>(block.size())) > 0) {
            benchmark::DoNotOptimize(block.data());
        }
        gzclose(file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plain.size()));
    unlink(path.c_str());
}

} // namespace

BENCHMARK(BM_EncodeTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllocationTree24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllocationHotspots51)->Unit(benchmark::kMillisecond);
// The file benchmarks run a fixed three iterations each instead of a number chosen by the library,
// so a section and its raw zlib counterpart do the same number of passes.
BENCHMARK(BM_SectionWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawZlibWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SectionRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawZlibRead)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
