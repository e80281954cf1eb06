#include "session/SnapshotProfilingSession.h"

#include "session/ClassProfilingSession.h"
#include "session/CommandLoop.h"
#include "session/CpuProfilingSession.h"
#include "heapdump/Heapdump.h"
#include "session/HeapProfilingSession.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "streams/GzFileDataReader.h"
#include "base/MessageUtil.h"
#include "streams/IDClaimMap.h"
#include "session/SamplerSession.h"

SnapshotProfilingSession::SnapshotProfilingSession() : _snapshotReader(nullptr), _snapshotVersion(0) {
    createParts();
}

SnapshotProfilingSession::~SnapshotProfilingSession() {
    delete _snapshotReader;
}

void SnapshotProfilingSession::createParts() {
    _heapProfilingSession = new HeapProfilingSession(this);
    _samplerSession = new SamplerSession(this);
    _cpuProfilingSession = new CpuProfilingSession(this);
    _classProfilingSession = new ClassProfilingSession(this);
    _heapdump = new Heapdump(this);
}

// In the order of the session's destructor: the CPU part's trees name the class part's methods.
void SnapshotProfilingSession::deleteParts() {
    delete _cpuProfilingSession;
    delete _heapProfilingSession;
    delete _samplerSession;
    delete _heapdump;
    delete _classProfilingSession;
    _cpuProfilingSession = nullptr;
    _heapProfilingSession = nullptr;
    _samplerSession = nullptr;
    _heapdump = nullptr;
    _classProfilingSession = nullptr;
}

void SnapshotProfilingSession::loadSnapshot(const char* path, CommandLoop* communicator) {
    openSnapshot(path);
    if (communicator != _communicator) {
        delete _communicator;
        _communicator = communicator;
    }
    _communicator->run();
}

int SnapshotProfilingSession::openSnapshot(const char* path) {
    GzFileDataReader* reader = new GzFileDataReader(path);
    if (reader->getError()) {
        MessageUtil::message("Error opening snapshot.");
    }
    return readSnapshot(reader);
}

int SnapshotProfilingSession::readSnapshot(DataReader* reader) {
    delete _snapshotReader;
    _snapshotReader = reader;
    reader->enableIDUpdate(true);
    _snapshotVersion = read(reader);
    if (_snapshotVersion <= 0) {
        // Records of a snapshot that did not read to its end may still hold identifiers
        // of the file in their pointer fields: the GUI gets an empty session and the
        // error flag instead, and no identifier pairs that name dropped records.
        _snapshotVersion = 0;
        deleteParts();
        createParts();
        reader->enableIDUpdate(true);
    }
    return _snapshotVersion;
}

void SnapshotProfilingSession::writeLoadData(DataWriter* out) {
    out->writeU4(_snapshotVersion);
    if (_snapshotReader == nullptr) {
        // Asked again after the reply has released the file: nothing more to give.
        out->writeByte(1);
        out->flush();
        return;
    }
    bool readerError = _snapshotReader->getError();
    out->writeByte((_snapshotVersion == 0 || readerError) ? 1 : 0);
    if (!readerError) {
        const IDClaimMap* oldToNew = _snapshotReader->getOldToNewPointer();
        if (oldToNew != nullptr) {
            oldToNew->forEachPair([out](void* oldId, void* newPointer) {
                out->writeByte(1);
                out->writeID(oldId);
                out->writeID(newPointer);
            });
        }
        out->writeByte(0);
    }
    char* block = new char[TRAILER_BLOCK_SIZE];
    while (!_snapshotReader->getError()) {
        int count = _snapshotReader->read(block, TRAILER_BLOCK_SIZE);
        if (_snapshotReader->getError() || count <= 0) {
            break;
        }
        out->writeBuffered(block, count);
    }
    delete[] block;
    out->flush();
    delete _snapshotReader;
    _snapshotReader = nullptr;
}
