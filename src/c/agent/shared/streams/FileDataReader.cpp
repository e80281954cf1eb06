/*
 * Serves a fixed span of a file descriptor through a buffer that mdRead refills only once it is
 * empty. At that moment the bytes delivered equal the bytes read from the file, so getRemaining()
 * also tells how much may still be read.
 */
#include "streams/FileDataReader.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

FileDataReader::FileDataReader(int fd, uint64_t length)
    : _fd(fd), _length(length), _consumed(0), _position(0), _filled(0) {}

FileDataReader::~FileDataReader() = default;

int FileDataReader::available() {
    if (getError()) {
        return 0;
    }
    uint64_t remaining = getRemaining();
    return remaining > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(remaining);
}

int FileDataReader::mdRead(char* buffer, int count) {
    if (count <= 0 || getError()) {
        return 0;
    }
    if (_position == _filled) {
        uint64_t remaining = getRemaining();
        // Capping the read at the span keeps the descriptor from moving past it: for 10000 bytes,
        // full reads ask for 8192, then 1808.
        size_t wanted = remaining < static_cast<uint64_t>(BUFFER_SIZE) ? static_cast<size_t>(remaining) : BUFFER_SIZE;
        if (wanted == 0) {
            setError();
            return 0;
        }
        ssize_t got;
        do {
            got = ::read(_fd, _buffer, wanted);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            // A file shorter than its length counts as damaged, like a read error.
            setError();
            return 0;
        }
        _position = 0;
        _filled = static_cast<int>(got);
    }
    // May deliver less than asked: with 100 bytes buffered, a request for 300 gets 100, and
    // readFully calls again.
    int n = _filled - _position < count ? _filled - _position : count;
    std::memcpy(buffer, _buffer + _position, static_cast<size_t>(n));
    _position += n;
    _consumed += static_cast<uint64_t>(n);
    return n;
}
