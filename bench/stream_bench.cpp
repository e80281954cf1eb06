// Snapshot writing through GzFileDataWriter against zlib alone.
//
// Both benchmarks produce a gzip file holding exactly the same bytes: a snapshot-like
// mix of many small typed writes (flagged call-tree records with identifiers, counts,
// times and class names) and large raw blocks (heap-dump sized). The reference hands
// the finished byte image to gzwrite in one call, so the difference is what the typed
// writes and the 16 KB buffer cost on top of the compression.
//
// Run by hand in a release build:  ./stream_bench --benchmark_repetitions=5

#include "streams/DataWriter.h"
#include "streams/GzFileDataWriter.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const CLASS_NAMES[] = {
    "java.lang.String", "java.util.HashMap", "java.util.ArrayList", "com.example.shop.OrderService",
    "com.example.shop.Cart", "org.apache.catalina.connector.Request", "sun.nio.ch.SocketChannelImpl",
    "java.util.concurrent.ThreadPoolExecutor$Worker",
};

constexpr int RECORDS = 200000;
constexpr int BLOCK_EVERY = 20000;  // one large block after this many records
constexpr int BLOCK_SIZE = 256 * 1024;

std::vector<char> makeBlock() {
    std::vector<char> block(BLOCK_SIZE);
    uint32_t state = 12345;
    for (size_t i = 0; i < block.size(); ++i) {
        state = state * 1103515245u + 12345u;
        // Half structure, half noise, as object data in a heap dump.
        block[i] = static_cast<char>((i % 8 < 4) ? (i / 64) : (state >> 24));
    }
    return block;
}

const std::vector<char>& block() {
    static const std::vector<char> data = makeBlock();
    return data;
}

void writeMix(DataWriter& out) {
    const std::vector<char>& large = block();
    uint32_t id = 0x10000000u;
    for (int i = 0; i < RECORDS; ++i) {
        out.writeByte(1);
        id += 48 + (i % 5) * 16;
        out.writeID(reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
        out.writeU4(i % 977);
        out.writeJLong(static_cast<long long>(i) * 1357);
        out.writeString(CLASS_NAMES[i % 8]);
        out.writeU2(static_cast<short>(i & 0x7FFF));
        if ((i + 1) % BLOCK_EVERY == 0) {
            out.writeBuffered(large.data(), static_cast<int>(large.size()));
        }
    }
    out.writeByte(0);
}

class ImageWriter : public DataWriter {
public:
    std::vector<char> bytes;
    int mdSend(const void* data, int count) override {
        const char* begin = static_cast<const char*>(data);
        bytes.insert(bytes.end(), begin, begin + count);
        return count;
    }
};

const std::vector<char>& image() {
    static const std::vector<char> bytes = [] {
        ImageWriter writer;
        writeMix(writer);
        writer.flush();
        return writer.bytes;
    }();
    return bytes;
}

std::string benchPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/vlk-bench-" + std::to_string(getpid()) + "-" + name;
}

void BM_GzFileDataWriter(benchmark::State& state) {
    std::string path = benchPath("streams.gz");
    const int64_t size = static_cast<int64_t>(image().size());
    for (auto _ : state) {
        GzFileDataWriter* writer = new GzFileDataWriter(path.c_str());
        writeMix(*writer);
        writer->flush();
        if (writer->getError()) {
            state.SkipWithError("write failed");
        }
        delete writer;
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["MB"] = static_cast<double>(size) / 1e6;
    std::remove(path.c_str());
}

void BM_RawGzwrite(benchmark::State& state) {
    std::string path = benchPath("raw.gz");
    const std::vector<char>& bytes = image();
    for (auto _ : state) {
        gzFile file = gzopen(path.c_str(), "wb");
        if (file == nullptr || gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size())) <= 0) {
            state.SkipWithError("gzwrite failed");
        }
        if (file != nullptr) {
            gzclose(file);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
    std::remove(path.c_str());
}

// Checks once that both files decompress to the same bytes, so the two runs compare
// equal work.
void BM_SameBytesCheck(benchmark::State& state) {
    std::string path = benchPath("check.gz");
    for (auto _ : state) {
        GzFileDataWriter* writer = new GzFileDataWriter(path.c_str());
        writeMix(*writer);
        writer->flush();
        delete writer;
        gzFile file = gzopen(path.c_str(), "rb");
        std::vector<char> back(image().size() + 1);
        int got = file != nullptr ? gzread(file, back.data(), static_cast<unsigned>(back.size())) : -1;
        if (file != nullptr) {
            gzclose(file);
        }
        back.resize(got > 0 ? static_cast<size_t>(got) : 0);
        if (back != image()) {
            state.SkipWithError("the writer's file differs from the reference bytes");
        }
    }
    std::remove(path.c_str());
}

}  // namespace

BENCHMARK(BM_SameBytesCheck)->Iterations(1);
BENCHMARK(BM_GzFileDataWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGzwrite)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
