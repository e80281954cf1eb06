/*
 * Turns class bytes, from memory or from a file, into a class file object. The file route loads
 * everything into one bget block and then goes through the memory route, so both share one parse.
 * There a pair of pooled streams is put over the block, the class file reads itself from them, and
 * the streams go back. Bad class data shows in the returned object's error flag, while a file that
 * yields no bytes gives null.
 */
#include "io/ClassFileReader_bk.h"

#include "io/Log_bk.h"
#include "structures/ClassFile_bk.h"
#include "support/ByteArrayInputStream_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataInputStream_bk.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace bytekiln {

ClassFile* ClassFileReader::readFromByteArray(char* bytes, int length, int* consumed, bool readHead, bool readTail,
                                              ClassFile* classFile) {
    if (classFile == nullptr) {
        classFile = ClassFile::getInstance();
    }
    // Cleared ahead of the length check, so that a refused block reports 0 bytes.
    if (consumed != nullptr) {
        *consumed = 0;
    }
    // The byte-array stream takes only a sound block; anything else is bad input.
    if (length < 0 || (bytes == nullptr && length > 0)) {
        Log::error("invalid class data of %d bytes", length);
        classFile->setError();
        return classFile;
    }
    ByteArrayInputStream* byteStream = ByteArrayInputStream::getInstance(bytes, length);
    DataInputStream* dataStream = DataInputStream::getInstance(byteStream);
    // Head and tail draw on the same stream, so the tail starts where the head stopped.
    if (readHead) {
        classFile->readHead(dataStream);
    }
    if (readTail) {
        classFile->readTail(dataStream);
    }
    // Asked before the streams are released. With length 10, a four-byte read begun at offset 8
    // counts up to 12, and the caller gets 10.
    if (consumed != nullptr) {
        // Reads past the end count their nominal size; what was read is never more than was given.
        int read = dataStream->getBytesRead();
        *consumed = read < length ? read : length;
    }
    dataStream->close();
    byteStream->freeInstance();
    dataStream->freeInstance();
    return classFile;
}

ClassFile* ClassFileReader::readFromFile(const char* path) {
    char* bytes = nullptr;
    int size = readByteArrayFromFile(&bytes, path);
    if (size < 1) {
        return nullptr;
    }
    ClassFile* classFile = readFromByteArray(bytes, size, nullptr, true, true, nullptr);
    // The block is handed over even when the parse set the error flag, so it must not be released
    // here.
    classFile->holdBytes(bytes);
    return classFile;
}

int ClassFileReader::readByteArrayFromFile(char** bytes, const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        Log::error("%s does not exist", path);
        return 0;
    }
    struct stat status;
    // The size has to fit the int result: a file of 2147483648 bytes is refused before the cast.
    if (fstat(fileno(file), &status) != 0 || status.st_size < 0 || status.st_size > INT_MAX) {
        Log::error("read error");
        std::fclose(file);
        return 0;
    }
    int size = static_cast<int>(status.st_size);
    if (size == 0) {
        // Nothing to hand out: callers take 0 as "no bytes" and release nothing.
        std::fclose(file);
        return 0;
    }
    char* buffer = static_cast<char*>(bget(size));
    std::memset(buffer, 0, static_cast<size_t>(size));
    // A short read, as when the file shrank after fstat, counts as failure, and the block is
    // released here because *bytes is set only at the very end.
    if (std::fread(buffer, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size)) {
        Log::error("read error");
        std::fclose(file);
        brel(buffer);
        return 0;
    }
    if (std::fclose(file) != 0) {
        Log::error("close error");
        brel(buffer);
        return 0;
    }
    *bytes = buffer;
    return size;
}

}  // namespace bytekiln
