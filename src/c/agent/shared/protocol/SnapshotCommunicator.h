#ifndef VELKOR_SNAPSHOTCOMMUNICATOR_H
#define VELKOR_SNAPSHOTCOMMUNICATOR_H

#include "protocol/SocketCommunicator.h"

class SnapshotProfilingSession;

// The snapshot loader's command loop: the socket loop with the load data command (33).
class SnapshotCommunicator : public SocketCommunicator {
public:
    // The loader's session alone answers the load data command.
    SnapshotCommunicator(SnapshotProfilingSession* session, int port);

    void processComand(Command code) override;
};

#endif
