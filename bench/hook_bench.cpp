// The cost of one method call as the agent records it: an agentMethodEntry and the
// matching agentMethodExit of a thread already 10, 100 or 1000 calls deep, driven natively,
// side by side with the floor that any recording of a call pays: the clock read and the
// thread's manager looked up in the thread-local storage, twice.
//
// Each interval is added to the node and to every ancestor up to the root, so a node's
// value is its subtree's time: that walk grows with the depth, and the figures show it.
//
// Run by hand from the build directory: bench/hook_bench.

#include "live/LiveClassProfilingSession.h"
#include "live/EntryPoints.h"
#include "live/LiveCpuProfilingSession.h"
#include "live/LiveProfilingSession.h"
#include "live/SessionConfig.h"
#include "base/Counter.h"
#include "records/ClassData.h"
#include "records/MethodDesc.h"

#include "JvmpiEventTable.h"
#include "RawMonitor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The VM layer's thread-local storage as the JVMTI layer keeps it, one slot per thread,
// and raw monitors; nothing else is called on the hook path.
thread_local void* t_storage = nullptr;

jint setStorage(JNIEnv*, void* pointer) {
    t_storage = pointer;
    return JVMPI_SUCCESS;
}
void* getStorage(JNIEnv*) {
    return t_storage;
}
JVMPI_RawMonitor createMonitor(char* name) {
    return RawMonitor::create(name);
}

JVMPI_Interface makeInterface() {
    JVMPI_Interface table;
    std::memset(&table, 0, sizeof(table));
    table.version = JVMPI_VERSION_1;
    table.SetThreadLocalStorage = setStorage;
    table.GetThreadLocalStorage = getStorage;
    table.RawMonitorCreate = createMonitor;
    table.RawMonitorEnter = RawMonitor::enter;
    table.RawMonitorExit = RawMonitor::exit;
    return table;
}

// A live session with a CPU part recording elapsed time under dynamic instrumentation,
// and one started thread, the caller.
struct Recorder {
    JVMPI_Interface jvmpi = makeInterface();
    LiveProfilingSession session;
    JNIEnv* env = reinterpret_cast<JNIEnv*>(0x1000);
    std::vector<MethodDesc*> methods;

    explicit Recorder(int depth) {
        g_jvmpiInterface.store(&jvmpi);
        g_liveProfilingSession.store(&session);
        session.createMonitors(&jvmpi);
        session.getSettings().instrumentationType.store(SessionConfig::INSTRUMENTATION_DYNAMIC);
        session.getSettings().timeType.store(SessionConfig::TIME_ELAPSED);
        session.setLiveClassProfilingSession(new LiveClassProfilingSession(&session));
        session.setLiveCpuProfilingSession(new LiveCpuProfilingSession(&session));
        session.getLiveCpuProfilingSession()->setCpuRecord(true, false);
        ClassData* classData = new ClassData("bench.Calls", nullptr);
        session.getClassProfilingSession()->addClassData(classData);
        for (int i = 0; i <= depth; i++) {
            MethodDesc* method = new MethodDesc(classData, ("m" + std::to_string(i)).c_str(), "()V", nullptr);
            session.getClassProfilingSession()->addMethodDesc(method);
            methods.push_back(method);
        }
        JVMPI_Event start = JvmpiEventTable::newEvent(JVMPI_EVENT_THREAD_START, env);
        char name[] = "main";
        start.u.thread_start.thread_name = name;
        start.u.thread_start.thread_env_id = env;
        session.getLiveCpuProfilingSession()->handleThreadStart(&start);
        // The caller's stack, below the call that is measured.
        for (int i = 0; i < depth; i++) {
            enterBelow(i);
        }
    }

    ~Recorder() {
        g_liveProfilingSession.store(nullptr);
        g_jvmpiInterface.store(nullptr);
        t_storage = nullptr;
    }

    static int idOf(MethodDesc* method) {
        return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(method)));
    }
    void enterBelow(int index) {
        session.getLiveCpuProfilingSession()->agentMethodEntry(env, idOf(methods[index]), 0, false);
    }
};

// The hooks as the JNI natives call them: through the entry functions.
void BM_HookPair(benchmark::State& state) {
    int depth = static_cast<int>(state.range(0));
    Recorder recorder(depth);
    JNIEnv* env = recorder.env;
    int id = Recorder::idOf(recorder.methods[depth]);
    for (auto _ : state) {
        agentMethodEntry(env, id, 7, false);
        agentMethodExit(env, id, false);
    }
    state.counters["depth"] = depth;
}
BENCHMARK(BM_HookPair)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

// The floor: what a pair of hooks reads at the least.
void BM_ClockAndStorageTwice(benchmark::State& state) {
    int depth = static_cast<int>(state.range(0));
    Recorder recorder(depth);
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    JNIEnv* env = recorder.env;
    for (auto _ : state) {
        benchmark::DoNotOptimize(jvmpi->GetThreadLocalStorage(env));
        benchmark::DoNotOptimize(Counter::getUsec());
        benchmark::DoNotOptimize(jvmpi->GetThreadLocalStorage(env));
        benchmark::DoNotOptimize(Counter::getUsec());
    }
    state.counters["depth"] = depth;
}
BENCHMARK(BM_ClockAndStorageTwice)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
