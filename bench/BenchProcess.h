#ifndef VELKOR_BENCHPROCESS_H
#define VELKOR_BENCHPROCESS_H

// What the benchmarks that run the JDK share: paths relative to the benchmark's own
// binary and source, and the output of a command they start.

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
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

// $JAVA_HOME, else the machine's JDK 17.
inline std::string jdkHome() {
    const char* home = std::getenv("JAVA_HOME");
    return home != nullptr ? home : "/usr/lib/jvm/java-17-openjdk-amd64";
}

// A new private directory under /tmp, removed with everything in it when this goes.
class Scratch {
public:
    explicit Scratch(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            throw std::runtime_error("no temporary directory");
        }
        _path = pattern;
    }
    ~Scratch() { (void)std::system(("rm -rf '" + _path + "'").c_str()); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& path() const { return _path; }

private:
    std::string _path;
};

// Runs the JDK's javac with the arguments; throws with its output when the class file
// that must come out of it is missing.
inline void javac(const std::string& jdk, const std::string& arguments, const std::string& expectedClassFile) {
    std::string errors = capture(jdk + "/bin/javac " + arguments + " 2>&1");
    if (access(expectedClassFile.c_str(), R_OK) != 0) {
        throw std::runtime_error("javac failed: " + errors);
    }
}

} // namespace bench

#endif
