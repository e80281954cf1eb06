#ifndef BYTEKILN_FILTERINPUTSTREAM_BK_H
#define BYTEKILN_FILTERINPUTSTREAM_BK_H

#include "support/InputStream_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// Passes every operation on to the wrapped stream, which it does not own.
class FilterInputStream : public InputStream {
public:
    static const char* const CLASS_NAME;
    static InstancePool<FilterInputStream>* instancePool;

    FilterInputStream() : _in(nullptr) {}

    static FilterInputStream* getInstance(InputStream* in);
    void initInstance(InputStream* in);

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;

    int read() override;
    int read(char* b, int len) override;  // its own read(b, 0, len)
    int read(char* b, int off, int len) override;
    int skip(int n) override;
    int available() override;
    void close() override;
    void mark(int readLimit) override;
    void reset() override;
    bool markSupported() override;
    virtual void freeInstance();

protected:
    InputStream* _in;  // wrapped stream, not owned
};

}  // namespace bytekiln

#endif
