/*
 * Builds block writes on the one-byte write, so a subclass that supplies write(char) gets both
 * block forms; flush and close do nothing unless overridden.
 */
#include "support/OutputStream_bk.h"

#include "support/Bytekiln_bk.h"
#include "base/VelkorAssert.h"

#include <cstddef>

namespace bytekiln {

const char* const OutputStream::CLASS_NAME = "OutputStream";

const char* OutputStream::tiClassName() const {
    return CLASS_NAME;
}

bool OutputStream::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || Object::instanceOf(name);
}

void OutputStream::write(const char* b, int len) {
    // Goes through the virtual three-argument form, so a subclass that overrides that one changes
    // this call too.
    write(b, 0, len);
}

void OutputStream::write(const char* b, int off, int len) {
    VELKOR_ASSERT(b != NULL);
    if (isBadBlock(off, len)) {
        velkorAssertFailed(__FILE__, __LINE__, "!((off < 0) || (len < 0) || ((off + len) < 0))");
    }
    for (int i = 0; i < len; ++i) {
        write(b[off + i]);
    }
}

void OutputStream::flush() {}

void OutputStream::close() {}

}  // namespace bytekiln
