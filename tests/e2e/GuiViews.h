#ifndef VELKOR_E2E_GUIVIEWS_H
#define VELKOR_E2E_GUIVIEWS_H

// The GUI's side of the CPU views, as the end-to-end tests need it: the requests for the
// invocation tree, the node expansion and the hot spots, the settings of command 1, and
// the replies decoded into trees and descriptions, named by what the descriptions say.

#include "GuiClient.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace e2e {

// One node record of a tree view.
struct ViewNode {
    uint32_t method = 0;  // 0: the root, or the summary of the folded first-level nodes
    uint16_t line = 0;
    int64_t value = 0;    // microseconds, the whole subtree's
    uint32_t count = 0;
    bool more = false;    // children exist that were not sent
    std::vector<ViewNode> children;
};

// The settings of command 1 that the tests choose; the rest as the GUI's defaults.
struct Settings {
    std::vector<std::string> filters;  // with inclusive: the only packages profiled
    bool inclusive = true;
    uint32_t instrumentationType = 1;  // dynamic
    bool recordCpuOnStartup = true;
    bool vmCannotExit = false;

    GuiRequest encode() const;
};

// What the GUI has learnt of the agent's records on this connection.
class GuiModel {
public:
    struct Method {
        uint32_t classId;
        std::string name;
        std::string signature;
    };

    // The two flagged lists that follow a view.
    void readDescriptions(GuiClient& client);
    // The flagged list of class descriptions alone, as the allocation and heap views send it.
    void readClassDescriptions(GuiClient& client);
    // Command 11's reply: thread id by name.
    void readThreadDescriptions(GuiClient& client);

    // "Class.method" with the class's dotted name; "" for an id never described.
    std::string methodName(uint32_t id) const;
    bool isDescribed(uint32_t id) const { return _methods.count(id) != 0; }
    // The dotted name of a described class; "" for an id never described.
    std::string className(uint32_t id) const;
    // 0 when no thread of that name was described.
    uint32_t threadId(const std::string& name) const;
    const std::map<std::string, uint32_t>& threads() const { return _threads; }

private:
    void readClassDescription(GuiClient& client);

    std::map<uint32_t, Method> _methods;
    std::map<uint32_t, std::string> _classes;
    std::map<std::string, uint32_t> _threads;
};

// A node record, its opening byte 1 included.
ViewNode readViewNode(GuiClient& client);

// Command 41 for the threads (none: all), then command 9 from the root with enough extra
// levels to send the whole tree; the descriptions go into model. The root, or a root
// without children when the agent has no data.
ViewNode requestWholeTree(GuiClient& client, GuiModel& model, const std::vector<uint32_t>& threads,
                          int32_t& requestId);

// Command 42 over all threads, filtered calls counted as their callers', with the
// back-traces of the given methods opened: one node per hot spot sent (method, self time,
// calls, and its callers below it where opened); the total time in total.
std::vector<ViewNode> requestHotspots(GuiClient& client, GuiModel& model, const std::vector<uint32_t>& opened,
                                      int64_t& total, int32_t& requestId);

// Command 11: the thread descriptions into model.
void requestThreadDescriptions(GuiClient& client, GuiModel& model, int32_t& requestId);

// The tree as indented text, "name count" a line, children sorted by name, with the
// nodes whose class does not begin with package left out (their subtrees too) and the
// package cut off the names. Only children are printed, not the node itself.
std::string describeTree(const ViewNode& node, const GuiModel& model, const std::string& package, int indent = 0);

// True when every node's value is above 0 and at least the sum of its children's.
bool valuesAddUp(const ViewNode& node);

// The first child (depth first) of the node whose method has that name; null when none.
const ViewNode* findNode(const ViewNode& node, const GuiModel& model, const std::string& name);

}  // namespace e2e

#endif
