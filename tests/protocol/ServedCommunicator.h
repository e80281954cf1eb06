#ifndef VELKOR_TEST_SERVEDCOMMUNICATOR_H
#define VELKOR_TEST_SERVEDCOMMUNICATOR_H

#include "GuiClient.h"
#include "HangBound.h"
#include "KernelThread.h"
#include "protocol/SocketCommunicator.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <pthread.h>
#include <thread>

// A communicator whose run() serves on a thread of its own. Stopping never hangs: while the
// loop still waits for a client or a request, a throw-away client connects and leaves,
// which ends the connection as a vanished GUI would.
class ServedCommunicator {
public:
    explicit ServedCommunicator(std::unique_ptr<SocketCommunicator> communicator)
        : _communicator(std::move(communicator)), _done(false), _tid(0), _thread([this] {
              _tid.store(KernelThread::current().getTid());
              _communicator->run();
              _done.store(true);
          }) {}

    ~ServedCommunicator() { stop(); }

    SocketCommunicator& communicator() { return *_communicator; }
    pthread_t nativeHandle() { return _thread.native_handle(); }

    bool waitDone(int ms = HangBound::ms()) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!_done.load()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Waits until the loop's thread sleeps in the kernel: in accept, in a receive, or in a
    // send that the peer holds up by not reading.
    bool waitAsleep() {
        return HangBound::waitUntil([this] {
            pid_t tid = _tid.load();
            return tid != 0 && KernelThread(tid).isAsleep();
        });
    }

    void stop() {
        if (!_thread.joinable()) {
            return;
        }
        while (!waitDone(50)) {
            GuiClient intruder;
            intruder.tryConnect(_communicator->getPort());
        }
        _thread.join();
    }

private:
    std::unique_ptr<SocketCommunicator> _communicator;
    std::atomic<bool> _done;
    std::atomic<pid_t> _tid;
    std::thread _thread;
};

#endif
