#ifndef VELKOR_SOCKETDATAWRITER_H
#define VELKOR_SOCKETDATAWRITER_H

#include "streams/DataWriter.h"

// Replies to the GUI. The socket belongs to the communicator; the writer never closes it.
class SocketDataWriter : public DataWriter {
public:
    explicit SocketDataWriter(int socket);
    ~SocketDataWriter() override;

    // Sends the whole block (short and interrupted sends are continued); a peer that is
    // gone sets the error flag and never raises SIGPIPE. Returns count, or -1 on failure.
    int mdSend(const void* data, int count) override;

private:
    int _socket;
};

#endif
