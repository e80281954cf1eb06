#include "protocol/SnapshotCommunicator.h"

#include "session/SnapshotProfilingSession.h"

SnapshotCommunicator::SnapshotCommunicator(SnapshotProfilingSession* session, int port)
    : SocketCommunicator(session, port) {}

void SnapshotCommunicator::processComand(Command code) {
    if (code == 33) {
        static_cast<SnapshotProfilingSession*>(_session)->writeLoadData(_writer);
        return;
    }
    SocketCommunicator::processComand(code);
}
