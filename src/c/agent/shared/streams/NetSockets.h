#ifndef VELKOR_NETSOCKETS_H
#define VELKOR_NETSOCKETS_H

// The socket calls whose form differs between the POSIX systems and Winsock. Sockets are
// kept as int everywhere: a Winsock socket is a kernel handle, and those fit in 32 bits
// also in a 64-bit process.
class NetSockets {
public:
    // Bytes received (at most count), 0 at the end of the stream, negative on failure;
    // a call interrupted by a signal is repeated.
    static int receive(int socket, char* buffer, int count);
    // Bytes sent (at least one), or negative on failure; a peer that went away raises no
    // signal in the host process.
    static int sendSome(int socket, const char* bytes, int count);
    static void close(int socket);
};

#endif
