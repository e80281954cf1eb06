// The CPU section of the snapshot file: the synthetic recording written to a snapshot and
// served by the snapshot loader answers every CPU command as the session it was written
// from. Identifiers differ between the two (the loader makes new records) and so does the
// order of child lists (a tree read back has them reversed), so replies are compared in
// a canonical text: identifiers named by the record they stand for, children and map
// entries sorted.

#include "ServedViews.h"

#include "protocol/SnapshotCommunicator.h"
#include "streams/GzFileDataReader.h"
#include "streams/GzFileDataWriter.h"
#include "session/SnapshotProfilingSession.h"
#include "threads/ThreadDesc.h"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>

namespace {

// Names of records by identifier, both ways.
class Labels {
public:
    // Label and identifier must both be unique within a session, since a repeated one overwrites
    // the earlier entry in its map.
    void add(uint32_t id, const std::string& label) {
        _names[id] = label;
        _ids[label] = id;
    }
    std::string name(uint32_t id) const {
        if (id == 0) {
            return "null";
        }
        // An identifier without a label keeps its number in the text. As numbers differ between
        // sessions, such a reply shows up as a mismatch instead of passing unnoticed.
        auto it = _names.find(id);
        return it != _names.end() ? it->second : "?" + std::to_string(id);
    }
    uint32_t id(const std::string& label) const {
        auto it = _ids.find(label);
        // A label that was not registered fails the test but does not stop it; the request then
        // goes out with identifier 0.
        EXPECT_NE(it, _ids.end()) << label;
        return it != _ids.end() ? it->second : 0;
    }

private:
    std::map<uint32_t, std::string> _names;
    std::map<std::string, uint32_t> _ids;
};

// Reads replies as the GUI does and turns them into canonical text.
class Canon {
public:
    Canon(GuiClient& client, const Labels& labels) : _c(client), _l(labels) {}

    std::string view() { return render(readView(_c)); }

    std::string render(const ParsedView& v) {
        std::vector<std::string> children;
        for (const ParsedView& child : v.children) {
            children.push_back(render(child));
        }
        std::sort(children.begin(), children.end());
        std::string s = _l.name(v.method) + "@" + std::to_string(v.line) + " " + std::to_string(v.value) + "/" +
                        std::to_string(v.count) + (v.marker ? " +" : "") + " {";
        for (const std::string& child : children) {
            s += child + ";";
        }
        return s + "}";
    }

    // The total follows the tree on the wire, so the tree has to be read completely first.
    std::string hotspotTree() {
        std::string s = view();
        return s + " total " + std::to_string(static_cast<int64_t>(_c.readJLong()));
    }

    // A flagged list; each element read by the function, the list sorted unless ordered.
    std::string list(const std::function<std::string()>& element, bool ordered = false) {
        std::vector<std::string> items;
        // A byte of 1 announces another element and any other value ends the list. The failed()
        // check keeps a broken connection from adding elements. An empty list yields "[]".
        while (_c.readU1() == 1 && !_c.failed()) {
            items.push_back(element());
        }
        if (!ordered) {
            std::sort(items.begin(), items.end());
        }
        std::string s = "[";
        for (const std::string& item : items) {
            s += item + ";";
        }
        return s + "]";
    }

    std::string descriptions() {
        std::string methods = list(
            [&] {
                // Each field gets a variable of its own because the operands of + have no
                // guaranteed evaluation order, while the fields must leave the stream in the order
                // they were sent. Only the last one may be read inside the expression.
                std::string m = id();
                std::string c = id();
                std::string name = _c.readString();
                return m + " of " + c + " " + name + _c.readString();
            },
            true);
        std::string classes = list(
            [&] {
                std::string c = id();
                std::string name = _c.readString();
                // Were this flag not 0, more data would follow that is not read here, and every
                // later read would be out of step.
                EXPECT_EQ(0, _c.readU1()) << "the fixture's classes carry no details";
                return c + " " + name;
            },
            true);
        return methods + classes;
    }

