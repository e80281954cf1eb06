#ifndef VELKOR_LIVECOMMUNICATOR_H
#define VELKOR_LIVECOMMUNICATOR_H

#include "protocol/SocketCommunicator.h"

class LiveProfilingSession;

// The GUI connection of the agent inside a VM: a socket communicator that also answers
// the commands only a running VM can (settings, garbage collection, CPU and allocation
// recording, freezing the views) and that acts on the end of its connection: it
// releases the VM's start-up and shut-down waits, and ends or interrupts the process
// when the GUI asked for it. One communicator serves one connection; the session makes a
// new one for each reconnection.
class LiveCommunicator : public SocketCommunicator {
public:
    // Prints "Listening on port: %d."; the socket itself is opened when the connection is
    // made. Inside a VM a socket that cannot be set up ends the process (exit code 1).
    LiveCommunicator(LiveProfilingSession* session, int port);

    void processComand(Command code) override;
    // Status closed, the session's waits released, then exit (46) or interrupt (48)
    // with the reply already sent, then the sockets closed.
    void cleanupConnection() override;

private:
    LiveProfilingSession* liveSession() const;
    void setParameters();
    void runGC();
    void setRecordCpu();
    void setRecordAlloc();
    static void deleteHeapdumpTempFile();
};

#endif
