#ifndef VELKOR_BYTEARRAYDATAREADER_H
#define VELKOR_BYTEARRAYDATAREADER_H

#include "streams/DataReader.h"

// A reader over a block of memory that the caller owns. Reading past the end delivers
// what remains, leaves the position at the end and sets the error flag.
// A length of -1 turns the end check off: use it only for memory the agent itself
// produced (a VM dump delivered in-process), never for bytes from a file or a peer.
class ByteArrayDataReader : public DataReader {
public:
    ByteArrayDataReader(const char* data, int length);

    // A new block (length -1: unchecked); clears the error flag, keeps the fix-up tables.
    void setByteArray(const char* data, int length);
    // Steps back over bytes already read.
    void setBack(int count);

    // Bytes left (negative for an unchecked block).
    int available() override;
    int mdRead(char* buffer, int count) override;

private:
    void openWindow();
    // Takes over into _position what typed reads consumed from the window.
    void followWindow();
    int copyOut(char* buffer, int count);

    const char* _data;  // not owned
    int _length;        // -1: no end check
    int _position;      // offset of the next byte, behind the window while one is open
};

#endif
