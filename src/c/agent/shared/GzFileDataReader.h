#ifndef VELKOR_GZFILEDATAREADER_H
#define VELKOR_GZFILEDATAREADER_H

#include "DataReader.h"

#include <zlib.h>

// Reads a gzip file (a snapshot). A file that cannot be opened sets the error flag at
// construction; the end of the file or a damaged file sets it on the read that meets it.
class GzFileDataReader : public DataReader {
public:
    explicit GzFileDataReader(const char* path);
    ~GzFileDataReader() override;

    int mdRead(char* buffer, int count) override;

private:
    gzFile _file;  // null when the open failed
};

#endif
