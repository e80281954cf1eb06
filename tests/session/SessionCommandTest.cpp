// The session's commands over a real loopback connection with the test GUI client:
// session state (44), telemetry (22), view filters (34), the snapshot for the GUI (32),
// and the once-per-connection transfer of class and method descriptions that follows
// every view reply.

#include "containers/ArrayList.h"
#include "GuiClient.h"
#include "SessionTestSupport.h"
#include "protocol/SocketCommunicator.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

// Stands for a view: its reply ends with the descriptions not yet sent, as the views do.
class ViewCommunicator : public SocketCommunicator {
public:
    static const Command VIEW = 100;

    ViewCommunicator(ProfilingSession* session, int port) : SocketCommunicator(session, port) {}

    void processComand(Command code) override {
        if (code == VIEW) {
            ClassProfilingSession* classes = getSession()->getClassProfilingSession();
            classes->writeMethodDescriptions(_writer, true);
            classes->writeClassDescriptions(_writer, true);
            return;
        }
        SocketCommunicator::processComand(code);
    }
};

// Serves connections of the test session on a thread, the way the live agent does: each
// connection has its communicator, and the differential transfer is reset after it.
class Connection {
public:
    explicit Connection(TestSession& session) : _session(session), _port(GuiClient::findFreePort()) {
        _session.setCommunicator(new ViewCommunicator(&_session, _port));
        _thread = std::thread([this] {
            _session.runCommunicator();
            _session.resetDifferentialDataTransfer();
        });
        EXPECT_TRUE(_client.connect(_port));
    }
    ~Connection() { end(); }

    GuiClient& client() { return _client; }

    // Sends a request and checks the reply header that comes back.
    void request(int code, const GuiRequest& parameters = GuiRequest()) {
        _client.sendRequest(code, ++_requestId, parameters);
        GuiClient::ReplyHeader header = _client.readHeader();
        EXPECT_EQ(code, header.code);
        EXPECT_EQ(_requestId, header.requestId);
    }
    // Disconnects with command 23 and waits until the session has served the end.
    void end() {
        if (!_thread.joinable()) {
            return;
        }
        request(23);
        _thread.join();
        _client.close();
    }

private:
    TestSession& _session;
    int _port;
    GuiClient _client;
    std::thread _thread;
    int _requestId = 0;
};

struct Described {
    std::vector<std::pair<uint32_t, uint32_t>> methods; // (method, class)
    std::vector<uint32_t> classes;
};

uint32_t idOf(const void* record) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
}

// The tail of a view reply: method descriptions, then class descriptions (no details).
Described readDescriptions(GuiClient& client) {
    Described described;
    while (client.readU1() == 1 && !client.failed()) {
        uint32_t method = client.readID();
        uint32_t classId = client.readID();
        client.readString();
        client.readString();
        described.methods.push_back({method, classId});
    }
    while (client.readU1() == 1 && !client.failed()) {
        described.classes.push_back(client.readID());
        client.readString();
        EXPECT_EQ(0, client.readU1()) << "classes here carry no details";
    }
    return described;
}

TEST(SessionCommandTest, SessionStateTellsAReconnectingGui) {
    TestSession session;
    {
        Connection first(session);
        first.request(44);
        EXPECT_EQ(1u, first.client().readU4());
    }
    Connection second(session);
    second.request(44);
    EXPECT_EQ(2u, second.client().readU4());
}

TEST(SessionCommandTest, TelemetryRowsAreSentOnce) {
    TestSession session;
    session.addTelemetryRow(7, 1);
    session.addTelemetryRow(8, 2);
    Connection connection(session);
    GuiClient& client = connection.client();

    connection.request(22);
    ASSERT_EQ(2u, client.readU2());
    for (int row = 1; row <= 2; row++) {
        EXPECT_EQ(static_cast<uint64_t>((6 + row) * 10000), client.readJLong());
        for (int column = 1; column < SamplerSession::COLUMN_COUNT; column++) {
            EXPECT_EQ(static_cast<uint32_t>(row * 100 + column), client.readU4()) << row << "/" << column;
        }
    }
    connection.request(22);
    EXPECT_EQ(0u, client.readU2());
    ASSERT_FALSE(client.failed());
}

