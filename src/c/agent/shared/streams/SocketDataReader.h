#ifndef VELKOR_SOCKETDATAREADER_H
#define VELKOR_SOCKETDATAREADER_H

#include "streams/DataReader.h"

// Requests from the GUI. The socket belongs to the communicator; the reader never closes it.
class SocketDataReader : public DataReader {
public:
    explicit SocketDataReader(int socket);
    ~SocketDataReader() override;

    // One receive of at most count bytes (interrupted receives are repeated); the peer
    // closing the connection or a receive error sets the error flag.
    int mdRead(char* buffer, int count) override;

private:
    int _socket;
};

#endif
