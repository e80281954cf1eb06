#ifndef VELKOR_SNAPSHOTPROFILINGSESSION_H
#define VELKOR_SNAPSHOTPROFILINGSESSION_H

#include "session/ProfilingSession.h"

class CommandLoop;
class DataReader;
class DataWriter;

// The GUI-side snapshot loader: reads a snapshot file into plain parts and serves it on
// a port with the agent's protocol, plus command 33 (load data: the version, the map of
// old to new identifiers and the file's trailer). Runs on the caller's thread only, so
// the monitor operations of the base (which do nothing) are right.
class SnapshotProfilingSession : public ProfilingSession {
public:
    // The trailer is copied to the GUI in blocks of this size.
    static constexpr int TRAILER_BLOCK_SIZE = 40960;

    SnapshotProfilingSession();
    ~SnapshotProfilingSession() override;

    // Reads the file and serves one connection on the communicator, which the session owns
    // from now on; returns when the connection has ended.
    void loadSnapshot(const char* path, CommandLoop* communicator);
    // Opens and reads the file (without serving it); the snapshot version, 0 on failure.
    int openSnapshot(const char* path);
    // Reads a snapshot from the reader, which the session owns from now on until the
    // load data reply has been sent. Data of a snapshot that fails to read is dropped.
    int readSnapshot(DataReader* reader);

    // Command 33.
    void writeLoadData(DataWriter* out);

    int getSnapshotVersion() const { return _snapshotVersion; }

private:
    void createParts();
    void deleteParts();

    DataReader* _snapshotReader; // owned until the load data reply has been sent
    int _snapshotVersion;        // 0: reading failed
};

#endif
