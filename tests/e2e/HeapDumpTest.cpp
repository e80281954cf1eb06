// A heap dump taken in the JDK through the Controller, saved as offline snapshots and read
// back: the program's known objects with their references, and the reachable-only flag
// dropping the object that only a weak reference holds.

#include "E2eRun.h"

#include "heapdump/HeapDumpDataSet.h"
#include "heapdump/HeapDumpItem.h"
#include "heapdump/Heapdump.h"
#include "heapdump/InstanceDump.h"
#include "records/ClassData.h"
#include "session/SnapshotProfilingSession.h"

#include <fstream>
#include <map>

namespace e2e {
namespace {

// The Java program runs under the agent and writes two snapshots to the paths it gets as
// arguments, and the test waits for it to exit before opening either one. Both files then pass
// through the same loop: a session opens the snapshot, instancesByClass groups its instances by
// class name, and references are followed from there by field name. Item pointers are used only
// within the iteration whose session supplied them.
const char* const CONFIGURATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config><session id=\"7\" filterMode=\"2\" inclusiveFilters=\"e2e.\" instrumentationType=\"1\"/></config>\n";

// The instances of data set 0 by dotted class name.
std::multimap<std::string, HeapDumpItem*> instancesByClass(Heapdump* heapdump) {
    std::multimap<std::string, HeapDumpItem*> found;
    HeapDumpDataSet* all = heapdump->getDataSet(0);
    // Without a data set the map stays empty, so the caller's count of two fails instead of a null
    // pointer being followed.
    if (all == nullptr) {
        return found;
    }
    PHMIterator<HeapDumpItem>* it = all->getHeapDumpItemIt();
    it->reset();
    while (HeapDumpItem* item = it->next()) {
        // The kind check is what makes the caller's unchecked static_cast to InstanceDump valid
        // for the items in the map.
        if (item->getKind() == HeapDumpItem::KIND_INSTANCE && item->getClassData() != nullptr) {
            found.emplace(item->getClassData()->getClassName(false), item);
        }
    }
    it->reset();
    return found;
}

TEST(HeapDumpTest, TheProgramsGraphAndTheReachableOnlyFlag) {
    Scratch scratch("heap-dump-files");
    fs::path configuration = scratch.path() / "config.xml";
    { std::ofstream(configuration, std::ios::binary) << CONFIGURATION; }
    fs::path whole = scratch.path() / "whole.vlk";
    fs::path reachable = scratch.path() / "reachable.vlk";
    // The configuration is already complete on disk, because the temporary stream closed at the
    // end of its statement.
    AgentRun run("heap-dump", "offline,id=7,config=" + configuration.string(),
                 {"e2e.HeapGraph", whole.string(), reachable.string()});
    ASSERT_TRUE(run.printsInOrder({"dump true", "saved true", "referent alive ", "reachable dump true", "saved true"}));
    EXPECT_EQ(0, run.process().waitForExit()) << run.process().output();
    // The collector decides when a weak reference is cleared, so either answer passes and only
    // selects the check on the whole dump.
    bool referentAlive = run.process().output().find("referent alive true") != std::string::npos;

    const std::string held = "e2e.HeapGraph$Held";
    const std::string weakly = "e2e.HeapGraph$Weakly";
    for (const fs::path& snapshot : {whole, reachable}) {
        SCOPED_TRACE(snapshot.string());
        SnapshotProfilingSession session;
        ASSERT_NE(0, session.openSnapshot(snapshot.c_str()));
        std::multimap<std::string, HeapDumpItem*> instances = instancesByClass(session.getHeapdump());
        ASSERT_EQ(2u, instances.count(held)) << "root and root.next";
        // The chain: one Held refers to the other, which holds the weak reference.
        auto range = instances.equal_range(held);
        HeapDumpItem* first = range.first->second;
        HeapDumpItem* second = std::next(range.first)->second;
        InstanceDump* head = static_cast<InstanceDump*>(first);
        // Equal keys keep insertion order, which need not be chain order. If the tail came first,
        // its "next" is not the other item, so the two swap roles.
        if (head->getReferencedItem("next") != second) {
            head = static_cast<InstanceDump*>(second);
            second = first;
        }
        EXPECT_EQ(second, head->getReferencedItem("next"));
        EXPECT_EQ(nullptr, static_cast<InstanceDump*>(second)->getReferencedItem("next"));
        HeapDumpItem* weakRef = static_cast<InstanceDump*>(second)->getReferencedItem("weak");
        ASSERT_NE(nullptr, weakRef);
        EXPECT_STREQ("java.lang.ref.WeakReference", weakRef->getClassData()->getClassName(false));
        if (snapshot == reachable) {
            EXPECT_EQ(0u, instances.count(weakly)) << "held only by the weak reference";
            EXPECT_EQ(nullptr, static_cast<InstanceDump*>(weakRef)->getReferencedItem("referent"));
        } else if (referentAlive) {
            // Stops the test before find could return end and be dereferenced.
            ASSERT_EQ(1u, instances.count(weakly)) << "the whole dump keeps the weakly held object";
            EXPECT_EQ(instances.find(weakly)->second,
                      static_cast<InstanceDump*>(weakRef)->getReferencedItem("referent"));
        }
    }
}

}  // namespace
}  // namespace e2e
