/*
 * Spawns a program with a pipe as its standard input and one file for its output, then follows it
 * by polling. Waits re-read the file or call waitpid without blocking until HangBound gives up.
 * Both polling and killing pass through reap(), which stores the exit code once; from then on the
 * process id is no longer used.
 */
#include "JavaProcess.h"

#include "HangBound.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

extern char** environ;

JavaProcess::JavaProcess(const std::vector<std::string>& arguments, const std::string& outputPath,
                         const std::vector<std::string>& environment)
    : _pid(-1), _input(-1), _outputPath(outputPath), _exited(false), _exitCode(-1) {
    // posix_spawn takes char*, so these copies supply writable strings; they must stay unchanged
    // until the spawn returns.
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& argument : args) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; entry++) {
        envp.push_back(*entry);
    }
    for (std::string& variable : variables) {
        envp.push_back(&variable[0]);
    }
    envp.push_back(nullptr);
    // A program that has ended closes its input: writing to it then fails instead of
    // raising SIGPIPE in the test.
    signal(SIGPIPE, SIG_IGN);
    // Close-on-exec keeps the program from inheriting the write end, which would hide the end of
    // its own input. The dup2 onto 0 survives the exec.
    int input[2];
    if (args.empty() || pipe2(input, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    // Runs after 1 is opened, so both streams share one open file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        _pid = pid;
        _input = input[1];
    } else {
        close(input[1]);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
}

JavaProcess::~JavaProcess() {
    kill();
    if (_input != -1) {
        close(_input);
    }
}

// If "ready" starts at 10, the result is 15, ready to pass as the next from.
size_t JavaProcess::waitForOutput(const std::string& text, size_t from) {
    size_t found = std::string::npos;
    HangBound::waitUntil([&] {
        // The end is seen before the output is read, so that what came last is read too.
        bool ended = hasExited();
        found = output().find(text, from);
        return found != std::string::npos || ended;
    });
    return found == std::string::npos ? found : found + text.size();
}

std::string JavaProcess::output() const {
    std::ifstream in(_outputPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void JavaProcess::sendLine(const std::string& line) {
    if (_input == -1) {
        return;
    }
    std::string data = line + "\n";
    size_t sent = 0;
    // A pipe may take part of the data; an error other than EINTR drops the rest silently.
    while (sent < data.size()) {
        ssize_t count = write(_input, data.data() + sent, data.size() - sent);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        sent += static_cast<size_t>(count);
    }
}

int JavaProcess::waitForExit() {
    if (!HangBound::waitUntil([&] { return hasExited(); })) {
        return -1;
    }
    return _exitCode;
}

// A program that never started counts as ended, so waits return at once.
bool JavaProcess::hasExited() {
    if (_exited || _pid <= 0) {
        return true;
    }
    int status = 0;
    if (waitpid(_pid, &status, WNOHANG) == _pid) {
        reap(status);
    }
    return _exited;
}

// An ended but unreaped child keeps its id, so the signal cannot reach a stranger.
void JavaProcess::kill() {
    if (!hasExited()) {
        ::kill(_pid, SIGKILL);
        int status = 0;
        if (waitpid(_pid, &status, 0) == _pid) {
            reap(status);
        }
    }
}

void JavaProcess::reap(int status) {
    _exited = true;
    _exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
