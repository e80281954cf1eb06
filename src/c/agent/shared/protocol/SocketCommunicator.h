#ifndef VELKOR_SOCKETCOMMUNICATOR_H
#define VELKOR_SOCKETCOMMUNICATOR_H

#include "protocol/Communicator.h"

// A communicator over TCP: a listening socket on all interfaces is opened for each
// connection, exactly one client is accepted and served, and both sockets are closed
// when the connection is cleaned up. While a client is served nothing accepts further
// clients; they are dropped when the listening socket closes.
class SocketCommunicator : public Communicator {
public:
    static constexpr int BACKLOG = 10;

    // exitOnSocketFailure: a failure to set up the listening socket ends the process with
    // exit code 1 (the agent inside a VM); otherwise createListeningSocket returns -1.
    SocketCommunicator(ProfilingSession* session, int port, bool exitOnSocketFailure = false);

    void cleanupConnection() override;
    bool establishConnection() override;

    // A bound, listening socket on the port, or -1 (after a message).
    int createListeningSocket();

    int getPort() const { return _port; }

protected:
    int _listeningSocket; // -1 = none
    int _clientSocket;    // -1 = none
    int _port;

private:
    int failSocketSetup(int socket, const char* message);
    static void closeSocket(int& socket);

    bool _exitOnSocketFailure;
};

#endif
