#ifndef VELKOR_TEST_SERVEDVIEWS_H
#define VELKOR_TEST_SERVEDVIEWS_H

// A session with a class part and a CPU part holding the synthetic recording, served over
// a real loopback connection, and the GUI's side: requests encoded as the GUI encodes them
// and replies decoded as it decodes them.

#include "session/ClassProfilingSession.h"
#include "session/CpuProfilingSession.h"
#include "CpuSessionFixture.h"
#include "GuiClient.h"
#include "session/ProfilingSession.h"
#include "session/SamplerSession.h"
#include "SessionFixture.h"
#include "protocol/SocketCommunicator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// A session with the parts the CPU views need (and the sampler part, whose section a
// snapshot always has); the monitor operations count how deep
// each internal monitor is held, so tests can see every enter matched by its exit.
class ViewsSession : public ProfilingSession {
public:
    ViewsSession() {
        _classProfilingSession = new ClassProfilingSession(this);
        _cpuProfilingSession = new CpuProfilingSession(this);
        _samplerSession = new SamplerSession(this);
    }
    void enterMonitor(InternalMonitor mask) override { count(mask, 1); }
    void exitMonitor(InternalMonitor mask) override { count(mask, -1); }
    bool monitorsReleased() const { return _depth[0] == 0 && _depth[1] == 0 && _depth[2] == 0; }
    int maxDepth(int bit) const { return _maxDepth[bit]; }

private:
    void count(InternalMonitor mask, int step) {
        for (int bit = 0; bit < 3; bit++) {
            if (mask & (1 << bit)) {
                _depth[bit] += step;
                _maxDepth[bit] = std::max(_maxDepth[bit], _depth[bit].load());
            }
        }
    }
    std::atomic<int> _depth[3] = {};
    int _maxDepth[3] = {};
};

// Serves one connection of the session on a thread of its own.
class Server {
public:
    explicit Server(ProfilingSession* session)
        : _communicator(new SocketCommunicator(session, GuiClient::findFreePort())),
          _thread([this] { _communicator->run(); }) {}
    ~Server() {
        // A client that is still connected has been closed by now; a loop still waiting
        // for its client ends when a throw-away client connects and leaves.
        while (_thread.joinable()) {
            if (_communicator->getStatus() == Communicator::STATUS_CLOSED) {
                _thread.join();
                break;
            }
            GuiClient intruder;
            intruder.tryConnect(_communicator->getPort());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    int port() const { return _communicator->getPort(); }

private:
    std::unique_ptr<SocketCommunicator> _communicator;
    std::thread _thread;
};

// The GUI's opened nodes: a tree of (method, line), encoded in the full call-tree form
// with the method and line fields, the root's opening byte 1 first.
struct Opened {
    const void* method;
    unsigned line;
    std::vector<Opened> children;
};

inline void encodeOpened(GuiRequest& r, const Opened& node) {
    r.u1(1);
    for (const Opened& child : node.children) {
        encodeOpened(r, child);
    }
    r.u1(0).id(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(node.method))).u2(static_cast<uint16_t>(node.line));
}

// The request body that commands 41, 42 and 50 begin with.
struct CpuParams {
    bool regenerate = true;
    std::vector<uint32_t> threads;
    const Opened* opened = nullptr;
    uint32_t threshold = 0;
    uint32_t kind = 1;
    bool reset = false;

