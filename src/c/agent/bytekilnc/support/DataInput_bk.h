#ifndef BYTEKILN_DATAINPUT_BK_H
#define BYTEKILN_DATAINPUT_BK_H

namespace bytekiln {

// What every structure of the library reads itself from: big-endian numbers,
// byte blocks and length-prefixed texts, with a count of the bytes consumed.
//
// End of input: a read that the remaining data cannot satisfy latches
// isEndOfInput(); it then answers 0xFF bits for each missing byte and never
// touches anything beyond the data. Readers test isEndOfInput() before they use
// a value, and compare counts and lengths with available() before they allocate.
class DataInput {
public:
    static const char* const CLASS_NAME;

    virtual const char* tiClassName() const;
    // True only for "DataInput".
    virtual bool instanceOf(const char* name);

    virtual void readFully(char* b, int len) = 0;
    // Fills b[off, off + len) or, when the data ends first, what is left.
    virtual void readFully(char* b, int off, int len) = 0;
    virtual int skipBytes(int n) = 0;
    virtual bool readBoolean() = 0;
    // -128 .. 127.
    virtual int readByte() = 0;
    virtual int readUnsignedByte() = 0;
    virtual short readShort() = 0;
    virtual int readUnsignedShort() = 0;
    virtual int readInt() = 0;
    virtual long long readLong() = 0;
    // A new terminated bget copy of a length-prefixed text (the caller releases it).
    virtual char* readUTF() = 0;
    // Bytes consumed since the stream was initialised: the offset of the next byte.
    virtual int getBytesRead() = 0;
    // View of a length-prefixed text inside the input: not copied, not terminated.
    virtual void readUTF(char** chars, int* length) = 0;
    // Bytes still readable.
    virtual int available() = 0;
    // Latched when a read wanted more than was left; cleared only by initInstance.
    virtual bool isEndOfInput() = 0;

protected:
    ~DataInput() = default;
};

}  // namespace bytekiln

#endif
