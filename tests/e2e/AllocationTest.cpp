// Allocation recording live in the JDK: a program allocates a known number of objects of
// a known class on a known call path, with recording switched on by command 49. The
// heap-usage view counts them alive and the allocation tree shows them on their path.
// The VM layer reports about 99.5 % of allocations, so the counts may fall a little short
// of the program's, never above it.

#include "E2eRun.h"

#include <string>
#include <vector>

namespace e2e {
namespace {

constexpr uint32_t KNOWN_COUNT = 20000;  // AllocationPath.COUNT
constexpr uint32_t LEAST_COUNT = KNOWN_COUNT * 99 / 100;
constexpr uint32_t ALL_LEVELS = 1000;

struct ClassCount {
    uint16_t type;
    uint32_t classId;
    uint32_t count;
    uint64_t bytes;
};

std::vector<ClassCount> readClassSet(GuiClient& client) {
    std::vector<ClassCount> set;
    while (client.readU1() == 1 && !client.failed()) {
        ClassCount entry;
        entry.type = client.readU2();
        entry.classId = client.readID();
        entry.count = client.readU4();
        entry.bytes = client.readJLong();
        set.push_back(entry);
    }
    return set;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The node reached from node by the methods named (".name": their classes were described
// with the heap usage before), in order; null when the path is not there.
const ViewNode* findPath(const ViewNode& node, const GuiModel& model, const std::vector<std::string>& path) {
    if (path.empty()) {
        return &node;
    }
    for (const ViewNode& child : node.children) {
        if (endsWith(model.methodName(child.method), path.front())) {
            const ViewNode* found = findPath(child, model, {path.begin() + 1, path.end()});
            if (found != nullptr) {
                return found;
            }
        }
    }
    // Frames above the program's (the launcher's, filtered ones) may stand between.
    for (const ViewNode& child : node.children) {
        const ViewNode* found = findPath(child, model, path);
        if (found != nullptr) {
            return found;
        }
    }
    return nullptr;
}

TEST(AllocationTest, RecordedAllocationsAnswerHeapUsageAndTheAllocationTree) {
    int port = GuiClient::findFreePort();
    AgentRun run("allocation", liveOptions(port), {"e2e.AllocationPath"});
    GuiClient client;
    int32_t requestId = 0;
    ASSERT_TRUE(run.printsInOrder(startUpMessages(port)));
    ASSERT_TRUE(client.connect(port));
    sendSettings(client, requestId);
    ASSERT_TRUE(run.printsInOrder({"ready"}));

    client.sendRequest(COMMAND_SET_RECORD_ALLOC, ++requestId, GuiRequest().u1(1));
    EXPECT_EQ(COMMAND_SET_RECORD_ALLOC, client.readHeader().code);
    run.process().sendLine("go");
    ASSERT_TRUE(run.printsInOrder({"workload done"}));

    client.sendRequest(COMMAND_HEAP_USAGE, ++requestId, GuiRequest().u1(0));
    EXPECT_EQ(COMMAND_HEAP_USAGE, client.readHeader().code);
    std::vector<ClassCount> live = readClassSet(client);
    readClassSet(client);  // collected
    GuiModel model;
    model.readClassDescriptions(client);
    ASSERT_FALSE(client.failed());
    const ClassCount* payload = nullptr;
    for (const ClassCount& entry : live) {
        if (model.className(entry.classId) == "e2e.AllocationPayload") {
            payload = &entry;
        }
    }
    std::string seen;
    for (const ClassCount& entry : live) {
        seen += std::to_string(entry.type) + " " + model.className(entry.classId) + " " +
                std::to_string(entry.count) + "\n";
    }
    ASSERT_NE(nullptr, payload) << "no live record of the program's class in:\n" << seen << run.process().output();
    EXPECT_GE(payload->count, LEAST_COUNT) << seen << run.process().output();
    EXPECT_LE(payload->count, KNOWN_COUNT);
    EXPECT_EQ(0u, payload->bytes % payload->count) << "every instance has the class's size";

    // Command 24 for the live objects, then 25 expands its root with every level.
    GuiRequest update;
    update.u1(1).u4(1).u1(0).u1(0).u4(0).string("");
    client.sendRequest(COMMAND_ALLOCATION_UPDATE, ++requestId, update);
    EXPECT_EQ(COMMAND_ALLOCATION_UPDATE, client.readHeader().code);
    readViewNode(client);
    model.readDescriptions(client);
    client.sendRequest(COMMAND_EXPAND_ALLOCATION_NODE, ++requestId, GuiRequest().u4(ALL_LEVELS).u2(0));
    EXPECT_EQ(COMMAND_EXPAND_ALLOCATION_NODE, client.readHeader().code);
    ViewNode root = readViewNode(client);
    ASSERT_FALSE(client.failed());
    const ViewNode* make =
        findPath(root, model, {".main", ".build", ".make"});
    ASSERT_NE(nullptr, make) << describeTree(root, model, "", 0);
    // The path counts the payloads and what the calls below make allocate (a few).
    EXPECT_GE(make->count, LEAST_COUNT);

    run.process().sendLine("go");
    EXPECT_TRUE(run.printsInOrder({"released 20000"}));
    EXPECT_EQ(GuiClient::End::CLOSED, client.waitForEnd());
    EXPECT_EQ(0, run.process().waitForExit()) << run.process().output();
}

}  // namespace
}  // namespace e2e
