/*
 * A blocking test client that speaks the agent's binary protocol over a loopback TCP socket.
 * GuiRequest builds parameters as bytes, sendRequest puts the code and request id in front of
 * them, and the typed readers take the reply apart in wire order. Those readers all go through
 * receiveFully, which applies the time-out. The first failure is reported to gtest and sets a flag
 * that stays set; after it, reads return zero or empty values at once, so a test can run on to its
 * end and check failed(). Numbers travel high byte first, identifiers as raw memory.
 */
#include "GuiClient.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>

typedef int socklen_t;
#define poll WSAPoll
#define SHUT_WR SD_SEND
// Winsock raises no SIGPIPE, so there is nothing to suppress.
#define MSG_NOSIGNAL 0
#define SOCK_CLOEXEC 0

namespace {

int closeSocket(int socket) {
    return closesocket(static_cast<SOCKET>(socket));
}

// The test program's own use of Winsock, for as long as it runs: the agent's start and
// clean-up around each connection must balance on top of it.
struct WinsockForTheClient {
    WinsockForTheClient() {
        WSADATA data;
        // Winsock counts its start-ups. This one has no matching clean-up here, so the agent's
        // balanced pairs never bring the count to zero under the client's sockets.
        WSAStartup(MAKEWORD(2, 2), &data);
    }
} s_winsockForTheClient;

}  // namespace
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int closeSocket(int socket) {
    return ::close(socket);
}

}  // namespace
#endif

namespace {

// A steady clock keeps deadlines right when the system time is changed.
typedef std::chrono::steady_clock Clock;

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A passed deadline must give 0, since poll takes a negative time-out as waiting without end.
    return left < 0 ? 0 : static_cast<int>(left);
}

sockaddr_in loopback(int port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Waits until the socket is readable (data, end or reset); false on time-out.
bool waitReadable(int socket, int ms) {
    pollfd entry = {};
    entry.fd = socket;
    entry.events = POLLIN;
    int result;
    do {
        result = poll(&entry, 1, ms);
    } while (result < 0 && errno == EINTR);
    // poll reports hang-ups and errors without being asked, so they count as readable too and the
    // following recv tells them from data.
    return result > 0;
}

}  // namespace

GuiRequest& GuiRequest::u1(uint8_t v) {
    _data.push_back(v);
    return *this;
}

// High byte first: 0x1234 is sent as 12 34. u4 and jlong build on this order.
GuiRequest& GuiRequest::u2(uint16_t v) {
    return u1(static_cast<uint8_t>(v >> 8)).u1(static_cast<uint8_t>(v));
}

GuiRequest& GuiRequest::u4(uint32_t v) {
    return u2(static_cast<uint16_t>(v >> 16)).u2(static_cast<uint16_t>(v));
}

GuiRequest& GuiRequest::jlong(uint64_t v) {
    return u4(static_cast<uint32_t>(v >> 32)).u4(static_cast<uint32_t>(v));
}

// Copied in the host's byte order, unlike u4, and mirrored by readID, so an identifier goes back
// to the agent with the same bytes it came in.
GuiRequest& GuiRequest::id(uint32_t v) {
    uint8_t raw[4];
    std::memcpy(raw, &v, 4);
    _data.insert(_data.end(), raw, raw + 4);
    return *this;
}

// The length prefix has 16 bits, so the string may have at most 65535 bytes.
GuiRequest& GuiRequest::string(const std::string& s) {
    u2(static_cast<uint16_t>(s.size()));
    _data.insert(_data.end(), s.begin(), s.end());
    return *this;
}

GuiRequest& GuiRequest::bytes(const std::vector<uint8_t>& b) {
    _data.insert(_data.end(), b.begin(), b.end());
    return *this;
}

// Binding to port 0 lets the system choose, and getsockname tells the choice. The probe is closed
// before returning so that the server can bind the port; nothing reserves it in between. Returns
// -1 on failure.
int GuiClient::findFreePort() {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    if (probe < 0) {
        return -1;
    }
    sockaddr_in address = loopback(0);
    // Probed on all interfaces, not just loopback, so the port also suits a server that binds to
    // any address.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof(address);
    int port = -1;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    closeSocket(probe);
    return port;
}

GuiClient::GuiClient(int receiveTimeoutMs) : _socket(-1), _timeoutMs(receiveTimeoutMs), _failed(false) {}

GuiClient::~GuiClient() {
    close();
}

