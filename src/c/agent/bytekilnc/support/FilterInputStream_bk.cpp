/*
 * Forwards stream calls to a wrapped stream, so a subclass need override only the operations it
 * changes. Objects come from a shared pool that the first getInstance creates; getInstance then
 * sets the source through initInstance. The source is not checked for null before use, so it must
 * be set before any read, skip or close.
 */
#include "support/FilterInputStream_bk.h"

namespace bytekiln {

const char* const FilterInputStream::CLASS_NAME = "FilterInputStream";
InstancePool<FilterInputStream>* FilterInputStream::instancePool = nullptr;

FilterInputStream* FilterInputStream::getInstance(InputStream* in) {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<FilterInputStream>();
    }
    FilterInputStream* stream = instancePool->getInstance();
    // A reused object still points at its previous source until this call replaces it.
    stream->initInstance(in);
    return stream;
}

void FilterInputStream::initInstance(InputStream* in) {
    _in = in;
}

const char* FilterInputStream::tiClassName() const {
    return CLASS_NAME;
}

bool FilterInputStream::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || InputStream::instanceOf(name);
}

int FilterInputStream::read() {
    return _in->read();
}

int FilterInputStream::read(char* b, int len) {
    return read(b, 0, len);
}

int FilterInputStream::read(char* b, int off, int len) {
    return _in->read(b, off, len);
}

int FilterInputStream::skip(int n) {
    return _in->skip(n);
}

int FilterInputStream::available() {
    return _in->available();
}

void FilterInputStream::close() {
    _in->close();
}

void FilterInputStream::mark(int readLimit) {
    _in->mark(readLimit);
}

void FilterInputStream::reset() {
    _in->reset();
}

bool FilterInputStream::markSupported() {
    return _in->markSupported();
}

void FilterInputStream::freeInstance() {
    // Relies on the pool made by getInstance; the wrapped stream is neither closed nor freed here.
    instancePool->freeInstance(this);
}

}  // namespace bytekiln
