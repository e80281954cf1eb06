// The socket side of the command loop: large replies, peers that vanish while a reply is
// on its way, interrupted system calls, and a listening socket that cannot be set up.
#include "streams/DataWriter.h"
#include "GuiClient.h"
#include "HangBound.h"
#include "ServedCommunicator.h"
#include "protocol/SocketCommunicator.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16));
    }
    return bytes;
}

// Answers two extra codes with a large payload: as one block, or packet-framed in small writes.
class BulkCommunicator : public SocketCommunicator {
public:
    static constexpr Command BULK = 1000;
    static constexpr Command PACKETS = 1001;
    static constexpr size_t BULK_BLOCK = 4u << 20;

    BulkCommunicator(int port, size_t size) : SocketCommunicator(nullptr, port), _payload(pattern(size)) {}

    void processComand(Command code) override {
        if (code == BULK) {
            // Blocks far above the writer's buffer each leave in one send of their own, and
            // the writer keeps sending after a failure, as a handler's later writes would.
            _writer->writeU4(static_cast<int>(_payload.size()));
            for (size_t offset = 0; offset < _payload.size(); offset += BULK_BLOCK) {
                size_t piece = std::min(BULK_BLOCK, _payload.size() - offset);
                _writer->writeBuffered(_payload.data() + offset, static_cast<int>(piece));
            }
        } else if (code == PACKETS) {
            _writer->setWritePacketSize(true);
            for (size_t offset = 0; offset < _payload.size(); offset += 1000) {
                size_t piece = std::min<size_t>(1000, _payload.size() - offset);
                _writer->writeBuffered(_payload.data() + offset, static_cast<int>(piece));
            }
            _writer->setWritePacketSize(false);
        } else {
            SocketCommunicator::processComand(code);
        }
    }

private:
    Bytes _payload;
};

std::unique_ptr<SocketCommunicator> bulkServer(size_t size) {
    return std::unique_ptr<SocketCommunicator>(new BulkCommunicator(GuiClient::findFreePort(), size));
}

// A GUI that goes away while a reply far larger than the socket buffers is still being
// sent: the send fails, the connection ends with the error flag, and no SIGPIPE kills us.
TEST(SocketTransportTest, PeerVanishingDuringALargeReplyEndsTheConnectionWithoutSigpipe) {
    for (size_t readBeforeLeaving : {size_t(0), size_t(100000)}) {
        SCOPED_TRACE(readBeforeLeaving);
        ServedCommunicator served(bulkServer(64u << 20));
        GuiClient client;
        ASSERT_TRUE(client.connect(served.communicator().getPort()));
        client.sendRequest(BulkCommunicator::BULK, 1);
        if (readBeforeLeaving > 0) {
            EXPECT_EQ(client.readHeader().code, BulkCommunicator::BULK);
            EXPECT_EQ(client.readU4(), 64u << 20);
            EXPECT_EQ(client.readBytes(readBeforeLeaving), pattern(readBeforeLeaving));
        } else {
            ASSERT_TRUE(client.waitForData());  // the reply is on its way, none of it read
        }
        client.close();  // unread data: the agent's side is reset
        ASSERT_TRUE(served.waitDone());
        EXPECT_TRUE(served.communicator().hasError());
        EXPECT_EQ(served.communicator().getStatus(), Communicator::STATUS_CLOSED);
        EXPECT_FALSE(served.communicator().shouldReconnect());
    }
}

std::atomic<int> g_signalsTaken{0};

void takeSignal(int) {
    g_signalsTaken.fetch_add(1, std::memory_order_relaxed);
}

