#ifndef VELKOR_COMMUNICATOR_H
#define VELKOR_COMMUNICATOR_H

#include "session/CommandLoop.h"

#include <atomic>
#include <cstdint>

class DataReader;
class DataWriter;
class ProfilingSession;

// The command loop that serves one GUI connection: it reads a request (U4 code, U4
// request id, then the command's own parameters), writes the reply header (code, 64-bit
// time stamp, request id), lets processComand write the payload and flushes the reply.
// Command 31 is answered by the version reply alone. Subclasses supply the connection
// (establishConnection, cleanupConnection) and add the commands only they can answer.
//
// The loop runs on one thread, which alone touches the streams. The status and the flags
// are atomics because other threads read the status (the VM's start-up wait) without a lock.
class Communicator : public CommandLoop {
public:
    typedef int32_t Command;

    static constexpr int STATUS_CONNECTED = 1; // the GUI's settings arrived on this connection
    static constexpr int STATUS_WAITING = 2;   // the value at construction
    static constexpr int STATUS_CLOSED = 3;    // the loop of this connection has ended

    static constexpr uint32_t MAGIC_NUMBER = 0xCAFED00D;
    static constexpr const char* PROTOCOL_VERSION = "19";

    explicit Communicator(ProfilingSession* session);
    // Deletes the writer and then the reader; neither the session nor any socket.
    virtual ~Communicator();

    // Handles one command whose reply header is written already: reads its parameters and
    // writes its payload. Subclasses handle their own codes and pass every other one here.
    virtual void processComand(Command code);
    virtual void cleanupConnection() = 0;
    // Makes the connection and the two streams; false (error flag set) when none was made.
    virtual bool establishConnection() = 0;

    void run() override;
    // The version reply: magic number and protocol version, flushed.
    void sendLibraryVersion();
    void finish();

    int getStatus() const { return _status.load(std::memory_order_acquire); }
    // True when neither exit nor interrupt was asked for and no stream failed.
    bool shouldReconnect() const;
    bool isFinished() const { return _finished.load(std::memory_order_acquire); }
    bool isExit() const { return _exit.load(std::memory_order_acquire); }
    bool isInterrupt() const { return _interrupt.load(std::memory_order_acquire); }
    bool hasError() const { return _error.load(std::memory_order_acquire); }

    ProfilingSession* getSession() const { return _session; }

    Communicator(const Communicator&) = delete;
    Communicator& operator=(const Communicator&) = delete;

protected:
    void setStatus(int status) { _status.store(status, std::memory_order_release); }
    void setError(bool error) { _error.store(error, std::memory_order_release); }

    std::atomic<bool> _finished;  // set by 23, 46, 48 and finish(); the loop ends after that command
    std::atomic<bool> _exit;      // set by 46; the live clean-up ends the process
    std::atomic<bool> _interrupt; // set by 48; the live clean-up raises the interrupt signal
    std::atomic<bool> _error;     // no connection could be made or a stream failed; latched
    std::atomic<int> _status;
    DataWriter* _writer;          // owned; null until a connection exists
    DataReader* _reader;          // owned; null until a connection exists
    ProfilingSession* _session;   // not owned; may be null (then no session part answers)

private:
    void writeReplyHeader(Command code, int32_t requestId);
    void writeIDFormat();
    void dispatchToSessionPart(Command code);
};

#endif
