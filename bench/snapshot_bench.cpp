// Snapshot files with a million call-tree nodes: writing through GzFileDataWriter and
// reading back through GzFileDataReader with identifier fix-up, against zlib's gzwrite and
// gzread of exactly the same uncompressed bytes in 16 KB blocks, in the same run.
// Throughput is counted in uncompressed bytes.
//
// The snapshot holds a class section (the methods the tree refers to), a CPU section with
// one thread whose call tree has the million nodes, and telemetry rows.
//
// Run by hand in a release build:  ./snapshot_bench --benchmark_counters_tabular=true

#include "containers/ArrayList.h"
#include "streams/ByteArrayDataReader.h"
#include "calltree/CallStackTree.h"
#include "records/ClassData.h"
#include "session/ClassProfilingSession.h"
#include "session/CpuProfilingSession.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "streams/GzFileDataReader.h"
#include "streams/GzFileDataWriter.h"
#include "containers/InstancePool.h"
#include "records/MethodDesc.h"
#include "session/ProfilingSession.h"
#include "session/SamplerSession.h"
#include "threads/ThreadDesc.h"
#include "threads/ThreadManager.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int NODES = 1000000;
constexpr int METHODS = 2000;
constexpr int FAN_OUT = 8;
constexpr int BLOCK = 16384;

// A session with classes, methods and telemetry, and one thread whose tree has NODES
// nodes: each node gets FAN_OUT children, breadth first, values and lines varied.
class BenchSession : public ProfilingSession {
public:
    BenchSession() {
        _classProfilingSession = new ClassProfilingSession(this);
        _cpuProfilingSession = new CpuProfilingSession(this);
        _samplerSession = new SamplerSession(this);
        for (int i = 0; i < METHODS; i++) {
            char name[64];
            snprintf(name, sizeof name, "com.example.app.Service%d", i / 10);
            if (i % 10 == 0) {
                _classProfilingSession->addClassData(new ClassData(name, _classProfilingSession));
            }
            ClassData* owner = _classProfilingSession->getClassList()->get(i / 10);
            snprintf(name, sizeof name, "handle%d", i);
            _methods.push_back(new MethodDesc(owner, name, "(Ljava/lang/Object;)V", _classProfilingSession));
            _classProfilingSession->addMethodDesc(_methods.back());
        }
        for (int row = 0; row < 600; row++) {
            int values[SamplerSession::COLUMN_COUNT] = {row * 100, 500 + row, 900, 12345 + row, 678, 4096, 65536};
            _samplerSession->addRow(values);
        }
        ThreadManager* thread = new ThreadManager(); // a record: its address is an identifier
        thread->setThreadDesc(new ThreadDesc(thread, "main", "main", "system", 1000));
        _cpuProfilingSession->getThreadManagers()->add(thread);
        _cpuProfilingSession->setNoData(false);
        std::vector<CallStackTree*> level = {thread->getCallStackTree()};
        int made = 1;
        for (size_t next = 0; made < NODES; next++) {
            CallStackTree* parent = level[next];
            for (int child = 0; child < FAN_OUT && made < NODES; child++, made++) {
                CallStackTree* node =
                    parent->addChild(_methods[made % METHODS], static_cast<unsigned short>(made % 900), thread->getNodePool());
                node->setValue(static_cast<jlong>(made) * 37);
                node->setSecondValue(static_cast<unsigned int>(made % 1000));
                level.push_back(node);
            }
        }
    }

    void writeSnapshot(DataWriter* out) { write(out); }

private:
    std::vector<MethodDesc*> _methods;
};

BenchSession& session() {
    static BenchSession* made = new BenchSession();
    return *made;
}

std::string tempPath(const char* name) {
    return std::string("/tmp/vlk_snapshot_bench_") + std::to_string(getpid()) + "_" + name;
}

