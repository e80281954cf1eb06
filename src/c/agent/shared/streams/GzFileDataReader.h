#ifndef VELKOR_GZFILEDATAREADER_H
#define VELKOR_GZFILEDATAREADER_H

#include "streams/DataReader.h"

#include <zlib.h>

// Reads a gzip file (a snapshot). A file that cannot be opened sets the error flag at
// construction; the end of the file or a damaged file sets it on the read that meets it.
// Records are read a few bytes at a time, and one gzread per number costs far more than
// the number itself, so the reader inflates in blocks and serves small reads from them.
class GzFileDataReader : public DataReader {
public:
    static const int BLOCK_SIZE = 262144;

    explicit GzFileDataReader(const char* path);
    ~GzFileDataReader() override;

    int mdRead(char* buffer, int count) override;

private:
    int deliver(char* buffer, int count);

    gzFile _file;   // null when the open failed
    char* _block;   // inflated bytes not yet delivered lie in [_blockPosition, _blockEnd),
                    // _blockPosition behind the window while typed reads take from it
    int _blockPosition;
    int _blockEnd;
};

#endif
