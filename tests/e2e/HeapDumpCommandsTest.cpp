// A heap dump taken in the JDK by the GUI's command 7 and read through the heap-dump
// commands: the program e2e.KnownHeap builds a known graph (a static root holding one
// Holder with an Object[] of Elements, an int[] and a chain of Links) and waits; the test,
// connected as the GUI, asks for the dump's summary, its class view, the data set of the
// Links and their transfer, single items, the references to an item and the path from the
// static root to the last Link, and checks the known counts, sizes, values and references.
// Addresses are never compared with known values, only with each other.

#include "E2eRun.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace e2e {
namespace {

// e2e.KnownHeap's constants.
constexpr uint32_t ELEMENTS = 50;
constexpr uint32_t NUMBERS = 100;
constexpr uint32_t CHAIN = 40;
constexpr uint32_t MARK = 0x5EED;

const char* const PROGRAM = "e2e.KnownHeap";
const char* const HOLDER = "e2e.KnownHeap$Holder";
const char* const ELEMENT = "e2e.KnownHeap$Element";
const char* const LINK = "e2e.KnownHeap$Link";

// Item type codes and reference kinds of the replies.
constexpr uint16_t TYPE_INSTANCE = 2;
constexpr uint16_t TYPE_OBJECT_ARRAY = 3;
constexpr uint16_t TYPE_INT_ARRAY = 8;
constexpr uint8_t STATIC_FIELD_REFERENCE = 60;
constexpr uint8_t INSTANCE_FIELD_REFERENCE = 61;
constexpr uint8_t ARRAY_ELEMENT_REFERENCE = 62;

// Commands of the heap-dump views.
constexpr int32_t HEAP_DUMP = 7;
constexpr int32_t CLASS_VIEW = 12;
constexpr int32_t REFERENCES_TO_ITEM = 14;
constexpr int32_t SINGLE_ITEM = 15;
constexpr int32_t FIRST_ITEM = 18;
constexpr int32_t NEXT_ITEM = 19;
constexpr int32_t CREATE_DATA_SET = 21;
constexpr int32_t PATHS_TO_ROOTS = 47;

// Shallow sizes of arrays as the agent computes them for this VM (no VM type 1):
// alignUp(4n + 12, 8) for n references or ints.
constexpr uint32_t arraySize(uint32_t elements) { return (4 * elements + 12 + 7) / 8 * 8; }

struct Field {
    std::string name;
    std::string signature;
    bool isReference() const { return !signature.empty() && (signature[0] == 'L' || signature[0] == '['); }
};

// A class as its description tells it.
struct ClassInfo {
    std::string name;
    bool loaded = false;
    std::vector<Field> statics;
    std::vector<Field> fields;
    uint32_t superclass = 0;
};

// Width of a primitive field value in an item record.
size_t valueWidth(const std::string& signature) {
    switch (signature.empty() ? ' ' : signature[0]) {
    case 'B': case 'Z': return 1;
    case 'C': case 'S': return 2;
    case 'I': case 'F': return 4;
    case 'J': case 'D': return 8;
    default: return 0;
    }
}

size_t arrayElementWidth(uint16_t type) {
    static const size_t widths[] = {0, 0, 0, 4, 1, 1, 2, 2, 4, 8, 4, 8};
    return type < sizeof(widths) / sizeof(widths[0]) ? widths[type] : 0;
}

// A heap-dump item record of an instance or an array.
struct Item {
    uint16_t type = 0;
    uint32_t classId = 0;
    uint32_t id = 0;
    uint32_t size = 0;
    uint32_t count = 0;              // arrays: the element count
    std::vector<uint32_t> references;  // kept references, or the elements
    std::string data;                // primitive field values, or the array's values
};

uint32_t bigEndianAt(const std::string& data, size_t at) {
    if (at + 4 > data.size()) {
        return 0xFFFFFFFFu;
    }
    uint32_t value = 0;
    for (size_t i = 0; i < 4; i++) {
        value = (value << 8) | static_cast<uint8_t>(data[at + i]);
    }
    return value;
}

// One step of a path to the GC roots and the paths below it.
struct PathNode {
    bool hasStep = false;
    uint8_t kind = 0;
    uint32_t classOrThread = 0;
    uint32_t index = 0;
    Item item;  // the holder of the reference, for field and element steps
    std::vector<PathNode> children;
};

// The GUI's side of the replies, with what the class descriptions taught it.
class HeapGui {
public:
    explicit HeapGui(GuiClient& client) : _client(client) {}

    void send(int32_t code, const GuiRequest& parameters) { _client.request(code, ++_requestId, parameters); }

