#ifndef VELKOR_SNAPSHOTCOMMUNICATOR_H
#define VELKOR_SNAPSHOTCOMMUNICATOR_H

#include "protocol/SocketCommunicator.h"

// The snapshot loader's command loop: the socket loop with the load data command (33).
class SnapshotCommunicator : public SocketCommunicator {
public:
    SnapshotCommunicator(ProfilingSession* session, int port);

    void processComand(Command code) override;
};

#endif
