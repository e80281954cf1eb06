#ifndef BYTEKILN_OUTPUTSTREAM_BK_H
#define BYTEKILN_OUTPUTSTREAM_BK_H

#include "support/Object_bk.h"

namespace bytekiln {

// Base of the library's output streams; block writes go byte by byte through write(char).
class OutputStream : public Object {
public:
    static const char* const CLASS_NAME;

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;

    virtual void write(char c) = 0;
    virtual void write(const char* b, int len);
    virtual void write(const char* b, int off, int len);
    virtual void flush();
    virtual void close();
};

}  // namespace bytekiln

#endif