    void readClassDescriptions() {
        while (_client.readU1() == 1 && !_client.failed()) {
            uint32_t id = _client.readID();
            ClassInfo& info = _classes[id];
            info.name = _client.readString();
            info.loaded = _client.readU1() != 0;
            if (!info.loaded) {
                continue;
            }
            info.statics = readFields();
            info.fields = readFields();
            info.superclass = _client.readID();
            _client.readU1();
        }
    }

    void readMethodAndClassDescriptions() {
        while (_client.readU1() == 1 && !_client.failed()) {
            _client.readID();
            _client.readID();
            _client.readString();
            _client.readString();
        }
        readClassDescriptions();
    }

    // The class of that name described with its fields; 0 when none was. (Instrumented
    // classes have a second record of their name, for their methods, without fields;
    // the dump's items point to the one made when the VM loaded the class.)
    uint32_t classId(const std::string& name) const {
        for (const auto& entry : _classes) {
            if (entry.second.name == name && entry.second.loaded) {
                return entry.first;
            }
        }
        return 0;
    }
    // The class as described, for a failure's message.
    std::string describe(uint32_t id) {
        const ClassInfo& info = _classes[id];
        std::string text = info.name + (info.loaded ? "" : " (no fields described)") + ":";
        for (const Field& field : info.statics) {
            text += " static " + field.name + " " + field.signature + ";";
        }
        for (const Field& field : info.fields) {
            text += " " + field.name + " " + field.signature + ";";
        }
        return text + "\n";
    }

