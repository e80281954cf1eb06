#ifndef VELKOR_BENCHPROCESS_H
#define VELKOR_BENCHPROCESS_H

// What the benchmarks that run the JDK share: paths relative to the benchmark's own
// binary and source, and the output of a command they start.

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace bench {

inline std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Everything the command writes to its standard output (empty when it cannot start).
inline std::string capture(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, count);
    }
    pclose(pipe);
    return output;
}

// The build directory: the parent of the folder that holds this benchmark's binary.
inline std::string buildDirectory() {
    char self[PATH_MAX] = {};
    ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    return directoryOf(directoryOf(length > 0 ? std::string(self, static_cast<size_t>(length)) : "."));
}

} // namespace bench

#endif
