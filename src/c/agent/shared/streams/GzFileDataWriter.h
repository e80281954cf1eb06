#ifndef VELKOR_GZFILEDATAWRITER_H
#define VELKOR_GZFILEDATAWRITER_H

#include "streams/DataWriter.h"

#include <zlib.h>

// Writes a gzip file (a snapshot) at zlib's default level. A path that cannot be
// created sets the error flag at construction and every write is discarded.
// flush() before deleting: the destructor closes the file but drops what is buffered.
class GzFileDataWriter : public DataWriter {
public:
    explicit GzFileDataWriter(const char* path);
    ~GzFileDataWriter() override;

    int mdSend(const void* data, int count) override;
    // Closes the file after a flush(); false (error flag set) when the file, or the end
    // of the compressed stream that zlib still held, could not be written. Later writes
    // are discarded.
    bool close();

private:
    gzFile _file;  // null when the open failed
};

#endif
