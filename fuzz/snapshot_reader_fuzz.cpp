// Snapshot files from disk: gzip-compressed (as the agent writes them) or plain bytes.
// The loaded session is written out again and the load data reply is produced, so a
// record left with a file identifier in a pointer field would be followed here.

#include "streams/ByteArrayDataReader.h"
#include "streams/CountingDataWriter.h"
#include "streams/GzFileDataReader.h"
#include "session/SnapshotProfilingSession.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A gzip stream goes through a file, the way the loader meets it (an in-memory one).
DataReader* gzipReader(const uint8_t* data, size_t size) {
    static int fd = memfd_create("snapshot", 0);
    static char path[64];
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        abort();
    }
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return new GzFileDataReader(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool gzip = size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
    DataReader* reader = gzip ? gzipReader(data, size)
                              : new ByteArrayDataReader(reinterpret_cast<const char*>(data), static_cast<int>(size));
    SnapshotProfilingSession session;
    session.readSnapshot(reader);

    CountingDataWriter out;
    session.write(&out);
    session.writeLoadData(&out);
    out.flush();
    return 0;
}
