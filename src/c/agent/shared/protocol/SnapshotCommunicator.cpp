/*
 * Answers the load data command from the snapshot session and leaves other codes to the socket
 * loop.
 */
#include "protocol/SnapshotCommunicator.h"

#include "protocol/CommandCodes.h"
#include "session/SnapshotProfilingSession.h"

SnapshotCommunicator::SnapshotCommunicator(SnapshotProfilingSession* session, int port)
    : SocketCommunicator(session, port) {}

void SnapshotCommunicator::processComand(Command code) {
    if (code == COMMAND_LOAD_DATA) {
        // The constructor takes no other session type, so this downcast holds.
        static_cast<SnapshotProfilingSession*>(_session)->writeLoadData(_writer);
        return;
    }
    SocketCommunicator::processComand(code);
}
