#include "containers/Tree.h"

#include "streams/DataWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Trees hand the heap dump through to their records without looking at it; any
// address serves as one here.
int s_dumpStandIn = 0;
Heapdump* const DUMP = reinterpret_cast<Heapdump*>(&s_dumpStandIn);

// Captures whatever reaches the medium.
class MemoryDataWriter : public DataWriter {
public:
    int mdSend(const void* data, int count) override {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        _bytes.insert(_bytes.end(), bytes, bytes + count);
        return count;
    }
    std::vector<unsigned char> take() {
        flush();
        return _bytes;
    }

private:
    std::vector<unsigned char> _bytes;
};

// A path step: the same child when item and index are equal; counts live instances.
struct Step {
    static int s_live;
    const void* item;
    int index;

    Step(const void* item, int index) : item(item), index(index) { s_live++; }
    ~Step() { s_live--; }
    bool equals(const Step* other) const { return item == other->item && index == other->index; }
    // Writes the index, then 0x40 plus the flags when the heap dump arrived.
    void write(DataWriter* writer, Heapdump* heapdump, int flags) {
        writer->writeByte(static_cast<unsigned char>(index));
        writer->writeByte(static_cast<unsigned char>(heapdump == DUMP ? 0x40 + flags : 0xEE));
    }
};
int Step::s_live = 0;

using Bytes = std::vector<unsigned char>;

Bytes written(const Tree<Step>& tree, int flags = 0) {
    MemoryDataWriter writer;
    tree.write(&writer, DUMP, flags);
    return writer.take();
}

TEST(Tree, WriteFramesEachNodeAndPutsItsRecordAfterItsChildren) {
    Tree<Step> bare(nullptr, nullptr);
    EXPECT_EQ(written(bare), (Bytes{0x01, 0x00, 0x00}));

    Tree<Step> root(nullptr, nullptr);
    root.addChild(new Step(nullptr, 7));
    // 01, the child (01 00 01 record), 00, 00 for the root's missing record.
    EXPECT_EQ(written(root, 2), (Bytes{0x01, 0x01, 0x00, 0x01, 0x07, 0x42, 0x00, 0x00}));

    Tree<Step>* second = root.addChild(new Step(nullptr, 8));
    second->addChild(new Step(nullptr, 9));
    EXPECT_EQ(written(root),
              (Bytes{0x01,                                 // root
                     0x01, 0x00, 0x01, 0x07, 0x40,         // first child, record 7
                     0x01,                                 // second child
                     0x01, 0x00, 0x01, 0x09, 0x40,         // its child, record 9
                     0x00, 0x01, 0x08, 0x40,               // end of second child, record 8
                     0x00, 0x00}));                        // end of root, no record
    root.deleteData();
}

TEST(Tree, GetChildFindsTheFirstEqualChildInListOrder) {
    int itemA = 0, itemB = 0;
    Tree<Step> root(nullptr, nullptr);
    root.addChild(nullptr);  // a child without a record is passed over, not dereferenced
    Tree<Step>* first = root.addChild(new Step(&itemA, 1));
    Tree<Step>* second = root.addChild(new Step(&itemB, 1));
    Tree<Step>* duplicate = root.addChild(new Step(&itemA, 1));
    ASSERT_NE(first, duplicate);

    struct Case {
        const void* item;
        int index;
        Tree<Step>* expected;
    } cases[] = {
        {&itemA, 1, first},  // a different record with equal fields is the same child
        {&itemB, 1, second},
        {&itemA, 2, nullptr},
        {nullptr, 1, nullptr},
    };
    for (const Case& c : cases) {
        Step probe(c.item, c.index);
        EXPECT_EQ(root.getChild(&probe), c.expected);
    }
    ASSERT_EQ(root.getChildren()->size(), 4u);
    EXPECT_EQ(root.getChildren()->back(), duplicate);
    EXPECT_EQ(second->getData()->item, &itemB);
    root.deleteData();
}

TEST(Tree, DeleteDataFreesEveryRecordOnceAndTheDestructorNone) {
    std::vector<Step*> records;
    {
        Tree<Step> root(nullptr, new Step(nullptr, 0));
        for (int i = 1; i <= 3; i++) {
            Tree<Step>* child = root.addChild(new Step(nullptr, i));
            for (int j = 0; j < 3; j++) {
                records.push_back(new Step(nullptr, 10 * i + j));
                child->addChild(records.back());
            }
        }
        EXPECT_EQ(Step::s_live, 13);
        root.deleteData();
        EXPECT_EQ(Step::s_live, 0);
        EXPECT_EQ(root.getData(), nullptr) << "no dangling record stays behind";
        EXPECT_EQ(written(root).size(), 13u * 3u) << "every node now writes 01 00 00";
    }
    {
        Tree<Step> root(nullptr, nullptr);
        Step kept(nullptr, 5);
        root.addChild(&kept)->addChild(&kept);
        // The destructor alone leaves the records alone (kept is on the stack).
    }
    EXPECT_EQ(Step::s_live, 0);
}

TEST(Tree, DeepChainsAreWrittenAndFreedWithoutRecursion) {
    const int depth = 100000;
    Tree<Step>* root = new Tree<Step>(nullptr, nullptr);
    Tree<Step>* node = root;
    for (int i = 0; i < depth; i++) {
        node = node->addChild(new Step(nullptr, i & 0x7F));
    }
    Bytes bytes = written(*root);
    // Per node 01 ... 00, then 00 for the root or 01 and two record bytes.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(depth + 1) * 2 + 1 + static_cast<size_t>(depth) * 3);
    for (int i = 0; i <= depth; i++) {
        ASSERT_EQ(bytes[i], 0x01) << i;
    }
    EXPECT_EQ(bytes[depth + 1], 0x00);
    EXPECT_EQ(bytes[depth + 2], 0x01);
    EXPECT_EQ(bytes[depth + 3], (depth - 1) & 0x7F) << "the deepest record comes first";
    EXPECT_EQ(bytes[bytes.size() - 2], 0x00);
    EXPECT_EQ(bytes[bytes.size() - 1], 0x00) << "the root has no record";

    root->deleteData();
    EXPECT_EQ(Step::s_live, 0);
    delete root;
}

}  // namespace
