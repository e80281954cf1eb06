// The command loop over real loopback connections: framing, the base commands, the end
// of a connection, and peers that misbehave.
#include "base/Counter.h"
#include "GuiClient.h"
#include "ServedCommunicator.h"
#include "protocol/SocketCommunicator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <dirent.h>
#include <random>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

const Bytes VERSION_REPLY = {0xCA, 0xFE, 0xD0, 0x0D, 0x00, 0x02, '1', '9'};

Bytes hostOrderOne() {
    uint32_t one = 1;
    Bytes bytes(4);
    std::memcpy(bytes.data(), &one, 4);
    return bytes;
}

class CommandLoopTest : public testing::Test {
protected:
    void serve(std::unique_ptr<SocketCommunicator> communicator) {
        _served.reset(new ServedCommunicator(std::move(communicator)));
    }
    void serveAndConnect() {
        serve(std::unique_ptr<SocketCommunicator>(new SocketCommunicator(nullptr, GuiClient::findFreePort())));
        ASSERT_TRUE(_client.connect(port()));
    }
    int port() { return _served->communicator().getPort(); }
    SocketCommunicator& communicator() { return _served->communicator(); }
    bool loopEnds() { return _served->waitDone(); }
    // Nothing came after what was read: the reply to a version request sent now is the very
    // next thing on the connection.
    void expectNothingBeforeTheNextReply() {
        _client.sendRequest(31, 0);
        EXPECT_EQ(_client.readBytes(8), VERSION_REPLY);
    }

    // Declared first, destroyed last: every client below is closed before the loop is stopped.
    std::unique_ptr<ServedCommunicator> _served;
    GuiClient _client;
};

TEST_F(CommandLoopTest, VersionReplyIsExactlyMagicAndProtocolVersionWithoutHeader) {
    serveAndConnect();
    for (int32_t requestId : {77, -1}) {
        _client.sendRequest(31, requestId);
        EXPECT_EQ(_client.readBytes(8), VERSION_REPLY);
        expectNothingBeforeTheNextReply();
    }
    EXPECT_EQ(communicator().getStatus(), Communicator::STATUS_WAITING);
    EXPECT_FALSE(_client.failed());
}

