#ifndef VELKOR_CURRENTCOMMUNICATOR_H
#define VELKOR_CURRENTCOMMUNICATOR_H

#include <mutex>

class Communicator;

// The live session's current communicator as the threads other than the communication
// thread see it: the VM's start-up wait, the shut-down wait and the agent's Java class read
// its connection status while the reconnection loop puts the next communicator in place
// and deletes the one that ended. A status read and a replacement exclude each other, so
// a reader finds either the old or the new communicator, and the old one is read by no
// one once replace() has returned. The lock is held for one load each way, never while
// anything else is taken.
class CurrentCommunicator {
public:
    CurrentCommunicator();

    // The connection status of the communicator in place; STATUS_CLOSED while there is
    // none, so that nothing waits for a connection that cannot come.
    int getStatus() const;
    // True while the communicator in place waits for the GUI, and while one that ended
    // with the disconnect command (no stream error, no exit asked for) is about to be
    // followed by the next, which will wait again.
    bool isWaitingForGui() const;
    // Puts next in place (null: none) and returns the communicator it replaced, which
    // no other thread reads any more: the caller may delete it.
    Communicator* replace(Communicator* next);
    // For the thread that makes and deletes the communicators.
    Communicator* get() const;

    CurrentCommunicator(const CurrentCommunicator&) = delete;
    CurrentCommunicator& operator=(const CurrentCommunicator&) = delete;

private:
    mutable std::mutex _lock;
    Communicator* _communicator; // not owned; guarded by _lock
};

#endif
