#ifndef VELKOR_COUNTINGDATAWRITER_H
#define VELKOR_COUNTINGDATAWRITER_H

#include "streams/DataWriter.h"

// Measures what a write would produce without sending it anywhere. Only bytes that
// reach the medium are counted: flush() before reading the count.
class CountingDataWriter : public DataWriter {
public:
    CountingDataWriter();

    void reset() { _byteCount = 0; }
    int getByteCount() const { return _byteCount; }

    int mdSend(const void* data, int count) override;

private:
    int _byteCount;
};

#endif
