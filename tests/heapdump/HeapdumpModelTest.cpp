// The items of a heap dump as the VM's records fill the store: a known graph answered
// item by item, the shallow and deep sizes, records the parse must skip or refuse, and
// the dump allocation tree.

#include "HeapdumpTestSupport.h"

#include "base/LowArena.h"
#include "calltree/CallStackTree.h"
#include "containers/PointerHashSet.h"
#include "records/MethodDesc.h"
#include "records/TypeUtil.h"

#include <cstring>

namespace {

// Object graphs are described in memory, turned into heap-dump records and parsed into a store,
// whose items, references, sizes and allocation nodes are then checked. The fixtures build their
// classes, and the first one its whole graph, in the constructor; a test may add objects before it
// parses, since the records are a picture of the graph at the moment they are written. Parsed
// items are looked up by class and primitive data, by kind or by type code and compared by
// pointer, so instances of one class need different primitive values to be told apart.
const DumpGraph::Field OBJECT_FIELD_SIG{"", "Ljava/lang/Object;"};

DumpGraph::Field field(const char* name, const char* signature) {
    return DumpGraph::Field{name, signature};
}

// One graph with a field of every type, arrays of every primitive type and a root of every kind.
// Objects are added before whatever names them, because a reference value is the ID that the
// earlier add call returned.
class KnownGraphTest : public HeapdumpTest {
protected:
    KnownGraphTest() {
        object = graph.addClass("java.lang.Object", 0, {}, {});
        // Base declares a reference between two primitives, so its primitive data is right only if
        // the parse steps over the reference in the middle: 4 bytes of tag, then 8 bytes of big.
        base = graph.addClass("app.Base", object, {}, {field("tag", "I"), field("next", "Ljava/lang/Object;"), field("big", "J")},
                              24);
        all = graph.addClass("app.All", base,
                             {field("sz", "Z"), field("sref", "Ljava/lang/Object;"), field("si", "I"), field("sd", "D")},
                             {field("z", "Z"), field("b", "B"), field("c", "C"), field("s", "S"), field("i", "I"),
                              field("j", "J"), field("f", "F"), field("d", "D"), field("ref", "Ljava/lang/Object;"),
                              field("arr", "[I")},
                             72, 2);
        // The order matters: primArrays[4] is later taken as the int array, and the type codes 4
        // to 11 in the item test follow the same sequence. The third element is cut to the element
        // width, for example to 0xEF for one byte and 0xCDEF for two.
        for (int type : {JVMPI_BOOLEAN, JVMPI_BYTE, JVMPI_CHAR, JVMPI_SHORT, JVMPI_INT, JVMPI_LONG, JVMPI_FLOAT, JVMPI_DOUBLE}) {
            primArrays.push_back(graph.addPrimArray(type, {1, 0x7F, 0x1234567890ABCDEFull & widthMask(type)}));
            primTypes.push_back(type);
        }
        intArray = primArrays[4];
        bId = graph.addInstance(base, {2, 0 /* patched below */, 0x0102030405060708ull});
        // Thirteen values: the ten fields of app.All in declaration order, then tag, next and big
        // of app.Base. A field added to either class needs its value at the matching place, since
        // values are paired with types by position alone.
        aId = graph.addInstance(all, {1, 0x80, 0xBEEF, 0x7FFF, 0xCAFEBABE, 0x1122334455667788ull, 0x3F800000,
                                      0x400921FB54442D18ull, bId, intArray, 1, 0, 0x99});
        arrayId = graph.addObjArray({aId, 0, 0xDEAD0 /* not in the dump */, all /* a class object */});
        // The second argument is the position among the static fields, counting references too: 0
        // is sz, 1 is sref, 2 is si and 3 is sd.
        graph.setStatic(all, 0, 1);
        graph.setStatic(all, 1, arrayId);
        graph.setStatic(all, 2, 0x01020304);
        graph.setStatic(all, 3, 0x4000000000000000ull);
        graph.addConstant(all, 3, bId);
        // A null constant between two set ones shows that its entry and its index 7 are kept.
        graph.addConstant(all, 7, 0);
        graph.addConstant(all, 9, aId);
        // Threads are registered under the same JNI environment values that the thread roots below
        // carry; the parse turns the value into the ThreadManager through findThreadManager.
        env1 = graph.addThread(0x7001);
        env2 = graph.addThread(0x7002);
        graph.addRoot(JVMPI_GC_ROOT_UNKNOWN, aId);
        graph.addRoot(JVMPI_GC_ROOT_JNI_GLOBAL, bId);
        graph.addRoot(JVMPI_GC_ROOT_JNI_LOCAL, aId, 0x7001, 3);
        graph.addRoot(JVMPI_GC_ROOT_JAVA_FRAME, bId, 0x7002, 1);
        graph.addRoot(JVMPI_GC_ROOT_NATIVE_STACK, aId, 0x7003 /* a thread the CPU part does not know */);
        graph.addRoot(JVMPI_GC_ROOT_STICKY_CLASS, all);
        graph.addRoot(JVMPI_GC_ROOT_THREAD_BLOCK, bId, 0x7001);
        graph.addRoot(JVMPI_GC_ROOT_MONITOR_USED, arrayId);
    }

