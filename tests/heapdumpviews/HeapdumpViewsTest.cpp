// The heap-dump commands served over a real connection on a dump of a known graph: the
// summary, single items and class dumps, the references to one item, data sets made by
// each selection, the one-by-one transfer in each order, deep sizes, and the cumulated
// incoming and outgoing reference statistics. Every expected figure is worked out from
// the graph below (sizes for VM type 0: instances their class's size, an object array of
// n elements 4n + 12 and an int[] 4n + 12, both rounded up to 8).

#include "HeapdumpViewsFixture.h"

#include "calltree/CallStackTree.h"
#include "containers/InstancePool.h"
#include "heapdump/ReferenceDump.h"
#include "records/MethodDesc.h"
#include "protocol/SnapshotCommunicator.h"
#include "session/SnapshotProfilingSession.h"
#include "streams/GzFileDataWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace {

using fixture::Bytes;
using fixture::hex;

// The graph:
//   class C (16 bytes): static head = s;  fields next, val
//   class H (24 bytes): constants #5 = t, #6 = h2;  fields a, b, tag
//   class S extends C (24 bytes): static sv = t;  field extra (then C's next, val)
//   t  = C{next null, val 1}                 allocated in main -> make (line 12)
//   h1 = H{a t, b t, tag 3}                  allocated in main
//   h2 = H{a t, b null, tag 4}
//   s  = S{extra ints, next t, val 2}
//   s2 = S{extra ints, next null, val 5}
//   arr = Object[]{t, t, h2}  (24 bytes)     ints = int[]{9}  (16 bytes)
//   roots: JNI global h1, unknown arr, JNI global h2
class KnownDumpTest : public HeapdumpViewsFixture {
protected:
    void SetUp() override {
        object = graph.addClass("java.lang.Object", 0, {}, {}, 8);
        c = graph.addClass("app.C", object, {fieldOf("head", "Ljava/lang/Object;")},
                           {fieldOf("next", "Ljava/lang/Object;"), fieldOf("val", "I")}, 16);
        h = graph.addClass("app.H", object, {},
                           {fieldOf("a", "Ljava/lang/Object;"), fieldOf("b", "Ljava/lang/Object;"), fieldOf("tag", "I")},
                           24);
        s = graph.addClass("app.S", c, {fieldOf("sv", "Ljava/lang/Object;")}, {fieldOf("extra", "Ljava/lang/Object;")}, 24);
        uint64_t tId = graph.addInstance(c, {0, 1});
        uint64_t h2Id = graph.addInstance(h, {tId, 0, 4});
        uint64_t h1Id = graph.addInstance(h, {tId, tId, 3});
        uint64_t intsId = graph.addPrimArray(JVMPI_INT, {9});
        uint64_t sId = graph.addInstance(s, {intsId, tId, 2});
        graph.addInstance(s, {intsId, 0, 5});
        uint64_t arrId = graph.addObjArray({tId, tId, h2Id});
        graph.setStatic(c, 0, sId);
        graph.setStatic(s, 0, tId);
        graph.addConstant(h, 5, tId);
        graph.addConstant(h, 6, h2Id);
        graph.addRoot(JVMPI_GC_ROOT_JNI_GLOBAL, h1Id);
        graph.addRoot(JVMPI_GC_ROOT_UNKNOWN, arrId);
        graph.addRoot(JVMPI_GC_ROOT_JNI_GLOBAL, h2Id);

        ClassData* app = graph.record(c);
        mainMethod = new MethodDesc(app, "main", "()V", session.getClassProfilingSession());
        make = new MethodDesc(app, "make", "()V", session.getClassProfilingSession());
        session.getClassProfilingSession()->addMethodDesc(mainMethod);
        session.getClassProfilingSession()->addMethodDesc(make);
        liveRoot = pool.getInstance(false);
        liveRoot->initialize(nullptr, nullptr, nullptr, 0);
        CallStackTree* atMain = liveRoot->addChild(mainMethod, 0, &pool);
        graph.recordAllocation(tId, atMain->addChild(make, 12, &pool));
        graph.recordAllocation(h1Id, atMain);

        parseAndServe();
        auto val = [this](HeapDumpItem* item) { return dataOf(item); };
        t = instanceOf(c, [&](InstanceDump* x) { return val(x) == 1; });
        h1 = instanceOf(h, [&](InstanceDump* x) { return val(x) == 3; });
        h2 = instanceOf(h, [&](InstanceDump* x) { return val(x) == 4; });
        sItem = instanceOf(s, [&](InstanceDump* x) { return val(x) == 2; });
        s2 = instanceOf(s, [&](InstanceDump* x) { return val(x) == 5; });
        arr = ofKind(HeapDumpItem::KIND_OBJ_ARRAY);
        ints = ofKind(HeapDumpItem::KIND_PRIM_ARRAY);
        ASSERT_TRUE(t && h1 && h2 && sItem && s2 && arr && ints);
        C = graph.record(c);
        H = graph.record(h);
        S = graph.record(s);
    }