    // Three pairs of event count and summed time, in the order blocking, waiting, net I/O.
    std::string timeValues() {
        std::ostringstream s;
        s << "b" << _c.readU4() << "/" << _c.readJLong() << " w" << _c.readU4() << "/" << _c.readJLong() << " n"
          << _c.readU4() << "/" << _c.readJLong();
        return s.str();
    }

    // Keeps the order of arrival, so a thread that changes its place in the loaded session counts
    // as a difference.
    std::string threads() {
        return list(
            [&] {
                std::ostringstream s;
                s << id() << " " << _c.readString() << "/" << _c.readString() << "/" << _c.readString() << " "
                  << static_cast<int64_t>(_c.readJLong()) << " " << static_cast<int64_t>(_c.readJLong()) << " "
                  << static_cast<int64_t>(_c.readJLong());
                uint32_t statuses = _c.readU4();
                for (uint32_t i = 0; i < statuses && !_c.failed(); i++) {
                    // The conversion to int prints the status as a number; a stream would print a
                    // byte as a character. The count comes from the reply, so the loop also stops
                    // once the connection has failed.
                    s << " " << int{_c.readU1()} << "@" << _c.readJLong();
                }
                return s.str();
            },
            true);
    }

    std::string monitorEntries() {
        std::string s;
        uint32_t count = _c.readU4();
        for (uint32_t i = 0; i < count && !_c.failed(); i++) {
            std::ostringstream e;
            e << int{_c.readU1()} << " " << _c.readJLong() << " " << int{_c.readU1()} << " " << _c.readU4();
            e << " " << id() << " " << _c.readU4() << " " << id() << " " << id();
            // Both stacks stay unsorted because their order, from the node up to the root, is part
            // of what is compared. An entry without an owner has an empty second stack.
            std::string waiting = list([&] { return id(); }, true);
            std::string owning = list([&] { return id(); }, true);
            s += e.str() + " " + waiting + " " + owning + ";";
        }
        return s;
    }