    static uint64_t widthMask(int type) {
        // Shifting a 64-bit value by 64 is undefined, so eight-byte types get the full mask
        // directly. For a width of 2 the result is (1 << 16) - 1 = 0xFFFF.
        int width = DumpRecordWriter::valueWidth(type);
        return width >= 8 ? ~0ull : (1ull << (8 * width)) - 1;
    }

    // The primitive fields of a in record order: 42 bytes, with ref, arr and next left out because
    // the item holds references apart from its data. It must change together with the values given
    // to aId.
    std::string aData() const {
        return be(1, 1) + be(0x80, 1) + be(0xBEEF, 2) + be(0x7FFF, 2) + be(0xCAFEBABE, 4) + be(0x1122334455667788ull, 8) +
               be(0x3F800000, 4) + be(0x400921FB54442D18ull, 8) + be(1, 4) + be(0x99, 8);
    }
    std::string bData() const { return be(2, 4) + be(0x0102030405060708ull, 8); }

    uint64_t object, base, all, intArray, aId, bId, arrayId;
    std::vector<uint64_t> primArrays;
    std::vector<int> primTypes;
    ThreadManager* env1;
    ThreadManager* env2;
};

TEST_F(KnownGraphTest, TheStoreAnswersTheGraphItemByItem) {
    // The expected total is 2 instances, 1 object array and 8 primitive arrays, 11 items. Class
    // dumps and roots are held in collections of their own.
    ASSERT_TRUE(parse());
    // Every object, and nothing else, is in data set 0.
    EXPECT_EQ(2u + 1u + primArrays.size(), items(store).size());

    HeapDumpItem* a = instance(store, all, aData());
    HeapDumpItem* b = instance(store, base, bData());
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    HeapDumpItem* array = find(store, [](HeapDumpItem* item) { return item->getKind() == HeapDumpItem::KIND_OBJ_ARRAY; });
    ASSERT_NE(nullptr, array);

    // Instances: class, type, references in field order (own class first, then superclass).
    EXPECT_EQ(2, a->getType());
    EXPECT_EQ(graph.record(all), a->getClassData());
    // Null references keep their slot: ref is 0, arr is 1 and the inherited next is 2 although it
    // is null. References are numbered among themselves, so the primitive fields in between do not
    // count.
    ASSERT_EQ(3, a->getReferenceCount());
    HeapDumpItem* arr = a->getReferencedItem(1);
    ASSERT_NE(nullptr, arr);
    EXPECT_EQ(8, arr->getType());
    EXPECT_EQ(b, a->getReferencedItem(0));
    EXPECT_EQ(nullptr, a->getReferencedItem(2)) << "Base.next of a is null";
    EXPECT_EQ(b, static_cast<InstanceDump*>(a)->getReferencedItem("ref"));
    EXPECT_EQ(arr, static_cast<InstanceDump*>(a)->getReferencedItem("arr"));
    EXPECT_EQ(nullptr, static_cast<InstanceDump*>(a)->getReferencedItem("missing"));
    ASSERT_EQ(1, b->getReferenceCount());
    EXPECT_EQ(nullptr, b->getReferencedItem(0)) << "the first value of b's next was 0";

    // The object array: a, null, an object outside the dump, a class object: both read as null.
    ObjArrayDump* objects = static_cast<ObjArrayDump*>(array);
    // The element count stays 4 although three elements have no item, so positions in the array
    // still match those in the VM.
    ASSERT_EQ(4, objects->getNumElements());
    EXPECT_EQ(3, array->getType());
    EXPECT_EQ(a, objects->getElementItems()[0]);
    EXPECT_EQ(nullptr, objects->getElementItems()[1]);
    EXPECT_EQ(nullptr, objects->getElementItems()[2]);
    EXPECT_EQ(nullptr, objects->getElementItems()[3]);

    // Primitive arrays of every kind with their elements as the VM delivered them.
    const int codes[] = {4, 5, 6, 7, 8, 9, 10, 11};
    // Runs parallel to codes above: entry k of both names the same element type.
    const int types[] = {JVMPI_BOOLEAN, JVMPI_BYTE, JVMPI_CHAR, JVMPI_SHORT, JVMPI_INT, JVMPI_LONG, JVMPI_FLOAT, JVMPI_DOUBLE};
    for (int k = 0; k < 8; k++) {
        int width = DumpRecordWriter::valueWidth(types[k]);
        // The elements of the fixture at the width of this type, so a wrong width shows as a wrong
        // length as well as wrong bytes. For the short array they are 0001, 007F and CDEF.
        std::string expected = be(1, width) + be(0x7F, width) + be(0x1234567890ABCDEFull & widthMask(types[k]), width);
        HeapDumpItem* prim = find(store, [&](HeapDumpItem* item) { return item->getType() == codes[k]; });
        ASSERT_NE(nullptr, prim) << codes[k];
        EXPECT_EQ(3u, static_cast<PrimArrayDump*>(prim)->getNumElements());
        EXPECT_EQ(fixture::hex(expected), fixture::hex(data(store, prim))) << codes[k];
        EXPECT_EQ(0, prim->getReferenceCount());
    }

    // The class dump: statics in field order, constant-pool references with their indexes.
    EXPECT_EQ(3, store.getClassDumps()->size());
    ClassDump* allDump = store.getClassDump(graph.record(all));
    ASSERT_NE(nullptr, allDump);
    EXPECT_EQ(1, allDump->getType());
    EXPECT_EQ(graph.record(base), graph.record(all)->getSuperClassClassData());
    EXPECT_EQ(72u, graph.record(all)->getInstanceSize());
    // Static data holds the primitives sz, si and sd, 1 + 4 + 8 = 13 bytes; sref is found among
    // the static references instead.
    EXPECT_EQ(fixture::hex(be(1, 1) + be(0x01020304, 4) + be(0x4000000000000000ull, 8)), fixture::hex(data(store, allDump)));
    ASSERT_EQ(1, allDump->getNumStaticReferences());
    // Two ways to the same reference: getStaticReferenceItems counts references alone, so sref is
    // entry 0, while getStaticReferenceItem takes the static field's position, so sref is 1 and
    // the boolean at 0 gives null.
    EXPECT_EQ(array, allDump->getStaticReferenceItems()[0]);
    EXPECT_EQ(array, allDump->getStaticReferenceItem(1)) << "sref is static field 1";
    EXPECT_EQ(nullptr, allDump->getStaticReferenceItem(0));
    ASSERT_EQ(3, allDump->getNumConstantReferences());
    EXPECT_EQ(3u, allDump->getConstantReferenceIndexes()[0]);
    EXPECT_EQ(b, allDump->getConstantReferenceItems()[0]);
    EXPECT_EQ(nullptr, allDump->getConstantReferenceItems()[1]);
    EXPECT_EQ(a, allDump->getConstantReferenceItems()[2]);
    // Three constant-pool references and one static reference. The constants come first, which
    // puts sref at index 3.
    ASSERT_EQ(4, allDump->getReferenceCount());
    EXPECT_EQ(array, allDump->getReferencedItem(3));
    EXPECT_EQ(0u, allDump->getSize(0));

    // Roots of every kind, each with its object and, where the kind has one, its thread.
    struct RootCase {
        // The cases stand in the order of the addRoot calls and are matched by position. Kind 55
        // has no thread because its environment was not registered, and kind 56 has no object
        // because it names a class object, which is no item of the data set.
        int kind;
        HeapDumpItem* object;
        ThreadManager* thread;
    } expected[] = {{51, a, nullptr}, {52, b, nullptr}, {53, a, env1},    {54, b, env2},
                    {55, a, nullptr}, {56, nullptr, nullptr}, {57, b, env1}, {58, array, nullptr}};
    // A root whose object or thread is not found is kept all the same, so all eight are here.
    ASSERT_EQ(8, store.getGcRoots()->size());
    for (int r = 0; r < 8; r++) {
        ReferenceDump* root = store.getGcRoots()->get(r);
        EXPECT_EQ(expected[r].kind, root->getType()) << r;
        EXPECT_EQ(expected[r].object, root->getObjectItem()) << r;
        EXPECT_EQ(expected[r].object, root->getReferencedItem(0)) << r;
        EXPECT_EQ(expected[r].thread, root->getThread()) << r;
        EXPECT_EQ(1, root->getReferenceCount());
    }
}

// An instance takes the size its class reported at class load whatever the VM type, while array
// sizes are worked out from the element count or byte count and do depend on it.
TEST_F(KnownGraphTest, ShallowSizesFollowTheVmType) {
    ASSERT_TRUE(parse());
    HeapDumpItem* a = instance(store, all, aData());
    HeapDumpItem* array = find(store, [](HeapDumpItem* item) { return item->getKind() == HeapDumpItem::KIND_OBJ_ARRAY; });
    HeapDumpItem* ints = find(store, [](HeapDumpItem* item) { return item->getType() == 8; });
    for (int vmType : {0, 1, 2}) {
        EXPECT_EQ(72u, a->getSize(vmType));
        EXPECT_EQ(0u, store.getClassDump(graph.record(all))->getSize(vmType));
    }
    EXPECT_EQ(32u, array->getSize(0)) << "4 elements: alignUp(16 + 12, 8)";
    EXPECT_EQ(20u, array->getSize(1)) << "alignUp(16, 8) + 4";
    EXPECT_EQ(24u, ints->getSize(2)) << "12 bytes: alignUp(24, 8)";
    EXPECT_EQ(16u, ints->getSize(1)) << "alignUp(14, 4)";
}

// The size table for arrays, both columns: VM type 1 and every other.
TEST(HeapDumpSizes, ArrayTableForBothVmTypes) {
    // Checked against the table, VM type 1 gives a primitive array alignUp(bytes + 2, 4) and other
    // types alignUp(bytes + 12, 8). Five chars are 10 bytes: 12 for type 1, and 22 rounded up to
    // 24 otherwise.
    struct Case {
        int code;            // 3: object array
        uint64_t count;
        unsigned int other;  // VM type 0 (and 2)
        unsigned int type1;
    } cases[] = {
        {3, 0, 16, 4},   {3, 3, 24, 20},  {5, 3, 16, 8},   {8, 0, 16, 4},  {6, 5, 24, 12},
        {4, 1, 16, 4},   {7, 2, 16, 8},   {9, 1, 24, 12},  {10, 3, 24, 16}, {11, 2, 32, 20},
        // Sizes beyond 32 bits saturate rather than wrap.
        {11, 1ull << 31, UINT32_MAX, UINT32_MAX},
    };
    for (const Case& c : cases) {
        unsigned int other;
        unsigned int type1;
        if (c.code == 3) {
            other = HeapDumpSizes::objArraySize(c.count, 0);
            type1 = HeapDumpSizes::objArraySize(c.count, 1);
        } else {
            // The product is formed in 64 bits: 2^31 elements of 8 bytes are 2^34 bytes, which
            // would wrap to 0 in 32 bits and hide the saturation under test.
            uint64_t bytes = c.count * static_cast<uint64_t>(TypeUtil::getVelkorTypeLength(static_cast<char>(c.code)));
            other = HeapDumpSizes::primArraySize(bytes, 0);
            type1 = HeapDumpSizes::primArraySize(bytes, 1);
        }
        EXPECT_EQ(c.other, other) << c.code << " x " << c.count;
        EXPECT_EQ(c.type1, type1) << c.code << " x " << c.count;
    }
}

// Classes for walks over references. WeakReference declares no fields, so its instances take their
// two values, referent and then queue, from Reference. Exactly four classes are added here, and
// the million-link test derives its first instance ID from that number.
class DeepSizeTest : public HeapdumpTest {
protected:
    DeepSizeTest() {
        object = graph.addClass("java.lang.Object", 0, {}, {});
        node = graph.addClass("app.Node", object, {}, {field("next", "Ljava/lang/Object;"), field("value", "I")}, 24);
        reference = graph.addClass("java.lang.ref.Reference", object, {}, {field("referent", "Ljava/lang/Object;"),
                                                                            field("queue", "Ljava/lang/Object;")},
                                   32);
        weak = graph.addClass("java.lang.ref.WeakReference", reference, {}, {}, 32);
    }
    uint64_t object, node, reference, weak;
};

TEST_F(DeepSizeTest, AMillionLinksAreWalkedWithoutRecursionAndCyclesEnd) {
    const int count = 1000000;
    // IDs are handed out in steps of 8 from a known start, so each node can name the next.
    uint64_t first = 0x1000 + 8 * 4 + 8;  // after the four classes
    for (int i = 0; i < count; i++) {
        uint64_t next = i + 1 < count ? first + 8 * static_cast<uint64_t>(i + 1) : first;  // the last closes a cycle
        uint64_t id = graph.addInstance(node, {next, static_cast<uint64_t>(i)});
        // Each node names its successor before that one exists, so the links hold only if the IDs
        // come out as predicted: 0x1028 for the first node, 0x1030 for the second.
        ASSERT_EQ(first + 8 * static_cast<uint64_t>(i), id);
    }
    std::vector<uint64_t> elements;
    for (int i = 0; i < count; i++) {
        elements.push_back(first + 8 * static_cast<uint64_t>(i));
    }
    graph.addObjArray(elements);
    ASSERT_TRUE(parse());

    // The first node is the one whose value field is 0; its link is not part of the primitive data
    // compared.
    HeapDumpItem* head = instance(store, node, be(0, 4));
    ASSERT_NE(nullptr, head);
    PointerHashSet<HeapDumpItem> visited(11, 0.75f);
    // 24 bytes for each node, 24,000,000 in all. The last link leads back to the head, which is
    // already in the visited set, so the walk ends there and the head counts once.
    EXPECT_EQ(24u * count, head->getReferencedSize(&visited, 0));
    EXPECT_EQ(0u, head->getReferencedSize(&visited, 0)) << "everything visited already counts 0";

    HeapDumpItem* array = find(store, [](HeapDumpItem* item) { return item->getKind() == HeapDumpItem::KIND_OBJ_ARRAY; });
    // The array needs a new set, because with the used one all nodes would count 0. Each node is
    // reached both from the array and from its predecessor but is added once: 4,000,016 +
    // 24,000,000 bytes.
    PointerHashSet<HeapDumpItem> fresh(11, 0.75f);
    EXPECT_EQ(HeapDumpSizes::objArraySize(count, 0) + 24u * count, array->getReferencedSize(&fresh, 0));
}

TEST_F(DeepSizeTest, AReferenceObjectDoesNotReachItsReferent) {
    uint64_t referent = graph.addInstance(node, {0, 7});
    uint64_t queue = graph.addInstance(node, {0, 8});
    graph.addInstance(weak, {referent, queue});
    ASSERT_TRUE(parse());
    HeapDumpItem* ref = find(store, [&](HeapDumpItem* item) { return item->getClassData() == graph.record(weak); });
    ASSERT_NE(nullptr, ref);
    ASSERT_NE(nullptr, ref->getReferencedItem(0)) << "the referent stays a reference of the item";
    PointerHashSet<HeapDumpItem> visited(11, 0.75f);
    // 32 for the weak reference and 24 for the queue node. Following the referent would give 80.
    // The exception has to hold for subclasses, as the referent field is declared in Reference and
    // the object is a WeakReference.
    EXPECT_EQ(32u + 24u, ref->getReferencedSize(&visited, 0)) << "the queue counts, the referent does not";
}

TEST_F(DeepSizeTest, AClassDumpCountsNothingItselfButItsReferencesCount) {
    uint64_t holder = graph.addClass("app.Holder", object, {field("s", "Ljava/lang/Object;")}, {});
    uint64_t target = graph.addInstance(node, {0, 1});
    graph.setStatic(holder, 0, target);
    ASSERT_TRUE(parse());
    PointerHashSet<HeapDumpItem> visited(11, 0.75f);
    // The class dump adds 0 and the node held by its static field adds 24.
    EXPECT_EQ(24u, store.getClassDump(graph.record(holder))->getReferencedSize(&visited, 0));
}

// Records the parse cannot use are skipped in step; the rest of the dump reads right.
TEST_F(DeepSizeTest, InstancesOfUnknownClassesAreSkippedAndReferencesToThemAreNull) {
    uint64_t unknownClass = 0xABC00;  // never reported by a class load
    uint64_t lost = 0xABC08;  // an object of that class
    DumpBuffer buffer;
    DumpRecordWriter writer(buffer);
    // The graph has no instances yet, so this writes just the class dumps. The instance of the
    // unknown class follows them, and a usable record comes last to show that the parse skipped
    // the right number of bytes.
    graph.write(writer);
    writer.writeInstanceDump(lost, unknownClass, {DumpValue{JVMPI_INT, 5}, DumpValue{JVMPI_LONG, 6}});
    // This reserves an ID for the last object. Its record is written by hand below, because the
    // graph was already written and a second write would repeat the class dumps.
    uint64_t after = graph.addInstance(node, {lost, 42});
    std::string more;
    {
        DumpBuffer tail;
        DumpRecordWriter tailWriter(tail);
        tailWriter.writeInstanceDump(after, node, {DumpValue{JVMPI_CLASS, lost}, DumpValue{JVMPI_INT, 42}});
        more.assign(tail.begin(), tail.size());
    }
    // Both parts are copied with their explicit sizes, since the records contain zero bytes.
    std::string bytes = std::string(buffer.begin(), buffer.size()) + more;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(parseInto(store, bytes));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("ERROR: class not found in dump."));
    ASSERT_EQ(1u, items(store).size());
    HeapDumpItem* kept = items(store)[0];
    EXPECT_EQ(fixture::hex(be(42, 4)), fixture::hex(data(store, kept)));
    EXPECT_EQ(nullptr, kept->getReferencedItem(0));
}