    void TearDown() override {
        HeapdumpViewsFixture::TearDown();
        liveRoot->freeAll(&pool);
    }

    // The int value of an instance's primitive data (its one int field).
    uint32_t dataOf(HeapDumpItem* item) {
        fixture::MemoryWriter out;
        store()->writeDataFromSwap(&out, 4, static_cast<InstanceDump*>(item)->getPrimitiveDataOffset());
        const std::string& b = out.bytes();
        return b.size() == 4 ? (uint32_t(uint8_t(b[0])) << 24) | (uint32_t(uint8_t(b[1])) << 16) |
                                   (uint32_t(uint8_t(b[2])) << 8) | uint8_t(b[3])
                             : 0;
    }

    // One row of the reference statistics.
    static std::string row(int kind, const void* id, uint32_t index, uint32_t count, uint64_t size) {
        return Bytes().u1(1).u1(kind).id(id).u4(index).u4(count).jlong(static_cast<int64_t>(size));
    }
    // The rows of a statistics reply until its closing byte 0, each as bytes.
    std::vector<std::string> readRows() {
        std::vector<std::string> rows;
        while (client->readU1() == 1 && !client->failed()) {
            uint8_t kind = client->readU1();
            uint32_t id = client->readID();
            uint32_t index = client->readU4();
            uint32_t count = client->readU4();
            uint64_t size = client->readJLong();
            rows.push_back(Bytes().u1(1).u1(kind).raw(std::string(reinterpret_cast<char*>(&id), 4)).u4(index).u4(count)
                               .jlong(static_cast<int64_t>(size)));
        }
        return rows;
    }

    // A set made of these items; its number.
    uint32_t objectSet(const std::vector<HeapDumpItem*>& items) {
        createObjectSet(items);
        return static_cast<uint32_t>(store()->getDataSets()->size() - 1);
    }
    std::set<HeapDumpItem*> members(uint32_t set) {
        std::vector<HeapDumpItem*> v = itemsOf(static_cast<int>(set));
        return std::set<HeapDumpItem*>(v.begin(), v.end());
    }

    uint64_t object = 0, c = 0, h = 0, s = 0;
    ClassData *C = nullptr, *H = nullptr, *S = nullptr;
    HeapDumpItem *t = nullptr, *h1 = nullptr, *h2 = nullptr, *sItem = nullptr, *s2 = nullptr, *arr = nullptr,
                 *ints = nullptr;
    MethodDesc* mainMethod = nullptr;
    MethodDesc* make = nullptr;
    InstancePool<CallStackTree> pool;
    CallStackTree* liveRoot = nullptr;
};

TEST_F(KnownDumpTest, SummaryOfTheDumpSingleItemsAndClassDumps) {
    // Five instances of three classes (112 bytes), two arrays of different codes (40
    // bytes), allocated at three different places.
    send(7, GuiRequest().u1(0).u1(0));
    expectPayload(summaryBytes(0, 5, 112, 3, nullptr, 2, 40, 0, 0));
    skipClassDescriptions();

    send(15, GuiRequest().id(idOf(h1)));
    expectPayload(Bytes().u1(1).raw(record(h1)).u4(0));
    send(15, GuiRequest().id(idOf(store()->getClassDump(S))));
    expectPayload(Bytes().u1(1).raw(record(store()->getClassDump(S))).u4(0));
    send(16, GuiRequest().id(idOf(C)));
    expectPayload(Bytes().u1(1).raw(record(store()->getClassDump(C))));

    // The ID 0, an ID that names no item, a class without a class dump: byte 0.
    for (uint32_t id : {0u, 0x7FFFFFF0u, idOf(t) + 4}) {
        send(15, GuiRequest().id(id));
        expectPayload(Bytes().u1(0));
    }
    send(16, GuiRequest().id(idOf(t)));
    expectPayload(Bytes().u1(0));
}

