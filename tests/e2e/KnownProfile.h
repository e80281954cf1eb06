#ifndef VELKOR_E2E_KNOWNPROFILE_H
#define VELKOR_E2E_KNOWNPROFILE_H

// What the GUI must be shown of e2e.CallStructure (see its source for the calls it
// makes): the same answers live and from an offline snapshot served by the loader.

#include "GuiViews.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

namespace e2e {

// The program's methods with the CPU work each does per call (e2ehelp.Burn.MICROS).
constexpr int64_t BURN_MICROS = 500;

// The merged tree's first-level subtrees of the program, as describeTree prints them.
const char* const MAIN_SUBTREE =
    "CallStructure.main 1\n"
    "  CallStructure.<init> 1\n"
    "  CallStructure.run 1\n"
    "    CallStructure.leaf 3\n"
    "    CallStructure.outer 1\n"
    "      CallStructure.leaf 1\n"
    "      CallStructure.middle 1\n"
    "        CallStructure.inner 1\n"
    "    CallStructure.recurse 1\n"
    "      CallStructure.recurse 1\n"
    "        CallStructure.recurse 1\n"
    "          CallStructure.recurse 1\n"
    "            CallStructure.recurse 1\n"
    "    CallStructure.thrower 4\n"
    "      CallStructure.leaf 2\n"
    "    Worker.<init> 2\n";

inline std::string workerSubtree(int runs, int steps) {
    std::ostringstream text;
    text << "Worker.run " << runs << "\n  Worker.step " << steps << "\n    CallStructure.leaf " << steps << "\n";
    return text.str();
}

// The first-level blocks of describeTree's text by the name of their first line.
inline std::map<std::string, std::string> firstLevelBlocks(const std::string& text) {
    std::map<std::string, std::string> blocks;
    std::istringstream lines(text);
    std::string line;
    std::string current;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != ' ') {
            current = line.substr(0, line.rfind(' '));
        }
        blocks[current] += line + "\n";
    }
    return blocks;
}

// The tree holds the subtrees expected, and at its first level nothing else of the
// program but the names in others (code that may or may not have run long enough to be
// shown, as a class initializer).
inline void expectFirstLevel(const ViewNode& root, const GuiModel& model, const std::map<std::string, std::string>& expected,
                             const std::set<std::string>& others) {
    std::string text = describeTree(root, model, "e2e.");
    std::map<std::string, std::string> blocks = firstLevelBlocks(text);
    for (const auto& block : expected) {
        EXPECT_EQ(block.second, blocks[block.first]) << "in the tree:\n" << text;
    }
    for (const auto& block : blocks) {
        EXPECT_TRUE(expected.count(block.first) != 0 || others.count(block.first) != 0)
            << block.first << " in the tree:\n" << text;
    }
    EXPECT_TRUE(valuesAddUp(root)) << "a node's time is its subtree's: at least its children's";
}

// The invocation tree of all threads and of each thread, the thread list and the hot
// spots with the back-trace of leaf, as the GUI asks for them.
inline void expectKnownProfile(GuiClient& client, int32_t& requestId, const std::set<std::string>& others) {
    GuiModel model;
    ViewNode all = requestWholeTree(client, model, {}, requestId);
    ASSERT_FALSE(client.failed());
    expectFirstLevel(all, model, {{"CallStructure.main", MAIN_SUBTREE}, {"Worker.run", workerSubtree(2, 12)}}, others);

    requestThreadDescriptions(client, model, requestId);
    ASSERT_FALSE(client.failed());
    for (const auto& thread : model.threads()) {
        EXPECT_NE(0, thread.first.compare(0, 7, "_velkor")) << "the agent's own threads are not shown";
    }
    struct ThreadCase {
        const char* name;
        std::map<std::string, std::string> subtrees;
    };
    const ThreadCase threads[] = {
        {"main", {{"CallStructure.main", MAIN_SUBTREE}}},
        {"e2e-worker-5", {{"Worker.run", workerSubtree(1, 5)}}},
        {"e2e-worker-7", {{"Worker.run", workerSubtree(1, 7)}}},
    };
    for (const ThreadCase& thread : threads) {
        uint32_t id = model.threadId(thread.name);
        ASSERT_NE(0u, id) << thread.name;
        ViewNode tree = requestWholeTree(client, model, {id}, requestId);
        SCOPED_TRACE(thread.name);
        expectFirstLevel(tree, model, thread.subtrees, others);
    }

    const ViewNode* leaf = findNode(all, model, "e2e.CallStructure.leaf");
    ASSERT_NE(nullptr, leaf);
    int64_t total = 0;
    std::vector<ViewNode> hotspots = requestHotspots(client, model, {leaf->method}, total, requestId);
    ASSERT_FALSE(client.failed());
    const std::map<std::string, uint32_t> calls = {
        {"CallStructure.main", 1},   {"CallStructure.<init>", 1}, {"CallStructure.run", 1},
        {"CallStructure.leaf", 18},  {"CallStructure.outer", 1},  {"CallStructure.middle", 1},
        {"CallStructure.inner", 1},  {"CallStructure.recurse", 5}, {"CallStructure.thrower", 4},
        {"Worker.<init>", 2},        {"Worker.run", 2},           {"Worker.step", 12},
    };
    std::map<std::string, const ViewNode*> byName;
    int64_t sum = 0;
    for (const ViewNode& hotspot : hotspots) {
        std::string name = model.methodName(hotspot.method);
        if (name.compare(0, 4, "e2e.") == 0) {
            byName[name.substr(4)] = &hotspot;
        }
        sum += hotspot.value;
    }
    EXPECT_LE(sum, total) << "the total counts every hot spot, sent or not";
    // The agent leaves out hot spots below a two-thousandth of the total time, and the total
    // grows with the load on the machine (a slow or busy VM spends longer in the JDK's own
    // code): a method is sure to be sent only when its burnt time alone is above that share.
    const int64_t leftOutBelow = total / 2000;
    for (const auto& expected : calls) {
        auto found = byName.find(expected.first);
        if (found == byName.end() && static_cast<int64_t>(expected.second) * BURN_MICROS / 2 <= leftOutBelow) {
            continue;
        }
        ASSERT_NE(byName.end(), found) << expected.first << " is no hot spot (total " << total << ")";
        EXPECT_EQ(expected.second, found->second->count) << expected.first;
        // Self time is wall-clock time: at least the CPU time the method's own work took,
        // less what the agent takes off for its hooks.
        EXPECT_GE(found->second->value, static_cast<int64_t>(expected.second) * BURN_MICROS / 2) << expected.first;
    }
    ASSERT_NE(byName.end(), byName.find("CallStructure.leaf"));
    EXPECT_EQ("CallStructure.outer 1\n"
              "  CallStructure.run 1\n"
              "    CallStructure.main 1\n"
              "CallStructure.run 3\n"
              "  CallStructure.main 3\n"
              "CallStructure.thrower 2\n"
              "  CallStructure.run 2\n"
              "    CallStructure.main 2\n"
              "Worker.step 12\n"
              "  Worker.run 12\n",
              describeTree(*byName["CallStructure.leaf"], model, "e2e."))
        << "leaf's callers, and theirs";
}

}  // namespace e2e

#endif
