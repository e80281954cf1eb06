// Class-file reader under arbitrary bytes: no crash, no read outside the input, no
// oversized allocation (libFuzzer's malloc limit), and whatever reads without error
// reads the same in one call as in a head and a tail call, and writes bytes that read
// again and write identically.

#include "io/ClassFileReader_bk.h"
#include "io/ClassFileWriter_bk.h"
#include "structures/ClassFile_bk.h"
#include "support/Bytekiln_bk.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using bytekiln::ClassFile;
using bytekiln::ClassFileReader;
using bytekiln::ClassFileWriter;

namespace {

// The library logs every bad class; the fuzzer's own reports keep the real stream.
FILE* s_quietErrors = nullptr;

std::vector<char> written(ClassFile* classFile) {
    char* bytes = nullptr;
    int length = ClassFileWriter::writeToByteArray(&bytes, classFile);
    std::vector<char> result(bytes, bytes + length);
    bytekiln::brel(bytes);
    return result;
}

// Reads a copy of exactly the given size; answers whether it read without error and
// what it writes then.
bool readAndWrite(const char* data, size_t size, bool inTwoSteps, std::vector<char>* out) {
    char* copy = static_cast<char*>(std::malloc(size > 0 ? size : 1));
    std::memcpy(copy, data, size);
    int length = static_cast<int>(size);
    ClassFile* classFile;
    if (inTwoSteps) {
        int head = 0;
        classFile = ClassFileReader::readFromByteArray(copy, length, &head, true, false, nullptr);
        if (head < 0 || head > length) {
            __builtin_trap();
        }
        ClassFileReader::readFromByteArray(copy + head, length - head, nullptr, false, true, classFile);
    } else {
        classFile = ClassFileReader::readFromByteArray(copy, length, nullptr, true, true, nullptr);
    }
    bool ok = !classFile->isError();
    if (ok) {
        *out = written(classFile);
    }
    classFile->freeInstance();
    std::free(copy);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    s_quietErrors = std::fopen("/dev/null", "w");
    if (s_quietErrors != nullptr) {
        stderr = s_quietErrors;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    const char* bytes = reinterpret_cast<const char*>(data);
    std::vector<char> once;
    bool readOnce = readAndWrite(bytes, size, false, &once);
    std::vector<char> twice;
    bool readTwice = readAndWrite(bytes, size, true, &twice);
    if (readOnce != readTwice || once != twice) {
        __builtin_trap();
    }
    if (!readOnce) {
        return 0;
    }
    std::vector<char> again;
    if (!readAndWrite(once.data(), once.size(), false, &again) || again != once) {
        __builtin_trap();
    }
    return 0;
}
