#include "io/ClassFileWriter_bk.h"

#include "io/Log_bk.h"
#include "structures/ClassFile_bk.h"
#include "support/ByteArrayOutputStream_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataOutputStream_bk.h"

#include <cstdio>

namespace bytekiln {

int ClassFileWriter::writeToByteArray(char** bytes, ClassFile* classFile) {
    ByteArrayOutputStream* byteStream = ByteArrayOutputStream::getInstance();
    DataOutputStream* dataStream = DataOutputStream::getInstance(byteStream);
    classFile->write(dataStream);
    dataStream->close();
    int length = byteStream->toByteArray(bytes);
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
