#ifndef BYTEKILN_INPUTSTREAM_BK_H
#define BYTEKILN_INPUTSTREAM_BK_H

#include "support/Object_bk.h"

namespace bytekiln {

// Base of the library's input streams. The block read and skip are built on the
// one-byte read, which answers -1 at the end of the data.
class InputStream : public Object {
public:
    static const char* const CLASS_NAME;
    // Scratch space of the base skip, shared by all streams; its content is never read.
    static char* skipBuffer;
    static const int SKIP_BUFFER_SIZE = 2048;

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;

    virtual int read() = 0;
    virtual int read(char* b, int len);
    // -1 when the very first byte is missing, else the bytes stored (0 for len 0).
    virtual int read(char* b, int off, int len);
    virtual int skip(int n);
    virtual int available();
    virtual void close();
    virtual void mark(int readLimit);
    // Only streams with mark support may be reset; others end the process.
    virtual void reset();
    virtual bool markSupported();
};

}  // namespace bytekiln

#endif
