/*
 * Starts a JVM under the test agent through the shell, waits for it to end and keeps what it left
 * for a test to question. The constructor does the work in a fixed order: it makes a directory,
 * runs the command with its output sent there, then reads that output and the agent's log into
 * memory. The queries work on these copies and do not go back to the disk. The directory lasts as
 * long as the object, since the destructor removes it.
 */
#include "JvmRun.h"

#include "HangBound.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Empty fields are kept, so positions stay fixed: "A||B" gives "A", "" and "B", and an empty line
// gives one empty field.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        size_t bar = line.find('|', start);
        fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) {
            return fields;
        }
        start = bar + 1;
    }
}

// Each search starts again at the beginning, so the loop ends only if directory does not itself
// contain {dir}; a name made by mkdtemp from the constructor's pattern has no braces.
std::string replaceDirectory(std::string text, const std::string& directory) {
    size_t at;
    while ((at = text.find("{dir}")) != std::string::npos) {
        text.replace(at, 5, directory);
    }
    return text;
}

}  // namespace

JvmRun::JvmRun(const std::string& mainClass, const std::string& agentOptions, const std::vector<std::string>& arguments) {
    char pattern[] = "/tmp/vlk-jvmpi-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("no temporary directory");
    }
    _directory = pattern;
    // The program's own waits end at the bound with a message; the run as a whole gets more,
    // so that the message is what the test sees.
    int bound = HangBound::ms();
    // Whole-number steps from left to right turn the bound into seconds: 20000 ms gives 20 * 3 / 2
    // = 30, and 5000 ms gives 5 * 3 / 2 = 7.
    std::string command = "timeout " + std::to_string(bound / 1000 * 3 / 2) + " " JVMPI_JAVA
                          " -Xcheck:jni -Xmx256m -Djvmpitest.boundMillis=" + std::to_string(bound) +
                          " '-agentpath:" JVMPI_TEST_AGENT "=log=" + _directory + "/agent.log" +
                          (agentOptions.empty() ? "" : "," + agentOptions) + "' -cp " JVMPI_CLASSES_DIR " " + mainClass;
    for (const std::string& argument : arguments) {
        command += " " + replaceDirectory(argument, _directory);
    }
    command += " > " + _directory + "/output.txt 2>&1";
    int status = system(command.c_str());
    // This is the exit code of timeout, which passes on the program's own and gives 124 when the
    // time ran out; -1 means the shell did not exit normally.
    _exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    _output = readFile(_directory + "/output.txt");
    std::istringstream log(readFile(_directory + "/agent.log"));
    std::string line;
    while (std::getline(log, line)) {
        _log.push_back(split(line));
    }
}

JvmRun::~JvmRun() {
    // The prefix check keeps the recursive removal to directories made from the constructor's
    // pattern.
    if (getenv("VELKOR_KEEP_JVM_RUNS") == nullptr && _directory.rfind("/tmp/vlk-jvmpi-", 0) == 0) {
        system(("rm -rf '" + _directory + "'").c_str());
    }
}

std::vector<std::vector<std::string>> JvmRun::lines(const std::string& kind) const {
    std::vector<std::vector<std::string>> found;
    for (const auto& line : _log) {
        if (!line.empty() && line[0] == kind) {
            found.push_back(line);
        }
    }
    return found;
}

std::vector<std::string> JvmRun::find(const std::string& kind, size_t field, const std::string& value) const {
    for (const auto& line : _log) {
        if (!line.empty() && line[0] == kind && line.size() > field && line[field] == value) {
            return line;
        }
    }
    return {};
}

std::vector<std::string> JvmRun::findLast(const std::string& kind, size_t field, const std::string& value) const {
    for (auto line = _log.rbegin(); line != _log.rend(); ++line) {
        if (!line->empty() && (*line)[0] == kind && line->size() > field && (*line)[field] == value) {
            return *line;
        }
    }
    return {};
}

bool JvmRun::outputHas(const std::string& text) const {
    return _output.find(text) != std::string::npos;
}

// A file that cannot be opened reads as empty, so a run whose agent wrote no log ends with an
// empty _log rather than an exception.
std::string JvmRun::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string JvmRun::capture(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, count);
    }
    pclose(pipe);
    return output;
}
