// The GUI side of the soak run (bench/soak.sh): connects to the agent, switches CPU and
// allocation recording on, asks for the views again and again, leaves with command 23 and
// comes back, as many times as asked over the run, and takes a heap dump at a fixed
// interval. Every reply is read whole; a reply that does not come within the time-out is
// taken for a hang of the agent and ends the run with a failure.
//
//   soak_client free-port
//   soak_client <port> <seconds> <reconnections> <dump interval s> <reply time-out s>

#include "GuiClient.h"
#include "GuiViews.h"
#include "protocol/CommandCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

// Command 1: the package soak. profiled by dynamic instrumentation, CPU and allocation
// recording from the moment the settings are applied, the rest as the GUI's defaults.
GuiRequest settings() {
    GuiRequest request;
    request.u4(1).string("soak.").u1(1);
    // disableCPUProfiling, recordAllocOnStartup, disableAllocationsMonitor,
    // enableAllocClassResolution, the two monitor thresholds, timeType (elapsed)
    request.u1(0).u1(1).u1(0).u1(1).u4(0).u4(0).u4(1);
    // recordCPUOnStartup, instrumentationType (dynamic)
    request.u1(1).u4(1);
    // lineNumbers, exactAllocations, showSubclassMethods, vmCannotExit, samplingFrequency
    return request.u1(0).u1(1).u1(0).u1(0).u4(5);
}

// The class counts of the heap-usage view: flagged rows.
uint64_t readClassSet(GuiClient& client) {
    uint64_t objects = 0;
    while (client.readU1() == 1 && !client.failed()) {
        client.readU2();
        client.readID();
        objects += client.readU4();
        client.readJLong();
    }
    return objects;
}

class Soak {
public:
    Soak(int port, int timeoutMs) : _port(port), _client(timeoutMs) {}

    bool failed() const { return _failed || _client.failed(); }

    bool connect() { return _client.connect(_port); }

    // Sends a request and reads its reply header, which must answer it.
    bool ask(int32_t code, const GuiRequest& parameters = GuiRequest()) {
        _client.sendRequest(code, ++_requestId, parameters);
        return answered(code);
    }

    // The start of a connection: the session state, then the settings on the first
    // connection and now and then later, or else recording switched on again (every end
    // of a connection stops it).
    void begin(bool sendSettings) {
        timed("44 state", [&] {
            if (ask(COMMAND_GET_STATE)) {
                _client.readU4();
            }
        });
        if (sendSettings) {
            timed("1 settings", [&] {
                if (ask(COMMAND_SET_PARAMETERS, settings()) && _client.readU1() != 1) {
                    fail("the settings were not applied");
                }
            });
        } else {
            timed("38 record cpu", [&] { ask(COMMAND_SET_RECORD_CPU, GuiRequest().u1(1)); });
            timed("49 record alloc", [&] { ask(COMMAND_SET_RECORD_ALLOC, GuiRequest().u1(1)); });
        }
    }

    // One round of the views a GUI shows, then a request that must be answered in step.
    void views() {
        e2e::GuiModel model;
        timed("41+9 invocation tree", [&] {
            e2e::requestWholeTree(_client, model, {}, _requestId);
            _answered += 2;
        });
        timed("42 hot spots", [&] {
            int64_t total = 0;
            e2e::requestHotspots(_client, model, {}, total, _requestId);
            _answered++;
        });
        timed("11 threads", [&] {
            e2e::requestThreadDescriptions(_client, model, _requestId);
            _answered++;
        });
        timed("3 heap usage", [&] {
            if (ask(COMMAND_HEAP_USAGE, GuiRequest().u1(0))) {
                readClassSet(_client);
                readClassSet(_client);
                e2e::GuiModel().readClassDescriptions(_client);
            }
        });
        timed("24+25 allocation tree", [&] {
            GuiRequest update;
            update.u1(1).u4(1).u1(0).u1(0).u4(0).string("");
            if (ask(COMMAND_ALLOCATION_UPDATE, update)) {
                e2e::readViewNode(_client);
                e2e::GuiModel allocations;
                allocations.readDescriptions(_client);
                if (ask(COMMAND_EXPAND_ALLOCATION_NODE, GuiRequest().u4(1000).u2(0))) {
                    e2e::readViewNode(_client);
                }
            }
        });
        timed("22 telemetry", [&] {
            if (ask(COMMAND_TELEMETRY_DATA)) {
                uint16_t rows = _client.readU2();
                for (uint32_t row = 0; row < rows && !_client.failed(); row++) {
                    _client.readJLong();
                    for (int column = 1; column < 11; column++) {
                        _client.readU4();
                    }
                }
            }
        });
        inStep();
    }

