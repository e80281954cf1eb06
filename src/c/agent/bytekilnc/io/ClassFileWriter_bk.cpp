#include "io/ClassFileWriter_bk.h"

#include "io/Log_bk.h"
#include "structures/ClassFile_bk.h"
#include "support/ByteArrayOutputStream_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataOutputStream_bk.h"

#include <cstdio>

namespace bytekiln {

namespace {

// Written classes average about 25 bytes per constant-pool slot, and after the hooks are
// added 98 of 100 take less than 48: those need no growth step, which copies what was
// written, and the rest one. The block is the caller's only until it takes the bytes;
// the cap keeps a huge pool from asking for more than a growth step would.
const long long BYTES_PER_POOL_SLOT = 48;
const long long SMALLEST_START = 64;
const long long LARGEST_START = 256 * 1024;

int startCapacity(ClassFile* classFile) {
    CPInfo** pool = nullptr;
    int slots = classFile->getConstantPool(&pool);
    long long estimate = BYTES_PER_POOL_SLOT * (slots > 0 ? slots : 0) + SMALLEST_START;
    return static_cast<int>(estimate < LARGEST_START ? estimate : LARGEST_START);
}

}  // namespace

int ClassFileWriter::writeToByteArray(char** bytes, ClassFile* classFile) {
    ByteArrayOutputStream* byteStream = ByteArrayOutputStream::getInstance(startCapacity(classFile));
    DataOutputStream* dataStream = DataOutputStream::getInstance(byteStream);
    classFile->write(dataStream);
    dataStream->close();
    // The stream is dropped next: its block becomes the result instead of a copy of it.
    int length = byteStream->takeByteArray(bytes);
    byteStream->freeInstance();
    dataStream->freeInstance();
    return length;
}

int ClassFileWriter::writeToFile(const char* path, ClassFile* classFile) {
    char* bytes = nullptr;
    int length = writeToByteArray(&bytes, classFile);
    int written = writeByteArrayToFile(bytes, length, path);
    brel(bytes);
    return written;
}

int ClassFileWriter::writeByteArrayToFile(const char* bytes, int length, const char* path) {
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        Log::error("%s can not be written", path);
        return 0;
    }
    size_t size = length > 0 ? static_cast<size_t>(length) : 0;
    if (size > 0 && std::fwrite(bytes, 1, size, file) != size) {
        Log::error("write error");
        std::fclose(file);
        return 0;
    }
    // Buffered bytes fail only here (a full disk): that is a write error too.
    if (std::fflush(file) != 0) {
        Log::error("write error");
        std::fclose(file);
        return 0;
    }
    if (std::fclose(file) != 0) {
        Log::error("close error");
        return 0;
    }
    return 1;
}

}  // namespace bytekiln