    GuiRequest encode() const {
        GuiRequest r;
        r.u1(regenerate ? 1 : 0).u2(static_cast<uint16_t>(threads.size()));
        for (uint32_t thread : threads) {
            r.id(thread);
        }
        if (opened != nullptr) {
            encodeOpened(r, *opened);
        } else {
            r.u1(0);
        }
        r.u4(threshold).u4(kind).u1(reset ? 1 : 0);
        return r;
    }
};

inline uint32_t idOf(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// One node record of the view form as expected: its children are sent records, marker
// says that children exist that were not sent.
struct View {
    const void* method;
    unsigned line;
    int64_t value;
    uint32_t count;
    std::vector<View> children;
    bool marker;
};

inline View node(const void* method, unsigned line, int64_t value, uint32_t count, std::vector<View> children = {},
                 bool marker = false) {
    return View{method, line, value, count, std::move(children), marker};
}

inline void encodeView(fixture::Bytes& b, const View& v) {
    b.u1(1);
    for (const View& child : v.children) {
        encodeView(b, child);
    }
    if (v.marker) {
        b.u1(2);
    }
    b.u1(0).id(v.method).u2(v.line).jlong(v.value).u4(v.count);
}

inline std::string viewBytes(const View& v) {
    fixture::Bytes b;
    encodeView(b, v);
    return b.get();
}

// Test base: the session with the recording, a server and a connected client.
class ServedViewsTest : public ::testing::Test {
protected:
    ServedViewsTest() : fixture(session.getClassProfilingSession(), cpu()) { cpu()->setNoData(false); }

    void SetUp() override {
        server.reset(new Server(&session));
        ASSERT_TRUE(client.connect(server->port()));
    }

    void TearDown() override {
        if (!client.failed()) {
            client.sendRequest(23, 0);
            client.readHeader();
        }
        client.close();
        server.reset();
        EXPECT_TRUE(session.monitorsReleased());
    }

    CpuProfilingSession* cpu() { return session.getCpuProfilingSession(); }

    void send(int32_t code, const GuiRequest& parameters = GuiRequest()) {
        client.request(code, ++_requestId, parameters);
    }

    std::string read(size_t n) {
        std::vector<uint8_t> bytes = client.readBytes(n);
        return std::string(bytes.begin(), bytes.end());
    }

    // The payload must be exactly these bytes (the next request's header shows a surplus).
    void expectPayload(const std::string& expected) { EXPECT_EQ(fixture::hex(expected), fixture::hex(read(expected.size()))); }

    std::string methodDescriptions(const std::vector<MethodDesc*>& methods) {
        fixture::Bytes b;
        for (MethodDesc* m : methods) {
            b.u1(1).id(m).id(m->getClassData()).str(m->getMethodName()).str("()V");
        }
        return b.u1(0).get();
    }
    std::string classDescriptions(const std::vector<ClassData*>& classes) {
        fixture::Bytes b;
        for (ClassData* c : classes) {
            b.u1(1).id(c).str(c->getClassName(false)).u1(0);
        }
        return b.u1(0).get();
    }
    // Every description, as the first reply of a connection that carries them has them.
    std::string allDescriptions() { return methodDescriptions(fixture.methods()) + classDescriptions(fixture.classes()); }
    static std::string noDescriptions() { return std::string("\0\0", 2); }

    ViewsSession session;
    CpuSessionFixture fixture;
    std::unique_ptr<Server> server;
    GuiClient client;
    int32_t _requestId = 100;
};



// A view-form record as the GUI decodes it, rendered as text with the children in the
// order they arrived ("id@line value/count [+] {children}").
struct ParsedView {
    uint32_t method = 0;
    unsigned line = 0;
    int64_t value = 0;
    uint32_t count = 0;
    bool marker = false;
    std::vector<ParsedView> children;
};

// Reads one view-form record from the connection (its opening byte 1 included).
inline ParsedView readView(GuiClient& client) {
    ParsedView root;
    std::vector<ParsedView*> open;
    EXPECT_EQ(1, client.readU1());
    open.push_back(&root);
    while (!open.empty() && !client.failed()) {
        uint8_t flag = client.readU1();
        if (flag == 1) {
            open.back()->children.emplace_back();
            open.push_back(&open.back()->children.back());
        } else if (flag == 2) {
            open.back()->marker = true;
        } else {
            EXPECT_EQ(0, flag);
            ParsedView* record = open.back();
            open.pop_back();
            record->method = client.readID();
            record->line = client.readU2();
            record->value = static_cast<int64_t>(client.readJLong());
            record->count = client.readU4();
        }
    }
    return root;
}

inline std::string render(const ParsedView& v) {
    std::string s = std::to_string(v.method) + "@" + std::to_string(v.line) + " " + std::to_string(v.value) + "/" +
                    std::to_string(v.count) + (v.marker ? " +" : "");
    if (!v.children.empty()) {
        s += " {";
        for (size_t i = 0; i < v.children.size(); i++) {
            s += (i > 0 ? ", " : "") + render(v.children[i]);
        }
        s += "}";
    }
    return s;
}

inline ParsedView parsed(const View& v) {
    ParsedView p;
    p.method = idOf(v.method);
    p.line = v.line;
    p.value = v.value;
    p.count = v.count;
    p.marker = v.marker;
    for (const View& child : v.children) {
        p.children.push_back(parsed(child));
    }
    return p;
}

inline std::string render(const View& v) {
    return render(parsed(v));
}

// The hot-spot tree reply: the hot spots as rendered records (sorted: they arrive in map
// order), and the total of all hot spots.
struct HotspotTree {
    std::vector<std::string> hotspots;
    int64_t total = 0;
};

inline HotspotTree readHotspotTree(GuiClient& client) {
    HotspotTree tree;
    ParsedView root = readView(client);
    EXPECT_EQ(0u, root.method);
    EXPECT_EQ(0, root.value);
    EXPECT_EQ(0u, root.count);
    EXPECT_FALSE(root.marker);
    for (const ParsedView& child : root.children) {
        tree.hotspots.push_back(render(child));
    }
    std::sort(tree.hotspots.begin(), tree.hotspots.end());
    tree.total = static_cast<int64_t>(client.readJLong());
    return tree;
}

inline std::vector<std::string> sortedRenders(const std::vector<View>& views) {
    std::vector<std::string> result;
    for (const View& v : views) {
        result.push_back(render(v));
    }
    std::sort(result.begin(), result.end());
    return result;
}
#endif