TEST_F(KnownDumpTest, ReferencesToOneItemAreEveryFieldElementRootAndClassReference) {
    // t is held by h1 twice, h2 and s through fields, by arr at elements 0 and 1, by S's
    // static sv and by H's first constant. In the store's orders: items of data set 0,
    // then roots, then class dumps.
    std::map<HeapDumpItem*, std::string> byItem = {
        {h1, Bytes().u1(1).u1(61).id(H).u4(0).raw(record(h1)).u4(0).u1(1).u1(61).id(H).u4(1).raw(record(h1)).u4(0)},
        {h2, Bytes().u1(1).u1(61).id(H).u4(0).raw(record(h2)).u4(0)},
        {sItem, Bytes().u1(1).u1(61).id(S).u4(1).raw(record(sItem)).u4(0)},
        {arr, Bytes().u1(1).u1(62).id(nullptr).u4(0).raw(record(arr)).u4(0).u1(1).u1(62).id(nullptr).u4(1)
                  .raw(record(arr)).u4(0)},
    };
    std::map<ClassData*, std::string> byClass = {
        {S, Bytes().u1(1).u1(60).id(S).u4(0)},
        {H, Bytes().u1(1).u1(59).id(H).u4(0)},
    };
    std::string expected;
    for (HeapDumpItem* x : itemsOf(0)) {
        expected += byItem[x];
    }
    PHMIterator<ClassDump> classDumps(store()->getClassDumps());
    while (ClassDump* d = classDumps.next()) {
        expected += byClass[d->getDescribedClass()];
    }
    send(14, GuiRequest().id(idOf(t)));
    expectPayload(expected + Bytes().u1(0).get());

    // h1 is held by a JNI global root only.
    send(14, GuiRequest().id(idOf(h1)));
    expectPayload(Bytes().u1(1).u1(52).id(h1).u4(0).u1(0));

    // An unknown item is referred to by nothing.
    send(14, GuiRequest().id(0x7FFFFFF0u));
    expectPayload(Bytes().u1(0));
}

TEST_F(KnownDumpTest, DataSetsOfEachSelection) {
    struct Case {
        const char* what;
        GuiRequest request;
        std::set<HeapDumpItem*> items;
    };
    std::vector<Case> cases;
    // Instances of C only: not those of its subclass S.
    cases.push_back({"class C", GuiRequest().u4(0).u1(3).u2(1).u2(2).id(idOf(C)), {t}});
    cases.push_back({"class S and the int arrays",
                     GuiRequest().u4(0).u1(3).u2(2).u2(2).id(idOf(S)).u2(8).id(0), {sItem, s2, ints}});
    // Allocated in main itself, or anywhere below it.
    cases.push_back({"allocated in main", GuiRequest().u4(0).u1(4).u1(0).u2(1).u2(1).id(idOf(mainMethod)).u2(0), {h1}});
    cases.push_back(
        {"allocated in or below main", GuiRequest().u4(0).u1(4).u1(1).u2(1).u2(1).id(idOf(mainMethod)).u2(0), {h1, t}});
    cases.push_back({"a path that does not exist",
                     GuiRequest().u4(0).u1(4).u1(1).u2(1).u2(2).id(idOf(make)).u2(12).id(idOf(make)).u2(12), {}});
    cases.push_back({"allocated in make", GuiRequest().u4(0).u1(6).u1(0).u2(1).id(idOf(make)), {t}});
    // Objects listed, whether in the source or not; and everything but the listed.
    cases.push_back({"objects listed", GuiRequest().u4(0).u1(5).u1(0).u1(1).id(idOf(arr)).u1(1).id(idOf(h2)).u1(0),
                     {arr, h2}});
    cases.push_back({"all but the listed",
                     GuiRequest().u4(0).u1(5).u1(1).u1(1).id(idOf(arr)).u1(1).id(idOf(h2)).u1(1).id(idOf(t)).u1(0),
                     {h1, sItem, s2, ints}});
    // References: field b of H, the elements of arrays, statics, constants and roots.
    cases.push_back({"referred by H.b", GuiRequest().u4(0).u1(2).u1(61).id(idOf(H)).u4(1).u1(0), {t}});
    cases.push_back({"referred by S.extra", GuiRequest().u4(0).u1(2).u1(61).id(idOf(S)).u4(0).u1(0), {ints}});
    cases.push_back({"array elements", GuiRequest().u4(0).u1(2).u1(62).id(0).u4(0).u1(0), {t, h2}});
    cases.push_back({"arrays holding anything", GuiRequest().u4(0).u1(2).u1(62).id(0).u4(0).u1(1), {arr}});
    cases.push_back({"static C.head", GuiRequest().u4(0).u1(2).u1(60).id(idOf(C)).u4(0).u1(0), {sItem}});
    cases.push_back({"constants of H", GuiRequest().u4(0).u1(2).u1(59).id(idOf(H)).u4(0).u1(0), {t, h2}});
    cases.push_back({"JNI global roots", GuiRequest().u4(0).u1(2).u1(52).id(0).u4(0).u1(0), {h1, h2}});
    cases.push_back({"unknown roots", GuiRequest().u4(0).u1(2).u1(51).id(0).u4(0).u1(0), {arr}});
    // A class that has no class dump, or no record at all, selects nothing.
    cases.push_back({"constants of an unknown class", GuiRequest().u4(0).u1(2).u1(59).id(0x7FFFFFF0u).u4(0).u1(0), {}});
    for (Case& k : cases) {
        SCOPED_TRACE(k.what);
        send(21, k.request);
        Summary summary = readSummary();
        skipClassDescriptions();
        EXPECT_EQ(static_cast<uint32_t>(store()->getDataSets()->size() - 1), summary.number);
        EXPECT_EQ(k.items, members(summary.number));
    }
}

