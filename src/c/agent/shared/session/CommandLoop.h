#ifndef VELKOR_COMMANDLOOP_H
#define VELKOR_COMMANDLOOP_H

// What a session needs of the communicator it owns: to serve one connection on the
// calling thread, and to be deleted. The communicators live in the layer above, since
// they dispatch the GUI's commands into the session's parts.
class CommandLoop {
public:
    virtual ~CommandLoop() = default;

    // Serves one connection from accepting it to cleaning it up.
    virtual void run() = 0;
};

#endif
