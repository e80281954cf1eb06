/*
 * Wraps the platform's socket calls behind one int-based interface, with separate definitions for
 * Winsock and POSIX chosen at compile time.
 */
#include "streams/NetSockets.h"

#ifdef _WIN32
#include <winsock2.h>

int NetSockets::receive(int socket, char* buffer, int count) {
    return recv(static_cast<SOCKET>(socket), buffer, count, 0);
}

int NetSockets::sendSome(int socket, const char* bytes, int count) {
    return send(static_cast<SOCKET>(socket), bytes, count, 0);
}

void NetSockets::close(int socket) {
    closesocket(static_cast<SOCKET>(socket));
}
#else
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

int NetSockets::receive(int socket, char* buffer, int count) {
    ssize_t received;
    // EINTR means a signal arrived before any byte was transferred, so repeating the call loses
    // nothing.
    do {
        received = recv(socket, buffer, static_cast<size_t>(count), 0);
    } while (received < 0 && errno == EINTR);
    return static_cast<int>(received);
}

int NetSockets::sendSome(int socket, const char* bytes, int count) {
    ssize_t sent;
    do {
        // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, whose default action
        // ends the process.
        sent = send(socket, bytes, static_cast<size_t>(count), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return static_cast<int>(sent);
}

void NetSockets::close(int socket) {
    ::close(socket);
}
#endif
