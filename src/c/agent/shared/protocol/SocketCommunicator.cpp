#include "protocol/SocketCommunicator.h"

#include "base/MessageUtil.h"
#include "streams/NetSockets.h"
#include "streams/SocketDataReader.h"
#include "streams/SocketDataWriter.h"

#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

#ifdef _WIN32
// Winsock's handles are inherited unless told otherwise; SO_REUSEADDR there would let
// another program bind the same port and take the GUI's connection, so the port is
// held exclusively instead.
int openStreamSocket() {
    SOCKET created = WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return created == INVALID_SOCKET ? -1 : static_cast<int>(created);
}

bool setAddressOption(int socket) {
    BOOL exclusive = TRUE;
    return setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                      reinterpret_cast<const char*>(&exclusive), sizeof(exclusive)) == 0;
}

int acceptClient(int listening) {
    SOCKET client = accept(static_cast<SOCKET>(listening), nullptr, nullptr);
    if (client == INVALID_SOCKET) {
        return -1;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(client), HANDLE_FLAG_INHERIT, 0);
    return static_cast<int>(client);
}
#else
int openStreamSocket() {
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

bool setAddressOption(int socket) {
    int reuse = 1;
    return setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) == 0;
}

int acceptClient(int listening) {
    int client;
    do {
        client = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    } while (client < 0 && errno == EINTR);
    return client < 0 ? -1 : client;
}
#endif

}  // namespace

SocketCommunicator::SocketCommunicator(ProfilingSession* session, int port, bool exitOnSocketFailure)
    : Communicator(session),
      _listeningSocket(-1),
      _clientSocket(-1),
      _port(port),
      _exitOnSocketFailure(exitOnSocketFailure) {}

// Descriptors are not inherited by programs that the host process starts: a child must
// not keep the agent's port open.
int SocketCommunicator::createListeningSocket() {
    int listening = openStreamSocket();
    if (listening < 0) {
        return failSocketSetup(-1, "ERROR: Could not create socket.");
    }
    if (!setAddressOption(listening)) {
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
#ifdef _WIN32
    // Winsock is started and cleaned up around each connection; its answer is not looked
    // at: without it the socket calls below fail and say so.
    WSADATA data;
    WSAStartup(0x0101, &data);
#endif
    _listeningSocket = createListeningSocket();
    if (_listeningSocket == -1) {
        setError(true);
        return false;
    }
    _clientSocket = acceptClient(_listeningSocket);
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
#ifdef _WIN32
    WSACleanup();
#endif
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
        NetSockets::close(socket);
        socket = -1;
    }
}
