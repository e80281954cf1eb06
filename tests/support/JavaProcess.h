#ifndef VELKOR_TEST_JAVAPROCESS_H
#define VELKOR_TEST_JAVAPROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

// A program (a JVM, as a rule) running in the background while a test talks to it: its
// standard output and error go together into one file, which the test reads as it grows,
// and its standard input is a pipe the test writes hand-shake lines into. Every wait is
// for something the program is sure to do, bounded by the hang bound; the destructor
// kills a program that is still running.
class JavaProcess {
public:
    // arguments[0] is the program's path; extra environment entries ("NAME=value") are
    // added to the test's own.
    JavaProcess(const std::vector<std::string>& arguments, const std::string& outputPath,
                const std::vector<std::string>& environment = {});
    ~JavaProcess();

    bool started() const { return _pid > 0; }

    // Waits until the output holds text at or after from; the position just after it,
    // or std::string::npos when the program ended without printing it or the bound passed.
    size_t waitForOutput(const std::string& text, size_t from = 0);
    // Everything the program printed so far.
    std::string output() const;
    // One line into the program's standard input.
    void sendLine(const std::string& line);

    // The exit code, or -1 when the program was ended by a signal or did not end within
    // the hang bound.
    int waitForExit();
    // True when the program has ended (it is then reaped).
    bool hasExited();
    void kill();

    JavaProcess(const JavaProcess&) = delete;
    JavaProcess& operator=(const JavaProcess&) = delete;

private:
    void reap(int status);

    pid_t _pid;
    int _input;  // the write end of the program's standard input; -1 when closed
    std::string _outputPath;
    bool _exited;
    int _exitCode;
};

#endif
