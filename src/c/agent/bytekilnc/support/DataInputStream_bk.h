#ifndef BYTEKILN_DATAINPUTSTREAM_BK_H
#define BYTEKILN_DATAINPUTSTREAM_BK_H

#include "support/ByteArrayInputStream_bk.h"
#include "support/DataInput_bk.h"
#include "support/FilterInputStream_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// Big-endian typed reads over a wrapped byte-array stream, counting the bytes
// they consume. A read that the remaining data cannot satisfy latches the
// end-of-input state instead of failing: typed reads see 0xFF bits for each
// missing byte (and still count their nominal size), block reads fill what is
// left, and a text view never reaches past the last byte.
class DataInputStream : public FilterInputStream, public DataInput {
public:
    static const char* const CLASS_NAME;
    static InstancePool<DataInputStream>* instancePool;

    DataInputStream() {}

    static DataInputStream* getInstance(InputStream* in);
    void initInstance(InputStream* in);

    const char* tiClassName() const override;
    // Its own name, the filter-stream chain, then "DataInput".
    bool instanceOf(const char* name) override;

    using FilterInputStream::read;
    int read(char* b, int len) override;
    int read(char* b, int off, int len) override;
    void freeInstance() override;

    void readFully(char* b, int len) override;
    // A negative len is bad input, not a caller error: it latches the end of input.
    void readFully(char* b, int off, int len) override;
    // A negative n latches the end of input, like a negative block length.
    int skipBytes(int n) override;
    bool readBoolean() override;
    int readByte() override;
    int readUnsignedByte() override;
    short readShort() override;
    int readUnsignedShort() override;
    int readInt() override;
    long long readLong() override;
    char* readUTF() override;
    int getBytesRead() override;
    // Needs a ByteArrayInputStream as the wrapped stream (the view points into its array).
    void readUTF(char** chars, int* length) override;
    int available() override;
    bool isEndOfInput() override;

    // A new terminated bget copy of the length-prefixed text read from in. A
    // length beyond what is left is not allocated: the rest of the input is
    // skipped (latching the end) and the copy is empty.
    static char* readUTF(DataInput* in);

private:
    // The next n (1 .. 4) bytes, most significant first; 0xFF for each missing one.
    unsigned int readBigEndian(int n) { return hasBytes(n) ? takeBigEndian(n) : readBigEndianFromStream(n); }
    // The same through the wrapped stream's virtual reads, where the bytes are not at hand.
    unsigned int readBigEndianFromStream(int n);
};

}  // namespace bytekiln

#endif