TEST_F(KnownDumpTest, SummariesOfNewSets) {
    // Class selection: the class asked for counts even with its one instance; one node.
    send(21, GuiRequest().u4(0).u1(3).u2(1).u2(2).id(idOf(C)));
    expectPayload(summaryBytes(1, 1, 16, 1, C, 0, 0, 0, 1));
    skipClassDescriptions();
    // An unknown selection kind: an empty set, described.
    send(21, GuiRequest().u4(0).u1(99));
    expectPayload(summaryBytes(2, 0, 0, 0, nullptr, 0, 0, 0, 1));
    skipClassDescriptions();
    // s2 and ints share the unknown allocation; arrays of one code.
    send(21, GuiRequest().u4(0).u1(5).u1(0).u1(1).id(idOf(s2)).u1(1).id(idOf(ints)).u1(0));
    expectPayload(summaryBytes(3, 1, 24, 1, S, 1, 16, 8, 1));
    skipClassDescriptions();
    // A referrers flag on a static reference is refused: the new set stays empty.
    send(21, GuiRequest().u4(0).u1(2).u1(60).id(idOf(C)).u4(0).u1(1));
    expectPayload(summaryBytes(4, 0, 0, 0, nullptr, 0, 0, 0, 1));
    skipClassDescriptions();
    EXPECT_EQ(5, store()->getDataSets()->size());
}

TEST_F(KnownDumpTest, ReferrersOfExactlyTheGivenClassIntoTheSourceSet) {
    uint32_t set = objectSet({t});
    // Over the whole dump with set {t} as filter: H instances whose field a holds t.
    send(21, GuiRequest().u4(set).u1(1).u1(61).id(idOf(H)).u4(0).u1(1));
    readSummary();
    skipClassDescriptions();
    EXPECT_EQ((std::set<HeapDumpItem*>{h1, h2}), members(set + 1));
    // C's field next: only C instances count, not S instances whose inherited next holds t.
    send(21, GuiRequest().u4(set).u1(1).u1(61).id(idOf(C)).u4(0).u1(1));
    readSummary();
    skipClassDescriptions();
    EXPECT_EQ((std::set<HeapDumpItem*>{}), members(set + 2));
    // S's next (field 1 of S's chain) does.
    send(21, GuiRequest().u4(set).u1(1).u1(61).id(idOf(S)).u4(1).u1(1));
    readSummary();
    skipClassDescriptions();
    EXPECT_EQ((std::set<HeapDumpItem*>{sItem}), members(set + 3));
}