// The record memory runs full: the dump is refused, the store stays empty and usable.
TEST_F(DeepSizeTest, ADumpThatDoesNotFitTheRecordMemoryIsRefusedAndTheStoreGoesOn) {
    for (int i = 0; i < 20000; i++) {
        graph.addInstance(node, {0, static_cast<uint64_t>(i)});
    }
    std::string bytes = records();
    // The records are built before the limit is set, so the limit meets the parse and not the
    // preparation. It leaves room for about 1000 items beyond the reserve, against 20000 in the
    // dump.
    LowArena::setUsageLimit(LowArena::getLiveBytes() + HeapDumpItem::RECORD_MEMORY_KEPT_FREE + 1000 * HeapDumpItem::getObjectFootprint());
    testing::internal::CaptureStderr();
    bool parsed = parseInto(store, bytes);
    std::string messages = testing::internal::GetCapturedStderr();
    // The limit is process-wide state, so it is lifted before the first check; an ASSERT that
    // returned early would otherwise leave it in force for later tests.
    LowArena::setUsageLimit(0);
    EXPECT_FALSE(parsed);
    EXPECT_NE(std::string::npos, messages.find("does not fit")) << messages;
    // After a refusal data set 0 exists but is empty, and the class dumps and roots read before
    // the memory ran out are gone too.
    ASSERT_NE(nullptr, store.getDataSet(0));
    EXPECT_EQ(0u, items(store).size());
    EXPECT_EQ(0, store.getClassDumps()->size());
    EXPECT_EQ(0, store.getGcRoots()->size());

    EXPECT_TRUE(parseInto(store, bytes)) << "with memory to spare the same dump is taken";
    EXPECT_EQ(20000u, items(store).size());
}

