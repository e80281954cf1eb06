#ifndef VELKOR_TESTS_CLASSFILETESTSUPPORT_H
#define VELKOR_TESTS_CLASSFILETESTSUPPORT_H

// Reading and writing class files in tests: class files go back to their pool at the
// end of a scope, written bytes come back as vectors.

#include "io/ClassFileReader_bk.h"
#include "io/ClassFileWriter_bk.h"
#include "structures/ClassFile_bk.h"
#include "support/Bytekiln_bk.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace classfiletest {

struct FreeClassFile {
    void operator()(bytekiln::ClassFile* classFile) const { classFile->freeInstance(); }
};
using ClassFilePtr = std::unique_ptr<bytekiln::ClassFile, FreeClassFile>;

// The whole class in one call. The bytes must outlive the class file.
inline ClassFilePtr readClass(std::vector<char>& bytes, int* consumed = nullptr) {
    return ClassFilePtr(bytekiln::ClassFileReader::readFromByteArray(bytes.data(), static_cast<int>(bytes.size()),
                                                                     consumed, true, true, nullptr));
}

// The head in one call and the tail in a second one, as the class-load hook does.
inline ClassFilePtr readClassInTwoSteps(std::vector<char>& bytes, int* headConsumed, int* tailConsumed) {
    int length = static_cast<int>(bytes.size());
    bytekiln::ClassFile* classFile =
        bytekiln::ClassFileReader::readFromByteArray(bytes.data(), length, headConsumed, true, false, nullptr);
    bytekiln::ClassFileReader::readFromByteArray(bytes.data() + *headConsumed, length - *headConsumed, tailConsumed,
                                                 false, true, classFile);
    return ClassFilePtr(classFile);
}

inline std::vector<char> writeClass(bytekiln::ClassFile* classFile) {
    char* bytes = nullptr;
    int length = bytekiln::ClassFileWriter::writeToByteArray(&bytes, classFile);
    std::vector<char> written(bytes, bytes + length);
    bytekiln::brel(bytes);
    return written;
}

// What the library logged on the standard error stream while run ran.
inline std::string captureErrors(const std::function<void()>& run) {
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

// A bget copy of bytes, for setters that take over their array.
template <class T>
T* bgetArray(const std::vector<T>& items) {
    T* array = static_cast<T*>(bytekiln::bget(static_cast<int>(items.size() * sizeof(T))));
    for (size_t i = 0; i < items.size(); ++i) {
        array[i] = items[i];
    }
    return array;
}

}  // namespace classfiletest

#endif
