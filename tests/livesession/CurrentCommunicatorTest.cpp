// The current communicator as the VM's start-up wait reads it: the GUI is awaited while
// the connection waits for it, and while one that ended with the disconnect command is
// about to be followed by the next; not once settings arrived, a stream failed or the
// GUI asked the VM to end.
#include "live/CurrentCommunicator.h"

#include "protocol/Communicator.h"
#include "protocol/CommandCodes.h"

#include <gtest/gtest.h>

namespace {

// A communicator whose status and end the test sets, as a connection would.
class EndedConnection : public Communicator {
public:
    EndedConnection(int status, Command lastCommand, bool failed) : Communicator(nullptr) {
        setStatus(status);
        setError(failed);
        if (lastCommand != 0) {
            processComand(lastCommand);
        }
    }
    void cleanupConnection() override {}
    bool establishConnection() override { return false; }
};

TEST(CurrentCommunicator, TheGuiIsAwaitedUntilSettingsCameOrNoConnectionFollows) {
    struct Case {
        const char* what;
        int status;
        Communicator::Command lastCommand;
        bool failed;
        bool waiting;
    };
    const Case cases[] = {
        {"listening", Communicator::STATUS_WAITING, 0, false, true},
        {"settings arrived", Communicator::STATUS_CONNECTED, 0, false, false},
        {"disconnected: the next connection follows", Communicator::STATUS_CLOSED, COMMAND_DISCONNECT, false, true},
        {"the stream failed, or no client was accepted", Communicator::STATUS_CLOSED, 0, true, false},
        {"exit asked for", Communicator::STATUS_CLOSED, COMMAND_EXIT, false, false},
        {"interrupt asked for", Communicator::STATUS_CLOSED, COMMAND_INTERRUPT, false, false},
    };
    for (const Case& c : cases) {
        EndedConnection connection(c.status, c.lastCommand, c.failed);
        CurrentCommunicator current;
        EXPECT_EQ(nullptr, current.replace(&connection));
        EXPECT_EQ(c.waiting, current.isWaitingForGui()) << c.what;
        EXPECT_EQ(c.status, current.getStatus()) << c.what;
        EXPECT_EQ(&connection, current.replace(nullptr));
    }
    CurrentCommunicator none;
    EXPECT_FALSE(none.isWaitingForGui()) << "no communicator: nothing can come";
}

}  // namespace
