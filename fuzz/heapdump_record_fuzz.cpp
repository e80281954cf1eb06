// Heap-dump records in the VM layer's format, parsed into a store the way the live
// capture does, over a few known classes (one with every field type, a subclass, a
// reference class). The filled store is written as a snapshot section and read back.

#include "../tests/heapdump/DumpGraph.h"
#include "heapdump/Heapdump.h"
#include "session/ProfilingSession.h"
#include "streams/ByteArrayDataReader.h"
#include "streams/CountingDataWriter.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

struct Fixture {
    ProfilingSession session;
    ClassProfilingSession classPart{&session};
    DumpGraph graph{&classPart};

    // Class object IDs 0x1008, 0x1010, 0x1018, 0x1020 (the graph's first four IDs).
    Fixture() {
        uint64_t object = graph.addClass("java.lang.Object", 0, {}, {});
        uint64_t base = graph.addClass("app.Base", object, {{"s", "Ljava/lang/Object;"}, {"n", "I"}},
                                       {{"z", "Z"}, {"b", "B"}, {"c", "C"}, {"s", "S"}, {"i", "I"}, {"j", "J"},
                                        {"f", "F"}, {"d", "D"}, {"r", "Ljava/lang/Object;"}},
                                       40, 1);
        graph.addClass("app.Sub", base, {}, {{"next", "Ljava/lang/Object;"}}, 48);
        uint64_t reference = graph.addClass("java.lang.ref.Reference", object, {}, {{"referent", "Ljava/lang/Object;"}});
        (void)reference;
        graph.addThread(0x7001);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made for each input: the class records live in record memory, where the leak
    // checker does not look for the arrays they own.
    Fixture fixture;
    Heapdump store(&fixture.session);
    store.clearData();
    ByteArrayDataReader reader(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (store.parseHeapDump(&reader, fixture.graph.sources())) {
        CountingDataWriter out;
        store.write(&out);
        out.flush();
    }
    return 0;
}
