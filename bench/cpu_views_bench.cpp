// CPU views on a recording of 8 threads with about a million call-tree nodes in all:
// the invocation tree (41), the hot-spot tree (42) and the method graph (50), each
// recomputed from the thread trees for every reply as in a live session, against the
// reference of simply encoding the same thread trees (every node, method, line, value
// and count) in the same run.
//
// Run by hand in a release build:  ./cpu_views_bench --benchmark_repetitions=5

#include "streams/ByteArrayDataReader.h"
#include "calltree/CallStackTree.h"
#include "records/ClassData.h"
#include "session/ClassProfilingSession.h"
#include "streams/CountingDataWriter.h"
#include "session/CpuProfilingSession.h"
#include "records/MethodDesc.h"
#include "session/ProfilingSession.h"
#include "threads/ThreadManager.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int THREADS = 8;
constexpr int BRANCHING = 7;
constexpr int DEPTH = 6;  // 7 + 49 + ... + 117649 = 137256 nodes per thread
constexpr int METHODS = 40;

class BenchSession : public ProfilingSession {
public:
    BenchSession() {
        _classProfilingSession = new ClassProfilingSession(this);
        _cpuProfilingSession = new CpuProfilingSession(this);
    }
};

// The recording: thread t calls, at every level, methods (t * 3 + i) % 40 for its seven
// children, so the threads' trees overlap in part when merged. A leaf has 10 us, with a
// wait of 2 us on every seventh node.
struct Recording {
    BenchSession session;
    std::vector<MethodDesc*> methods;
    int nodes = 0;

    Recording() {
        ClassProfilingSession* classPart = session.getClassProfilingSession();
        for (int c = 0; c < 4; c++) {
            std::string name = "com.bench.pkg" + std::to_string(c) + ".Class" + std::to_string(c);
            ClassData* classData = new ClassData(name.c_str(), classPart);
            classPart->addClassData(classData);
            for (int m = 0; m < METHODS / 4; m++) {
                std::string method = "method" + std::to_string(m);
                methods.push_back(new MethodDesc(classData, method.c_str(), "()V", classPart));
                classPart->addMethodDesc(methods.back());
            }
        }
        CpuProfilingSession* cpu = session.getCpuProfilingSession();
        cpu->setNoData(false);
        cpu->setFrozen(false);
        for (int t = 0; t < THREADS; t++) {
            ThreadManager* thread = new ThreadManager();
            cpu->getThreadManagers()->add(thread);
            build(thread, t);
        }
    }

    void build(ThreadManager* thread, int t) {
        struct Pending {
            CallStackTree* node;
            int depth;
        };
        std::vector<Pending> stack = {{thread->getCallStackTree(), 0}};
        while (!stack.empty()) {
            Pending p = stack.back();
            stack.pop_back();
            if (p.depth == DEPTH) {
                continue;
            }
            for (int i = 0; i < BRANCHING; i++) {
                CallStackTree* child =
                    p.node->addChild(methods[(t * 3 + i) % METHODS], static_cast<unsigned short>(i + 1),
                                     thread->getNodePool());
                child->setSecondValue(1);
                if (++nodes % 7 == 0) {
                    child->addSleepingTime(2);
                }
                stack.push_back({child, p.depth + 1});
            }
        }
        fillValues(thread->getCallStackTree());
    }

    // Inclusive values: 10 us per leaf, summed up the tree (children before parents).
    static void fillValues(CallStackTree* root) {
        std::vector<CallStackTree*> order = {root};
        for (size_t i = 0; i < order.size(); i++) {
            for (CallStackTree* c = order[i]->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
                order.push_back(c);
            }
        }
        for (size_t i = order.size(); i-- > 0;) {
            CallStackTree* node = order[i];
            if (!node->hasChildren()) {
                node->setValue(10);
            }
            if (node->getParent() != nullptr) {
                node->getParent()->addValue(node->getValue(), false);
            }
        }
    }
};

Recording& recording() {
    static Recording* data = new Recording();
    return *data;
}

// CPU update parameters: regenerate, all threads, no opened nodes, threshold 0, running.
std::string cpuParameters(bool skipFilteredByte) {
    std::string r;
    r += '\1';
    r += std::string(2, '\0');  // no thread selection
    r += '\0';                  // no expansion tree
    r += std::string(4, '\0');  // threshold
    r += std::string("\0\0\0\1", 4);
    r += '\0';  // no reset
    if (skipFilteredByte) {
        r += '\1';
    }
    return r;
}

void runCommand(benchmark::State& state, int code) {
    Recording& data = recording();
    CpuProfilingSession* cpu = data.session.getCpuProfilingSession();
    std::string request = cpuParameters(code == 42);
    CountingDataWriter writer;
    for (auto _ : state) {
        writer.reset();
        ByteArrayDataReader reader(request.data(), static_cast<int>(request.size()));
        switch (code) {
        case 41:
            cpu->handleCmdInvocationTreeUpdate(&writer, &reader);
            break;
        case 42:
            cpu->handleCmdHotspotTreeUpdate(&writer, &reader);
            break;
        default:
            cpu->handleCmdMethodGraph(&writer, &reader);
            break;
        }
        writer.flush();
    }
    state.counters["reply_bytes"] = writer.getByteCount();
    state.counters["nodes"] = data.nodes;
}

void BM_InvocationTree41(benchmark::State& state) {
    runCommand(state, 41);
}

void BM_HotspotTree42(benchmark::State& state) {
    runCommand(state, 42);
}

void BM_MethodGraph50(benchmark::State& state) {
    runCommand(state, 50);
}

// The reference: every node of the eight thread trees in the full encoding with method,
// line, value and count.
void BM_EncodeThreadTrees(benchmark::State& state) {
    Recording& data = recording();
    AppendOnlyList<ThreadManager*>* threads = data.session.getCpuProfilingSession()->getThreadManagers();
    CountingDataWriter writer;
    for (auto _ : state) {
        writer.reset();
        for (int t = 0; t < threads->size(); t++) {
            threads->get(t)->getCallStackTree()->write(&writer, CallStackTree::MASK_VIEW);
        }
        writer.flush();
    }
    state.counters["reply_bytes"] = writer.getByteCount();
    state.counters["nodes"] = data.nodes;
}

}  // namespace

BENCHMARK(BM_EncodeThreadTrees)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InvocationTree41)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HotspotTree42)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MethodGraph50)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
