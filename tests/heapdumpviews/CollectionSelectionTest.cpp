// The contents of collection objects found through their fields by name: lists, hash
// maps and tree maps, including structures whose links come round to an entry already
// seen, which are walked once.

#include "HeapdumpViewsFixture.h"

#include <set>

namespace {

const char* const OBJ = "Ljava/lang/Object;";

class CollectionSelectionTest : public HeapdumpViewsFixture {
protected:
    void SetUp() override {
        object = graph.addClass("java.lang.Object", 0, {}, {}, 8);
        value = graph.addClass("app.Value", object, {}, {fieldOf("id", "I")}, 16);
        for (uint32_t i = 0; i < 6; i++) {
            values.push_back(graph.addInstance(value, {i}));
        }
        listEntry = graph.addClass("java.util.LinkedList$Entry", object, {},
                                   {fieldOf("element", OBJ), fieldOf("next", OBJ), fieldOf("previous", OBJ)}, 24);
        list = graph.addClass("java.util.LinkedList", object, {}, {fieldOf("header", OBJ)}, 16);
        hashEntry = graph.addClass("java.util.HashMap$Entry", object, {},
                                   {fieldOf("key", OBJ), fieldOf("value", OBJ), fieldOf("next", OBJ)}, 24);
        hashMap = graph.addClass("java.util.HashMap", object, {}, {fieldOf("table", OBJ)}, 16);
        hashSet = graph.addClass("java.util.HashSet", object, {}, {fieldOf("map", OBJ)}, 16);
        treeEntry = graph.addClass("java.util.TreeMap$Entry", object, {},
                                   {fieldOf("key", OBJ), fieldOf("value", OBJ), fieldOf("left", OBJ),
                                    fieldOf("right", OBJ)},
                                   32);
        treeMap = graph.addClass("java.util.TreeMap", object, {}, {fieldOf("root", OBJ)}, 16);
        treeSet = graph.addClass("java.util.TreeSet", object, {}, {fieldOf("m", OBJ)}, 16);
        arrayList = graph.addClass("java.util.ArrayList", object, {}, {fieldOf("elementData", OBJ)}, 16);
    }

    // The IDs are those of the graph; the items are found after the parse by their value.
    std::set<HeapDumpItem*> select(uint64_t collectionId, bool keys, bool values_) {
        HeapDumpItem* collection = itemOfId(collectionId);
        EXPECT_NE(nullptr, collection);
        send(21, GuiRequest().u4(0).u1(7).id(idOf(collection)).u1(keys ? 1 : 0).u1(values_ ? 1 : 0));
        Summary summary = readSummary();
        skipClassDescriptions();
        std::vector<HeapDumpItem*> v = itemsOf(static_cast<int>(summary.number));
        return std::set<HeapDumpItem*>(v.begin(), v.end());
    }

    HeapDumpItem* itemOfId(uint64_t id) { return byGraphId.count(id) ? byGraphId[id] : nullptr; }

    std::set<HeapDumpItem*> valuesOf(std::initializer_list<int> indexes) {
        std::set<HeapDumpItem*> out;
        for (int i : indexes) {
            out.insert(itemOfId(values[static_cast<size_t>(i)]));
        }
        return out;
    }

    // Parses, then maps each graph object to its item: every object here holds a
    // distinct pattern of references, found by walking from the values.
    void parseAndMap(const std::vector<std::pair<uint64_t, std::function<bool(HeapDumpItem*)>>>& objects) {
        parseAndServe();
        for (size_t i = 0; i < values.size(); i++) {
            ClassData* record = graph.record(value);
            byGraphId[values[i]] = find([&](HeapDumpItem* item) {
                if (item->getKind() != HeapDumpItem::KIND_INSTANCE || item->getClassData() != record) {
                    return false;
                }
                fixture::MemoryWriter out;
                store()->writeDataFromSwap(&out, 4, static_cast<InstanceDump*>(item)->getPrimitiveDataOffset());
                return out.bytes() == std::string("\0\0\0", 3) + static_cast<char>(i);
            });
        }
        for (auto& o : objects) {
            byGraphId[o.first] = find(o.second);
        }
    }

