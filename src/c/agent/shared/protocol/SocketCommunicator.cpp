#include "protocol/SocketCommunicator.h"

#include "base/MessageUtil.h"
#include "streams/SocketDataReader.h"
#include "streams/SocketDataWriter.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

SocketCommunicator::SocketCommunicator(ProfilingSession* session, int port, bool exitOnSocketFailure)
    : Communicator(session),
      _listeningSocket(-1),
      _clientSocket(-1),
      _port(port),
      _exitOnSocketFailure(exitOnSocketFailure) {}

// Descriptors are not inherited by programs that the host process starts: a child must
// not keep the agent's port open.
int SocketCommunicator::createListeningSocket() {
    int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (listening < 0) {
        return failSocketSetup(-1, "ERROR: Could not create socket.");
    }
    int reuse = 1;
    if (setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0) {
        return failSocketSetup(listening, "ERROR: Could not set socket options.");
    }
    // A port outside 16 bits would silently become another port.
    if (_port < 0 || _port > 0xFFFF) {
        return failSocketSetup(listening, "ERROR: Could not bind socket.");
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(_port));
    if (bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return failSocketSetup(listening, "ERROR: Could not bind socket.");
    }
    if (listen(listening, BACKLOG) != 0) {
        return failSocketSetup(listening, "ERROR: Could not listen on socket.");
    }
    return listening;
}

bool SocketCommunicator::establishConnection() {
    _listeningSocket = createListeningSocket();
    if (_listeningSocket == -1) {
        setError(true);
        return false;
    }
    int client;
    do {
        client = accept4(_listeningSocket, nullptr, nullptr, SOCK_CLOEXEC);
    } while (client < 0 && errno == EINTR);
    _clientSocket = client < 0 ? -1 : client;
    if (_clientSocket == -1) {
        MessageUtil::message("ERROR: Invalid client socket.");
        setError(true);
        return false;
    }
    setError(false);
    _writer = new SocketDataWriter(_clientSocket);
    _reader = new SocketDataReader(_clientSocket);
    return true;
}

// Both sockets are closed whatever the error flag says: a failed connection must not
// leave its descriptor behind. The listening socket goes first: a GUI that sees its
// connection end and comes back at once must be refused (and try again) rather than be
// queued on a socket about to close, which would reset its connection.
void SocketCommunicator::cleanupConnection() {
    closeSocket(_listeningSocket);
    closeSocket(_clientSocket);
}

int SocketCommunicator::failSocketSetup(int socket, const char* message) {
    MessageUtil::message("%s", message);
    if (_exitOnSocketFailure) {
        exit(1);
    }
    closeSocket(socket);
    return -1;
}

void SocketCommunicator::closeSocket(int& socket) {
    if (socket != -1) {
        close(socket);
        socket = -1;
    }
}
