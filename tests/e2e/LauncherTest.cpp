// Launcher mode: the known program's classes instrumented by the launcher's class loader
// through the library's natives, without a profiling interface in the VM, and the hot
// spots printed when the program ends.

#include "E2eRun.h"
#include "KnownProfile.h"

#include <regex>

namespace e2e {
namespace {

struct Row {
    long milliseconds;
    long calls;
};

// The launcher's text report: "ms calls method" a line after its two heading lines.
std::map<std::string, Row> reportRows(const std::string& output) {
    std::map<std::string, Row> rows;
    std::regex row(" *([0-9]+) +([0-9]+)  e2e\\.(\\S+)\n");
    for (std::sregex_iterator match(output.begin(), output.end(), row), end; match != end; ++match) {
        rows[(*match)[3]] = Row{std::stol((*match)[1]), std::stol((*match)[2])};
    }
    return rows;
}

rewrittenrun::Outcome runLauncher(const std::string& name, const std::vector<std::string>& options) {
    Scratch scratch(name);
    // The rewritten classes are not for the VM's checks of application classes.
    std::string command = std::string(E2E_JAVA) + " -XX:+UnlockDiagnosticVMOptions -XX:-BytecodeVerificationRemote" +
                          " -Djava.library.path=" + E2E_LIBRARY_DIR + " -cp " + E2E_AGENT_JAR +
                          " com.velkor.launcher.Instrumenter";
    for (const std::string& option : options) {
        command += " " + option;
    }
    return rewrittenrun::runCommand(command + " " + E2E_CLASSES_DIR + " e2e.CallStructure", scratch.path());
}

TEST(LauncherTest, ThePrintedHotSpotsCountTheProgramsCalls) {
    rewrittenrun::Outcome run = runLauncher("launcher", {});
    ASSERT_EQ(0, run.exitCode) << run.out << run.err;
    EXPECT_EQ("Velkor> Init monitoring\n", run.err);
    ASSERT_EQ(0u, run.out.find("Hot spots (self time):\n        ms      calls  method\n")) << run.out;
    std::map<std::string, Row> rows = reportRows(run.out);
    // Every hot spot of 1 ms or more is listed, and its calls are the program's. The
    // methods that do their work often enough are sure to reach 1 ms.
    const std::map<std::string, long> calls = {
        {"CallStructure.main", 1},  {"CallStructure.<init>", 1}, {"CallStructure.run", 1},
        {"CallStructure.leaf", 18}, {"CallStructure.outer", 1},  {"CallStructure.middle", 1},
        {"CallStructure.inner", 1}, {"CallStructure.recurse", 5}, {"CallStructure.thrower", 4},
        {"Worker.<init>", 2},       {"Worker.run", 2},           {"Worker.step", 12},
    };
    for (const char* sure : {"CallStructure.leaf", "Worker.step", "CallStructure.recurse", "CallStructure.thrower"}) {
        EXPECT_EQ(1u, rows.count(sure)) << sure << " in:\n" << run.out;
    }
    long previous = -1;
    for (const auto& row : rows) {
        auto expected = calls.find(row.first);
        ASSERT_NE(calls.end(), expected) << row.first;
        EXPECT_EQ(expected->second, row.second.calls) << row.first;
        EXPECT_GE(row.second.milliseconds, 1) << row.first;
        EXPECT_GE(row.second.milliseconds * 1000, expected->second * BURN_MICROS / 2 - 999) << row.first;
    }
    // Largest first.
    std::regex anyRow(" *([0-9]+) +[0-9]+  \\S+\n");
    for (std::sregex_iterator match(run.out.begin(), run.out.end(), anyRow), end; match != end; ++match) {
        long milliseconds = std::stol((*match)[1]);
        EXPECT_TRUE(previous < 0 || milliseconds <= previous) << run.out;
        previous = milliseconds;
    }
}

TEST(LauncherTest, TheHtmlReportHasTheRowsAsTheLibraryMakesThem) {
    rewrittenrun::Outcome run = runLauncher("launcher-html", {"--html"});
    ASSERT_EQ(0, run.exitCode) << run.out << run.err;
    EXPECT_EQ(0u, run.out.find("<table>\n<tr><th>method</th><th>calls</th><th>ms</th></tr>\n<tr><td>")) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("<tr><td>e2e\\.CallStructure\\.leaf</td><td>18</td><td>[0-9]+</td><tr>")))
        << run.out;
    EXPECT_NE(std::string::npos, run.out.find("</table>\n"));
}

TEST(LauncherTest, AnUnchangedClassComesBackAsTheVeryArrayGiven) {
    Scratch scratch("launcher-natives");
    rewrittenrun::Outcome run = rewrittenrun::runCommand(std::string(E2E_JAVA) + " -Djava.library.path=" +
                                                             E2E_LIBRARY_DIR + " -cp " + E2E_AGENT_JAR + ":" +
                                                             E2E_CLASSES_DIR + " e2ehelp.NativeProbe instrument",
                                                         scratch.path());
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ("same true\nchanged true\nreport ''\n", run.out) << run.err;
}

}  // namespace
}  // namespace e2e
