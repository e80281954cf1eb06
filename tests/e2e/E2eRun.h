#ifndef VELKOR_E2E_E2ERUN_H
#define VELKOR_E2E_E2ERUN_H

// The JDK with the agent: the test programs of tests/e2e/java (compiled for Java 8) run
// under -agentpath with the verifier of application classes off, as the agent's rewritten
// classes need; the test talks to the agent with the GUI client and to the program through
// its standard input and output.

#include "GuiClient.h"
#include "GuiViews.h"
#include "JavaProcess.h"
#include "RewrittenClassRun.h"
#include "protocol/CommandCodes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

// The messages the agent prints as it starts inside a VM and waits for the GUI.
inline std::vector<std::string> startUpMessages(int port) {
    return {"Velkor> Protocol version 19\n", "Velkor> Listening on port: " + std::to_string(port) + ".\n",
            "Velkor> Native library initialized\n", "Velkor> Waiting for a connection from the Velkor GUI ...\n"};
}

// A scratch folder of the test process, removed with what the test left in it unless
// VELKOR_KEEP_JVM_RUNS is set (for a look after a failure).
class Scratch {
public:
    explicit Scratch(const std::string& name) : _path(rewrittenrun::scratchDirectory(name)) {}
    ~Scratch() {
        if (std::getenv("VELKOR_KEEP_JVM_RUNS") == nullptr) {
            std::error_code ignored;
            fs::remove_all(_path, ignored);
        }
    }
    const fs::path& path() const { return _path; }
    fs::path file(const std::string& name) const { return _path / name; }

    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

private:
    fs::path _path;
};

// A JVM with the agent, started in the background in a scratch folder of its own.
class AgentRun {
public:
    // options: the agent's option string; arguments: the main class and its arguments.
    AgentRun(const std::string& name, const std::string& options, const std::vector<std::string>& arguments)
        : _directory(name) {
        std::vector<std::string> command = {E2E_JAVA,
                                            "-Xmx256m",
                                            "-XX:+UnlockDiagnosticVMOptions",
                                            "-XX:-BytecodeVerificationRemote",
                                            "-agentpath:" + std::string(E2E_AGENT_LIBRARY) + "=" + options,
                                            "-cp",
                                            E2E_CLASSES_DIR};
        command.insert(command.end(), arguments.begin(), arguments.end());
        _process.reset(new JavaProcess(command, _directory.file("output.txt").string()));
    }

    JavaProcess& process() { return *_process; }
    fs::path file(const std::string& name) const { return _directory.file(name); }

    // Each text in order in the output; on failure the output is shown.
    ::testing::AssertionResult printsInOrder(const std::vector<std::string>& texts) {
        size_t from = 0;
        for (const std::string& text : texts) {
            size_t after = _process->waitForOutput(text, from);
            if (after == std::string::npos) {
                return ::testing::AssertionFailure() << "no \"" << text << "\" after position " << from
                                                     << " in:\n" << _process->output();
            }
            from = after;
        }
        return ::testing::AssertionSuccess();
    }

private:
    Scratch _directory;                      // removed after the process has been ended
    std::unique_ptr<JavaProcess> _process;
};

// The program of known calls, waiting after its work, with the agent on a free port.
inline std::string liveOptions(int port) {
    return "port=" + std::to_string(port);
}

// The settings with which the tests profile the known program: dynamic instrumentation of
// the package e2e alone, CPU recording from the start.
inline Settings profileSettings() {
    Settings settings;
    settings.filters = {"e2e."};
    return settings;
}

// Command 1, and its answer that the settings were applied.
inline void sendSettings(GuiClient& client, int32_t& requestId, const Settings& settings = profileSettings()) {
    client.sendRequest(COMMAND_SET_PARAMETERS, ++requestId, settings.encode());
    EXPECT_EQ(COMMAND_SET_PARAMETERS, client.readHeader().code);
    EXPECT_EQ(1u, client.readU1()) << "the settings were applied";
}

// The known program started with the agent, the GUI connected, the settings sent, and
// the program's work done: it waits for a line on its standard input.
inline ::testing::AssertionResult profileUntilWorkIsDone(AgentRun& run, int port, GuiClient& client, int32_t& requestId,
                                                          const Settings& settings = profileSettings()) {
    ::testing::AssertionResult started = run.printsInOrder(startUpMessages(port));
    if (!started) {
        return started;
    }
    if (!client.connect(port)) {
        return ::testing::AssertionFailure() << "no connection on port " << port;
    }
    sendSettings(client, requestId, settings);
    return run.printsInOrder({"workload done"});
}

}  // namespace e2e

#endif
