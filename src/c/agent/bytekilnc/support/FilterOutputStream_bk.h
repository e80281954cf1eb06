#ifndef BYTEKILN_FILTEROUTPUTSTREAM_BK_H
#define BYTEKILN_FILTEROUTPUTSTREAM_BK_H

#include "support/InstancePool_bk.h"
#include "support/OutputStream_bk.h"

namespace bytekiln {

// Passes single bytes and flushes on to the wrapped stream, which it does not own;
// block writes go byte by byte through its own write(char).
class FilterOutputStream : public OutputStream {
public:
    static const char* const CLASS_NAME;
    static InstancePool<FilterOutputStream>* instancePool;

    FilterOutputStream() : _out(nullptr) {}

    static FilterOutputStream* getInstance(OutputStream* out);
    void initInstance(OutputStream* out);

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;

    void write(char c) override;
    void write(const char* b, int len) override;
    void write(const char* b, int off, int len) override;
    void flush() override;
    // Its own flush, then the wrapped stream's close.
    void close() override;
    virtual void freeInstance();

protected:
    OutputStream* _out;  // wrapped stream, not owned
};

}  // namespace bytekiln

#endif
