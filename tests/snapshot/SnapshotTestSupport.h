#ifndef VELKOR_SNAPSHOTTESTSUPPORT_H
#define VELKOR_SNAPSHOTTESTSUPPORT_H

// A synthetic session with every kind of record the snapshot's class and sampler sections
// carry, gzip files, and the parts of a load data reply.

#include "../session/SessionTestSupport.h"
#include "calltree/CallStackTree.h"
#include "streams/GzFileDataWriter.h"
#include "threads/MonitorEntry.h"
#include "records/MonitorManager.h"
#include "containers/PointerHashMap.h"
#include "threads/ThreadDesc.h"
#include "threads/ThreadManager.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

// Classes with and without details (fields, a superclass listed after its subclass, an
// unloaded class), methods with a subclass copy, class filters, telemetry rows, and one
// thread with its call tree, a monitor and a monitor event. The tree is a chain: child
// lists come back reversed from a file, and a chain reads back the same.
inline void fillSession(TestSession& session) {
    ClassData* object = session.addLoadedClass("java.lang.Object", {}, {}, nullptr);
    JVMPI_Field count = {const_cast<char*>("count"), const_cast<char*>("I")};
    JVMPI_Field name = {const_cast<char*>("name"), const_cast<char*>("Ljava/lang/String;")};
    JVMPI_Field size = {const_cast<char*>("size"), const_cast<char*>("J")};
    JVMPI_Field flag = {const_cast<char*>("flag"), const_cast<char*>("Z")};
    ClassData* sub = session.addLoadedClass("com.app.Sub", {}, {flag}, nullptr);
    ClassData* base = session.addLoadedClass("com.app.Base", {count}, {name, size}, object);
    sub->setSuperClassClassData(base);
    ClassData* gone = session.addLoadedClass("com.app.Gone", {}, {}, object);
    gone->setIsUnloaded(true);
    session.addClass("com.app.Plain"); // known by name only

    MethodDesc* run = session.addMethod(base, "run", "()V");
    MethodDesc* subRun = session.addMethod(sub, "run", "()V");
    MethodDesc* init = session.addMethod(object, "<init>", "()V");
    session.addMethod(gone, "finalize", "()V");
    run->getMethodDescForSpecificClassData(sub, &session);

    ThreadManager* thread = new ThreadManager();
    thread->setThreadDesc(new ThreadDesc(thread, "main", "main", "system", 1000));
    CallStackTree* node = thread->getCallStackTree();
    for (MethodDesc* method : {run, subRun, init}) {
        node = node->addChild(method, 12, thread->getNodePool());
        node->setValue(500);
        node->setSecondValue(3);
    }
    node->addBlockingTime(40);
    session.cpu()->getThreadManagers()->add(thread);
    session.cpu()->setNoData(false);
    MonitorManager* monitor = new MonitorManager(false, reinterpret_cast<void*>(0x5000));
    session.cpu()->getObjectMonitors()->put(monitor->getMonitorId(), monitor);
    session.cpu()->getMonitorHistory()->add(
        new MonitorEntry(1, 2000, false, 0, base, thread, node, nullptr, nullptr, 25));

    std::vector<std::string> texts = {"java.", "sun."};
    std::vector<char*> filters = {&texts[0][0], &texts[1][0]};
    session.classes()->setFilters(filters, false);

    session.addTelemetryRow(100, 1);
    session.addTelemetryRow(200, 2);
    session.addTelemetryRow(300, 3);
}

// What the offline agent puts after the last marker; the loader hands it on unread.
inline std::string trailer() {
    return Bytes().u1(1).u4(7).u4(5).raw("<x/>\n").u4(42);
}

inline std::string gunzipFile(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    std::string bytes;
    if (file == nullptr) {
        return bytes;
    }
    char block[4096];
    int count;
    while ((count = gzread(file, block, sizeof block)) > 0) {
        bytes.append(block, count);
    }
    gzclose(file);
    return bytes;
}

inline void gzipFile(const std::string& path, const std::string& bytes) {
    gzFile file = gzopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    if (!bytes.empty()) {
        ASSERT_EQ(static_cast<int>(bytes.size()), gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size())));
    }
    gzclose(file);
}

inline void writeRawFile(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

inline std::string readRawFile(const std::string& path) {
    std::string bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return bytes;
    }
    char block[4096];
    size_t count;
    while ((count = fread(block, 1, sizeof block, file)) > 0) {
        bytes.append(block, count);
    }
    fclose(file);
    return bytes;
}

// Writes the session as a gzip snapshot file, the way the offline agent does.
inline void saveSnapshot(ProfilingSession& session, const std::string& path) {
    GzFileDataWriter out(path.c_str());
    session.write(&out);
    out.writeBuffered(trailer().data(), static_cast<int>(trailer().size()));
    out.flush();
    ASSERT_FALSE(out.getError());
}

// A fresh directory for one test's files, removed with them.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/vlk_snapshot_test_XXXXXX";
        _path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + _path + "'").c_str()); }
    std::string file(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

// A decoded load data reply (command 33) without its header.
struct LoadData {
    uint32_t version = 0;
    int error = -1;
    bool hasMap = false;
    std::map<uint32_t, uint32_t> oldToNew;
    std::string rest; // the trailer
};

inline uint32_t idAt(const std::string& bytes, size_t position) {
    uint32_t id;
    memcpy(&id, bytes.data() + position, 4);
    return id;
}

inline LoadData decodeLoadData(const std::string& reply) {
    LoadData data;
    size_t position = 0;
    if (reply.size() < 5) {
        return data;
    }
    data.version = (static_cast<uint8_t>(reply[0]) << 24) | (static_cast<uint8_t>(reply[1]) << 16) |
                   (static_cast<uint8_t>(reply[2]) << 8) | static_cast<uint8_t>(reply[3]);
    data.error = static_cast<uint8_t>(reply[4]);
    position = 5;
    if (data.error == 0 && position < reply.size()) {
        data.hasMap = true;
        while (position + 9 <= reply.size() && reply[position] == 1) {
            data.oldToNew[idAt(reply, position + 1)] = idAt(reply, position + 5);
            position += 9;
        }
        position++; // the end of the list
    }
    if (position < reply.size()) {
        data.rest = reply.substr(position);
    }
    return data;
}

// Two writes of the same data by different sessions differ only in the identifiers, and
// each identifier of the second is the new record of the first's (the loader's map).
inline ::testing::AssertionResult sameBytesModuloIds(const std::string& first, const std::string& second,
                                                     const std::map<uint32_t, uint32_t>& oldToNew) {
    if (first.size() != second.size()) {
        return ::testing::AssertionFailure() << "sizes differ: " << first.size() << " and " << second.size();
    }
    size_t position = 0;
    while (position < first.size()) {
        if (first[position] == second[position]) {
            position++;
            continue;
        }
        bool explained = false;
        for (size_t back = 0; back < 4 && back <= position && !explained; back++) {
            size_t start = position - back;
            if (start + 4 > first.size()) {
                continue;
            }
            auto entry = oldToNew.find(idAt(first, start));
            if (entry != oldToNew.end() && entry->second == idAt(second, start)) {
                position = start + 4;
                explained = true;
            }
        }
        if (!explained) {
            return ::testing::AssertionFailure() << "bytes differ at " << position << " and no identifier explains it";
        }
    }
    return ::testing::AssertionSuccess();
}

#endif
