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
    openWindow();
}

void ByteArrayDataReader::setBack(int count) {
    followWindow();
    VELKOR_ASSERT(count <= _position);
    _position -= count;
    openWindow();
}

int ByteArrayDataReader::available() {
    followWindow();
    return _length - _position;
}

// A bounded block is its own window from the position on; an unbounded one has no end to
// give the window, so its reads all go through mdRead.
void ByteArrayDataReader::openWindow() {
    if (_length != -1 && _position < _length) {
        _window = _data + _position;
        _windowEnd = _data + _length;
    } else {
        _window = nullptr;
        _windowEnd = nullptr;
    }
}

void ByteArrayDataReader::followWindow() {
    if (_window != nullptr) {
        _position = static_cast<int>(_window - _data);
    }
}

int ByteArrayDataReader::mdRead(char* buffer, int count) {
    if (count <= 0) {
        return 0;
    }
    followWindow();
    int delivered = copyOut(buffer, count);
    openWindow();
    return delivered;
}

int ByteArrayDataReader::copyOut(char* buffer, int count) {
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
