/*
 * Supplies defaults so that a subclass need implement only the one-byte read: block reads loop
 * over it, and skip reads blocks into a shared scratch buffer and discards them. Unless
 * overridden, available reports 0, close and mark do nothing, and reset aborts.
 */
#include "support/InputStream_bk.h"

#include "support/Bytekiln_bk.h"
#include "base/VelkorAssert.h"

#include <cstddef>
#include <cstdlib>

namespace bytekiln {

const char* const InputStream::CLASS_NAME = "InputStream";
char* InputStream::skipBuffer = nullptr;

const char* InputStream::tiClassName() const {
    return CLASS_NAME;
}

bool InputStream::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || Object::instanceOf(name);
}

int InputStream::read(char* b, int len) {
    return read(b, 0, len);
}

int InputStream::read(char* b, int off, int len) {
    VELKOR_ASSERT(b != NULL);
    if (isBadBlock(off, len)) {
        velkorAssertFailed(__FILE__, __LINE__, "!((off < 0) || (len < 0) || ((off + len) < 0))");
    }
    if (len == 0) {
        return 0;
    }
    for (int i = 0; i < len; ++i) {
        int c = read();
        // Tested as an int before the cast, so read() must return the byte 0xFF as 255, not as -1,
        // or the data would seem to end there.
        if (c == -1) {
            return i == 0 ? -1 : i;
        }
        b[off + i] = static_cast<char>(c);
    }
    return len;
}

int InputStream::skip(int n) {
    if (n <= 0) {
        return 0;
    }
    if (skipBuffer == nullptr) {
        skipBuffer = static_cast<char*>(bget(SKIP_BUFFER_SIZE));
    }
    int remaining = n;
    while (remaining > 0) {
        int chunk = remaining < SKIP_BUFFER_SIZE ? remaining : SKIP_BUFFER_SIZE;
        int done = read(skipBuffer, 0, chunk);
        // Stops on 0 too, since a read without progress would loop forever. With n 5000 and 3000
        // bytes left, the base read gives 2048, 952, then -1, and skip returns 3000.
        if (done <= 0) {
            break;
        }
        remaining -= done;
    }
    return n - remaining;
}

int InputStream::available() {
    return 0;
}

void InputStream::close() {}

void InputStream::mark(int) {}

void InputStream::reset() {
    std::abort();
}

bool InputStream::markSupported() {
    return false;
}

}  // namespace bytekiln
