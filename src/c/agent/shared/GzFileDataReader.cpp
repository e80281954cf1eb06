/*
 * Supplies a DataReader's bytes through zlib and reports failures by the error flag; zlib also
 * passes through a file that is not compressed.
 */
#include "GzFileDataReader.h"

GzFileDataReader::GzFileDataReader(const char* path) : _file(nullptr) {
    if (path != nullptr) {
        _file = gzopen(path, "rb");
    }
    if (_file == nullptr) {
        _error = true;
    }
}

GzFileDataReader::~GzFileDataReader() {
    if (_file != nullptr) {
        gzclose(_file);
    }
}

int GzFileDataReader::mdRead(char* buffer, int count) {
    if (count <= 0) {
        return 0;
    }
    if (_file == nullptr) {
        _error = true;
        return 0;
    }
    int result = gzread(_file, buffer, static_cast<unsigned>(count));
    // A positive count below the one asked for sets no error.
    if (result <= 0) {
        _error = true;
    }
    return result;
}
