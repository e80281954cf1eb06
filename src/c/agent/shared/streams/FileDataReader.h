#ifndef VELKOR_FILEDATAREADER_H
#define VELKOR_FILEDATAREADER_H

#include "streams/DataReader.h"

#include <cstdint>

// Reads a known number of bytes from an open file, from its current position, through a
// buffer of its own. The length is 64-bit: a heap dump can pass 2 GB. Reading past the
// length, a read error or a file shorter than the length sets the error flag. The file
// stays the caller's.
class FileDataReader : public DataReader {
public:
    static constexpr int BUFFER_SIZE = 8192;

    FileDataReader(int fd, uint64_t length);
    ~FileDataReader() override;

    // The bytes not yet consumed, saturated to the int the base speaks; 0 after an error.
    int available() override;
    int mdRead(char* buffer, int count) override;

    uint64_t getRemaining() const { return _length - _consumed; }

    FileDataReader(const FileDataReader&) = delete;
    FileDataReader& operator=(const FileDataReader&) = delete;

private:
    int _fd;             // not owned
    uint64_t _length;
    uint64_t _consumed;  // bytes delivered
    int _position;       // next byte of _buffer
    int _filled;         // bytes of _buffer read from the file
    char _buffer[BUFFER_SIZE];
};

#endif
