// The library's natives in a VM that did not start it as its agent: the status functions
// end the process, the Controller's commands warn once and are ignored, the Java
// sampler may start all the same; and -Xrunvelkor, which asks a current JDK for JVMPI.

#include "E2eRun.h"

namespace e2e {
namespace {

rewrittenrun::Outcome probe(const std::string& name, const std::string& mode) {
    Scratch scratch(name);
    return rewrittenrun::runCommand(std::string(E2E_JAVA) + " -Djava.library.path=" + E2E_LIBRARY_DIR + " -cp " +
                                        E2E_AGENT_JAR + ":" + E2E_CLASSES_DIR + " e2ehelp.NativeProbe " + mode,
                                    scratch.path());
}

TEST(EntryGuardTest, WithoutASessionCommandsAreIgnoredAndStatusQuestionsEndTheProcess) {
    struct Case {
        const char* mode;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        // The Controller's commands warn once and answer false; the Java sampler may start.
        {"controller", "start false\nstop false\nsave false\ninitNative true\n",
         "Velkor> The native library has not been initialized.\n"
         "Velkor> Profiling commands will be ignored.\n"
         "Velkor> Did you forget the -Xrunvelkor parameter?\n"},
        // A status asked of a copy of the library that the VM did not start: exit code 0.
        {"status", "asking\n",
         "Velkor> A different instance of the native library has been\n"
         "Velkor> loaded. Please check the appropriate environment\n"
         "Velkor> variable. (PATH, LD_LIBRARY_PATH, DYLD_LIBRARY_PATH)\n"
         "Velkor> Exiting.\n"},
    };
    for (const Case& c : cases) {
        rewrittenrun::Outcome run = probe(std::string("guard-") + c.mode, c.mode);
        EXPECT_EQ(0, run.exitCode) << c.mode;
        EXPECT_EQ(c.out, run.out) << c.mode;
        EXPECT_EQ(c.err, run.err) << c.mode;
    }
}

TEST(EntryGuardTest, XrunFindsNoJvmpiInACurrentJdk) {
    Scratch scratch("xrun");
    // -Xrun looks for the library on the VM's library path, which LD_LIBRARY_PATH sets.
    rewrittenrun::Outcome run =
        rewrittenrun::runCommand(std::string("LD_LIBRARY_PATH=") + E2E_LIBRARY_DIR + " " + E2E_JAVA +
                                     " -Xrunvelkor:port=1 -cp " + E2E_CLASSES_DIR + " e2e.CallStructure save a b",
                                 scratch.path());
    EXPECT_EQ(1, run.exitCode);
    // The VM says itself that it knows no JVMPI; the program never runs.
    EXPECT_NE(std::string::npos, run.out.find("JVMPI")) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("saved")) << run.out;
    size_t version = run.err.find("Velkor> Protocol version 19\n");
    EXPECT_EQ(0u, version) << run.err;
    size_t missing =
        run.err.find("Velkor> The Java Virtual Machine Profiling Interface (JVMPI) is not present. Exiting.\n");
    EXPECT_NE(std::string::npos, missing) << run.err;
    EXPECT_LT(version, missing);
}

}  // namespace
}  // namespace e2e