    HeapDumpItem* ref(HeapDumpItem* item, const char* name) {
        return item != nullptr && item->getKind() == HeapDumpItem::KIND_INSTANCE
                   ? static_cast<InstanceDump*>(item)->getReferencedItem(name)
                   : nullptr;
    }
    std::function<bool(HeapDumpItem*)> ofClass(uint64_t classId) {
        ClassData* record = graph.record(classId);
        return [record](HeapDumpItem* item) { return item->getClassData() == record && item->getKind() == HeapDumpItem::KIND_INSTANCE; };
    }

    uint64_t object = 0, value = 0, listEntry = 0, list = 0, hashEntry = 0, hashMap = 0, hashSet = 0, treeEntry = 0,
             treeMap = 0, treeSet = 0, arrayList = 0;
    std::vector<uint64_t> values;
    std::map<uint64_t, HeapDumpItem*> byGraphId;
};

TEST_F(CollectionSelectionTest, ListsMapsAndSetsEvenWhenTheirLinksLoop) {
    // The graph's IDs grow by 8, so an entry can name the one made right after it.
    // An empty list: its header's next is null.
    uint64_t emptyHeader = graph.addInstance(listEntry, {0, 0, 0});
    uint64_t emptyList = graph.addInstance(list, {emptyHeader});
    // A list whose links loop between two entries and never come back to the header.
    uint64_t e2 = graph.addInstance(listEntry, {values[1], emptyList + 16 /* e1 */, 0});
    uint64_t e1 = graph.addInstance(listEntry, {values[0], e2, 0});
    ASSERT_EQ(e2 + 8, e1);
    uint64_t header = graph.addInstance(listEntry, {0, e1, 0});
    uint64_t loopedList = graph.addInstance(list, {header});
    // A hash map whose one chain loops: k0 -> k1 -> k0.
    uint64_t k1 = graph.addInstance(hashEntry, {values[1], 0, loopedList + 16 /* k0 */});
    uint64_t k0 = graph.addInstance(hashEntry, {values[0], values[5], k1});
    ASSERT_EQ(k1 + 8, k0);
    uint64_t table = graph.addObjArray({0, k0});
    uint64_t loopedMap = graph.addInstance(hashMap, {table});
    // A tree set over a tree map: keys only, whatever the flags say.
    uint64_t leaf = graph.addInstance(treeEntry, {values[4], values[5], 0, 0});
    uint64_t top = graph.addInstance(treeEntry, {values[3], values[2], leaf, 0});
    uint64_t tree = graph.addInstance(treeMap, {top});
    uint64_t treeSetId = graph.addInstance(treeSet, {tree});
    uint64_t elementData = graph.addObjArray({values[0], 0, values[2]});
    uint64_t arrayListId = graph.addInstance(arrayList, {elementData});

    parseAndMap({{emptyList, [&](HeapDumpItem* item) { return ofClass(list)(item) && ref(ref(item, "header"), "next") == nullptr; }},
                 {loopedList, [&](HeapDumpItem* item) { return ofClass(list)(item) && ref(ref(item, "header"), "next") != nullptr; }},
                 {loopedMap, ofClass(hashMap)},
                 {tree, ofClass(treeMap)},
                 {treeSetId, ofClass(treeSet)},
                 {arrayListId, ofClass(arrayList)}});

    EXPECT_EQ(std::set<HeapDumpItem*>{}, select(emptyList, true, true));
    EXPECT_EQ(valuesOf({0, 1}), select(loopedList, true, true));
    EXPECT_EQ(valuesOf({0, 1}), select(loopedMap, true, false));
    EXPECT_EQ(valuesOf({5}), select(loopedMap, false, true));
    EXPECT_EQ(valuesOf({3, 4}), select(tree, true, false));
    EXPECT_EQ(valuesOf({2, 5}), select(tree, false, true));
    EXPECT_EQ(valuesOf({3, 4}), select(treeSetId, false, true));
    EXPECT_EQ(valuesOf({0, 2}), select(arrayListId, false, false));
}

} // namespace
