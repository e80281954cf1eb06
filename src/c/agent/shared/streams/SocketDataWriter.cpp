/*
 * Sends a block over a socket, looping until the last byte is accepted or a send fails.
 */
#include "streams/SocketDataWriter.h"

#include "streams/NetSockets.h"

SocketDataWriter::SocketDataWriter(int socket) : DataWriter(), _socket(socket) {}

SocketDataWriter::~SocketDataWriter() {}

int SocketDataWriter::mdSend(const void* data, int count) {
    const char* bytes = static_cast<const char*>(data);
    int sent = 0;
    while (sent < count) {
        // With count 10 and a first send of 4, the next call starts at offset 4 and asks for 6.
        int result = NetSockets::sendSome(_socket, bytes + sent, count - sent);
        if (result < 0) {
            _error = true;
            return -1;
        }
        sent += result;
    }
    return sent;
}