TEST_F(KnownDumpTest, OneByOneTransferInEachOrderToTheEnd) {
    uint32_t set = objectSet({t, ints, h1});
    std::vector<HeapDumpItem*> mapOrder = itemsOf(static_cast<int>(set));
    std::vector<HeapDumpItem*> sixteens;
    for (HeapDumpItem* x : mapOrder) {
        if (x != h1) {
            sixteens.push_back(x);
        }
    }
    std::map<HeapDumpItem*, uint32_t> deep = {{t, 16}, {ints, 16}, {h1, 40}};
    auto expectItem = [&](HeapDumpItem* x) { expectPayload(Bytes().u1(1).raw(record(x)).u4(deep[x])); };

    // By shallow size: the 24-byte h1 first, then the two 16-byte items, the one the map
    // handed out last first.
    send(18, GuiRequest().u4(set).u4(1));
    expectItem(h1);
    send(19, GuiRequest().u4(set).u4(1));
    expectItem(sixteens[1]);
    send(19, GuiRequest().u4(set).u4(0));
    expectItem(sixteens[0]);
    send(19, GuiRequest().u4(set).u4(1));
    expectPayload(Bytes().u1(0));

    // Map order.
    send(18, GuiRequest().u4(set).u4(0));
    for (size_t i = 0; i < mapOrder.size(); i++) {
        expectItem(mapOrder[i]);
        send(19, GuiRequest().u4(set).u4(0));
    }
    expectPayload(Bytes().u1(0));

    // By deep size: h1 (40) first.
    send(18, GuiRequest().u4(set).u4(2));
    expectItem(h1);
}

TEST_F(KnownDumpTest, DeepSizeOfASetCountsWhatItsItemsShareOnce) {
    // s and s2 share ints; s also reaches t: 24 + 24 + 16 + 16.
    uint32_t set = objectSet({sItem, s2});
    send(56, GuiRequest().u4(set));
    expectPayload(Bytes().u4(set).jlong(80));
    // An empty set.
    uint32_t empty = objectSet({});
    send(56, GuiRequest().u4(empty));
    expectPayload(Bytes().u4(empty).jlong(0));
}

TEST_F(KnownDumpTest, IncomingReferenceStatisticsInBothModes) {
    uint32_t set = objectSet({t});
    // The element row first; then the field, constant and static rows, whose order
    // follows the class dumps' map.
    send(54, GuiRequest().u4(set).u1(0));
    std::vector<std::string> rows = readRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(hex(row(62, nullptr, 0, 1, 16)), hex(rows[0]));
    std::multiset<std::string> rest(rows.begin() + 1, rows.end());
    EXPECT_EQ((std::multiset<std::string>{row(61, H, 0, 1, 16), row(61, H, 1, 1, 16), row(61, S, 1, 1, 16),
                                          row(59, H, 0, 1, 16), row(60, S, 0, 1, 0 + 16)}),
              rest);

    // Referrers: h1 and h2 through a, h1 through b, s through next, arr once for two
    // elements; the class itself for its constant and static.
    send(54, GuiRequest().u4(set).u1(1));
    rows = readRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(hex(row(62, nullptr, 0, 1, 24)), hex(rows[0]));
    rest = std::multiset<std::string>(rows.begin() + 1, rows.end());
    EXPECT_EQ((std::multiset<std::string>{row(61, H, 0, 2, 48), row(61, H, 1, 1, 24), row(61, S, 1, 1, 24),
                                          row(59, H, 0, 1, 0), row(60, S, 0, 1, 0)}),
              rest);
}

TEST_F(KnownDumpTest, RootRowsComeInKindOrderAfterTheOthers) {
    uint32_t set = objectSet({h1, h2, arr});
    send(54, GuiRequest().u4(set).u1(0));
    std::vector<std::string> rows = readRows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(hex(row(51, nullptr, 0, 1, 24) + row(52, nullptr, 0, 2, 48)),
              hex(rows[rows.size() - 2] + rows[rows.size() - 1]));
    send(54, GuiRequest().u4(set).u1(1));
    rows = readRows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(hex(row(51, nullptr, 0, 1, 0) + row(52, nullptr, 0, 2, 0)),
              hex(rows[rows.size() - 2] + rows[rows.size() - 1]));

    // A set that nothing refers to: only the closing byte.
    uint32_t unreferred = objectSet({s2});
    send(54, GuiRequest().u4(unreferred).u1(0));
    expectPayload(Bytes().u1(0));
}

TEST_F(KnownDumpTest, OutgoingReferenceStatisticsUnderTheInstancesClassWithItsChainsStatics) {
    // s and s2: extra -> ints (once), next -> t; then S's static sv -> t, and C's static
    // head -> s as the superclass's row; no root rows.
    uint32_t set = objectSet({sItem, s2});
    send(55, GuiRequest().u4(set));
    expectPayload(row(61, S, 0, 1, 16) + row(61, S, 1, 1, 16) + row(60, S, 0, 1, 16) + row(60, C, 0, 1, 24) +
                  Bytes().u1(0).get());
}