    std::string id() { return _l.name(_c.readID()); }
    GuiClient& client() { return _c; }
    const Labels& labels() const { return _l; }

private:
    GuiClient& _c;
    const Labels& _l;
};

// One command of the script: how to ask (with the session's identifiers) and how to read.
struct Step {
    // The request is built by a function because the same record has another identifier in each
    // session. The reply function must consume its reply to the last byte, or the next header is
    // read from the middle of this one.
    int32_t code;
    std::function<GuiRequest(const Labels&)> request;
    std::function<std::string(Canon&)> reply;
};

// Appends a U2 count and the thread identifiers to a request that may already hold leading fields.
// The request is taken and returned by value, so callers must use the result. No threads means a
// count of 0, which selects them all.
GuiRequest selection(GuiRequest r, const Labels& l, std::vector<std::string> threads) {
    r.u2(static_cast<uint16_t>(threads.size()));
    for (const std::string& thread : threads) {
        r.id(l.id(thread));
    }
    return r;
}

GuiRequest cpuParams(const Labels& l, uint32_t kind, std::vector<std::string> threads, const char* opened1 = nullptr,
                     unsigned line1 = 0, const char* opened2 = nullptr, unsigned line2 = 0) {
    GuiRequest r;
    r.u1(1);
    r = selection(r, l, threads);
    // The opened nodes are written children first: a 1 before each child, a 0 when a node has no
    // more children, then the node's own method and line. For main()@0 and work()@12 that gives 1,
    // 1, 1, 0, work 12, 0, main 0, 0, null 0, where the first 1 says that a tree follows at all.
    if (opened1 != nullptr) {
        // root { opened1@line1 { opened2@line2 } }
        r.u1(1).u1(1);
        if (opened2 != nullptr) {
            r.u1(1).u1(0).id(l.id(opened2)).u2(static_cast<uint16_t>(line2));
        }
        r.u1(0).id(l.id(opened1)).u2(static_cast<uint16_t>(line1)).u1(0).id(0).u2(0);
    } else {
        r.u1(0);
    }
    return r.u4(0).u4(kind).u1(0);
}

// The order of the steps matters, because a session remembers what it has sent: statuses,
// descriptions and monitor history go out once. Both sessions must therefore run the same steps in
// the same order from a fresh state.
std::vector<Step> script() {
    auto withDescriptions = [](std::function<std::string(Canon&)> payload) {
        return [payload](Canon& c) {
            // The payload is read in its own statement because it precedes the descriptions on the
            // wire. The closure holds the payload function by copy, as it is called after script()
            // has returned.
            std::string s = payload(c);
            return s + " | " + c.descriptions();
        };
    };
    // For replies that end with class descriptions but no method descriptions. Reading them with
    // withDescriptions() would take the class list for a method list.
    auto classesOnly = [](std::function<std::string(Canon&)> payload) {
        return [payload](Canon& c) {
            std::string s = payload(c);
            return s + " | " + c.list([&] {
                       std::string id = c.id();
                       std::string name = c.client().readString();
                       c.client().readU1();
                       return id + " " + name;
                   }, true);
        };
    };
    // Appends a path to a request, from the starting node on, as a U2 step count and a method with
    // line for each step. The name "null" becomes identifier 0, the reverse of what Labels::name()
    // does.
    auto path = [](const Labels& l, GuiRequest r, std::vector<std::pair<std::string, unsigned>> steps) {
        r.u2(static_cast<uint16_t>(steps.size()));
        for (const auto& step : steps) {
            r.id(step.first == "null" ? 0 : l.id(step.first)).u2(static_cast<uint16_t>(step.second));
        }
        return r;
    };
    return {
        {11, [](const Labels&) { return GuiRequest(); }, [](Canon& c) { return c.threads(); }},
        {41, [](const Labels& l) { return cpuParams(l, 1, {}); }, withDescriptions([](Canon& c) { return c.view(); })},
        {9, [=](const Labels& l) { return path(l, GuiRequest().u4(0).u4(0), {{"main()", 0}, {"work()", 12}}); },
         [](Canon& c) { return c.view(); }},
        {41, [](const Labels& l) { return cpuParams(l, 1, {}, "main()", 0, "work()", 12); },
         withDescriptions([](Canon& c) { return c.view(); })},
        {42, [](const Labels& l) { return cpuParams(l, 1, {}, "callback()", 0).u1(1); },
         withDescriptions([](Canon& c) { return c.hotspotTree(); })},
        {10, [=](const Labels& l) { return path(l, GuiRequest().u4(0), {{"callback()", 0}, {"run()", 41}}); },
         [](Canon& c) { return c.view(); }},
        {10, [=](const Labels& l) { return path(l, GuiRequest().u4(1), {{"work()", 0}}); },
         [](Canon& c) { return c.view(); }},
        {42, [](const Labels& l) { return cpuParams(l, 4, {}).u1(0); },
         withDescriptions([](Canon& c) { return c.hotspotTree(); })},
        {29, [](const Labels& l) { return selection(GuiRequest().u1(1).u4(1), l, {}); },
         [](Canon& c) {
             return c.list([&] {
                 std::string name = c.client().readString();
                 return name + " " + std::to_string(c.client().readU4());
             });
         }},
        {29, [](const Labels& l) { return selection(GuiRequest().u1(0).u4(2), l, {"thread B"}); },
         [](Canon& c) {
             return c.list([&] {
                 std::string name = c.client().readString();
                 return name + " " + std::to_string(c.client().readU4());
             });
         }},
        {43, [](const Labels& l) { return selection(GuiRequest().u4(4), l, {}); },
         classesOnly([](Canon& c) {
             return c.list([&] {
                 std::string id = c.id();
                 return id + " " + std::to_string(c.client().readU4());
             });
         })},
        {40, [](const Labels& l) { return selection(GuiRequest().u4(1), l, {"thread A", "thread D"}); },
         withDescriptions([](Canon& c) {
             // Method, invocation count and time sum arrive in this order, so the first two are
             // read into variables before the text is put together.
             return c.list([&] {
                 std::string id = c.id();
                 std::string count = std::to_string(c.client().readU4());
                 return id + " " + count + " " + std::to_string(c.client().readU4());
             });
         })},
        {50, [](const Labels& l) { return cpuParams(l, 1, {}); },
         withDescriptions([](Canon& c) {
             // Edges come before nodes on the wire, and each list is read completely into its own
             // string before the two are joined.
             std::string edges = c.list([&] {
                 std::string caller = c.id();
                 std::string callee = c.id();
                 std::string time = std::to_string(static_cast<int64_t>(c.client().readJLong()));
                 return caller + ">" + callee + " " + time + "/" + std::to_string(c.client().readU4());
             });
             std::string nodes = c.list([&] {
                 std::string m = c.id();
                 std::string total = std::to_string(static_cast<int64_t>(c.client().readJLong()));
                 return m + " " + total + " " + std::to_string(static_cast<int64_t>(c.client().readJLong()));
             });
             return edges + nodes;
         })},
        {35, [](const Labels&) { return GuiRequest(); },
         withDescriptions([](Canon& c) { return c.monitorEntries(); })},
        {36, [](const Labels&) { return GuiRequest(); },
         withDescriptions([](Canon& c) { return c.monitorEntries(); })},
        {37, [](const Labels&) { return GuiRequest().u4(1); },
         classesOnly([](Canon& c) {
             return c.list([&] {
                 std::string name = c.client().readString();
                 return name + " " + c.timeValues();
             });
         })},
        {37, [](const Labels&) { return GuiRequest().u4(2); },
         classesOnly([](Canon& c) {
             // The grouping by thread keeps its order, unlike the groupings by monitor and by
             // class, which are sorted before comparing.
             return c.list(
                 [&] {
                     std::string name = c.client().readString();
                     return name + " " + c.timeValues();
                 },
                 true);
         })},
        {37, [](const Labels&) { return GuiRequest().u4(3); },
         classesOnly([](Canon& c) {
             return c.list([&] {
                 std::string name = c.client().readString();
                 return name + " " + c.timeValues();
             });
         })},
        {41, [](const Labels& l) { return cpuParams(l, 2, {"thread B"}); },
         withDescriptions([](Canon& c) { return c.view(); })},
        {11, [](const Labels&) { return GuiRequest(); }, [](Canon& c) { return c.threads(); }},
    };
}

// Runs the script on a connected client; one canonical text per step.
std::vector<std::string> runScript(GuiClient& client, const Labels& labels) {
    std::vector<std::string> replies;
    Canon canon(client, labels);
    // Request identifiers count up from 1 and each reply must echo its own, which reveals a reply
    // that was left over or skipped.
    int32_t requestId = 1;
    for (const Step& step : script()) {
        client.sendRequest(step.code, requestId, step.request(labels));
        GuiClient::ReplyHeader header = client.readHeader();
        EXPECT_EQ(step.code, header.code);
        EXPECT_EQ(requestId, header.requestId);
        replies.push_back(std::to_string(step.code) + ": " + step.reply(canon));
        requestId++;
        // After a failure further reads would yield only noise. The result is then shorter than
        // the script, and the caller's checks on failed() and on the sizes report it.
        if (client.failed()) {
            break;
        }
    }
    // Request 23 closes the conversation. The snapshot test joins its serving thread right after
    // this function, so loadSnapshot() has to return once this request is answered.
    client.sendRequest(23, requestId);
    client.readHeader();
    return replies;
}

// Every thread gets a description: a manager without one is written with an empty one
// (the record has no form for a missing description) and comes back described.
void describeEveryThread(CpuSessionFixture& f) {
    f.threadD->setThreadDesc(new ThreadDesc(f.threadD, "daemon", "pool", "main", 500));
}

// Labels for a session that still holds the fixture's own records, whose identifiers idOf()
// derives from the pointers. A loaded session needs the old-to-new mapping instead.
Labels labelsOf(const CpuSessionFixture& f) {
    Labels labels;
    for (const auto& label : f.labels()) {
        labels.add(idOf(label.first), label.second);
    }
    return labels;
}

struct TempFile {
    std::string path;
    TempFile() {
        // The name is a writable array because mkstemp() replaces the six X characters in place.
        // It also creates the file, so the name is reserved, and the descriptor can be closed
        // since writer and loader open the file by path.
        char name[] = "/tmp/vlkviewsXXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        path = name;
    }
    ~TempFile() { unlink(path.c_str()); }
};

TEST(CpuSnapshotTest, TheLoadedSnapshotAnswersEveryCpuCommandAsTheSessionItWasWrittenFrom) {
    // The reference: the recording served by the session that holds it.
    ViewsSession reference;
    CpuSessionFixture referenceData(reference.getClassProfilingSession(), reference.getCpuProfilingSession());
    describeEveryThread(referenceData);
    reference.getCpuProfilingSession()->setNoData(false);
    std::vector<std::string> expected;
    {
        // The client is declared after the server and so is destroyed before it, at the end of
        // this block.
        Server server(&reference);
        GuiClient client;
        ASSERT_TRUE(client.connect(server.port()));
        expected = runScript(client, labelsOf(referenceData));
        ASSERT_FALSE(client.failed());
    }

    // The same recording written to a snapshot file.
    TempFile file;
    // A second session is filled instead of writing the reference one, because answering the
    // script has used that one up: its monitor history, for example, is emptied by the first
    // request 35 and would be absent from the file.
    ViewsSession written;
    CpuSessionFixture writtenData(written.getClassProfilingSession(), written.getCpuProfilingSession());
    describeEveryThread(writtenData);
    written.getCpuProfilingSession()->setNoData(false);
    {
        // The block ends the writer's life before the loader opens the file. The error state is
        // checked after flush(), so that it covers buffered data too.
        GzFileDataWriter writer(file.path.c_str());
        written.write(&writer);
        writer.flush();
        ASSERT_FALSE(writer.getError());
    }

    SnapshotProfilingSession loader;
    int port = GuiClient::findFreePort();
    // Loading also serves the client until the conversation ends, so it needs its own thread. The
    // thread uses loader, file and port by reference, and they stay alive until the join below.
    std::thread serving([&] { loader.loadSnapshot(file.path.c_str(), new SnapshotCommunicator(&loader, port)); });
    GuiClient client;
    ASSERT_TRUE(client.connect(port));
    client.sendRequest(33, 1);
    EXPECT_EQ(33, client.readHeader().code);
    EXPECT_EQ(8u, client.readU4());
    EXPECT_EQ(0u, client.readU1());
    std::map<uint32_t, uint32_t> oldToNew;
    while (client.readU1() == 1 && !client.failed()) {
        // The old identifier is read in a separate statement, because the pair arrives as old,
        // then new, and must be read in that order.
        uint32_t oldId = client.readID();
        oldToNew[oldId] = client.readID();
    }
    Labels loadedLabels;
    for (const auto& label : writtenData.labels()) {
        // Checked first because operator[] would insert 0 for a record without a mapping. The old
        // identifiers are those of the written session, so the labels come from writtenData and
        // not from the reference.
        ASSERT_EQ(1u, oldToNew.count(idOf(label.first))) << label.second;
        loadedLabels.add(oldToNew[idOf(label.first)], label.second);
    }
    std::vector<std::string> loaded = runScript(client, loadedLabels);
    // Joining here means that the loader's session is examined below only after the serving thread
    // has finished with it.
    serving.join();
    ASSERT_FALSE(client.failed());

    ASSERT_EQ(expected.size(), loaded.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(expected[i], loaded[i]);
    }
    CpuProfilingSession* cpu = loader.getCpuProfilingSession();
    ASSERT_NE(nullptr, cpu);
    EXPECT_TRUE(cpu->isFrozen());
    EXPECT_FALSE(cpu->hasNoData());
    // All four threads come back, the ignored one included, although the thread descriptions leave
    // it out.
    EXPECT_EQ(4, cpu->getThreadManagers()->size());
}

}  // namespace
