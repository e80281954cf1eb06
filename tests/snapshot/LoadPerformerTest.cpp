// The snapshot loader as the GUI runs it: a Java program on the JDK calls the native
// loadSnapshot(path, port) of libvelkor.so through com.velkor.core.comm.LoadPerformer,
// and the test client is the GUI.

#include "containers/ArrayList.h"
#include "GuiClient.h"
#include "HangBound.h"
#include "SnapshotTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// The Java program, its stderr kept in a file.
class LoaderProcess {
public:
    LoaderProcess(const std::string& snapshot, int port, const std::string& stderrPath) {
        std::string libraryPath = std::string("-Djava.library.path=") + VELKOR_LIBRARY_DIR;
        std::string portText = std::to_string(port);
        std::vector<std::string> args = {JAVA_EXECUTABLE, "-Xshare:auto", libraryPath, "-cp", VELKOR_JAR,
                                         "com.velkor.core.comm.LoadPerformer", snapshot, portText};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        _started = posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~LoaderProcess() {
        if (_started && !_reaped) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }
    bool started() const { return _started; }
    // The exit code, or -1 when it did not end by itself within the hang bound.
    int waitForExit() {
        int status = 0;
        if (!HangBound::waitUntil([&] { return waitpid(_pid, &status, WNOHANG) == _pid; })) {
            return -1;
        }
        _reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t _pid = -1;
    bool _started = false;
    bool _reaped = false;
};

TEST(LoadPerformerTest, JavaServesASnapshotFile) {
    TempDir dir;
    TestSession original;
    fillSession(original);
    std::string path = dir.file("gui.vlk");
    saveSnapshot(original, path);

    int port = GuiClient::findFreePort();
    LoaderProcess java(path, port, dir.file("stderr.txt"));
    ASSERT_TRUE(java.started());
    GuiClient client;
    ASSERT_TRUE(client.connect(port));

    client.sendRequest(31, 0);
    EXPECT_EQ("CA FE D0 0D 00 02 31 39 ", hex([&] {
                  std::vector<uint8_t> version = client.readBytes(8);
                  return std::string(version.begin(), version.end());
              }()));

    client.sendRequest(33, 1);
    EXPECT_EQ(33, client.readHeader().code);
    EXPECT_EQ(8u, client.readU4());
    EXPECT_EQ(0u, client.readU1());
    std::set<uint32_t> oldIds;
    while (client.readU1() == 1 && !client.failed()) {
        oldIds.insert(client.readID());
        EXPECT_NE(0u, client.readID());
    }
    std::set<uint32_t> written;
    for (int i = 0; i < original.classes()->getClassList()->size(); i++) {
        written.insert(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(original.classes()->getClassList()->get(i))));
    }
    for (uint32_t id : written) {
        EXPECT_EQ(1u, oldIds.count(id)) << "class " << id;
    }
    EXPECT_EQ(15u, oldIds.size()) << "classes, methods, the thread and its nodes";
    std::vector<uint8_t> rest = client.readBytes(trailer().size());
    EXPECT_EQ(hex(trailer()), hex(std::string(rest.begin(), rest.end())));

    client.sendRequest(23, 2);
    client.readHeader();
    EXPECT_EQ(GuiClient::End::CLOSED, client.waitForEnd());
    EXPECT_EQ(0, java.waitForExit());
    ASSERT_FALSE(client.failed());
}

TEST(LoadPerformerTest, FileThatCannotBeOpened) {
    TempDir dir;
    int port = GuiClient::findFreePort();
    std::string stderrPath = dir.file("stderr.txt");
    LoaderProcess java(dir.file("missing.vlk"), port, stderrPath);
    ASSERT_TRUE(java.started());
    GuiClient client;
    ASSERT_TRUE(client.connect(port));

    client.sendRequest(33, 1);
    client.readHeader();
    EXPECT_EQ(0u, client.readU4());
    EXPECT_EQ(1u, client.readU1());
    // Nothing more: the next reply header follows at once.
    client.sendRequest(44, 2);
    EXPECT_EQ(44, client.readHeader().code);
    EXPECT_EQ(1u, client.readU4());

    client.sendRequest(23, 3);
    client.readHeader();
    EXPECT_EQ(0, java.waitForExit());
    ASSERT_FALSE(client.failed());
    std::string messages = readRawFile(stderrPath);
    EXPECT_NE(std::string::npos, messages.find("Velkor> Error opening snapshot.\n")) << messages;
    EXPECT_NE(std::string::npos, messages.find("Velkor> Wrong magic number: 0\n")) << messages;
}

} // namespace
