#ifndef VELKOR_TEST_KERNELTHREAD_H
#define VELKOR_TEST_KERNELTHREAD_H

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

// A thread as the kernel sees it. A test that must know another thread has blocked (in a
// monitor, in accept) asks whether it sleeps in the kernel instead of guessing how long
// blocking takes. Header only: the JVM tests' agent uses it too.
class KernelThread {
public:
    explicit KernelThread(pid_t tid) : _tid(tid) {}

    // The calling thread.
    static KernelThread current() { return KernelThread(static_cast<pid_t>(syscall(SYS_gettid))); }

    pid_t getTid() const { return _tid; }

    // Asleep in the kernel (state S or D): the thread waits for something and runs no code.
    bool isAsleep() const {
        std::ifstream stat("/proc/self/task/" + std::to_string(_tid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) {
            return false;
        }
        // "tid (name) state ...": the name may hold spaces and parentheses of its own.
        size_t nameEnd = line.rfind(')');
        if (nameEnd == std::string::npos || nameEnd + 2 >= line.size()) {
            return false;
        }
        char state = line[nameEnd + 2];
        return state == 'S' || state == 'D';
    }

private:
    pid_t _tid;
};

#endif
