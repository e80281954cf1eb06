#ifndef VELKOR_JVMRUN_H
#define VELKOR_JVMRUN_H

#include <string>
#include <vector>

// One run of a Java test program under the test agent, and what it left behind.
class JvmRun {
public:
    // Runs `java -agentpath:<test agent>=log=...,<agentOptions> <mainClass> <arguments>` in
    // a fresh directory (killed past one and a half times the hang bound); {dir} in an
    // argument becomes that directory.
    JvmRun(const std::string& mainClass, const std::string& agentOptions,
           const std::vector<std::string>& arguments = {});
    // Removes the directory (kept when VELKOR_KEEP_JVM_RUNS is set, for a look after a failure).
    ~JvmRun();

    int getExitCode() const { return _exitCode; }
    const std::string& getOutput() const { return _output; }  // standard output and error
    const std::string& getDirectory() const { return _directory; }
    // The agent's log, each line split at '|'.
    const std::vector<std::vector<std::string>>& getLog() const { return _log; }

    // The log lines whose first field is kind.
    std::vector<std::vector<std::string>> lines(const std::string& kind) const;
    // The first line of that kind whose field `field` is value; empty when none.
    std::vector<std::string> find(const std::string& kind, size_t field, const std::string& value) const;
    std::vector<std::string> findLast(const std::string& kind, size_t field, const std::string& value) const;
    // Whether the output has a line containing text.
    bool outputHas(const std::string& text) const;

    static std::string readFile(const std::string& path);
    // Runs a shell command and returns its standard output.
    static std::string capture(const std::string& command);

private:
    std::string _directory;
    int _exitCode;
    std::string _output;
    std::vector<std::vector<std::string>> _log;
};

#endif