// The uncompressed image of what writeSnapshot produces.
class ImageWriter : public DataWriter {
public:
    std::string bytes;
    int mdSend(const void* data, int count) override {
        bytes.append(static_cast<const char*>(data), count);
        return count;
    }
};

const std::string& image() {
    static std::string bytes = [] {
        ImageWriter out;
        session().writeSnapshot(&out);
        out.flush();
        return out.bytes;
    }();
    return bytes;
}

void report(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image().size()));
    state.counters["MB"] = benchmark::Counter(static_cast<double>(image().size()) / 1e6);
}

void BM_SnapshotWrite(benchmark::State& state) {
    std::string path = tempPath("write.vlk");
    image();
    for (auto _ : state) {
        GzFileDataWriter out(path.c_str());
        session().writeSnapshot(&out);
        out.flush();
        if (out.getError()) {
            state.SkipWithError("write failed");
        }
    }
    report(state);
    unlink(path.c_str());
}

void BM_RawGzWrite(benchmark::State& state) {
    std::string path = tempPath("rawwrite.vlk");
    const std::string& bytes = image();
    for (auto _ : state) {
        gzFile file = gzopen(path.c_str(), "wb");
        for (size_t at = 0; at < bytes.size(); at += BLOCK) {
            size_t count = bytes.size() - at < static_cast<size_t>(BLOCK) ? bytes.size() - at : BLOCK;
            gzwrite(file, bytes.data() + at, static_cast<unsigned>(count));
        }
        gzclose(file);
    }
    report(state);
    unlink(path.c_str());
}

// A file removed when the program ends.
struct TempFile {
    std::string path;
    ~TempFile() { unlink(path.c_str()); }
};

// The file every read benchmark reads: the snapshot as the agent writes it.
const std::string& snapshotFile() {
    static TempFile file{[] {
        std::string p = tempPath("read.vlk");
        GzFileDataWriter out(p.c_str());
        session().writeSnapshot(&out);
        out.flush();
        return p;
    }()};
    return file.path;
}

// The parts a reading session holds.
class ReadSession : public ProfilingSession {
public:
    ReadSession() {
        _classProfilingSession = new ClassProfilingSession(this);
        _cpuProfilingSession = new CpuProfilingSession(this);
        _samplerSession = new SamplerSession(this);
    }
};

void BM_SnapshotRead(benchmark::State& state) {
    const std::string& path = snapshotFile();
    for (auto _ : state) {
        GzFileDataReader in(path.c_str());
        in.enableIDUpdate(true);
        ReadSession loaded;
        if (loaded.read(&in) != ProfilingSession::SNAPSHOT_VERSION ||
            loaded.getCpuProfilingSession()->getThreadManagers()->size() != 1) {
            state.SkipWithError("read failed");
        }
    }
    report(state);
}

// The same reading over the uncompressed image in memory: what the records, the fix-up
// and the allocation cost without zlib and without a gzread call per primitive.
void BM_SnapshotReadFromMemory(benchmark::State& state) {
    const std::string& bytes = image();
    for (auto _ : state) {
        ByteArrayDataReader in(bytes.data(), static_cast<int>(bytes.size()));
        in.enableIDUpdate(true);
        ReadSession loaded;
        if (loaded.read(&in) != ProfilingSession::SNAPSHOT_VERSION) {
            state.SkipWithError("read failed");
        }
    }
    report(state);
}

void BM_RawGzRead(benchmark::State& state) {
    const std::string& path = snapshotFile();
    std::vector<char> block(BLOCK);
    for (auto _ : state) {
        gzFile file = gzopen(path.c_str(), "rb");
        size_t total = 0;
        int count;
        while ((count = gzread(file, block.data(), BLOCK)) > 0) {
            total += static_cast<size_t>(count);
        }
        gzclose(file);
        if (total != image().size()) {
            state.SkipWithError("short read");
        }
    }
    report(state);
}

BENCHMARK(BM_SnapshotWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGzWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotReadFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGzRead)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
