/*
 * Builds binary requests to the agent, sends them over a GuiClient and decodes the replies into
 * ViewNode trees, while GuiModel collects the names that the replies describe. Records carry no
 * length, so a reply has to be read field by field in the order sent, even where the values are
 * dropped; otherwise the next read starts in the wrong place. The request functions raise the
 * caller's requestId before sending, then read the header, the tree and the descriptions that
 * follow it. Trees hold only ids, so the text and search functions at the end need a model filled
 * by earlier reads.
 */
#include "GuiViews.h"

#include "protocol/CommandCodes.h"

#include <algorithm>
#include <sstream>

namespace e2e {

namespace {

constexpr uint32_t KIND_RUNNING = 1;
// Far more levels than any tree of the tests has.
constexpr uint32_t ALL_LEVELS = 1000;

// The CPU update parameters: regenerate, the threads, the opened nodes (each a child of
// the root with line 0, nothing opened below them), threshold 0, running, no reset.
GuiRequest updateParameters(const std::vector<uint32_t>& threads, const std::vector<uint32_t>& opened) {
    GuiRequest request;
    // The thread count goes out in two bytes, so the list must stay within 65535 entries.
    request.u1(1).u2(static_cast<uint16_t>(threads.size()));
    for (uint32_t thread : threads) {
        request.id(thread);
    }
    if (opened.empty()) {
        request.u1(0);
    } else {
        // The opened nodes are written as a tree in the layout readNodeBody reads, without values
        // and counts. For one method 7 that is 1 (tree present), then 1, 0, 7, 0 for the child
        // (open, no children, id, line), then 0, 0, 0 to close the root and give its own id and
        // line.
        request.u1(1);
        for (uint32_t method : opened) {
            request.u1(1).u1(0).id(method).u2(0);
        }
        request.u1(0).id(0).u2(0);
    }
    return request.u4(0).u4(KIND_RUNNING).u1(0);
}

void readEntry(GuiClient& client, ViewNode& node) {
    node.method = client.readID();
    node.line = client.readU2();
    node.value = static_cast<int64_t>(client.readJLong());
    node.count = client.readU4();
}

void skipFields(GuiClient& client) {
    uint32_t count = client.readU4();
    // The count comes from the connection, so the check of failed() keeps a broken one from
    // running the loop up to a meaningless number.
    for (uint32_t i = 0; i < count && !client.failed(); i++) {
        client.readString();
        client.readString();
        client.readU1();
    }
}

std::string shortName(const std::string& name, const std::string& package) {
    return name.compare(0, package.size(), package) == 0 ? name.substr(package.size()) : name;
}

// The rest of a node record whose opening byte 1 has been read: the children (each
// opened by 1), the more-children marker 2, the closing 0, then the entry.
void readNodeBody(GuiClient& client, ViewNode& node) {
    for (;;) {
        uint8_t marker = client.readU1();
        // A failed connection has to end the loop here, since the recursion has no other limit
        // than the markers read.
        if (client.failed() || marker == 0) {
            break;
        }
        if (marker == 2) {
            node.more = true;
            continue;
        }
        // The child is built in place and filled through a reference. That reference stays valid
        // because the recursion adds only to the child's own list, never to this one.
        node.children.emplace_back();
        readNodeBody(client, node.children.back());
    }
    readEntry(client, node);
}

}  // namespace

GuiRequest Settings::encode() const {
    GuiRequest request;
    // The count goes first, since nothing marks the end of the filter list.
    request.u4(static_cast<uint32_t>(filters.size()));
    for (const std::string& filter : filters) {
        request.string(filter);
    }
    request.u1(inclusive ? 1 : 0);
    // disableCPUProfiling, recordAllocOnStartup, disableAllocationsMonitor,
    // enableAllocClassResolution, the two monitor thresholds, timeType (elapsed)
    request.u1(0).u1(0).u1(0).u1(1).u4(0).u4(0).u4(1);
    request.u1(recordCpuOnStartup ? 1 : 0).u4(instrumentationType);
    // lineNumbers, exactAllocations, showSubclassMethods
    request.u1(0).u1(1).u1(0);
    return request.u1(vmCannotExit ? 1 : 0).u4(5);
}

void GuiModel::readDescriptions(GuiClient& client) {
    while (client.readU1() == 1 && !client.failed()) {
        uint32_t id = client.readID();
        Method method;
        method.classId = client.readID();
        method.name = client.readString();
        method.signature = client.readString();
        // An id described again replaces the earlier record.
        _methods[id] = method;
    }
    readClassDescriptions(client);
}

void GuiModel::readClassDescriptions(GuiClient& client) {
    while (client.readU1() == 1 && !client.failed()) {
        readClassDescription(client);
    }
}

void GuiModel::readClassDescription(GuiClient& client) {
    uint32_t id = client.readID();
    _classes[id] = client.readString();
    // With flag 0 the record ends after the name, and reading on would eat into the next record.
    if (client.readU1() != 0) {
        skipFields(client);  // static fields
        skipFields(client);  // instance fields
        client.readID();     // the superclass
        client.readU1();     // unloaded
    }
}

void GuiModel::readThreadDescriptions(GuiClient& client) {
    while (client.readU1() == 1 && !client.failed()) {
        uint32_t id = client.readID();
        std::string name = client.readString();
        client.readString();  // group
        client.readString();  // parent group
        client.readJLong();   // start
        client.readJLong();   // end
        client.readJLong();   // CPU time
        uint32_t statuses = client.readU4();
        for (uint32_t i = 0; i < statuses && !client.failed(); i++) {
            client.readU1();
            client.readJLong();
        }
        // Threads are kept by name, so of several with the same name the last one described wins.
        _threads[name] = id;
    }
}

std::string GuiModel::methodName(uint32_t id) const {
    auto method = _methods.find(id);
    if (method == _methods.end()) {
        return std::string();
    }
    auto owner = _classes.find(method->second.classId);
    // A method whose class was not described still gets a name, such as "?.run", so it can be told
    // from an unknown method, which gives an empty one.
    return (owner != _classes.end() ? owner->second : std::string("?")) + "." + method->second.name;
}

std::string GuiModel::className(uint32_t id) const {
    auto found = _classes.find(id);
    return found != _classes.end() ? found->second : std::string();
}

uint32_t GuiModel::threadId(const std::string& name) const {
    auto thread = _threads.find(name);
    return thread != _threads.end() ? thread->second : 0;
}

ViewNode readViewNode(GuiClient& client) {
    ViewNode node;
    // Any other opening byte means that no record follows, and the default node is returned.
    if (client.readU1() == 1) {
        readNodeBody(client, node);
    }
    return node;
}

ViewNode requestWholeTree(GuiClient& client, GuiModel& model, const std::vector<uint32_t>& threads,
                          int32_t& requestId) {
    client.sendRequest(COMMAND_INVOCATION_TREE_UPDATE, ++requestId, updateParameters(threads, {}));
    client.readHeader();
    bool hasData = client.readU1() == 1;
    if (hasData) {
        // This first tree is read only to get past its bytes; the expansion below delivers the one
        // that is returned.
        ViewNode partial;
        readNodeBody(client, partial);
    }
    // The descriptions follow with or without a tree, so they are read before the early return to
    // leave the connection at the end of the reply.
    model.readDescriptions(client);
    if (!hasData) {
        return ViewNode();
    }
    // Command 9 with an empty path expands the root of the tree just sent.
    client.sendRequest(COMMAND_EXPAND_INVOCATION_NODE, ++requestId, GuiRequest().u4(ALL_LEVELS).u4(0).u2(0));
    client.readHeader();
    return readViewNode(client);
}

std::vector<ViewNode> requestHotspots(GuiClient& client, GuiModel& model, const std::vector<uint32_t>& opened,
                                      int64_t& total, int32_t& requestId) {
    GuiRequest request = updateParameters({}, opened);
    request.u1(1);  // filtered calls count as their callers'
    client.sendRequest(COMMAND_HOTSPOT_TREE_UPDATE, ++requestId, request);
    client.readHeader();
    std::vector<ViewNode> hotspots;
    total = 0;
    if (client.readU1() == 1) {
        ViewNode root;
        readNodeBody(client, root);
        hotspots = root.children;
        // The total is sent only behind a tree; without one it stays 0.
        total = static_cast<int64_t>(client.readJLong());
    }
    model.readDescriptions(client);
    return hotspots;
}

void requestThreadDescriptions(GuiClient& client, GuiModel& model, int32_t& requestId) {
    client.sendRequest(COMMAND_THREAD_DESCRIPTIONS, ++requestId);
    client.readHeader();
    model.readThreadDescriptions(client);
}

std::string describeTree(const ViewNode& node, const GuiModel& model, const std::string& package, int indent) {
    std::vector<std::pair<std::string, const ViewNode*>> shown;
    for (const ViewNode& child : node.children) {
        std::string name = model.methodName(child.method);
        // A child that does not match is dropped with its whole subtree, so a matching method
        // called only through it is not shown either.
        if (name.compare(0, package.size(), package) == 0) {
            shown.emplace_back(shortName(name, package), &child);
        }
    }
    // Sorting makes the text independent of the order in which the agent sent the nodes. Only
    // names are compared, so overloads of a method have no fixed order among themselves.
    std::sort(shown.begin(), shown.end(),
              [](const std::pair<std::string, const ViewNode*>& a, const std::pair<std::string, const ViewNode*>& b) {
                  return a.first < b.first;
              });
    std::ostringstream text;
    for (const auto& entry : shown) {
        text << std::string(static_cast<size_t>(indent), ' ') << entry.first << " " << entry.second->count << "\n";
        text << describeTree(*entry.second, model, package, indent + 2);
    }
    return text.str();
}

bool valuesAddUp(const ViewNode& node) {
    int64_t children = 0;
    for (const ViewNode& child : node.children) {
        // The check for a value above 0 covers the descendants; the node passed in is held only to
        // the sum.
        if (child.value <= 0 || !valuesAddUp(child)) {
            return false;
        }
        children += child.value;
    }
    // A node may exceed its children by the time spent in itself: children of 30 and 20 fit under
    // 50 or 60, but not under 49.
    return node.value >= children;
}

const ViewNode* findNode(const ViewNode& node, const GuiModel& model, const std::string& name) {
    for (const ViewNode& child : node.children) {
        // Each child is tested before its subtree, and that subtree before the next sibling. The
        // node passed in is not tested, and the result points into its tree, so that tree must
        // outlive it.
        if (model.methodName(child.method) == name) {
            return &child;
        }
        if (const ViewNode* found = findNode(child, model, name)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace e2e
