#include "streams/SocketDataWriter.h"

#include <cerrno>
#include <sys/socket.h>

SocketDataWriter::SocketDataWriter(int socket) : DataWriter(), _socket(socket) {}

SocketDataWriter::~SocketDataWriter() {}

int SocketDataWriter::mdSend(const void* data, int count) {
    const char* bytes = static_cast<const char*>(data);
    int sent = 0;
    while (sent < count) {
        ssize_t result = send(_socket, bytes + sent, static_cast<size_t>(count - sent), MSG_NOSIGNAL);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            _error = true;
            return -1;
        }
        sent += static_cast<int>(result);
    }
    return sent;
}
