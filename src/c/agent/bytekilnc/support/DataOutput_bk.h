#ifndef BYTEKILN_DATAOUTPUT_BK_H
#define BYTEKILN_DATAOUTPUT_BK_H

namespace bytekiln {

// What every structure of the library writes itself to: big-endian numbers, byte
// blocks and length-prefixed texts, with a count of the bytes written.
class DataOutput {
public:
    static const char* const CLASS_NAME;

    virtual const char* tiClassName() const;
    // True only for "DataOutput".
    virtual bool instanceOf(const char* name);

    virtual void write(char c) = 0;
    virtual void write(const char* b, int len) = 0;
    virtual void write(const char* b, int off, int len) = 0;
    virtual void writeBoolean(bool v) = 0;
    virtual void writeByte(char v) = 0;
    // The low 16 bits, most significant first.
    virtual void writeShort(int v) = 0;
    virtual void writeInt(int v) = 0;
    virtual void writeLong(long long v) = 0;
    // A terminated text of at most 65535 bytes, after its two-byte length.
    virtual void writeUTF(const char* s) = 0;
    virtual int getBytesWritten() = 0;
    // len (0 .. 65535) as two bytes, then the len bytes of b.
    virtual void writeUTF(const char* b, int len) = 0;

protected:
    ~DataOutput() = default;
};

}  // namespace bytekiln

#endif