// Interrupts one thread with SIGUSR1 (installed without SA_RESTART, so blocking calls in
// that thread fail with EINTR) every 100 microseconds until it is stopped.
class SignalStorm {
public:
    explicit SignalStorm(pthread_t target) : _target(target), _running(true) {
        struct sigaction action = {};
        action.sa_handler = takeSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, &_previous);
        _thread = std::thread([this] {
            while (_running.load()) {
                pthread_kill(_target, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    ~SignalStorm() { stop(); }
    void stop() {
        if (_thread.joinable()) {
            _running.store(false);
            _thread.join();
            sigaction(SIGUSR1, &_previous, nullptr);
        }
    }

private:
    pthread_t _target;
    std::atomic<bool> _running;
    struct sigaction _previous;
    std::thread _thread;
};

// Signals land while the loop waits in accept, in receive and in the middle of large sends:
// every interrupted call is resumed and every byte arrives in order.
TEST(SocketTransportTest, InterruptedAcceptReceiveAndSendAreResumed) {
    const size_t size = 8u << 20;
    const Bytes expected = pattern(size);
    ServedCommunicator served(bulkServer(size));
    SignalStorm storm(served.nativeHandle());
    // Some signals taken while the loop's thread sleeps in a blocking call.
    auto stormWhileAsleep = [&] {
        ASSERT_TRUE(served.waitAsleep());
        int before = g_signalsTaken.load();
        ASSERT_TRUE(HangBound::waitUntil([&] { return g_signalsTaken.load() >= before + 30; }));
    };

    ASSERT_NO_FATAL_FAILURE(stormWhileAsleep());  // in accept
    GuiClient client;
    ASSERT_TRUE(client.connect(served.communicator().getPort()));
    client.sendRequest(31, 1);
    EXPECT_EQ(client.readBytes(8), (Bytes{0xCA, 0xFE, 0xD0, 0x0D, 0x00, 0x02, '1', '9'}));
    ASSERT_NO_FATAL_FAILURE(stormWhileAsleep());  // in receive, the connection served

    client.sendRequest(BulkCommunicator::BULK, 2);
    ASSERT_TRUE(client.waitForData());
    // In a send that the full socket buffers block (or in receive, when it all fitted).
    ASSERT_NO_FATAL_FAILURE(stormWhileAsleep());
    GuiClient::ReplyHeader header = client.readHeader();
    EXPECT_EQ(header.code, BulkCommunicator::BULK);
    EXPECT_EQ(header.requestId, 2);
    EXPECT_EQ(client.readU4(), size);
    EXPECT_TRUE(client.readBytes(size) == expected);

    client.sendRequest(BulkCommunicator::PACKETS, 3);
    ASSERT_TRUE(client.waitForData());
    ASSERT_NO_FATAL_FAILURE(stormWhileAsleep());
    EXPECT_EQ(client.readHeader().requestId, 3);
    EXPECT_TRUE(client.readPackets() == expected);

    client.sendRequest(23, 4);
    EXPECT_EQ(client.readHeader().code, 23);
    EXPECT_EQ(client.waitForEnd(), GuiClient::End::CLOSED);
    ASSERT_TRUE(served.waitDone());
    storm.stop();
    EXPECT_FALSE(served.communicator().hasError());
    EXPECT_TRUE(served.communicator().shouldReconnect());
    EXPECT_FALSE(client.failed());
}

// A GUI that leaves with command 23 and comes back as soon as it sees the connection end
// must find the port refusing (it then tries again until the next connection listens), never
// a listening socket still open that takes its connection and then drops it with a reset.
// Repeated because a wrong order of the closes shows only when the loop's thread is slow
// between them.
TEST(SocketTransportTest, TheEndOfAConnectionIsSeenOnlyOnceItsPortNoLongerAccepts) {
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        ServedCommunicator served(bulkServer(0));
        int port = served.communicator().getPort();
        GuiClient client;
        ASSERT_TRUE(client.connect(port));
        client.sendRequest(23, 1);
        EXPECT_EQ(client.readHeader().code, 23);
        ASSERT_EQ(client.waitForEnd(), GuiClient::End::CLOSED);
        GuiClient returning;
        EXPECT_FALSE(returning.tryConnect(port)) << "accepted by the listening socket of the ended connection";
        ASSERT_TRUE(served.waitDone());
    }
}

// A listening socket on all interfaces that holds a port; closed with the holder.
class PortHolder {
public:
    PortHolder() : _socket(socket(AF_INET, SOCK_STREAM, 0)), _port(-1) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof(address);
        if (bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(_socket, 1) == 0 &&
            getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            _port = ntohs(address.sin_port);
        }
    }
    ~PortHolder() { close(_socket); }
    int port() const { return _port; }

private:
    int _socket;
    int _port;
};

int openDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    int count = 0;
    while (dir != nullptr && readdir(dir) != nullptr) {
        ++count;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return count;
}

// Outside a VM an unusable port makes run() return without a connection: the error flag is
// set, the status stays "waiting", and the socket that was created is closed again.
TEST(SocketSetupTest, UnusablePortEndsRunWithoutConnectionOrLeftoverSocket) {
    PortHolder busy;
    ASSERT_GT(busy.port(), 0);
    struct Case {
        const char* name;
        int port;
    };
    const Case cases[] = {
        {"port in use", busy.port()},
        {"negative port", -1},
        // Would wrap around to a free 16-bit port and listen where nobody expects it.
        {"port beyond 16 bits", 0x10000 + GuiClient::findFreePort()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        int descriptors = openDescriptors();
        {
            ServedCommunicator served(std::unique_ptr<SocketCommunicator>(new SocketCommunicator(nullptr, c.port)));
            ASSERT_TRUE(served.waitDone());
            EXPECT_TRUE(served.communicator().hasError());
            EXPECT_EQ(served.communicator().getStatus(), Communicator::STATUS_WAITING);
            EXPECT_FALSE(served.communicator().shouldReconnect());
        }
        EXPECT_EQ(openDescriptors(), descriptors);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Velkor> ERROR: Could not bind socket.\n");
    }
}

TEST(SocketSetupDeathTest, InsideAVmAnUnusablePortEndsTheProcessWithExitCodeOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PortHolder busy;
    ASSERT_GT(busy.port(), 0);
    SocketCommunicator communicator(nullptr, busy.port(), true);
    EXPECT_EXIT(communicator.createListeningSocket(), testing::ExitedWithCode(1), "ERROR: Could not bind socket\\.");
}

}  // namespace
