/*
 * Compresses the blocks that the base class sends into a gzip file through zlib, latching the
 * error flag on failure.
 */
#include "streams/GzFileDataWriter.h"

GzFileDataWriter::GzFileDataWriter(const char* path) : _file(nullptr) {
    if (path != nullptr) {
        _file = gzopen(path, "wb");
    }
    if (_file == nullptr) {
        _error = true;
    }
}

GzFileDataWriter::~GzFileDataWriter() {
    if (_file != nullptr) {
        gzclose(_file);
    }
}

int GzFileDataWriter::mdSend(const void* data, int count) {
    if (_file == nullptr) {
        _error = true;
        return 0;
    }
    if (count <= 0) {
        return 0;
    }
    int result = gzwrite(_file, data, static_cast<unsigned>(count));
    if (result <= 0) {
        _error = true;
    }
    return result;
}

bool GzFileDataWriter::close() {
    if (_file == nullptr) {
        _error = true;
        return false;
    }
    int result = gzclose(_file);
    // Keeps the destructor from closing the file twice and makes later mdSend calls fail.
    _file = nullptr;
    if (result != Z_OK) {
        _error = true;
    }
    // An earlier failed write also gives false here, even when gzclose returns Z_OK.
    return !_error;
}
