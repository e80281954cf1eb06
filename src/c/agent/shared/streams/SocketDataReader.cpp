#include "streams/SocketDataReader.h"

#include <cerrno>
#include <sys/socket.h>

SocketDataReader::SocketDataReader(int socket) : _socket(socket) {}

SocketDataReader::~SocketDataReader() {}

int SocketDataReader::mdRead(char* buffer, int count) {
    if (count <= 0) {
        return 0;
    }
    ssize_t received;
    do {
        received = recv(_socket, buffer, static_cast<size_t>(count), 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0) {
        _error = true;
    }
    return static_cast<int>(received);
}
