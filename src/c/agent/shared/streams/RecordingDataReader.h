#ifndef VELKOR_RECORDINGDATAREADER_H
#define VELKOR_RECORDINGDATAREADER_H

#include "streams/DataReader.h"

#include <vector>

// Passes on what another reader delivers and keeps a copy of every byte, so that a
// request can be received whole before any of it is acted on, and then be read again
// from the copy (ByteArrayDataReader). A failure of the source fails this reader too;
// a failure that this reader's caller latches stays here: the caller decides whether
// the source is out of step.
class RecordingDataReader : public DataReader {
public:
    explicit RecordingDataReader(DataReader* source);

    int mdRead(char* buffer, int count) override;

    const char* getBytes() const { return _bytes.data(); }
    int getByteCount() const { return static_cast<int>(_bytes.size()); }

private:
    DataReader* _source;      // not owned
    std::vector<char> _bytes; // everything delivered so far
};

#endif
