/*
 * Reads from a socket and turns end of stream or failure into the reader's error flag.
 */
#include "streams/SocketDataReader.h"

#include "streams/NetSockets.h"

SocketDataReader::SocketDataReader(int socket) : _socket(socket) {}

SocketDataReader::~SocketDataReader() {}

int SocketDataReader::mdRead(char* buffer, int count) {
    // A zero count must not reach the socket, where a result of 0 would look like a closed peer.
    if (count <= 0) {
        return 0;
    }
    int received = NetSockets::receive(_socket, buffer, count);
    if (received <= 0) {
        _error = true;
    }
    return received;
}
