/*
 * Sends output to a wrapped stream, with block writes funnelled through write(char), so a subclass
 * that overrides that one method sees block bytes too. Objects come from a shared pool that the
 * first getInstance creates, and get their target in initInstance, which must run before any
 * write, flush or close.
 */
#include "support/FilterOutputStream_bk.h"

#include "support/Bytekiln_bk.h"
#include "base/VelkorAssert.h"

namespace bytekiln {

const char* const FilterOutputStream::CLASS_NAME = "FilterOutputStream";
InstancePool<FilterOutputStream>* FilterOutputStream::instancePool = nullptr;

FilterOutputStream* FilterOutputStream::getInstance(OutputStream* out) {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<FilterOutputStream>();
    }
    FilterOutputStream* stream = instancePool->getInstance();
    stream->initInstance(out);
    return stream;
}

void FilterOutputStream::initInstance(OutputStream* out) {
    _out = out;
}

const char* FilterOutputStream::tiClassName() const {
    return CLASS_NAME;
}

bool FilterOutputStream::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || OutputStream::instanceOf(name);
}

void FilterOutputStream::write(char c) {
    _out->write(c);
}

void FilterOutputStream::write(const char* b, int len) {
    write(b, 0, len);
}

void FilterOutputStream::write(const char* b, int off, int len) {
    if (isBadBlock(off, len)) {
        velkorAssertFailed(__FILE__, __LINE__, "!((off | len | (off + len)) < 0)");
    }
    // With off 2 and len 3 this sends b[2], b[3] and b[4]; len 0 sends nothing.
    for (int i = 0; i < len; ++i) {
        write(b[off + i]);
    }
}

void FilterOutputStream::flush() {
    OutputStream* out = _out;
    VELKOR_ASSERT(out);
    out->flush();
}

void FilterOutputStream::close() {
    // Must come first: a subclass's flush may still have bytes to pass on while the wrapped stream
    // is open.
    flush();
    OutputStream* out = _out;
    VELKOR_ASSERT(out);
    out->close();
}

void FilterOutputStream::freeInstance() {
    instancePool->freeInstance(this);
}

}  // namespace bytekiln
