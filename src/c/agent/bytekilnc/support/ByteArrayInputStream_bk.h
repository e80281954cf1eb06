#ifndef BYTEKILN_BYTEARRAYINPUTSTREAM_BK_H
#define BYTEKILN_BYTEARRAYINPUTSTREAM_BK_H

#include "support/InputStream_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// Reads a caller's byte array, which it does not own and never reads outside
// [start, count). A byte 0xFF reads as -1 like the end of the data; available()
// tells the two apart.
class ByteArrayInputStream : public InputStream {
public:
    static const char* const CLASS_NAME;
    static InstancePool<ByteArrayInputStream>* instancePool;

    ByteArrayInputStream() : _data(nullptr), _position(0), _mark(0), _count(0) {}

    // The first length bytes of data.
    static ByteArrayInputStream* getInstance(char* data, int length);
    // The length bytes from offset on; position and mark start at the offset.
    static ByteArrayInputStream* getInstance(char* data, int offset, int length);
    void initInstance(char* data, int length);
    void initInstance(char* data, int offset, int length);

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;

    int read() override;
    int read(char* b, int off, int len) override;
    using InputStream::read;
    int skip(int n) override;
    int available() override;
    void close() override;
    void mark(int readLimit) override;
    void reset() override;
    bool markSupported() override;
    virtual void freeInstance();
    virtual void ensureOpen();

    // Address of the next unread byte.
    char* getPos() { return _data + _position; }
    // Not virtual, for the typed reads of a DataInputStream over this stream: the bytes
    // left, and n of them (no more than are left) taken at once.
    int remaining() const { return _count - _position; }
    const unsigned char* take(int n) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(_data + _position);
        _position += n;
        return bytes;
    }

private:
    char* _data;    // the caller's array, not owned
    int _position;
    int _mark;
    int _count;     // end of the readable data, as an index into data
};

}  // namespace bytekiln

#endif
