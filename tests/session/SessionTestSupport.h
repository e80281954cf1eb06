#ifndef VELKOR_SESSIONTESTSUPPORT_H
#define VELKOR_SESSIONTESTSUPPORT_H

// Small helpers shared by the session and snapshot tests: a writer that keeps what it is
// sent, and a builder of expected bytes in the wire encodings.

#include "records/ClassData.h"
#include "session/ClassProfilingSession.h"
#include "protocol/Communicator.h"
#include "session/CpuProfilingSession.h"
#include "streams/DataWriter.h"
#include "records/MethodDesc.h"
#include "session/ProfilingSession.h"
#include "session/SamplerSession.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Keeps every byte that reaches the medium (after flush).
class MemoryDataWriter : public DataWriter {
public:
    int mdSend(const void* data, int count) override {
        _bytes.append(static_cast<const char*>(data), count);
        return count;
    }
    // Flushes first, so the result holds everything written so far.
    const std::string& bytes() {
        flush();
        return _bytes;
    }

private:
    std::string _bytes;
};

// Expected bytes: numbers big-endian, identifiers in host order, strings with a U2 length.
class Bytes {
public:
    Bytes& u1(unsigned v) { _s.push_back(static_cast<char>(v)); return *this; }
    Bytes& u2(unsigned v) { return u1(v >> 8).u1(v & 0xFF); }
    Bytes& u4(uint32_t v) { return u2(v >> 16).u2(v & 0xFFFF); }
    Bytes& jlong(int64_t v) {
        uint64_t u = static_cast<uint64_t>(v);
        return u4(static_cast<uint32_t>(u >> 32)).u4(static_cast<uint32_t>(u));
    }
    Bytes& id(const void* p) {
        uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
        _s.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    Bytes& str(const std::string& text) { return u2(static_cast<unsigned>(text.size())).raw(text); }
    Bytes& raw(const std::string& bytes) { _s += bytes; return *this; }
    Bytes& marker() { return u4(0xCAFED00D); }
    const std::string& get() const { return _s; }
    operator std::string() const { return _s; }

private:
    std::string _s;
};

// A session with the parts this build has (class, CPU and sampler), which counts how deep each
// internal monitor is held, so tests can see that every enter has its exit.
class TestSession : public ProfilingSession {
public:
    TestSession() {
        _classProfilingSession = new ClassProfilingSession(this);
        _cpuProfilingSession = new CpuProfilingSession(this);
        _samplerSession = new SamplerSession(this);
    }
    void enterMonitor(InternalMonitor mask) override { count(mask, 1); }
    void exitMonitor(InternalMonitor mask) override { count(mask, -1); }
    int depth(InternalMonitor monitor) const { return _depth[bit(monitor)]; }
    bool monitorsReleased() const { return _depth[0] == 0 && _depth[1] == 0 && _depth[2] == 0; }

    // Serves connections with this communicator (owned by the session from now on).
    void setCommunicator(Communicator* communicator) {
        delete _communicator;
        _communicator = communicator;
    }

    ClassProfilingSession* classes() { return _classProfilingSession; }
    SamplerSession* sampler() { return _samplerSession; }
    CpuProfilingSession* cpu() { return _cpuProfilingSession; }

    // A class as the live part makes it: by name, described without details.
    ClassData* addClass(const char* name) {
        ClassData* classData = new ClassData(name, _classProfilingSession);
        _classProfilingSession->addClassData(classData);
        return classData;
    }
    // A class with fields and a superclass, as after its class-load event.
    ClassData* addLoadedClass(const char* name, std::vector<JVMPI_Field> statics,
                              std::vector<JVMPI_Field> instances, ClassData* superclass) {
        ClassData* classData = addClass(name);
        JVMPI_Event event = {};
        event.event_type = JVMPI_EVENT_CLASS_LOAD;
        event.u.class_load.class_name = name;
        event.u.class_load.num_static_fields = static_cast<jint>(statics.size());
        event.u.class_load.statics = statics.empty() ? nullptr : statics.data();
        event.u.class_load.num_instance_fields = static_cast<jint>(instances.size());
        event.u.class_load.instances = instances.empty() ? nullptr : instances.data();
        classData->addClassLoadInformation(&event);
        if (superclass != nullptr) {
            classData->setSuperClassClassData(superclass);
        }
        return classData;
    }
    MethodDesc* addMethod(ClassData* classData, const char* name, const char* signature) {
        MethodDesc* method = new MethodDesc(classData, name, signature, _classProfilingSession);
        _classProfilingSession->addMethodDesc(method);
        return method;
    }
    void addTelemetryRow(int time, int base) {
        int row[SamplerSession::COLUMN_COUNT] = {time};
        for (int column = 1; column < SamplerSession::COLUMN_COUNT; column++) {
            row[column] = base * 100 + column;
        }
        _samplerSession->addRow(row);
    }

private:
    static int bit(int monitor) { return monitor == MONITOR_CLASS ? 0 : monitor == MONITOR_HEAP ? 1 : 2; }
    void count(int mask, int step) {
        for (int monitor : {MONITOR_CLASS, MONITOR_HEAP, MONITOR_THREAD}) {
            if (mask & monitor) {
                _depth[bit(monitor)] += step;
            }
        }
    }
    int _depth[3] = {0, 0, 0};
};

// Hex form for readable failure messages.
inline std::string hex(const std::string& bytes) {
    std::string out;
    char digits[4];
    for (unsigned char c : bytes) {
        snprintf(digits, sizeof digits, "%02X ", c);
        out += digits;
    }
    return out;
}

#endif