// A view record as text, methods by name, children sorted.
std::string canon(const ParsedView& v, const std::map<uint32_t, std::string>& names) {
    std::vector<std::string> children;
    for (const ParsedView& child : v.children) {
        children.push_back(canon(child, names));
    }
    std::sort(children.begin(), children.end());
    auto name = names.find(v.method);
    std::string s = (name != names.end() ? name->second : std::to_string(v.method)) + "@" + std::to_string(v.line) +
                    " " + std::to_string(v.value) + "/" + std::to_string(v.count) + (v.marker ? " +" : "");
    if (!children.empty()) {
        s += " {";
        for (size_t i = 0; i < children.size(); i++) {
            s += (i > 0 ? ", " : "") + children[i];
        }
        s += "}";
    }
    return s;
}

TEST_F(KnownDumpTest, ClassViewCountsOnlyTheClassesOfTheSet) {
    // Array kinds first in code order, then the classes (in map order).
    auto readRecords = [this](std::vector<std::string>* arrays, std::multiset<std::string>* classes) {
        while (client->readU1() == 1 && !client->failed()) {
            uint16_t type = client->readU2();
            uint32_t id = client->readID();
            uint32_t count = client->readU4();
            uint64_t size = client->readJLong();
            std::string text = std::to_string(type) + " " + std::to_string(id) + " " + std::to_string(count) + "/" +
                               std::to_string(size);
            (type == 2 ? static_cast<void>(classes->insert(text)) : arrays->push_back(text));
        }
    };
    auto rec = [](int type, const void* id, int count, int size) {
        return std::to_string(type) + " " + std::to_string(idOf(id)) + " " + std::to_string(count) + "/" +
               std::to_string(size);
    };
    std::vector<std::string> arrays;
    std::multiset<std::string> classes;
    send(12, GuiRequest().u4(0));
    readRecords(&arrays, &classes);
    EXPECT_EQ((std::vector<std::string>{rec(3, nullptr, 1, 24), rec(8, nullptr, 1, 16)}), arrays);
    EXPECT_EQ((std::multiset<std::string>{rec(2, C, 1, 16), rec(2, H, 2, 48), rec(2, S, 2, 48)}), classes);

    // The records of H, S and the arrays stay from the first request with count 0, unsent.
    uint32_t set = objectSet({t});
    arrays.clear();
    classes.clear();
    send(12, GuiRequest().u4(set));
    readRecords(&arrays, &classes);
    EXPECT_TRUE(arrays.empty());
    EXPECT_EQ((std::multiset<std::string>{rec(2, C, 1, 16)}), classes);
}

TEST_F(KnownDumpTest, AllocationTreeAndHotspotsOfASetAndTheExpansionOfANode) {
    std::map<uint32_t, std::string> names = {{0, "root"}, {idOf(mainMethod), "main"}, {idOf(make), "make"},
                                             {idOf(CallStackTree::unknownAllocationMethod()), "unknown"}};
    uint32_t set = objectSet({t, h1});
    // h1 (24) allocated in main, t (16) in make below it; the unknown allocations count nothing.
    send(13, GuiRequest().u4(set));
    std::string tree = canon(readView(*client), names);
    EXPECT_EQ(0u, tree.find("root@0 40/2 {")) << tree;
    EXPECT_NE(std::string::npos, tree.find("main@0 40/2 {make@12 16/1")) << tree;
    EXPECT_EQ(std::string::npos, tree.find("unknown@0 0/0 {")) << tree;
    skipMethodAndClassDescriptions();

    // Expanding main shows the counts the last request computed.
    send(20, GuiRequest().u4(1).u2(1).id(idOf(mainMethod)).u2(0));
    EXPECT_EQ("main@0 40/2 {make@12 16/1}", canon(readView(*client), names));
    send(20, GuiRequest().u4(1).u2(1).id(idOf(make)).u2(12));
    expectPayload(Bytes().u1(0));

    // Hot spots: main's own 24 bytes and make's 16, each without its back-trace; the
    // total of them all.
    send(53, GuiRequest().u4(set).u1(0));
    EXPECT_EQ("root@0 0/0 {main@0 24/1 +, make@0 16/1 +}", canon(readView(*client), names));
    EXPECT_EQ(40u, client->readJLong());
    skipMethodAndClassDescriptions();

    // One allocation site: every node of its path counts the set.
    uint32_t only = objectSet({t});
    send(13, GuiRequest().u4(only));
    tree = canon(readView(*client), names);
    EXPECT_EQ(0u, tree.find("root@0 16/1 {")) << tree;
    EXPECT_NE(std::string::npos, tree.find("main@0 16/1 {make@12 16/1")) << tree;
    skipMethodAndClassDescriptions();

    // An empty set: no hot spot above 0 and a total of 0.
    uint32_t empty = objectSet({});
    send(53, GuiRequest().u4(empty).u1(1));
    ParsedView hotspots = readView(*client);
    EXPECT_TRUE(hotspots.children.empty()) << canon(hotspots, names);
    EXPECT_EQ(0u, client->readJLong());
    skipMethodAndClassDescriptions();
}