TEST_F(CommandLoopTest, IdFormatAnswersWidthFourThenIdOneInHostOrder) {
    serveAndConnect();
    _client.sendRequest(2, 0x0A0B0C0D);
    Bytes reply = _client.readBytes(24);
    ASSERT_EQ(reply.size(), 24u);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), (Bytes{0, 0, 0, 2}));
    EXPECT_EQ(Bytes(reply.begin() + 12, reply.begin() + 16), (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
    EXPECT_EQ(Bytes(reply.begin() + 16, reply.begin() + 20), (Bytes{0, 0, 0, 4}));
    EXPECT_EQ(Bytes(reply.begin() + 20, reply.end()), hostOrderOne());
    expectNothingBeforeTheNextReply();
}

// Pipelined in one send: the loop must split the stream into requests itself.
TEST_F(CommandLoopTest, CodesWithoutHandlerAnswerTheHeaderAloneAndTheLoopGoesOn) {
    struct Case {
        int32_t code;
        int32_t requestId;
    };
    const Case cases[] = {
        {0, 1},          {4, 0},           {5, INT_MAX}, {6, INT_MIN}, {8, -1},      {17, 17},
        {28, 0x01020304}, {57, 57},        {1000, 3},    {INT_MAX, 4}, {-1, 5},      {INT_MIN, 6},
        {1, 7},          {30, 8},          {33, 9},      {38, 10},     {39, 11},     {45, 12},
        {49, 13},
    };
    serveAndConnect();
    GuiRequest pipelined;
    for (const Case& c : cases) {
        pipelined.u4(static_cast<uint32_t>(c.code)).u4(static_cast<uint32_t>(c.requestId));
    }
    long long before = Counter::getUsec();
    _client.sendRaw(pipelined.data());
    long long previous = before;
    for (const Case& c : cases) {
        GuiClient::ReplyHeader header = _client.readHeader();
        EXPECT_EQ(header.code, c.code);
        EXPECT_EQ(header.requestId, c.requestId) << "code " << c.code;
        EXPECT_GE(header.timeStamp, previous) << "code " << c.code;
        previous = header.timeStamp;
    }
    EXPECT_LE(previous, Counter::getUsec());
    expectNothingBeforeTheNextReply();
    EXPECT_FALSE(communicator().isFinished());
    EXPECT_FALSE(_client.failed());
}

TEST_F(CommandLoopTest, HeaderBytesAreCodeTimeStampAndRequestIdBigEndian) {
    serveAndConnect();
    long long before = Counter::getUsec();
    _client.sendRequest(0x39, 0x01020304);
    Bytes header = _client.readBytes(16);
    long long after = Counter::getUsec();
    ASSERT_EQ(header.size(), 16u);
    EXPECT_EQ(Bytes(header.begin(), header.begin() + 4), (Bytes{0, 0, 0, 0x39}));
    EXPECT_EQ(Bytes(header.begin() + 12, header.end()), (Bytes{1, 2, 3, 4}));
    uint64_t stamp = 0;
    for (int i = 4; i < 12; ++i) {
        stamp = (stamp << 8) | header[i];
    }
    EXPECT_GE(static_cast<long long>(stamp), before);
    EXPECT_LE(static_cast<long long>(stamp), after);
}

TEST_F(CommandLoopTest, EndingCommandsReplyWithTheirHeaderThenCloseTheConnection) {
    struct Case {
        int32_t code;
        bool exit;
        bool interrupt;
        bool reconnect;
    };
    const Case cases[] = {{23, false, false, true}, {46, true, false, false}, {48, false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        serveAndConnect();
        _client.sendRequest(c.code, 4242);
        GuiClient::ReplyHeader header = _client.readHeader();
        EXPECT_EQ(header.code, c.code);
        EXPECT_EQ(header.requestId, 4242);
        EXPECT_EQ(_client.waitForEnd(), GuiClient::End::CLOSED);
        ASSERT_TRUE(loopEnds());
        EXPECT_EQ(communicator().getStatus(), Communicator::STATUS_CLOSED);
        EXPECT_TRUE(communicator().isFinished());
        EXPECT_EQ(communicator().isExit(), c.exit);
        EXPECT_EQ(communicator().isInterrupt(), c.interrupt);
        EXPECT_FALSE(communicator().hasError());
        EXPECT_EQ(communicator().shouldReconnect(), c.reconnect);
        // The listening socket is gone with the connection.
        GuiClient late;
        EXPECT_FALSE(late.tryConnect(port()));
        _client.close();
        _served.reset();
    }
}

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

// A request cut short is answered as code 0 (header alone) and never acted on: the 46 whose
// request id is missing must not ask for the process to end.
TEST_F(CommandLoopTest, PeerLeavingMidRequestEndsTheLoopWithTheErrorFlag) {
    struct Case {
        const char* name;
        Bytes sent;
        bool readReply;  // half close: the reply to the cut request can still be read
    };
    const Case cases[] = {
        {"nothing", {}, true},
        {"half a code", {0, 0}, true},
        {"exit code without request id", {0, 0, 0, 46}, true},
        {"version code, part of the id", {0, 0, 0, 31, 0, 0, 0}, true},
        {"closed after a code", {0, 0, 0, 23}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int descriptors = openDescriptors();
        serveAndConnect();
        _client.sendRaw(c.sent);
        if (c.readReply) {
            _client.shutdownSending();
            GuiClient::ReplyHeader header = _client.readHeader();
            EXPECT_EQ(header.code, 0);
            EXPECT_EQ(header.requestId, 0);
            EXPECT_EQ(_client.waitForEnd(), GuiClient::End::CLOSED);
        }
        _client.close();
        ASSERT_TRUE(loopEnds());
        EXPECT_EQ(communicator().getStatus(), Communicator::STATUS_CLOSED);
        EXPECT_TRUE(communicator().hasError());
        EXPECT_FALSE(communicator().isFinished());
        EXPECT_FALSE(communicator().isExit());
        EXPECT_FALSE(communicator().shouldReconnect());
        _served.reset();
        EXPECT_EQ(openDescriptors(), descriptors) << "a socket of the connection was left open";
    }
}

TEST_F(CommandLoopTest, SecondClientIsNeverServedAndIsDroppedWhenTheFirstLeaves) {
    serveAndConnect();
    _client.sendRequest(31, 1);
    ASSERT_EQ(_client.readBytes(8), VERSION_REPLY);

    GuiClient second;
    ASSERT_TRUE(second.tryConnect(port()));  // queued by the listening socket, never accepted
    second.sendRequest(31, 2);
    _client.sendRequest(31, 3);  // the loop stays with the first client
    ASSERT_EQ(_client.readBytes(8), VERSION_REPLY);

    _client.sendRequest(23, 4);
    EXPECT_EQ(_client.readHeader().code, 23);
    // Not a byte reached the second client before its connection was dropped.
    EXPECT_EQ(second.waitForEnd(), GuiClient::End::CLOSED);
    EXPECT_TRUE(loopEnds());
}

// What the loop must answer to a byte stream, request by request, as the GUI would decode
// it: the version reply, a header (plus the ID format for 2), the end after 23, 46 and 48,
// and a cut request at the end answered as code 0 before the connection closes.
void expectRepliesTo(GuiClient& client, const Bytes& sent) {
    size_t offset = 0;
    for (;;) {
        if (sent.size() - offset < 8) {
            GuiClient::ReplyHeader header = client.readHeader();
            EXPECT_EQ(header.code, 0);
            EXPECT_EQ(header.requestId, 0);
            break;
        }
        uint32_t words[2];
        for (int w = 0; w < 2; ++w, offset += 4) {
            words[w] = (uint32_t(sent[offset]) << 24) | (uint32_t(sent[offset + 1]) << 16) |
                       (uint32_t(sent[offset + 2]) << 8) | sent[offset + 3];
        }
        int32_t code = static_cast<int32_t>(words[0]);
        if (code == 31) {
            ASSERT_EQ(client.readBytes(8), VERSION_REPLY);
            continue;
        }
        GuiClient::ReplyHeader header = client.readHeader();
        ASSERT_EQ(header.code, code) << "at byte " << offset - 8;
        ASSERT_EQ(header.requestId, static_cast<int32_t>(words[1]));
        if (code == 2) {
            EXPECT_EQ(client.readU4(), 4u);
            EXPECT_EQ(client.readBytes(4), hostOrderOne());
        }
        if (code == 23 || code == 46 || code == 48) {
            break;
        }
    }
    EXPECT_EQ(client.waitForEnd(), GuiClient::End::CLOSED);
}

TEST_F(CommandLoopTest, GarbageAndHugeLengthsNeverCrashOrHang) {
    std::mt19937 random(20240611);
    Bytes noise(4099);
    for (uint8_t& b : noise) {
        b = static_cast<uint8_t>(random());
    }
    // Small codes mixed in, so that the ID format and the version reply are hit as well.
    Bytes mixed;
    for (int i = 0; i < 300; ++i) {
        int32_t code = (i % 5 == 0) ? static_cast<int32_t>(random()) : static_cast<int32_t>(random() % 60);
        if (code == 23 || code == 46 || code == 48) {
            code = 2;
        }
        GuiRequest r;
        r.u4(static_cast<uint32_t>(code)).u4(random());
        mixed.insert(mixed.end(), r.data().begin(), r.data().end());
    }
    mixed.push_back(0xFF);
    // Words that a handler would take for lengths or counts, where the loop expects requests.
    GuiRequest huge;
    huge.u4(2).u4(0xFFFFFFFF).u4(0x7FFFFFFF).u4(0xFFFFFFFF).u4(0xFFFFFFFF).u4(0x7FFFFFFF);
    huge.u4(0x80000000).u4(0x80000000).u1(0xFF).u1(0xFF).u1(0xFF);
    const Bytes hugeLengths = huge.data();
    const Bytes* inputs[] = {&noise, &mixed, &hugeLengths};
    for (const Bytes* sent : inputs) {
        serveAndConnect();
        _client.sendRaw(*sent);
        _client.shutdownSending();
        expectRepliesTo(_client, *sent);
        _client.close();
        ASSERT_TRUE(loopEnds());
        EXPECT_EQ(communicator().getStatus(), Communicator::STATUS_CLOSED);
        _served.reset();
    }
}

}  // namespace
