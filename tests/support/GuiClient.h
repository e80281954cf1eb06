#ifndef VELKOR_TEST_GUICLIENT_H
#define VELKOR_TEST_GUICLIENT_H

#include "HangBound.h"

#include <cstdint>
#include <string>
#include <vector>

// The parameters of one request, encoded as the GUI encodes them: numbers big-endian,
// identifiers as 4 bytes in this host's order, strings as a U2 length and the bytes.
// Independent of the agent's DataWriter, so that an encoding fault there is not mirrored here.
class GuiRequest {
public:
    GuiRequest& u1(uint8_t v);
    GuiRequest& u2(uint16_t v);
    GuiRequest& u4(uint32_t v);
    GuiRequest& jlong(uint64_t v);
    GuiRequest& id(uint32_t v);
    GuiRequest& string(const std::string& s);
    GuiRequest& bytes(const std::vector<uint8_t>& b);

    const std::vector<uint8_t>& data() const { return _data; }

private:
    std::vector<uint8_t> _data;
};

// A minimal GUI for tests: connects to 127.0.0.1, sends requests and decodes replies.
// Every read waits at most the receive time-out, so a test never hangs; a read that times
// out or finds the connection ended records a test failure, latches failed() and returns 0
// (or empty), so the test can stop at its next ASSERT_FALSE(client.failed()). Every time-out
// is the hang bound by default: a reply is never expected within some time, only at all.
class GuiClient {
public:
    struct ReplyHeader {
        int32_t code;
        int64_t timeStamp;
        int32_t requestId;
    };

    // How a wait for the end of the connection came out.
    enum class End { CLOSED, DATA, TIMEOUT };

    // A port that nothing listens on right now (bound once with port 0 and released).
    static int findFreePort();

    explicit GuiClient(int receiveTimeoutMs = HangBound::ms());
    ~GuiClient();

    // Connects, retrying while the port refuses (the server may not listen yet).
    bool connect(int port, int retryMs = HangBound::ms());
    // One attempt, no retry: false when the port refuses.
    bool tryConnect(int port);
    // Stops sending; replies can still be read.
    void shutdownSending();
    void close();
    bool isConnected() const { return _socket != -1; }

    void sendRequest(int32_t code, int32_t requestId, const GuiRequest& parameters = GuiRequest());
    void sendRaw(const std::vector<uint8_t>& bytes);

    ReplyHeader readHeader();
    // Sends the request and reads its reply header, which must answer it (a test failure
    // otherwise); the reply's body is left to the caller.
    ReplyHeader request(int32_t code, int32_t requestId, const GuiRequest& parameters = GuiRequest());
    uint8_t readU1();
    uint16_t readU2();
    uint32_t readU4();
    uint64_t readJLong();
    // An identifier: 4 bytes in this host's order.
    uint32_t readID();
    std::string readString();
    std::vector<uint8_t> readBytes(size_t count);
    // Packet-framed data: packets (1, U4 length, bytes) until the byte 0; their contents joined.
    std::vector<uint8_t> readPackets(uint32_t maxTotal = 1u << 30);

    // Waits for a byte to arrive and leaves it unread; false when the connection ends first
    // or the time passes.
    bool waitForData(int ms = HangBound::ms());
    // Waits for the peer to close or reset the connection; DATA when a byte arrives instead.
    End waitForEnd(int ms = HangBound::ms());

    bool failed() const { return _failed; }

    GuiClient(const GuiClient&) = delete;
    GuiClient& operator=(const GuiClient&) = delete;

private:
    // Reads exactly count bytes or fails (time-out, end of connection).
    bool receiveFully(uint8_t* buffer, size_t count);
    void fail(const std::string& what);

    int _socket;
    int _timeoutMs;
    bool _failed;
};

#endif