    // Position of the named field in the class's instance (or static) field list; -1 when none.
    int fieldIndex(uint32_t id, const std::string& name, bool isStatic = false) {
        const std::vector<Field>& fields = isStatic ? _classes[id].statics : _classes[id].fields;
        for (size_t i = 0; i < fields.size(); i++) {
            if (fields[i].name == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // Position of the named field among the class's reference fields: its kept reference.
    int referenceIndex(uint32_t id, const std::string& name) {
        int reference = 0;
        for (const Field& field : _classes[id].fields) {
            if (field.name == name) {
                return field.isReference() ? reference : -1;
            }
            reference += field.isReference() ? 1 : 0;
        }
        return -1;
    }

    // An instance or array record; a record of another kind, or of a class never described,
    // cannot be read on and fails the test.
    Item readItem() {
        Item item;
        item.type = _client.readU2();
        item.classId = _client.readID();
        item.id = _client.readID();
        _client.readID();  // the allocation node
        item.size = _client.readU4();
        item.count = _client.readU4();
        if (item.type == TYPE_INSTANCE) {
            item.references = readIds(item.count);
            size_t dataSize = 0;
            if (!instanceDataSize(item.classId, dataSize)) {
                ADD_FAILURE() << "an instance of a class without fields described: " << item.classId;
                _client.close();
                return item;
            }
            item.data = readData(dataSize);
        } else if (item.type == TYPE_OBJECT_ARRAY) {
            item.references = readIds(item.count);
        } else if (arrayElementWidth(item.type) != 0) {
            item.data = readData(std::min<uint32_t>(item.count, 10000) * arrayElementWidth(item.type));
        } else {
            ADD_FAILURE() << "an item record of type " << item.type;
            _client.close();
        }
        return item;
    }

    // Command 15: the item of that ID.
    Item singleItem(uint32_t id) {
        send(SINGLE_ITEM, GuiRequest().id(id));
        EXPECT_EQ(1u, _client.readU1()) << "item " << id;
        Item item = readItem();
        EXPECT_EQ(0u, _client.readU4());
        return item;
    }

    // The node whose opening byte 1 has been read: its children, byte 0, then its step.
    PathNode readPathNode() {
        PathNode node;
        for (;;) {
            uint8_t marker = _client.readU1();
            if (marker == 0 || _client.failed()) {
                break;
            }
            EXPECT_EQ(1u, marker) << "a child opens with byte 1";
            node.children.push_back(readPathNode());
        }
        node.hasStep = _client.readU1() == 1;
        if (node.hasStep) {
            node.kind = _client.readU1();
            node.classOrThread = _client.readID();
            node.index = _client.readU4();
            if (node.kind == INSTANCE_FIELD_REFERENCE || node.kind == ARRAY_ELEMENT_REFERENCE) {
                node.item = readItem();
                EXPECT_EQ(0u, _client.readU4());
            }
        }
        return node;
    }

    bool failed() const { return _client.failed(); }
    GuiClient& client() { return _client; }

private:
    std::vector<Field> readFields() {
        std::vector<Field> fields;
        uint32_t count = _client.readU4();
        for (uint32_t i = 0; i < count && !_client.failed(); i++) {
            Field field;
            field.name = _client.readString();
            field.signature = _client.readString();
            _client.readU1();
            fields.push_back(field);
        }
        return fields;
    }

    std::vector<uint32_t> readIds(uint32_t count) {
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < count && !_client.failed(); i++) {
            ids.push_back(_client.readID());
        }
        return ids;
    }

    std::string readData(size_t size) {
        std::vector<uint8_t> bytes = _client.readBytes(size);
        return std::string(bytes.begin(), bytes.end());
    }

    // The primitive field values of the class and its superclasses; false when a class of
    // the chain was not described with its fields.
    bool instanceDataSize(uint32_t id, size_t& size) {
        std::set<uint32_t> seen;
        for (uint32_t at = id; at != 0 && seen.insert(at).second; at = _classes[at].superclass) {
            auto found = _classes.find(at);
            if (found == _classes.end() || !found->second.loaded) {
                return false;
            }
            for (const Field& field : found->second.fields) {
                size += valueWidth(field.signature);
            }
        }
        return true;
    }

    GuiClient& _client;
    int32_t _requestId = 100;
    std::map<uint32_t, ClassInfo> _classes;
};

struct Summary {
    uint32_t number, objects;
    uint64_t objectSize;
    uint32_t classes, onlyClass, arrays;
    uint64_t arraySize;
    uint16_t arrayType;
};

Summary readSummary(GuiClient& client) {
    Summary s;
    s.number = client.readU4();
    s.objects = client.readU4();
    s.objectSize = client.readJLong();
    s.classes = client.readU4();
    s.onlyClass = client.readID();
    s.arrays = client.readU4();
    s.arraySize = client.readJLong();
    s.arrayType = client.readU2();
    client.readU1();  // one allocation node: the program ran without allocation recording
    return s;
}

struct ClassCount {
    uint32_t count = 0;
    uint64_t bytes = 0;
};

TEST(HeapDumpCommandsTest, ADumpTakenByTheGuiAnswersTheProgramsKnownGraph) {
    int port = GuiClient::findFreePort();
    AgentRun run("heap-dump-commands", liveOptions(port), {PROGRAM});
    GuiClient client;
    int32_t requestId = 0;
    ASSERT_TRUE(run.printsInOrder(startUpMessages(port)));
    ASSERT_TRUE(client.connect(port));
    sendSettings(client, requestId);
    ASSERT_TRUE(run.printsInOrder({"graph built"}));
    HeapGui gui(client);

    // ---- command 7, a whole dump (neither reachable-only nor recorded-only): data set 0
    gui.send(HEAP_DUMP, GuiRequest().u1(0).u1(0));
    Summary all = readSummary(client);
    gui.readClassDescriptions();
    ASSERT_FALSE(client.failed()) << run.process().output();
    EXPECT_EQ(0u, all.number);
    EXPECT_GE(all.objects, 1 + ELEMENTS + CHAIN);
    EXPECT_GE(all.arrays, 2u);
    uint32_t program = gui.classId(PROGRAM);
    uint32_t holder = gui.classId(HOLDER);
    uint32_t element = gui.classId(ELEMENT);
    uint32_t link = gui.classId(LINK);
    ASSERT_TRUE(program != 0 && holder != 0 && element != 0 && link != 0) << "the program's classes described";
    int chainField = gui.fieldIndex(holder, "chain");
    int rootField = gui.fieldIndex(program, "root", true);
    ASSERT_TRUE(chainField >= 0 && rootField >= 0 && gui.referenceIndex(holder, "elements") >= 0 &&
                gui.referenceIndex(holder, "numbers") >= 0 && gui.referenceIndex(link, "next") >= 0)
        << gui.describe(program) << gui.describe(holder) << gui.describe(link);

    // ---- command 12, the class view of data set 0: the known classes with their counts;
    // every instance and array of the summary under some class or array kind
    gui.send(CLASS_VIEW, GuiRequest().u4(0));
    std::map<uint32_t, ClassCount> byClass;
    ClassCount instances, arrays;
    while (client.readU1() == 1 && !client.failed()) {
        uint16_t type = client.readU2();
        uint32_t id = client.readID();
        ClassCount entry;
        entry.count = client.readU4();
        entry.bytes = client.readJLong();
        ClassCount& total = type == TYPE_INSTANCE ? instances : arrays;
        total.count += entry.count;
        total.bytes += entry.bytes;
        if (type == TYPE_INSTANCE) {
            byClass[id] = entry;
        }
    }
    ASSERT_FALSE(client.failed());
    EXPECT_EQ(all.objects, instances.count);
    EXPECT_EQ(all.objectSize, instances.bytes);
    EXPECT_EQ(all.arrays, arrays.count);
    EXPECT_EQ(all.arraySize, arrays.bytes);
    EXPECT_EQ(1u, byClass[holder].count);
    EXPECT_EQ(ELEMENTS, byClass[element].count);
    EXPECT_EQ(CHAIN, byClass[link].count);
    ASSERT_GT(byClass[link].bytes, 0u);
    EXPECT_EQ(0u, byClass[link].bytes % CHAIN) << "every Link has its class's size";
    uint32_t linkSize = static_cast<uint32_t>(byClass[link].bytes / CHAIN);

    // ---- command 21, the data set of the Links, and their one-by-one transfer (18, 19)
    gui.send(CREATE_DATA_SET, GuiRequest().u4(0).u1(3).u2(1).u2(TYPE_INSTANCE).id(link));
    Summary links = readSummary(client);
    gui.readClassDescriptions();
    EXPECT_EQ(1u, links.number);
    EXPECT_EQ(CHAIN, links.objects);
    EXPECT_EQ(uint64_t{CHAIN} * linkSize, links.objectSize);
    EXPECT_EQ(1u, links.classes);
    EXPECT_EQ(link, links.onlyClass);
    EXPECT_EQ(0u, links.arrays);
    EXPECT_EQ(0u, links.arraySize);

    int nextReference = gui.referenceIndex(link, "next");
    std::map<uint32_t, Item> linkByDepth;
    std::map<uint32_t, uint32_t> deepSizeByDepth;
    gui.send(FIRST_ITEM, GuiRequest().u4(links.number).u4(0));
    for (uint32_t sent = 0; client.readU1() == 1 && !client.failed(); sent++) {
        ASSERT_LT(sent, CHAIN) << "more items than the set holds";
        Item item = gui.readItem();
        uint32_t deepSize = client.readU4();
        ASSERT_FALSE(client.failed());
        EXPECT_EQ(TYPE_INSTANCE, item.type);
        EXPECT_EQ(link, item.classId);
        EXPECT_EQ(linkSize, item.size);
        uint32_t depth = bigEndianAt(item.data, 0);
        EXPECT_TRUE(linkByDepth.emplace(depth, item).second) << "depth " << depth << " twice";
        deepSizeByDepth[depth] = deepSize;
        gui.send(NEXT_ITEM, GuiRequest().u4(links.number).u4(0));
    }
    ASSERT_FALSE(client.failed());
    ASSERT_EQ(CHAIN, linkByDepth.size());
    ASSERT_EQ(CHAIN - 1, linkByDepth.rbegin()->first) << "depths 0 to " << CHAIN - 1;
    for (uint32_t depth = 0; depth < CHAIN; depth++) {
        SCOPED_TRACE("link at depth " + std::to_string(depth));
        const Item& item = linkByDepth[depth];
        ASSERT_EQ(1u, item.references.size());
        uint32_t next = depth + 1 < CHAIN ? linkByDepth[depth + 1].id : 0;
        EXPECT_EQ(next, item.references[nextReference]);
        EXPECT_EQ((CHAIN - depth) * linkSize, deepSizeByDepth[depth]) << "the rest of the chain";
    }

    // ---- command 14, what refers to the first Link: the Holder's field chain alone
    gui.send(REFERENCES_TO_ITEM, GuiRequest().id(linkByDepth[0].id));
    ASSERT_EQ(1u, client.readU1());
    EXPECT_EQ(INSTANCE_FIELD_REFERENCE, client.readU1());
    EXPECT_EQ(holder, client.readID());
    EXPECT_EQ(static_cast<uint32_t>(chainField), client.readU4());
    Item holderItem = gui.readItem();
    EXPECT_EQ(0u, client.readU4());
    EXPECT_EQ(0u, client.readU1()) << "nothing else refers to the first Link";
    ASSERT_FALSE(client.failed());
    EXPECT_EQ(holder, holderItem.classId);

    // ... and to the Holder: the program's static field root alone
    gui.send(REFERENCES_TO_ITEM, GuiRequest().id(holderItem.id));
    ASSERT_EQ(1u, client.readU1());
    EXPECT_EQ(STATIC_FIELD_REFERENCE, client.readU1());
    EXPECT_EQ(program, client.readID());
    EXPECT_EQ(static_cast<uint32_t>(rootField), client.readU4());
    EXPECT_EQ(0u, client.readU1()) << "nothing else refers to the Holder";

    // ---- command 15, single items: the Holder, its two arrays and the Elements
    Item held = gui.singleItem(holderItem.id);
    ASSERT_FALSE(client.failed());
    EXPECT_EQ(TYPE_INSTANCE, held.type);
    EXPECT_EQ(holderItem.references, held.references);
    ASSERT_EQ(3u, held.references.size()) << "elements, numbers, chain";
    EXPECT_EQ(linkByDepth[0].id, held.references[gui.referenceIndex(holder, "chain")]);
    EXPECT_EQ(MARK, bigEndianAt(held.data, 0)) << "the Holder's one int field";

    Item numbers = gui.singleItem(held.references[gui.referenceIndex(holder, "numbers")]);
    ASSERT_FALSE(client.failed());
    EXPECT_EQ(TYPE_INT_ARRAY, numbers.type);
    EXPECT_EQ(0u, numbers.classId);
    EXPECT_EQ(NUMBERS, numbers.count);
    EXPECT_EQ(arraySize(NUMBERS), numbers.size);
    ASSERT_EQ(NUMBERS * 4, numbers.data.size());
    for (uint32_t i = 0; i < NUMBERS; i++) {
        EXPECT_EQ(3 * i, bigEndianAt(numbers.data, 4 * i)) << "numbers[" << i << "]";
    }

    Item elements = gui.singleItem(held.references[gui.referenceIndex(holder, "elements")]);
    ASSERT_FALSE(client.failed());
    EXPECT_EQ(TYPE_OBJECT_ARRAY, elements.type);
    EXPECT_EQ(ELEMENTS, elements.count);
    EXPECT_EQ(arraySize(ELEMENTS), elements.size);
    ASSERT_EQ(ELEMENTS, elements.references.size());
    std::set<uint32_t> distinct(elements.references.begin(), elements.references.end());
    EXPECT_EQ(ELEMENTS, distinct.size()) << "every element its own object";
    for (uint32_t i = 0; i < ELEMENTS && !client.failed(); i++) {
        Item item = gui.singleItem(elements.references[i]);
        EXPECT_EQ(element, item.classId) << "elements[" << i << "]";
        EXPECT_TRUE(item.references.empty());
        EXPECT_EQ(i, bigEndianAt(item.data, 0)) << "elements[" << i << "].value";
    }
    ASSERT_FALSE(client.failed());

    // ---- command 47, the paths from the GC roots and class statics to the last Link: the
    // one known chain, read from the target's side: each Link's next from depth CHAIN - 2
    // up to 0, the Holder's chain, the program's static root
    gui.send(PATHS_TO_ROOTS, GuiRequest().id(linkByDepth[CHAIN - 1].id).u4(0));
    ASSERT_EQ(1u, client.readU1());
    PathNode tree = gui.readPathNode();
    gui.readMethodAndClassDescriptions();
    ASSERT_FALSE(client.failed());
    EXPECT_FALSE(tree.hasStep) << "the tree's root has no step";
    const PathNode* node = &tree;
    std::vector<uint32_t> linkDepths;
    for (uint32_t depth = CHAIN - 1; depth-- > 0;) {
        SCOPED_TRACE("step from the link at depth " + std::to_string(depth));
        ASSERT_EQ(1u, node->children.size()) << "one path";
        node = &node->children[0];
        EXPECT_EQ(INSTANCE_FIELD_REFERENCE, node->kind);
        EXPECT_EQ(link, node->classOrThread);
        EXPECT_EQ(static_cast<uint32_t>(gui.fieldIndex(link, "next")), node->index);
        EXPECT_EQ(linkByDepth[depth].id, node->item.id);
    }
    ASSERT_EQ(1u, node->children.size());
    node = &node->children[0];
    EXPECT_EQ(INSTANCE_FIELD_REFERENCE, node->kind);
    EXPECT_EQ(holder, node->classOrThread);
    EXPECT_EQ(static_cast<uint32_t>(chainField), node->index);
    EXPECT_EQ(holderItem.id, node->item.id);
    ASSERT_EQ(1u, node->children.size());
    node = &node->children[0];
    EXPECT_EQ(STATIC_FIELD_REFERENCE, node->kind);
    EXPECT_EQ(program, node->classOrThread);
    EXPECT_EQ(static_cast<uint32_t>(rootField), node->index);
    EXPECT_TRUE(node->children.empty()) << "the static root is where the path starts";

    // The program goes on and ends; the agent closes the connection as the VM ends.
    run.process().sendLine("go");
    EXPECT_TRUE(run.printsInOrder({"graph kept 50"}));
    EXPECT_EQ(GuiClient::End::CLOSED, client.waitForEnd());
    EXPECT_EQ(0, run.process().waitForExit()) << run.process().output();
}

}  // namespace
}  // namespace e2e
