/*
 * Forwards reads to a source reader and appends the delivered bytes to a growing copy.
 */
#include "streams/RecordingDataReader.h"

RecordingDataReader::RecordingDataReader(DataReader* source) : _source(source) {}

int RecordingDataReader::mdRead(char* buffer, int count) {
    int delivered = _source->read(buffer, count);
    if (delivered > 0) {
        _bytes.insert(_bytes.end(), buffer, buffer + delivered);
    }
    // A read that delivered bytes still counts as failed once the source has latched an error.
    if (delivered <= 0 || _source->getError()) {
        _error = true;
    }
    return delivered;
}