    // Command 7 over the whole heap, then its class descriptions.
    void heapDump() {
        uint32_t objects = 0;
        uint32_t arrays = 0;
        Clock::time_point start = Clock::now();
        timed("7 heap dump", [&] {
            if (ask(COMMAND_HEAP_DUMP, GuiRequest().u1(0).u1(0))) {
                _client.readU4();  // the data set's number
                objects = _client.readU4();
                _client.readJLong();
                _client.readU4();
                _client.readID();
                arrays = _client.readU4();
                _client.readJLong();
                _client.readU2();
                _client.readU1();
                e2e::GuiModel().readClassDescriptions(_client);
            }
        });
        inStep();
        if (!failed()) {
            _dumps++;
            long ms = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
            std::printf("heap dump %d: %u objects, %u arrays, %ld ms\n", _dumps, objects, arrays, ms);
            std::fflush(stdout);
        }
    }

    // Command 23, and the agent closing the connection after its reply.
    void leave() {
        timed("23 disconnect", [&] { ask(COMMAND_DISCONNECT); });
        if (!failed() && _client.waitForEnd() != GuiClient::End::CLOSED) {
            fail("the agent did not close the connection after command 23");
        }
        _client.close();
    }

    int answered() const { return _answered; }
    int dumps() const { return _dumps; }

    void printLatencies() const {
        for (const auto& entry : _slowest) {
            std::printf("  slowest %-24s %8ld ms\n", entry.first.c_str(), entry.second);
        }
    }

private:
    bool answered(int32_t code) {
        GuiClient::ReplyHeader header = _client.readHeader();
        if (failed()) {
            return false;
        }
        if (header.code != code || header.requestId != _requestId) {
            fail("reply " + std::to_string(header.code) + "/" + std::to_string(header.requestId) + " to request " +
                 std::to_string(code) + "/" + std::to_string(_requestId));
            return false;
        }
        _answered++;
        return true;
    }

    // Command 2: its reply, read whole, shows that every reply before it was read whole too.
    void inStep() {
        if (ask(COMMAND_ID_FORMAT) && (_client.readU4() != 4 || _client.readID() != 1)) {
            fail("the replies are out of step");
        }
    }

    template <typename Body>
    void timed(const std::string& what, Body body) {
        if (failed()) {
            return;
        }
        Clock::time_point start = Clock::now();
        body();
        long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        long& slowest = _slowest[what];
        slowest = std::max(slowest, ms);
        if (failed()) {
            std::fprintf(stderr, "soak_client: %s failed after %ld ms\n", what.c_str(), ms);
        }
    }

    void fail(const std::string& what) {
        std::fprintf(stderr, "soak_client: %s\n", what.c_str());
        _failed = true;
    }

    int _port;
    GuiClient _client;
    int32_t _requestId = 0;
    int _answered = 0;
    int _dumps = 0;
    bool _failed = false;
    std::map<std::string, long> _slowest;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc == 2 && std::string(argv[1]) == "free-port") {
        std::printf("%d\n", GuiClient::findFreePort());
        return 0;
    }
    if (argc != 6) {
        std::fprintf(stderr, "usage: soak_client free-port | <port> <seconds> <reconnections> <dump interval s> "
                             "<reply time-out s>\n");
        return 64;
    }
    int port = std::atoi(argv[1]);
    int seconds = std::atoi(argv[2]);
    int reconnections = std::atoi(argv[3]);
    int dumpInterval = std::atoi(argv[4]);
    int timeoutMs = std::atoi(argv[5]) * 1000;

    Soak soak(port, timeoutMs);
    Clock::time_point start = Clock::now();
    int connections = reconnections + 1;
    auto slot = std::chrono::milliseconds(static_cast<long>(seconds) * 1000 / connections);
    // The first dump half an interval in, so that a run of one interval has one.
    Clock::time_point nextDump = start + std::chrono::seconds(dumpInterval) / 2;
    int made = 0;
    int rounds = 0;
    for (int connection = 0; connection < connections && !soak.failed(); connection++) {
        if (!soak.connect()) {
            std::fprintf(stderr, "soak_client: no connection %d on port %d\n", connection, port);
            break;
        }
        made++;
        soak.begin(connection % 10 == 0);
        Clock::time_point slotEnd = start + slot * (connection + 1);
        do {
            soak.views();
            rounds++;
            if (!soak.failed() && Clock::now() >= nextDump) {
                soak.heapDump();
                nextDump += std::chrono::seconds(dumpInterval);
            }
        } while (!soak.failed() && Clock::now() < slotEnd);
        soak.leave();
        if (connection % 10 == 9 && !soak.failed()) {
            long elapsed = static_cast<long>(
                std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
            std::printf("%4ld s: %d connections, %d view rounds, %d requests answered, %d heap dumps\n", elapsed,
                        made, rounds, soak.answered(), soak.dumps());
            std::fflush(stdout);
        }
    }
    long elapsed =
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
    std::printf("SOAK_CLIENT seconds=%ld connections=%d reconnections=%d rounds=%d requests=%d dumps=%d result=%s\n",
                elapsed, made, made > 0 ? made - 1 : 0, rounds, soak.answered(), soak.dumps(),
                soak.failed() ? "FAILED" : "ok");
    soak.printLatencies();
    std::fflush(stdout);
    return soak.failed() ? 1 : 0;
}
