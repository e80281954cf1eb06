#include "streams/ByteArrayDataReader.h"

#include "base/VelkorAssert.h"

#include <cstring>

ByteArrayDataReader::ByteArrayDataReader(const char* data, int length) : _data(nullptr), _length(0), _position(0) {
    setByteArray(data, length);
}

void ByteArrayDataReader::setByteArray(const char* data, int length) {
    _data = data;
    _length = length;
    _position = 0;
    _error = false;
}

void ByteArrayDataReader::setBack(int count) {
    VELKOR_ASSERT(count <= _position);
    _position -= count;
}

int ByteArrayDataReader::available() {
    return _length - _position;
}

int ByteArrayDataReader::mdRead(char* buffer, int count) {
    if (count <= 0) {
        return 0;
    }
    if (_length != -1) {
        // Compared as a difference so that no count can overflow the sum.
        int remaining = _length > _position ? _length - _position : 0;
        if (count > remaining) {
            if (remaining > 0) {
                std::memcpy(buffer, _data + _position, static_cast<size_t>(remaining));
            }
            _position += remaining;
            _error = true;
            return remaining;
        }
    }
    std::memcpy(buffer, _data + _position, static_cast<size_t>(count));
    _position += count;
    return count;
}
