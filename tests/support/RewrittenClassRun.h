#ifndef VELKOR_TESTS_REWRITTENCLASSRUN_H
#define VELKOR_TESTS_REWRITTENCLASSRUN_H

// Running rewritten test classes in the JDK: class files made checkable by HotSpot's
// type-inferencing verifier, written into a scratch folder, and a program run to its
// end with its standard output and error kept apart.

#include "structures/AttributeInfo_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/CodeAttribute_bk.h"
#include "structures/MethodInfo_bk.h"
#include "support/Bytekiln_bk.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace rewrittenrun {

namespace fs = std::filesystem;

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a command line made of our own paths only, to its end.
inline Outcome runCommand(const std::string& command, const fs::path& scratch) {
    fs::path out = scratch / "stdout.txt";
    fs::path err = scratch / "stderr.txt";
    int status = std::system((command + " >" + out.string() + " 2>" + err.string()).c_str());
    Outcome run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

// A new empty folder of this process below the test's temporary folder.
inline fs::path scratchDirectory(const std::string& name) {
    fs::path dir = fs::path(testing::TempDir()) / ("velkor_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline void writeFile(const fs::path& path, const std::vector<char>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Version 49 and no StackMapTable: the JVM then infers and checks every type of every
// method itself, inserted code included.
inline void asVersion49(bytekiln::ClassFile* classFile) {
    classFile->setMajorVersion(49);
    classFile->setMinorVersion(0);
    bytekiln::MethodInfo** methods = nullptr;
    int count = classFile->getMethods(&methods);
    for (int m = 0; m < count; ++m) {
        bytekiln::AttributeInfo* code = methods[m]->findAttribute(bytekiln::CodeAttribute::CLASS_NAME);
        if (code == nullptr) {
            continue;
        }
        bytekiln::AttributeInfo** attributes = nullptr;
        int attributeCount = code->getAttributes(&attributes);
        auto** kept = static_cast<bytekiln::AttributeInfo**>(
            bytekiln::bget(attributeCount * static_cast<int>(sizeof(bytekiln::AttributeInfo*))));
        int keptCount = 0;
        for (int a = 0; a < attributeCount; ++a) {
            if (bytekiln::eq_nt_str("StackMapTable", attributes[a]->getName(), attributes[a]->getNameLength())) {
                attributes[a]->freeInstance();
            } else {
                kept[keptCount++] = attributes[a];
            }
        }
        code->setAttributes(kept, keptCount);
    }
}

}  // namespace rewrittenrun

#endif
