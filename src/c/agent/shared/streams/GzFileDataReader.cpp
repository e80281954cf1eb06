#include "streams/GzFileDataReader.h"

#include <cstring>

GzFileDataReader::GzFileDataReader(const char* path)
    : _file(nullptr), _block(nullptr), _blockPosition(0), _blockEnd(0) {
    if (path != nullptr) {
        _file = gzopen(path, "rb");
    }
    if (_file == nullptr) {
        _error = true;
    } else {
        // zlib reads the file 8 KB at a time by default, a system call each, and copies
        // the last 32 KB it inflated into its window after every call: larger reads of
        // the file and larger blocks pay both less often.
        gzbuffer(_file, 65536);
        _block = new char[BLOCK_SIZE];
    }
}

GzFileDataReader::~GzFileDataReader() {
    if (_file != nullptr) {
        gzclose(_file);
    }
    delete[] _block;
}

int GzFileDataReader::mdRead(char* buffer, int count) {
    if (count <= 0) {
        return 0;
    }
    if (_window != nullptr) {
        _blockPosition = static_cast<int>(_window - _block);
    }
    int delivered = deliver(buffer, count);
    // The inflated bytes not yet delivered are the window of the typed reads.
    if (_block != nullptr) {
        _window = _block + _blockPosition;
        _windowEnd = _block + _blockEnd;
    }
    return delivered;
}

int GzFileDataReader::deliver(char* buffer, int count) {
    if (_file == nullptr) {
        _error = true;
        return 0;
    }
    if (_blockPosition == _blockEnd) {
        // Large reads go straight into the caller's memory.
        if (count >= BLOCK_SIZE) {
            int result = gzread(_file, buffer, static_cast<unsigned>(count));
            if (result <= 0) {
                _error = true;
            }
            return result;
        }
        int result = gzread(_file, _block, static_cast<unsigned>(BLOCK_SIZE));
        if (result <= 0) {
            _error = true;
            return result;
        }
        _blockPosition = 0;
        _blockEnd = result;
    }
    int delivered = _blockEnd - _blockPosition;
    if (delivered > count) {
        delivered = count;
    }
    std::memcpy(buffer, _block + _blockPosition, static_cast<size_t>(delivered));
    _blockPosition += delivered;
    return delivered;
}
