// The split form of the agent library: the core split/libvelkor.so shows only the entry
// functions, Agent_OnLoad's start-up entry and the snapshot loader's native; the bundle
// split/libvelkor_jni_bundle.so shows the VM's two entries and the natives and needs the
// core by its bare name, found beside it. In the JDK the bundle is the agent: it profiles
// a program offline, and the snapshot loader binds loadSnapshot in the core and serves it.

#include "OfflineSnapshot.h"

#include <set>
#include <sstream>

namespace e2e {
namespace {

// The nineteen entry functions, the start-up entry of Agent_OnLoad and the loader's native.
const std::set<std::string> CORE_EXPORTS = {
    "initVelkor", "getConnectionStatus", "agentMethodEntry", "agentLineNumberHint", "agentNetIOMethod",
    "agentMethodExit", "getInstrumentationClassName", "isDynamicInstrumentation", "isVMCannotExit",
    "doJavaSampling", "startCPURecording", "stopCPURecording", "startAllocRecording", "stopAllocRecording",
    "saveSnapshot", "triggerHeapDump", "initMonitoring", "instrumentClass", "getHotspotsVerbose",
    "initVelkorOverJvmti", "Java_com_velkor_core_comm_LoadPerformer_loadSnapshot"};

// The VM's entries and the twenty-one natives of the agent's Java classes.
const std::set<std::string> BUNDLE_EXPORTS = {
    "JVM_OnLoad",
    "Agent_OnLoad",
    "Java_com_velkor_agent_Agent_getConnectionStatus",
    "Java_com_velkor_agent_Agent_isDynamicInstrumentation",
    "Java_com_velkor_agent_Agent_isVMCannotExit",
    "Java_com_velkor_agent_Agent_getInstrumentationClassName",
    "Java_com_velkor_agent_Controller_startCPURecording0",
    "Java_com_velkor_agent_Controller_stopCPURecording0",
    "Java_com_velkor_agent_Controller_saveSnapshot0",
    "Java_com_velkor_agent_Controller_triggerHeapDump0",
    "Java_com_velkor_agent_Controller_startAllocRecording0",
    "Java_com_velkor_agent_Controller_stopAllocRecording0",
    "Java_com_velkor_agent_InstrumentationCallee_enterMethod",
    "Java_com_velkor_agent_InstrumentationCallee_exitMethod",
    "Java_com_velkor_agent_InstrumentationCallee_enterFilteredMethod",
    "Java_com_velkor_agent_InstrumentationCallee_exitFilteredMethod",
    "Java_com_velkor_agent_InstrumentationCallee_netIOMethod",
    "Java_com_velkor_agent_InstrumentationCallee_lineNumberHint",
    "Java_com_velkor_launcher_Instrumenter_instrumentClass0",
    "Java_com_velkor_launcher_Instrumenter_init0",
    "Java_com_velkor_launcher_Instrumenter_getHotspotsVerbose0",
    "Java_com_velkor_agent_Sampler_initNative",
    "Java_com_velkor_agent_Sampler_doSampling"};

std::string run(const std::string& command) {
    Scratch scratch("split-elf");
    rewrittenrun::Outcome outcome = rewrittenrun::runCommand(command, scratch.path());
    EXPECT_EQ(0, outcome.exitCode) << command << "\n" << outcome.err;
    return outcome.out;
}

// The names the library defines in its dynamic symbol table, demangled, without their
// parameter lists.
std::set<std::string> exportedNames(const std::string& library) {
    std::istringstream lines(run(std::string(SPLIT_NM) + " -D --defined-only -C " + library));
    std::set<std::string> names;
    std::string address;
    std::string type;
    std::string name;
    while (lines >> address >> type && std::getline(lines, name)) {
        name = name.substr(name.find_first_not_of(' '));
        names.insert(name.substr(0, name.find('(')));
    }
    return names;
}

// The values of the dynamic section's entries of one tag ("NEEDED", "SONAME", "RUNPATH",
// "RPATH"), as readelf shows them between brackets.
std::vector<std::string> dynamicEntries(const std::string& library, const std::string& tag) {
    std::istringstream lines(run(std::string(SPLIT_READELF) + " -d " + library));
    std::vector<std::string> values;
    std::string line;
    while (std::getline(lines, line)) {
        size_t open = line.find('[');
        if (line.find("(" + tag + ")") != std::string::npos && open != std::string::npos) {
            values.push_back(line.substr(open + 1, line.rfind(']') - open - 1));
        }
    }
    return values;
}

TEST(SplitFormTest, EachLibraryShowsOnlyItsOwnPartAndTheBundleFindsTheCoreBesideIt) {
    EXPECT_EQ(CORE_EXPORTS, exportedNames(SPLIT_CORE_LIBRARY));
    EXPECT_EQ(BUNDLE_EXPORTS, exportedNames(E2E_AGENT_LIBRARY));

    EXPECT_EQ(std::vector<std::string>{"libvelkor.so"}, dynamicEntries(SPLIT_CORE_LIBRARY, "SONAME"));
    std::vector<std::string> needed = dynamicEntries(E2E_AGENT_LIBRARY, "NEEDED");
    EXPECT_NE(needed.end(), std::find(needed.begin(), needed.end(), "libvelkor.so"));
    EXPECT_EQ(std::vector<std::string>{"$ORIGIN"}, dynamicEntries(E2E_AGENT_LIBRARY, "RUNPATH"));
    EXPECT_TRUE(dynamicEntries(E2E_AGENT_LIBRARY, "RPATH").empty());
}

// The program headers of a library, as readelf lists them, one type per entry.
std::vector<std::string> segmentTypes(const std::string& library) {
    std::istringstream lines(run(std::string(SPLIT_READELF) + " -lW " + library));
    std::vector<std::string> types;
    std::string line;
    bool inHeaders = false;
    while (std::getline(lines, line)) {
        if (line.find("Program Headers:") != std::string::npos) {
            inHeaders = true;
        } else if (inHeaders && line.find("Section to Segment") != std::string::npos) {
            break;
        } else if (inHeaders) {
            std::istringstream fields(line);
            std::string type;
            if (fields >> type && type != "Type") {
                types.push_back(type);
            }
        }
    }
    return types;
}

// The bundle only gives the core's blocks back (the written class of instrumentClass0)
// and takes none: a per-thread cache of released blocks in it would park up to tens of
// kilobytes on every thread that loads a class, which no request there ever reuses. Its
// copy of the release is a plain free, so it needs no per-thread storage at all.
TEST(SplitFormTest, TheBundleKeepsNoBlocksPerThread) {
    std::vector<std::string> core = segmentTypes(SPLIT_CORE_LIBRARY);
    ASSERT_NE(core.end(), std::find(core.begin(), core.end(), "LOAD")) << "readelf listed no segments";
    std::vector<std::string> bundle = segmentTypes(E2E_AGENT_LIBRARY);
    ASSERT_NE(bundle.end(), std::find(bundle.begin(), bundle.end(), "LOAD")) << "readelf listed no segments";
    EXPECT_EQ(0, std::count(bundle.begin(), bundle.end(), "TLS")) << "the bundle has thread-local storage";
}

TEST(SplitFormTest, TheBundleProfilesAProgramOfflineAndTheCoreServesTheSnapshot) {
    Scratch scratch("split-offline");
    fs::path configuration = scratch.file("velkor config.xml");
    { std::ofstream(configuration, std::ios::binary) << OFFLINE_CONFIGURATION; }
    fs::path afterWork = scratch.file("after-work.vlk");
    fs::path atExit = scratch.file("at-exit.vlk");
    // -agentpath names the bundle alone: the core and the jar are found beside it.
    expectOfflineRun(configuration, afterWork, atExit);
    // The loader's library path is split/, where "velkor" is the core.
    expectLoaderServesKnownProfile(afterWork, configuration);
}

TEST(SplitFormTest, XrunOfTheBundleStartsTheCoreWhichFindsNoJvmpi) {
    Scratch scratch("split-xrun");
    rewrittenrun::Outcome run = rewrittenrun::runCommand(
        std::string("LD_LIBRARY_PATH=") + E2E_LIBRARY_DIR + " " + E2E_JAVA + " -Xrunvelkor_jni_bundle:port=1 -cp " +
            E2E_CLASSES_DIR + " e2e.CallStructure save a b",
        scratch.path());
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ(std::string::npos, run.out.find("saved")) << run.out;
    EXPECT_EQ(0u, run.err.find("Velkor> Protocol version 19\n")) << run.err;
    EXPECT_NE(std::string::npos,
              run.err.find("Velkor> The Java Virtual Machine Profiling Interface (JVMPI) is not present. Exiting.\n"))
        << run.err;
}

}  // namespace
}  // namespace e2e
