// Requests a GUI must not send, over TCP: sets that do not exist, identifiers that name
// nothing, counts far beyond what follows. Each is answered as its command answers a
// missing record, and the loop stays in step: the next request's reply follows at once.

#include "HeapdumpViewsFixture.h"

namespace {

using fixture::Bytes;

class HostileRequestsTest : public HeapdumpViewsFixture {
protected:
    void SetUp() override {
        uint64_t object = graph.addClass("java.lang.Object", 0, {}, {}, 8);
        uint64_t node = graph.addClass("app.Node", object, {fieldOf("first", "Ljava/lang/Object;")},
                                       {fieldOf("next", "Ljava/lang/Object;")}, 16);
        uint64_t a = graph.addInstance(node, {0});
        graph.addInstance(node, {a});
        graph.setStatic(node, 0, a);
        parseAndServe();
    }

    // A request that must not disturb the stream: byte 0 for the ID 0.
    void expectInStep() {
        send(15, GuiRequest().id(0));
        expectPayload(Bytes().u1(0));
    }
};

TEST_F(HostileRequestsTest, TheLoopStaysInStepAndTheProcessLives) {
    struct Case {
        const char* what;
        int32_t code;
        GuiRequest request;
        std::string payload; // what the reply carries
    };
    const uint32_t nowhere = 0x7FFFFFF0u;
    std::vector<Case> cases = {
        {"class view of a set beyond the list", 12, GuiRequest().u4(1), ""},
        {"allocation tree of a set beyond the list", 13, GuiRequest().u4(0xFFFFFFFFu), ""},
        {"hot spots of a set beyond the list", 53, GuiRequest().u4(3).u1(1), ""},
        {"expansion along methods that name nothing", 20, GuiRequest().u4(9).u2(2).id(nowhere).u2(0).id(1).u2(7),
         Bytes().u1(0)},
        {"transfer of a set beyond the list", 18, GuiRequest().u4(1).u4(1), ""},
        {"next of a set beyond the list", 19, GuiRequest().u4(0xFFFFFFFFu).u4(0), ""},
        {"incoming references of a set beyond the list", 54, GuiRequest().u4(0x80000000u).u1(1), ""},
        {"outgoing references of a set beyond the list", 55, GuiRequest().u4(7), ""},
        {"deep size of a set beyond the list", 56, GuiRequest().u4(2), ""},
        {"a new set from a set beyond the list", 21, GuiRequest().u4(5).u1(3).u2(0), ""},
        {"references to an unknown item", 14, GuiRequest().id(nowhere), Bytes().u1(0)},
        {"an unknown item", 15, GuiRequest().id(nowhere), Bytes().u1(0)},
        {"the class dump of an unknown class", 16, GuiRequest().id(nowhere), Bytes().u1(0)},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.what);
        send(k.code, k.request);
        if (!k.payload.empty()) {
            expectPayload(k.payload);
        }
        expectInStep();
    }
    EXPECT_EQ(1, store()->getDataSets()->size()) << "no set is made from a source that does not exist";
}

TEST_F(HostileRequestsTest, SelectionsWithUnknownIdentifiersSelectNothing) {
    const uint32_t nowhere = 0x7FFFFFF0u;
    std::vector<GuiRequest> selections = {
        // Class records and codes that name nothing, and a code beyond the item types.
        GuiRequest().u4(0).u1(3).u2(3).u2(2).id(nowhere).u2(0xFFFF).id(0).u2(12).id(0),
        // Items, classes and methods that name nothing.
        GuiRequest().u4(0).u1(5).u1(0).u1(1).id(nowhere).u1(1).id(1).u1(0),
        GuiRequest().u4(0).u1(7).id(nowhere).u1(1).u1(1),
        GuiRequest().u4(0).u1(2).u1(61).id(nowhere).u4(0).u1(1),
        GuiRequest().u4(0).u1(2).u1(60).id(nowhere).u4(0).u1(0),
        GuiRequest().u4(0).u1(6).u1(1).u2(1).id(nowhere),
        GuiRequest().u4(0).u1(4).u1(1).u2(1).u2(1).id(nowhere).u2(0),
    };
    for (size_t i = 0; i < selections.size(); i++) {
        SCOPED_TRACE(i);
        send(21, selections[i]);
        expectPayload(summaryBytes(static_cast<uint32_t>(i + 1), 0, 0, 0, nullptr, 0, 0, 0, 1));
        skipClassDescriptions();
        expectInStep();
    }
}

TEST_F(HostileRequestsTest, CountsBeyondTheRequestEndTheConnectionWithoutHarm) {
    // A class selection announcing 65535 entries of which none follow: the loop waits
    // for them; the client closing the connection ends the wait, and the server's
    // thread ends with the connection.
    client->sendRequest(21, 1, GuiRequest().u4(0).u1(3).u2(0xFFFF));
    client->close();
    client.reset();
    server.reset();
    SUCCEED();
}

} // namespace