// The snapshot file is served by the loader; the GUI learns from command 33's reply which
// identifier of the loaded session stands for which of the written one. The same
// requests go to both sessions, the loaded one asked with the written identifiers mapped
// to the new ones, and every identifier of its replies is mapped back to the written
// one: the replies must then be equal, identifier for identifier.
TEST_F(KnownDumpTest, TheLoadedSnapshotAnswersAsTheSessionItWasWrittenFrom) {
    char path[] = "/tmp/vlkheapdumpXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    struct Unlink {
        const char* path;
        ~Unlink() { unlink(path); }
    } unlinkFile{path};
    {
        GzFileDataWriter writer(path);
        session.write(&writer);
        writer.flush();
        ASSERT_FALSE(writer.getError());
    }

    SnapshotProfilingSession loader;
    int port = GuiClient::findFreePort();
    std::thread serving([&] { loader.loadSnapshot(path, new SnapshotCommunicator(&loader, port)); });
    GuiClient loaded;
    struct Join {
        std::thread& thread;
        GuiClient& client;
        ~Join() {
            // A test that stopped half-way still ends the loader's connection.
            if (!client.failed()) {
                client.sendRequest(23, 1);
                client.readHeader();
            }
            client.close();
            thread.join();
        }
    } join{serving, loaded};
    ASSERT_TRUE(loaded.connect(port));
    loaded.sendRequest(33, 1);
    ASSERT_EQ(33, loaded.readHeader().code);
    EXPECT_EQ(static_cast<uint32_t>(ProfilingSession::SNAPSHOT_VERSION), loaded.readU4());
    ASSERT_EQ(0u, loaded.readU1()) << "no read error";
    std::map<uint32_t, uint32_t> oldToNew, newToOld;
    while (loaded.readU1() == 1 && !loaded.failed()) {
        uint32_t oldId = loaded.readID();
        uint32_t newId = loaded.readID();
        EXPECT_TRUE(oldToNew.emplace(oldId, newId).second) << "old identifier given twice";
        EXPECT_TRUE(newToOld.emplace(newId, oldId).second) << "new identifier given twice";
    }
    ASSERT_FALSE(loaded.failed());
    for (const void* written : {static_cast<const void*>(C), static_cast<const void*>(H),
                                static_cast<const void*>(S), static_cast<const void*>(h1)}) {
        ASSERT_EQ(1u, oldToNew.count(idOf(written))) << "the map names every class and item";
    }

    // Identifiers of requests are the written ones, turned into the side's own; those of
    // replies are turned back into the written ones (an identifier the map does not know
    // stays itself with a mark, so that it cannot equal a mapped one).
    struct Side {
        GuiClient* client;
        std::function<uint32_t(uint32_t)> toSide;
        std::function<std::string(uint32_t)> toWritten;
    };
    std::map<uint32_t, std::string> names = {{idOf(C), "C"}, {idOf(H), "H"}, {idOf(S), "S"}, {idOf(h1), "h1"}, {0, "0"}};
    auto written = [&](uint32_t id) {
        auto name = names.find(id);
        return name != names.end() ? name->second : std::to_string(id);
    };
    std::vector<Side> sides = {
        {client.get(), [](uint32_t id) { return id; }, written},
        {&loaded, [&](uint32_t id) { return id == 0 ? 0 : oldToNew[id]; },
         [&](uint32_t id) {
             if (id == 0) {
                 return written(0);
             }
             auto old = newToOld.find(id);
             return old != newToOld.end() ? written(old->second) : "unmapped " + std::to_string(id);
         }},
    };
    std::vector<std::string> replies;
    int32_t id = 500;
    for (Side& side : sides) {
        GuiClient& gui = *side.client;
        std::string reply;
        auto row = [&]() {
            uint8_t kind = gui.readU1();
            std::string cls = side.toWritten(gui.readID());
            uint32_t index = gui.readU4();
            uint32_t count = gui.readU4();
            uint64_t size = gui.readJLong();
            return std::to_string(kind) + " " + cls + " " + std::to_string(index) + " " + std::to_string(count) + "/" +
                   std::to_string(size);
        };
        auto rows = [&]() {
            std::multiset<std::string> all;
            while (gui.readU1() == 1 && !gui.failed()) {
                all.insert(row());
            }
            std::string text;
            for (const std::string& r : all) {
                text += r + "; ";
            }
            return text;
        };
        gui.request(56, ++id, GuiRequest().u4(0));
        reply += "deep " + std::to_string(gui.readU4()) + " " + std::to_string(gui.readJLong()) + "\n";
        // Set 1: the instances of S.
        gui.request(21, ++id, GuiRequest().u4(0).u1(3).u2(1).u2(2).id(side.toSide(idOf(S))));
        std::vector<uint8_t> summary = gui.readBytes(4 + 4 + 8 + 4);
        reply += "set " + hex(std::string(summary.begin(), summary.end())) + " ";
        reply += side.toWritten(gui.readID()) + " ";
        std::vector<uint8_t> tail = gui.readBytes(4 + 8 + 2 + 1);
        reply += hex(std::string(tail.begin(), tail.end())) + "\n";
        // The class descriptions of a fresh connection, in any order.
        std::multiset<std::string> descriptions;
        while (gui.readU1() == 1 && !gui.failed()) {
            std::string description = side.toWritten(gui.readID());
            description += " " + gui.readString();
            if (gui.readU1() != 0) {
                for (int l = 0; l < 2; l++) {
                    for (uint32_t n = gui.readU4(), i = 0; i < n && !gui.failed(); i++) {
                        description += " " + gui.readString();
                        description += ":" + gui.readString();
                        description += ":" + std::to_string(gui.readU1());
                    }
                    description += " |";
                }
                description += " super " + side.toWritten(gui.readID());
                description += " unloaded " + std::to_string(gui.readU1());
            }
            descriptions.insert(description);
        }
        for (const std::string& description : descriptions) {
            reply += "class " + description + "\n";
        }
        gui.request(55, ++id, GuiRequest().u4(1));
        reply += "out " + rows() + "\n";
        gui.request(54, ++id, GuiRequest().u4(1).u1(1));
        reply += "in " + rows() + "\n";
        // h1 is held by a JNI global only: the root's row names the item.
        gui.request(14, ++id, GuiRequest().id(side.toSide(idOf(h1))));
        reply += "held ";
        while (gui.readU1() == 1 && !gui.failed()) {
            uint8_t kind = gui.readU1();
            std::string item = side.toWritten(gui.readID());
            reply += std::to_string(kind) + " " + item + " " + std::to_string(gui.readU4()) + "; ";
        }
        reply += "\n";
        replies.push_back(reply);
        EXPECT_FALSE(gui.failed());
    }
    EXPECT_EQ(replies[0], replies[1]);
    EXPECT_NE(std::string::npos, replies[0].find("60 C 0 1/24")) << replies[0];
    EXPECT_NE(std::string::npos, replies[0].find("held 52 h1 0; \n")) << replies[0];
    EXPECT_NE(std::string::npos, replies[0].find("class S app.S")) << replies[0];
}

TEST(HeapdumpWithoutDump, SummaryOfNoDumpAndNoSets) {
    HeapdumpSession session;
    Server server(&session);
    GuiClient client;
    ASSERT_TRUE(client.connect(server.port()));
    client.request(7, 1, GuiRequest().u1(1).u1(1));
    std::vector<uint8_t> payload = client.readBytes(4 + 4 + 8 + 4 + 4 + 4 + 8 + 2 + 1 + 1);
    EXPECT_EQ(std::vector<uint8_t>(payload.size(), 0), payload) << "the empty summary, no class descriptions";
    // No set exists: the message and no payload; the next reply follows at once.
    client.request(54, 2, GuiRequest().u4(0).u1(0));
    client.request(56, 3, GuiRequest().u4(0));
    client.request(21, 4, GuiRequest().u4(0).u1(99));
    client.request(15, 5, GuiRequest().id(0));
    EXPECT_EQ(0, client.readU1());
    client.sendRequest(23, 6);
    client.readHeader();
    client.close();
}

} // namespace