// Parts this build does not have answer with the reply header alone: the next reply
// follows the header at once.
TEST(SessionCommandTest, CommandsOfAbsentPartsAnswerTheHeaderAlone) {
    TestSession session;
    Connection connection(session);
    // Allocation recording (3, 24, 25) and the heap dump (7, 12, 47) are not parts of this session.
    for (int code : {3, 7, 12, 24, 25, 47}) {
        connection.request(code);
        connection.request(44);
        EXPECT_EQ(1u, connection.client().readU4()) << code;
    }
    ASSERT_FALSE(connection.client().failed());
}

TEST(SessionCommandTest, SnapshotForTheGuiIsFramedAndLeavesTheTable) {
    TestSession session;
    ClassData* main = session.addClass("com.app.Main");
    session.addMethod(main, "main", "([Ljava/lang/String;)V");
    session.addTelemetryRow(1, 1);
    MemoryDataWriter expected;
    session.write(&expected);

    Connection connection(session);
    connection.request(32);
    std::vector<uint8_t> snapshot = connection.client().readPackets();
    EXPECT_EQ(hex(expected.bytes()), hex(std::string(snapshot.begin(), snapshot.end())));
    EXPECT_EQ(1, session.sampler()->getRowCount());
    connection.request(44); // the stream goes on after the end byte of the packets
    EXPECT_EQ(1u, connection.client().readU4());
}

TEST(SessionCommandTest, DescriptionsGoOncePerConnection) {
    TestSession session;
    ClassData* a = session.addClass("com.app.A");
    ClassData* b = session.addClass("java.lang.B");
    MethodDesc* a1 = session.addMethod(a, "a1", "()V");
    MethodDesc* b1 = session.addMethod(b, "b1", "()V");
    ClassData* c = nullptr;
    MethodDesc* c1 = nullptr;
    MethodDesc* copy = nullptr;
    {
        Connection connection(session);
        GuiClient& client = connection.client();

        connection.request(ViewCommunicator::VIEW);
        Described first = readDescriptions(client);
        EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{idOf(a1), idOf(a)}, {idOf(b1), idOf(b)}}), first.methods);
        EXPECT_EQ((std::vector<uint32_t>{idOf(a), idOf(b)}), first.classes);

        connection.request(ViewCommunicator::VIEW);
        Described nothingNew = readDescriptions(client);
        EXPECT_TRUE(nothingNew.methods.empty());
        EXPECT_TRUE(nothingNew.classes.empty());

        c = session.addClass("com.app.C");
        c1 = session.addMethod(c, "c1", "()V");
        connection.request(ViewCommunicator::VIEW);
        Described made = readDescriptions(client);
        EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{idOf(c1), idOf(c)}}), made.methods);
        EXPECT_EQ((std::vector<uint32_t>{idOf(c)}), made.classes);

        // A method that gains a subclass copy is described again, with its copy.
        copy = a1->getMethodDescForSpecificClassData(c, &session);
        connection.request(ViewCommunicator::VIEW);
        Described again = readDescriptions(client);
        EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{idOf(a1), idOf(a)}, {idOf(copy), idOf(c)}}), again.methods);
        EXPECT_TRUE(again.classes.empty());

        // Command 34 has no payload: the next reply header follows at once.
        connection.request(34, GuiRequest().u4(1).string("com.app."));
        connection.request(44);
        EXPECT_EQ(1u, client.readU4());
        ASSERT_FALSE(client.failed());
    }
    EXPECT_FALSE(a->getIsViewFiltered(true));
    EXPECT_TRUE(b->getIsViewFiltered(true));
    EXPECT_FALSE(c->getIsViewFiltered(true));

    Connection next(session);
    next.request(ViewCommunicator::VIEW);
    Described all = readDescriptions(next.client());
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{
                  {idOf(a1), idOf(a)}, {idOf(copy), idOf(c)}, {idOf(b1), idOf(b)}, {idOf(c1), idOf(c)}}),
              all.methods);
    EXPECT_EQ((std::vector<uint32_t>{idOf(a), idOf(b), idOf(c)}), all.classes);
    next.end();
    EXPECT_TRUE(session.monitorsReleased());
}

} // namespace