TEST_F(DeepSizeTest, AllocationBacktracesAreMergedIntoTheDumpAllocationTree) {
    ClassData* app = graph.record(node);
    MethodDesc* mainMethod = new MethodDesc(app, "main", "()V", &classPart);
    MethodDesc* make = new MethodDesc(app, "make", "()V", &classPart);
    classPart.addMethodDesc(mainMethod);
    classPart.addMethodDesc(make);
    InstancePool<CallStackTree> pool;
    // This tree plays the part of the live allocation tree: main at 0 calls make at 12. The parse
    // must copy its paths into the store's own tree, so the nodes checked below are looked up
    // there.
    CallStackTree* liveRoot = pool.getInstance(false);
    liveRoot->initialize(nullptr, nullptr, nullptr, 0);
    CallStackTree* atMain = liveRoot->addChild(mainMethod, 0, &pool);
    CallStackTree* atMake = atMain->addChild(make, 12, &pool);

    uint64_t x = graph.addInstance(node, {0, 1});
    uint64_t y = graph.addInstance(node, {0, 2});
    uint64_t z = graph.addInstance(node, {0, 3});
    graph.addInstance(node, {0, 4});  // allocation not recorded
    graph.recordAllocation(x, atMake);
    graph.recordAllocation(y, atMake);
    graph.recordAllocation(z, atMain);
    ASSERT_TRUE(parse());

    CallStackTree* dumpRoot = store.getDumpAllocationTree();
    CallStackTree* main2 = dumpRoot->getChild(mainMethod, 0);
    ASSERT_NE(nullptr, main2);
    // Counts and sizes include the callees: x and y were allocated in make and z in main, which
    // gives 3 objects at main. Their 72 bytes are 3 times the instance size of 24, as the
    // allocations were recorded with size 0.
    EXPECT_EQ(3u, main2->getSecondValue());
    EXPECT_EQ(72, main2->getValue());
    CallStackTree* make2 = main2->getChild(make, 12);
    ASSERT_NE(nullptr, make2);
    EXPECT_EQ(2u, make2->getSecondValue());
    // The fourth instance has no recorded allocation and is counted under a placeholder method
    // directly below the root.
    CallStackTree* unknown = dumpRoot->getChild(CallStackTree::unknownAllocationMethod(), 0);
    ASSERT_NE(nullptr, unknown);
    EXPECT_EQ(1u, unknown->getSecondValue());
    // The item points to the node where its backtrace ends in the dump tree, not to atMake in the
    // live tree.
    EXPECT_EQ(make2, instance(store, node, be(1, 4))->getAllocationNode());
    EXPECT_EQ(unknown, instance(store, node, be(4, 4))->getAllocationNode());
    liveRoot->freeAll(&pool);
}

} // namespace