// Tries at least once, even with retryMs 0, then every 5 ms, because the server may still be
// starting on another thread. Only running out of time counts as a failure.
bool GuiClient::connect(int port, int retryMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(retryMs);
    while (!tryConnect(port)) {
        if (Clock::now() >= deadline) {
            fail("no server listens on port " + std::to_string(port));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Drops an earlier connection first, so one client can connect repeatedly. A refusal is only
// returned, not reported, and _socket is set only once connected.
bool GuiClient::tryConnect(int port) {
    close();
    int candidate = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (candidate < 0) {
        return false;
    }
    sockaddr_in address = loopback(port);
    int result;
    do {
        result = ::connect(candidate, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result < 0 && errno == EINTR);
    if (result != 0) {
        closeSocket(candidate);
        return false;
    }
    _socket = candidate;
    return true;
}

// Closes one direction only: the agent sees the end of the requests while its replies can still be
// read.
void GuiClient::shutdownSending() {
    if (_socket != -1) {
        shutdown(_socket, SHUT_WR);
    }
}

void GuiClient::close() {
    if (_socket != -1) {
        closeSocket(_socket);
        // The -1 makes a second close, such as the destructor's, do nothing.
        _socket = -1;
    }
}

void GuiClient::sendRequest(int32_t code, int32_t requestId, const GuiRequest& parameters) {
    // Code 33 with request id 1 starts 00 00 00 21 00 00 00 01, followed by the parameters.
    GuiRequest request;
    request.u4(static_cast<uint32_t>(code)).u4(static_cast<uint32_t>(requestId)).bytes(parameters.data());
    sendRaw(request.data());
}

void GuiClient::sendRaw(const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, a connection
        // closed by the agent would end the test process with SIGPIPE instead of an error.
        ssize_t result = send(_socket, reinterpret_cast<const char*>(bytes.data()) + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            fail(std::string("send failed: ") + std::strerror(errno));
            return;
        }
        sent += static_cast<size_t>(result);
    }
}

// The header has 16 bytes: code (4), time stamp (8) and request id (4). The statements must keep
// this order.
GuiClient::ReplyHeader GuiClient::readHeader() {
    ReplyHeader header;
    header.code = static_cast<int32_t>(readU4());
    header.timeStamp = static_cast<int64_t>(readJLong());
    header.requestId = static_cast<int32_t>(readU4());
    return header;
}

GuiClient::ReplyHeader GuiClient::request(int32_t code, int32_t requestId, const GuiRequest& parameters) {
    sendRequest(code, requestId, parameters);
    ReplyHeader header = readHeader();
    EXPECT_EQ(code, header.code);
    EXPECT_EQ(requestId, header.requestId);
    return header;
}

uint8_t GuiClient::readU1() {
    uint8_t value = 0;
    receiveFully(&value, 1);
    return value;
}

uint16_t GuiClient::readU2() {
    uint8_t b[2] = {0, 0};
    receiveFully(b, 2);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t GuiClient::readU4() {
    uint8_t b[4] = {0, 0, 0, 0};
    receiveFully(b, 4);
    // The casts come before the shifts because a byte of 0x80 or more, shifted by 24 as an int,
    // would not fit.
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

uint64_t GuiClient::readJLong() {
    // The high half is read in its own statement, as C++ does not fix which operand of | is
    // evaluated first.
    uint64_t high = readU4();
    return (high << 32) | readU4();
}

uint32_t GuiClient::readID() {
    uint32_t value = 0;
    uint8_t raw[4] = {0, 0, 0, 0};
    if (receiveFully(raw, 4)) {
        std::memcpy(&value, raw, 4);
    }
    return value;
}

std::string GuiClient::readString() {
    uint16_t length = readU2();
    std::vector<uint8_t> bytes = readBytes(length);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> GuiClient::readBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    if (!receiveFully(bytes.data(), count)) {
        // All or nothing: a partly filled buffer is never handed out.
        bytes.clear();
    }
    return bytes;
}

// Joins packets, each a flag 1, a 4-byte length and its data, until a flag 0. On failure it
// returns the packets joined so far.
std::vector<uint8_t> GuiClient::readPackets(uint32_t maxTotal) {
    std::vector<uint8_t> joined;
    while (!_failed) {
        uint8_t flag = readU1();
        if (_failed || flag == 0) {
            break;
        }
        if (flag != 1) {
            fail("packet flag " + std::to_string(flag));
            break;
        }
        uint32_t length = readU4();
        // Subtracting avoids the overflow that adding length could cause; joined never exceeds
        // maxTotal. With a limit of 100 and 60 joined, a length of 41 fails.
        if (length > maxTotal - joined.size()) {
            fail("packets longer than " + std::to_string(maxTotal));
            break;
        }
        std::vector<uint8_t> packet = readBytes(length);
        joined.insert(joined.end(), packet.begin(), packet.end());
    }
    return joined;
}

bool GuiClient::waitForData(int ms) {
    if (!waitReadable(_socket, ms)) {
        return false;
    }
    uint8_t byte;
    ssize_t result;
    do {
        // A closed connection is readable too, so a byte is peeked at to tell data from the end;
        // it stays in the stream for the next read.
        result = recv(_socket, reinterpret_cast<char*>(&byte), 1, MSG_PEEK);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

// Unlike waitForData, this consumes the byte that makes it return DATA. A reset counts as CLOSED,
// like an orderly end, and a time-out is returned without marking the client failed.
GuiClient::End GuiClient::waitForEnd(int ms) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    if (!waitReadable(_socket, remainingMs(deadline))) {
        return End::TIMEOUT;
    }
    uint8_t byte;
    ssize_t result;
    do {
        result = recv(_socket, reinterpret_cast<char*>(&byte), 1, 0);
    } while (result < 0 && errno == EINTR);
    return result > 0 ? End::DATA : End::CLOSED;
}

bool GuiClient::receiveFully(uint8_t* buffer, size_t count) {
    if (_failed) {
        return false;
    }
    // One deadline covers the whole count, so an agent sending byte by byte cannot extend it.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(_timeoutMs);
    size_t received = 0;
    while (received < count) {
        if (!waitReadable(_socket, remainingMs(deadline))) {
            fail("no reply within " + std::to_string(_timeoutMs) + " ms");
            return false;
        }
        ssize_t result = recv(_socket, reinterpret_cast<char*>(buffer) + received, count - received, 0);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            fail(result == 0 ? "connection closed by the agent" : std::string("receive failed: ") + std::strerror(errno));
            return false;
        }
        received += static_cast<size_t>(result);
    }
    return true;
}

void GuiClient::fail(const std::string& what) {
    // Only the first failure is reported, since later ones would merely follow from it.
    if (!_failed) {
        ADD_FAILURE() << "GuiClient: " << what;
    }
    _failed = true;
}
