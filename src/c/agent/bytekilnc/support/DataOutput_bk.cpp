/*
 * Finishes the put functions whose inline part found no room. With a direct stream, claim extends
 * it and counts the bytes, which room left uncounted when it failed; without one, the matching
 * virtual write does both the storing and the counting.
 */
#include "support/DataOutput_bk.h"

#include "support/Object_bk.h"

namespace bytekiln {

const char* const DataOutput::CLASS_NAME = "DataOutput";

const char* DataOutput::tiClassName() const {
    return CLASS_NAME;
}

bool DataOutput::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME);
}

void DataOutput::putByteSlow(char v) {
    if (_direct != nullptr) {
        *claim(1) = v;
    } else {
        writeByte(v);
    }
}

void DataOutput::putShortSlow(int v) {
    if (_direct != nullptr) {
        storeShort(claim(2), v);
    } else {
        writeShort(v);
    }
}

void DataOutput::putIntSlow(int v) {
    if (_direct != nullptr) {
        storeInt(claim(4), v);
    } else {
        writeInt(v);
    }
}

void DataOutput::putBytesSlow(const char* b, int off, int len) {
    // A null b or a bad block goes to the virtual write even when there is a direct stream, so
    // that its handling of them applies.
    if (_direct != nullptr && b != nullptr && !isBadBlock(off, len)) {
        if (len > 0) {
            std::memcpy(claim(len), b + off, static_cast<size_t>(len));
        }
    } else {
        write(b, off, len);
    }
}

void DataOutput::putUTFSlow(const char* b, int len) {
    if (isDirectUTF(b, len)) {
        storeUTF(claim(2 + len), b, len);
    } else {
        writeUTF(b, len);
    }
}

void DataOutput::putByteUTFSlow(char first, const char* b, int len) {
    if (isDirectUTF(b, len)) {
        // One claim covers the whole constant: a text of 3 bytes takes 6, namely first, the two
        // length bytes and the text.
        char* bytes = claim(3 + len);
        bytes[0] = first;
        storeUTF(bytes + 1, b, len);
    } else {
        writeByte(first);
        writeUTF(b, len);
    }
}

}  // namespace bytekiln
