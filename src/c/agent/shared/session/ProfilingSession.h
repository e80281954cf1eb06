#ifndef VELKOR_PROFILINGSESSION_H
#define VELKOR_PROFILINGSESSION_H

#include "records/RecordContext.h"

#include <atomic>

class CommandLoop;
class CpuProfilingSession;
class HeapProfilingSession;
class ClassProfilingSession;
class SamplerSession;
class Heapdump;
class DataReader;
class DataWriter;

// One profiling session: the communicator that serves the GUI, the parts that hold the
// data, the snapshot file (header, sections, markers) and the two session-wide commands.
// The monitor operations do nothing here; the live session maps them to VM monitors.
class ProfilingSession : public RecordContext {
public:
    static constexpr unsigned int SNAPSHOT_MAGIC = 0xCAFED00D; // also the section marker
    static constexpr int SNAPSHOT_VERSION = 8;                 // the version this build writes

    static constexpr int STATE_FIRST_CONNECTION = 1; // no connection has ended yet
    static constexpr int STATE_RECONNECTED = 2;      // an earlier connection has ended

    // The snapshot's sections in file order; each is followed by a section marker.
    enum SnapshotSection {
        SECTION_CLASS,
        SECTION_ALLOCATION,
        SECTION_CPU,
        SECTION_SAMPLER,
        SECTION_HEAPDUMP,
        SECTION_COUNT,
    };

    ProfilingSession();
    virtual ~ProfilingSession();

    // Serves one connection on the current communicator, then marks the session reconnected.
    virtual void runCommunicator();
    // Command 44: U4 session state.
    virtual void handleCmdGetState(DataWriter* out);
    void enterMonitor(InternalMonitor mask) override;
    void exitMonitor(InternalMonitor mask) override;
    const ClassFilters* getClassFilters() const override;

    // Command 32: the whole snapshot, streamed to the GUI in packets.
    void handleCmdSaveSnapshot(DataWriter* out);

    void write(DataWriter* out);
    void writeHeader(DataWriter* out);
    // Reads a whole snapshot with identifier fix-up; the version, or 0 on failure.
    int read(DataReader* in);
    // The version after a good magic number, else 0 (and a message).
    int readHeader(DataReader* in);

    // Sends every class and method description again on the next connection.
    void resetDifferentialDataTransfer();

    CommandLoop* getCommunicator() const { return _communicator; }
    CpuProfilingSession* getCpuProfilingSession() const { return _cpuProfilingSession; }
    ClassProfilingSession* getClassProfilingSession() const { return _classProfilingSession; }
    SamplerSession* getSamplerSession() const { return _samplerSession; }
    // A part the session does not have is null, and its commands get the reply header alone.
    HeapProfilingSession* getHeapProfilingSession() const { return _heapProfilingSession; }
    Heapdump* getHeapdump() const { return _heapdump; }

    int getSessionState() const { return _sessionState; }
    // Class resolution of allocation trees is a setting of the live session alone.
    virtual bool isAllocClassResolutionEnabled() const { return false; }
    // Written once by the class part under the class monitor, read by any thread.
    void setVMType(int vmType) { _vmType.store(vmType, std::memory_order_release); }
    int getVMType() const override { return _vmType.load(std::memory_order_acquire); }

    ProfilingSession(const ProfilingSession&) = delete;
    ProfilingSession& operator=(const ProfilingSession&) = delete;

protected:
    // A section is written and read by the part that owns it; a session without that
    // part leaves the section empty, and reading it skips to its marker.
    void writeSection(DataWriter* out, SnapshotSection section);
    void readSection(DataReader* in, SnapshotSection section, int version);
    // Consumes bytes up to and including the next section marker; false at the end of data.
    static bool skipToSectionMarker(DataReader* in);

    CommandLoop* _communicator;                    // owned; null until a connection is served
    CpuProfilingSession* _cpuProfilingSession;     // owned
    HeapProfilingSession* _heapProfilingSession;   // owned
    ClassProfilingSession* _classProfilingSession; // owned
    SamplerSession* _samplerSession;               // owned
    Heapdump* _heapdump;                           // owned
    int _sessionState;
    std::atomic<int> _vmType; // 0 until the class part has seen a class name: 1 slashed, 2 dotted names
};

#endif
