#ifndef BYTEKILN_BYTEARRAYOUTPUTSTREAM_BK_H
#define BYTEKILN_BYTEARRAYOUTPUTSTREAM_BK_H

#include "support/InstancePool_bk.h"
#include "support/OutputStream_bk.h"

namespace bytekiln {

// Collects written bytes in a buffer from bget that at least doubles when it is
// full. Closing has no effect, so the bytes can be taken after close().
class ByteArrayOutputStream : public OutputStream {
public:
    static const char* const CLASS_NAME;
    static InstancePool<ByteArrayOutputStream>* instancePool;
    static const int DEFAULT_CAPACITY = 32;

    ByteArrayOutputStream() : _buffer(nullptr), _capacity(0), _count(0) {}
    ~ByteArrayOutputStream() override;

    static ByteArrayOutputStream* getInstance();
    static ByteArrayOutputStream* getInstance(int size);
    void initInstance(int size);

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;

    void write(char c) override;
    void write(const char* b, int off, int len) override;
    using OutputStream::write;
    void close() override;
    // Releases the buffer, then back to the pool.
    virtual void freeInstance();
    virtual void ensureOpen();
    // One block write of everything written so far.
    virtual void writeTo(OutputStream* out);
    virtual void reset();
    // A new bget copy of the bytes in *out (the caller releases it); returns their number.
    virtual int toByteArray(char** out);
    // Hands the buffer itself over in *out (the caller releases it; it may be longer
    // than the bytes) and leaves the stream empty without a buffer; returns the number
    // of bytes. Saves the copy when the stream is dropped right after.
    int takeByteArray(char** out);
    virtual int size();

    int getCapacity() const { return _capacity; }
    // Not virtual, for the typed writes of a DataOutputStream over this stream.
    void append(const char* b, int len) {
        char* bytes = extend(len);
        for (int i = 0; i < len; ++i) {
            bytes[i] = b[i];
        }
    }
    // Makes the next n (>= 0) bytes part of the written ones and returns where they
    // start, for the caller to fill at once.
    char* extend(int n) {
        if (_capacity - _count < n) {
            makeRoom(n);
        }
        char* bytes = _buffer + _count;
        _count += n;
        return bytes;
    }

    // The same where the buffer has the room already, without growing it; null where
    // it has not.
    char* extendInPlace(int n) {
        if (_capacity - _count < n) {
            return nullptr;
        }
        char* bytes = _buffer + _count;
        _count += n;
        return bytes;
    }

    // The free room after the bytes written, for a writer that stores into it itself
    // and then makes what it stored part of the written bytes with advance (n up to the
    // room's size). Both ends are null for a stream without a buffer.
    char* freeStart() { return _buffer != nullptr ? _buffer + _count : nullptr; }
    char* freeEnd() { return _buffer != nullptr ? _buffer + _capacity : nullptr; }
    void advance(int n) { _count += n; }

private:
    void makeRoom(int n);

    char* _buffer;   // from bget, owned
    int _capacity;
    int _count;      // bytes written
};

}  // namespace bytekiln

#endif
