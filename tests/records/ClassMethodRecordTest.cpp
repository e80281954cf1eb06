// Class and method records: names and special classes, reference maps and totals, the
// description records, their round trip with identifier fix-up, and subclass copies.

#include "RecordTestSupport.h"

#include "streams/ByteArrayDataReader.h"
#include "streams/IDClaimMap.h"
#include "base/LowArena.h"
#include "records/MethodKey.h"
#include "containers/PointerHashMap.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

using fixture::Bytes;
using fixture::ClassLoadEvent;
using fixture::MemoryWriter;
using fixture::SessionFixture;
using fixture::hex;

namespace {

// Turns a plain number into an opaque JVMTI object identifier. No object stands behind it, so it
// serves for storing and comparing.
jobjectID objectId(uintptr_t value) {
    return reinterpret_cast<jobjectID>(value);
}

// A class of the given name whose own instance fields have these names and signatures.
ClassData* loadedClass(const char* name, std::vector<std::pair<const char*, const char*>> instanceFields,
                       ClassData* superclass = nullptr) {
    ClassData* classData = new ClassData(name, nullptr);
    ClassLoadEvent load(name, objectId(0x500));
    // The fields must be in the event before event() is taken below. Their order here is the field
    // numbering that the reference maps and the referent index refer to.
    for (auto& field : instanceFields) {
        load.instanceField(field.first, field.second);
    }
    classData->addClassLoadInformation(load.event());
    if (superclass != nullptr) {
        classData->setSuperClassClassData(superclass);
    }
    return classData;
}

// Deletes the classes of a test when it ends.
struct Classes {
    std::vector<std::unique_ptr<ClassData>> owned;
    // Takes ownership and returns the same pointer, so a record can be created, registered and
    // used in one expression.
    ClassData* add(ClassData* classData) {
        owned.emplace_back(classData);
        return classData;
    }
};

// Copies a raw index map into a vector, so that a comparison prints its contents on failure. A
// null map becomes an empty vector instead of being read; for any other map, count must not exceed
// its length.
std::vector<int> referenceMap(const int* map, int count) {
    return map == nullptr ? std::vector<int>() : std::vector<int>(map, map + count);
}

}  // namespace

TEST(ClassDataTest, NamesAreMadeFromEitherSeparator) {
    struct Case {
        const char* given;
        const char* dotted;
        const char* slashed;
        bool agentClass;
    };
    // Both forms of the name must come out whichever one was given. Main$1 has no separator, so
    // its two forms are equal. The agent column shows that com.velkor.agent is matched without
    // requiring a separator after it, while com.velkor.core falls outside.
    const Case cases[] = {
        {"com/velkor/agent/Agent", "com.velkor.agent.Agent", "com/velkor/agent/Agent", true},
        {"com.velkor.agent.Agent", "com.velkor.agent.Agent", "com/velkor/agent/Agent", true},
        {"com.velkor.agentx.Tool", "com.velkor.agentx.Tool", "com/velkor/agentx/Tool", true},  // a plain prefix
        {"com/velkor/core/Util", "com.velkor.core.Util", "com/velkor/core/Util", false},
        {"Main$1", "Main$1", "Main$1", false},
    };
    for (const Case& c : cases) {
        ClassData classData(c.given, nullptr);
        SCOPED_TRACE(c.given);
        EXPECT_STREQ(c.dotted, classData.getClassName(false));
        EXPECT_STREQ(c.slashed, classData.getClassName(true));
        EXPECT_EQ(c.agentClass, classData.getIsAgentClass());
        EXPECT_EQ(ClassData::ITEM_TYPE_INSTANCE, classData.getItemTypeCode());
        EXPECT_FALSE(classData.hasClassLoadInformation());
    }
}

TEST(ClassDataTest, ViewFiltersAreTestedAgainstTheDottedNameWhicheverSeparatorWasGiven) {
    ProfilingSession session;
    ClassProfilingSession classPart(&session);
    // The view filter request is a four-byte count followed by that many strings, here the single
    // prefix "com.app.".
    const std::string request = Bytes().u4(1).str("com.app.");
    ByteArrayDataReader reader(request.data(), static_cast<int>(request.size()));
    classPart.handleCmdSetViewFilter(&reader);
    // Given with slashes although the filter has dots: com/app/Main can match "com.app." only
    // through its dotted form. java.lang.String matches no filter and is therefore hidden.
    ClassData kept("com/app/Main", &classPart);
    ClassData hidden("java/lang/String", &classPart);
    EXPECT_FALSE(kept.getIsViewFiltered(true));
    EXPECT_TRUE(hidden.getIsViewFiltered(true));
    // With false as the argument, even a class outside the view filter is reported as not
    // filtered.
    EXPECT_FALSE(hidden.getIsViewFiltered(false));
}

TEST(ClassDataTest, NonInstanceRecordsLieInRecordMemoryAndCarryTheirIndexAsTypeCode) {
    ProfilingSession session;
    ClassProfilingSession classPart(&session);  // numbers the entries
    for (int code : {0, 1, 3, 11, 51, 58, 62, 111}) {
        ClassData* entry = &g_nonInstanceClassData[code];
        SCOPED_TRACE(code);
        // Identifiers are written in four bytes, so a record whose address goes into the stream
        // must lie where the address fits. These entries are written by address like other class
        // records, as the writeID call below shows.
        EXPECT_TRUE(LowArena::fitsIdentifier(entry));
        EXPECT_EQ(code, entry->getItemTypeCode());
        EXPECT_EQ(nullptr, entry->getClassName(false));
    }
    MemoryWriter writer;
    writer.writeID(&g_nonInstanceClassData[3]);
    EXPECT_EQ(hex(Bytes().id(&g_nonInstanceClassData[3])), hex(writer.bytes()));
}

TEST(ClassDataTest, FieldTypesReferenceMapsAndDataSizesComeFromTheSignatures) {
    Classes classes;
    ClassData* all = classes.add(loadedClass("a.All", {{"b", "B"},
                                                        {"c", "C"},
                                                        {"d", "D"},
                                                        {"f", "F"},
                                                        {"i", "I"},
                                                        {"j", "J"},
                                                        {"o", "Ljava/lang/Object;"},
                                                        {"a", "[I"},
                                                        {"s", "S"},
                                                        {"z", "Z"},
                                                        {"v", "V"}}));
    // Expected type codes in the order of the fields above: B 8, C 5, D 7, F 6, I 10, J 11, an
    // object and an array both 2, S 9, Z 4. The V entry, which is no valid field type, gets 0.
    const signed char types[] = {8, 5, 7, 6, 10, 11, 2, 2, 9, 4, 0};
    ASSERT_EQ(11, all->getNumInstanceFields());
    for (int i = 0; i < 11; i++) {
        EXPECT_EQ(types[i], all->getInstanceFields()[i].type) << all->getInstanceFields()[i].name;
    }
    EXPECT_EQ(2, all->getNumInstanceFieldReferences());
    ASSERT_EQ(2, all->getNumTotalInstanceFieldReferences());
    // The map goes from reference number to field number. Counting from 0, the references are o at
    // field 6 and the array a at field 7, so reference 0 maps to 6 and reference 1 to 7.
    EXPECT_EQ((std::vector<int>{6, 7}), referenceMap(all->getIndexTotalInstanceReferenceToField(), 2));
    // Sums the primitive fields b, c, d, f, i, j, s and z to 30 bytes. The two references and the
    // V field add nothing, so references have to be accounted for separately.
    EXPECT_EQ(1 + 2 + 8 + 4 + 4 + 8 + 2 + 1, all->getInstanceDataSize());

    // The fixture's hierarchy: Main (data, label) extends Base (name, id) extends Object.
    SessionFixture f;
    EXPECT_EQ(objectId(0x101), f.base->getClassId());
    EXPECT_EQ(1, f.base->getNumMethods());
    EXPECT_EQ(1, f.base->getNumStaticFields());
    EXPECT_EQ(0, f.base->getNumStaticFieldReferences());
    // The one static field, COUNT, is an int: four bytes and no reference.
    EXPECT_EQ(4, f.base->getStaticDataSize());
    EXPECT_EQ(1, f.sub->getNumInterfaces());
    EXPECT_EQ(3, f.main->getNumTotalInstanceFieldReferences());
    // Main's own two fields are references and add no bytes. The 8 comes from the long id
    // inherited from Base.
    EXPECT_EQ(8, f.main->getTotalInstanceDataSize());
    // A class's own fields are numbered before inherited ones: data 0, label 1, then Base's name 2
    // and id 3. The first three are references, hence 0, 1, 2.
    EXPECT_EQ((std::vector<int>{0, 1, 2}),
              referenceMap(f.main->getIndexTotalInstanceReferenceToField(), f.main->getNumTotalInstanceFieldReferences()));
    EXPECT_EQ(2, f.main->getTotalInstanceReferenceIndex(2));
    // An index past the end answers 0 instead of reading outside the map.
    EXPECT_EQ(0, f.main->getTotalInstanceReferenceIndex(7));
    // Sub has no fields of its own, so its numbering is Main's.
    EXPECT_EQ(3, f.sub->getNumTotalInstanceFieldReferences());
    // A class without fields keeps null pointers, not empty arrays, so callers must go by the
    // counts before they touch the arrays.
    EXPECT_EQ(0, f.object->getNumTotalInstanceFieldReferences());
    EXPECT_EQ(nullptr, f.object->getIndexTotalInstanceReferenceToField());
    EXPECT_EQ(nullptr, f.object->getStaticFields());
    EXPECT_EQ(nullptr, f.object->getInstanceFields());
}

TEST(ClassDataTest, ReferentIndexFollowsTheTotalFieldNumbering) {
    Classes classes;
    ClassData* object = classes.add(loadedClass("java.lang.Object", {}));
    ClassData* reference = classes.add(loadedClass("java.lang.ref.Reference", {{"queue", "Ljava/lang/ref/ReferenceQueue;"},
                                                                               {"referent", "Ljava/lang/Object;"},
                                                                               {"next", "Ljava/lang/ref/Reference;"}},
                                                   object));
    ClassData* weak = classes.add(loadedClass("app.Weak", {{"extra", "Ljava/lang/Object;"}, {"count", "I"}}, reference));
    // The referent index is -1 for a class that does not descend from java.lang.ref.Reference, and
    // otherwise a position in the total field numbering, primitives included.
    EXPECT_EQ(-1, object->getJavaLangRefReferenceReferentIndex());
    EXPECT_EQ(1, reference->getJavaLangRefReferenceReferentIndex());
    // Weak's own fields take 0 and 1, which moves Reference's queue, referent and next to 2, 3 and
    // 4. The referent, at 1 in Reference itself, is therefore at 3 here.
    EXPECT_EQ(3, weak->getJavaLangRefReferenceReferentIndex());

    // Total references of Weak: extra (field 0), then queue, referent, next (fields 2, 3, 4).
    ASSERT_EQ(4, weak->getNumTotalInstanceFieldReferences());
    // isFieldReferent takes a reference number, not a field number. The int field count is skipped
    // in that numbering, so the referent is reference 2 although it is field 3. Mixing up the two
    // numberings would pick the wrong field as soon as a primitive comes before the referent.
    EXPECT_FALSE(weak->isFieldReferent(0));
    EXPECT_FALSE(weak->isFieldReferent(1));
    EXPECT_TRUE(weak->isFieldReferent(2));
    // There are four references, 0 to 3, so 4 lies just past the end. It and -1 must answer false
    // without reading the map.
    EXPECT_FALSE(weak->isFieldReferent(4));
    EXPECT_FALSE(weak->isFieldReferent(-1));

    // Without a known superclass the answer is -1, and nothing is kept: once the
    // superclass is known the index comes out right.
    ClassData* orphan = classes.add(loadedClass("app.Orphan", {{"x", "I"}}));
    EXPECT_EQ(-1, orphan->getJavaLangRefReferenceReferentIndex());
    orphan->setSuperClassClassData(reference);
    // One own field, x at 0, then queue at 1 and referent at 2. Had the earlier -1 been cached, it
    // would still be returned here.
    EXPECT_EQ(2, orphan->getJavaLangRefReferenceReferentIndex());
    // This chain is complete but ends at Object without passing through Reference, so -1 is the
    // final answer and not a sign of missing data.
    EXPECT_EQ(-1, classes.add(loadedClass("app.Plain", {}, object))->getJavaLangRefReferenceReferentIndex());
}

TEST(ClassDataTest, ASuperclassCycleFromCorruptDataEndsTheWalks) {
    Classes classes;
    ClassData* a = classes.add(loadedClass("app.A", {{"x", "Ljava/lang/Object;"}}));
    ClassData* b = classes.add(loadedClass("app.B", {{"y", "Ljava/lang/Object;"}}, a));
    // Closes the loop A to B to A. A walk that stops only at a null superclass would never return
    // from here.
    a->setSuperClassClassData(b);
    // Each class in the loop counts once: x from A and y from B.
    EXPECT_EQ(2, a->getNumTotalInstanceFieldReferences());
    EXPECT_EQ(-1, a->getJavaLangRefReferenceReferentIndex());
    ClassData* self = classes.add(loadedClass("app.Self", {{"z", "J"}}));
    // The shortest loop, a class that is its own superclass. Its long field must be counted once,
    // giving 8.
    self->setSuperClassClassData(self);
    EXPECT_EQ(8, self->getTotalInstanceDataSize());
}

TEST(ClassDataTest, SuperclassRequestGoesToTheVmOnlyForLiveRecords) {
    // Static so that the lambda below can reach it without a capture.
    static std::vector<ClassData*> asked;
    ClassData::setSuperClassRequest([](ClassData* classData) { asked.push_back(classData); });
    ProfilingSession session;
    ClassProfilingSession classPart(&session);
    ClassData live("app.Live", &classPart);
    ClassData liveObject("java.lang.Object", &classPart);
    ClassData loaded;  // as read from a snapshot: no class part
    // The request only notes who asked and supplies no superclass, so the getter still returns
    // null. Live is the one record that should ask: java.lang.Object has no superclass to ask for,
    // and a record without a class part has no live VM behind it.
    EXPECT_EQ(nullptr, live.getSuperClassClassData());
    EXPECT_EQ(nullptr, liveObject.getSuperClassClassData());
    EXPECT_EQ(nullptr, loaded.getSuperClassClassData());
    // The request is shared by all class records, not held per record. It must be taken out again,
    // or later tests would go on calling this lambda.
    ClassData::setSuperClassRequest(nullptr);
    EXPECT_EQ(std::vector<ClassData*>{&live}, asked);
}

TEST(ClassDataTest, DescriptionGoldenBytes) {
    // Records written with their address come from record memory, never the stack.
    std::unique_ptr<ClassData> bare(new ClassData("a.B", nullptr));
    MemoryWriter writer;
    bare->write(&writer);
    // The shortest description: a list marker 1, the record's address as its ID, the name, and 0
    // for no load information. Strings carry a two-byte length, which gives the 11 bytes counted
    // below.
    EXPECT_EQ(hex(Bytes().u1(1).id(bare.get()).str("a.B").u1(0)), hex(writer.bytes()));
    EXPECT_EQ(1u + 4 + 2 + 3 + 1, writer.bytes().size());
    // Skips the marker byte. Whoever walks the list consumes it to learn that another record
    // follows, and read starts at the ID.
    ByteArrayDataReader reader(writer.bytes().data() + 1, static_cast<int>(writer.bytes().size()) - 1);
    ClassData read;
    read.read(&reader, 8);
    EXPECT_FALSE(reader.getError());
    EXPECT_EQ(0, reader.available());
    EXPECT_STREQ("a.B", read.getClassName(false));
    EXPECT_FALSE(read.hasClassLoadInformation());
    EXPECT_EQ(nullptr, read.getSuperClassClassData());

    SessionFixture f;
    f.base->setIsUnloaded(true);
    MemoryWriter details;
    f.base->write(&details);
    // With load information the flag after the name is 1. Then come the static fields, the
    // instance fields and the superclass ID, each field list led by a four-byte count and each
    // field given as name, signature and type code. The closing 1 is the unloaded mark set above.
    EXPECT_EQ(hex(Bytes()
                      .u1(1).id(f.base).str("com.app.Base").u1(1)
                      .u4(1).str("COUNT").str("I").u1(10)
                      .u4(2).str("name").str("Ljava/lang/Object;").u1(2).str("id").str("J").u1(11)
                      .id(f.object).u1(1)),
              hex(details.bytes()));
}

TEST(ClassDataTest, ChangesTheGuiMustSeeClearTheSentFlag) {
    SessionFixture f;
    f.main->setSent(true);
    f.main->setSuperClassClassData(f.object);
    EXPECT_FALSE(f.main->getSent());
    // The flag has to be set again because the change of superclass has just cleared it; without
    // this the check after setIsUnloaded would pass whatever that call does.
    f.main->setSent(true);
    f.main->setIsUnloaded(true);
    EXPECT_FALSE(f.main->getSent());
    EXPECT_TRUE(f.main->getIsUnloaded());
}

TEST(ClassDataTest, DescriptionsReadBackWithForwardSuperclassReferences) {
    SessionFixture f;
    MemoryWriter writer;
    // The fixture lists Object, Base, Sub, Main. Sub is written before its superclass Main, which
    // gives the reader a reference to a record it has not met yet.
    for (ClassData* classData : f.classes) {
        classData->write(&writer);
    }
    // Each record starts with a 1, so a 0 in the same place ends the list. The method list that
    // follows is framed the same way.
    writer.writeByte(0);
    for (MethodDesc* method : f.methods) {
        method->write(&writer);
    }
    writer.writeByte(0);
    const std::string bytes = writer.bytes();

    ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
    // Must be on before the first record is read: from here the reader notes which new record
    // stands for which old ID, and updateIDs depends on those notes.
    reader.enableIDUpdate(true);
    Classes read;
    while (reader.readByte(0) != 0) {
        read.add(new ClassData())->read(&reader, 8);
    }
    std::vector<std::unique_ptr<MethodDesc>> methods;
    while (reader.readByte(0) != 0) {
        methods.emplace_back(new MethodDesc());
        methods.back()->read(&reader, 8);
        // Classes come first, so a method's class resolves at once.
        EXPECT_NE(nullptr, methods.back()->getClassData());
    }
    ASSERT_EQ(4u, read.owned.size());
    ClassData* object = read.owned[0].get();
    ClassData* base = read.owned[1].get();
    ClassData* sub = read.owned[2].get();
    ClassData* main = read.owned[3].get();
    // Until updateIDs runs, this pointer is an address from the writing side and must not be
    // followed. It can be compared here because the fixture's records are still alive.
    EXPECT_EQ(f.main, sub->getSuperClassClassData()) << "before updateIDs a forward reference holds the old ID";
    // Comes after both lists, when every record a reference may name has been registered.
    reader.updateIDs();
    ASSERT_FALSE(reader.getError());
    EXPECT_EQ(0, reader.available());

    EXPECT_EQ(main, sub->getSuperClassClassData());
    EXPECT_EQ(base, main->getSuperClassClassData());
    EXPECT_EQ(object, base->getSuperClassClassData());
    // A record read back takes its own new address as class ID; the ID it had when written is not
    // kept.
    EXPECT_EQ(reinterpret_cast<jobjectID>(main), main->getClassId());
    EXPECT_STREQ("com.app.Main", main->getClassName(false));
    // The description carries the dotted name alone, so a record built from it has no slashed
    // form. Code that handles both live and loaded records must expect null here.
    EXPECT_EQ(nullptr, main->getClassName(true));
    EXPECT_TRUE(object->getIsJavaLangObject());
    EXPECT_EQ(2, main->getNumInstanceFields());
    EXPECT_STREQ("label", main->getInstanceFields()[1].name);
    EXPECT_STREQ("Ljava/lang/String;", main->getInstanceFields()[1].signature);
    // Reference counts and data sizes are not in the stream. They are worked out again from the
    // fields after reading, and the inherited totals need the repaired superclass links.
    EXPECT_EQ(2, main->getNumInstanceFieldReferences());
    EXPECT_EQ(3, sub->getNumTotalInstanceFieldReferences());
    EXPECT_EQ(4, base->getStaticDataSize());

    // Three base records and the copy of work for Sub, which came right after work.
    ASSERT_EQ(4u, methods.size());
    EXPECT_EQ(base, methods[0]->getClassData());
    EXPECT_STREQ("<init>", methods[0]->getMethodName());
    EXPECT_STREQ("(I)I", methods[2]->getMethodSignature());
    EXPECT_EQ(main, methods[2]->getClassData());
    EXPECT_EQ(sub, methods[3]->getClassData());
    EXPECT_STREQ("work", methods[3]->getMethodName());
    EXPECT_FALSE(methods[3]->getIsFiltered());
    // The table leads from a record's old address to the new record, for subclass copies as well
    // as for base records.
    EXPECT_EQ(methods[2].get(), reader.getOldToNewPointer()->get(f.mainWork));
    EXPECT_EQ(methods[3].get(), reader.getOldToNewPointer()->get(f.workForSub));
}

TEST(ClassDataTest, CorruptFieldCountsFailTheStreamBeforeAnyAllocation) {
    struct Case {
        const char* name;
        uint32_t staticCount;
        bool fails;
    };
    // The count is read as a signed number. 0xFFFFFFFF becomes -1 and means no fields, so the rest
    // of the record is still read and no error is set. A positive count above MAX_FIELDS sets the
    // error.
    const Case cases[] = {
        {"too many static fields", 0x7FFFFFFF, true},
        {"one more than a class file allows", ClassData::MAX_FIELDS + 1, true},
        {"negative: no fields", 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No leading marker, since read is called directly. After the static count come zero
        // instance fields, no superclass and a cleared unloaded mark.
        const std::string bytes =
            Bytes().id(nullptr).str("x.Y").u1(1).u4(c.staticCount).u4(0).id(nullptr).u1(0);
        ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
        ClassData classData;
        classData.read(&reader, 8);
        EXPECT_EQ(c.fails, reader.getError());
        EXPECT_EQ(0, classData.getNumStaticFields());
        EXPECT_EQ(nullptr, classData.getStaticFields());
    }
    // A record cut short keeps what it has read, consistently.
    const std::string cut = Bytes().id(nullptr).str("x.Y").u1(1).u4(3).str("a").str("I").u1(10).str("b");
    ByteArrayDataReader reader(cut.data(), static_cast<int>(cut.size()));
    ClassData classData;
    classData.read(&reader, 8);
    EXPECT_TRUE(reader.getError());
    // The field that was begun counts, the one never reached does not: 2, not 3. The missing
    // signature of the second reads as an empty string, not null, so code that walks the fields
    // needs no extra check.
    ASSERT_EQ(2, classData.getNumStaticFields());
    EXPECT_STREQ("a", classData.getStaticFields()[0].name);
    EXPECT_EQ(10, classData.getStaticFields()[0].type);
    EXPECT_STREQ("b", classData.getStaticFields()[1].name);
    EXPECT_STREQ("", classData.getStaticFields()[1].signature);
    EXPECT_EQ(0, classData.getNumInstanceFields());
}

TEST(ClassDataTest, MethodsAreFoundByTheirKey) {
    ClassData classData("app.Keyed", nullptr);
    // The key is allocated with new[] because addMethodDesc takes it over; it must not be freed
    // here.
    auto key = [](const char* text) {
        char* copy = new char[std::strlen(text)];
        std::memcpy(copy, text, std::strlen(text));  // not terminated: the key is counted
        return copy;
    };
    // The class finds its methods but does not own them. The unique_ptrs do, and since they are
    // declared after classData they are destroyed before it.
    std::unique_ptr<MethodDesc> run(classData.addMethodDesc(const_cast<char*>("run"), const_cast<char*>("()V"),
                                                            key("run()V"), 6));
    std::unique_ptr<MethodDesc> stop(classData.addMethodDesc(const_cast<char*>("stop"), const_cast<char*>("()V"),
                                                             key("stop()V"), 7));
    std::unique_ptr<MethodDesc> unkeyed(
        classData.addMethodDesc(const_cast<char*>("x"), const_cast<char*>("()V"), nullptr, 0));
    // Length 6 selects "run()V" and is found; length 7 selects "run()Vj" and is not. Only the
    // counted characters decide, whatever follows them in the buffer.
    char lookup[] = "run()Vjunk";
    EXPECT_EQ(run.get(), classData.getMethodDesc(lookup, 6));
    EXPECT_EQ(nullptr, classData.getMethodDesc(lookup, 7));
    char stopKey[] = "stop()V";
    EXPECT_EQ(stop.get(), classData.getMethodDesc(stopKey, 7));
    // The same key again: the record replaces the old one and its key text is freed.
    std::unique_ptr<MethodDesc> again(classData.addMethodDesc(const_cast<char*>("run"), const_cast<char*>("()V"),
                                                              key("run()V"), 6));
    EXPECT_EQ(again.get(), classData.getMethodDesc(lookup, 6));
    // The replaced record can no longer be looked up but stays valid, still pointing to its class,
    // until its owner deletes it.
    EXPECT_EQ(&classData, run->getClassData());
    EXPECT_FALSE(run->getIsFinalize());
}

// Keys of every length around the eight-byte steps of the hash, texts that share a
// prefix or differ in their last byte only, and enough of them that the map grows
// several times: each is made once, found again with its own name and signature,
// and a record keyed through addMethodDesc is found the same way.
TEST(ClassDataTest, FindOrAddMakesEachKeyOnceWithItsNameAndSignature) {
    struct Case {
        std::string name;
        std::string signature;
    };
    // Key lengths here run through 0, 1, 3, 6, 7, 8, 9 and 33. The two long keys are 12 characters
    // of name and 21 of signature and differ in the 33rd, the single byte left after four steps of
    // eight.
    std::vector<Case> cases = {{"", ""}, {"", "()V"}, {"a", ""}, {"run", "()V"}, {"runs", "()V"},
                               {"run", "()Z"}, {"abcd", "()V"}, {"abcde", "()V"}, {"abcdef", "()V"},
                               {"abcdefghijkl", "(Ljava/lang/String;)V"}, {"abcdefghijkl", "(Ljava/lang/String;)Z"}};
    for (int i = 0; i < 40; i++) {
        cases.push_back({"m" + std::to_string(i), "(I)V"});
    }
    std::unique_ptr<ClassData> classData(new ClassData("app.Many", nullptr));
    // Runs parallel to cases: made[i] is the record for cases[i], so whatever is added to one must
    // be added to the other.
    std::vector<std::unique_ptr<MethodDesc>> made;
    auto findOrAdd = [&](const Case& method, bool* added) {
        // The trailing junk exposes a lookup that reads past the counted length. The buffer also
        // dies when the lambda returns, so a record that merely pointed into it would fail the
        // name checks below.
        std::string key = method.name + method.signature + "junk";
        // The first length is the name's, the second that of the whole key, not of the signature:
        // 3 and 6 for run()V.
        return classData->findOrAddMethodDesc(key.data(), static_cast<int>(method.name.size()),
                                              static_cast<int>(method.name.size() + method.signature.size()), added);
    };
    for (const Case& method : cases) {
        bool added = false;
        made.emplace_back(findOrAdd(method, &added));
        EXPECT_TRUE(added) << method.name << method.signature;
    }
    char* keyed = new char[7];
    std::memcpy(keyed, "keyed()V", 7);  // the key is counted: "keyed()"
    made.emplace_back(classData->addMethodDesc(const_cast<char*>("keyed"), const_cast<char*>("()"), keyed, 7));
    cases.push_back({"keyed", "()"});
    // Starts only after all 52 records exist, so each lookup also shows that the records kept
    // their addresses while the map grew.
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name + cases[i].signature);
        // Begins as true, the opposite of the expected answer, so a call that leaves the flag
        // untouched is noticed.
        bool added = true;
        EXPECT_EQ(made[i].get(), findOrAdd(cases[i], &added));
        EXPECT_FALSE(added);
        EXPECT_STREQ(cases[i].name.c_str(), made[i]->getMethodName());
        EXPECT_STREQ(cases[i].signature.c_str(), made[i]->getMethodSignature());
        EXPECT_EQ(classData.get(), made[i]->getClassData());
        std::string key = cases[i].name + cases[i].signature;
        EXPECT_EQ(made[i].get(), classData->getMethodDesc(&key[0], static_cast<int>(key.size())));
    }
    // The records go first, as at the end of a session: the class must not touch their keys.
    made.clear();
    classData.reset();
}

// A cursor tries the key that followed its last one before; whatever it guesses, each
// lookup answers what the map does: in another order, in another class with the same
// method texts, and after a key has lost its place to a newer record.
TEST(ClassDataTest, ACursorsGuessNeverAnswersOtherThanTheMap) {
    std::unique_ptr<ClassData> first(new ClassData("app.First", nullptr));
    std::unique_ptr<ClassData> second(new ClassData("app.Second", nullptr));
    std::vector<std::unique_ptr<MethodDesc>> made;
    MethodKeyCursor cursor;
    auto find = [&](ClassData* classData, const std::string& name, const std::string& signature) {
        std::string key = name + signature + "junk";
        bool added = false;
        MethodDesc* method = classData->findOrAddMethodDesc(key.data(), static_cast<int>(name.size()),
                                                            static_cast<int>(name.size() + signature.size()), &added,
                                                            &cursor);
        // Ownership is taken for new records alone. Storing a found one again would delete it
        // twice.
        if (added) {
            made.emplace_back(method);
        }
        EXPECT_STREQ(name.c_str(), method->getMethodName());
        EXPECT_STREQ(signature.c_str(), method->getMethodSignature());
        EXPECT_EQ(classData, method->getClassData());
        return method;
    };
    // These first lookups create the records and give the cursor an order to learn: run, then
    // stop, then wait.
    MethodDesc* run = find(first.get(), "run", "()V");
    MethodDesc* stop = find(first.get(), "stop", "()V");
    MethodDesc* wait = find(first.get(), "wait", "(J)V");
    struct Step {
        ClassData* classData;
        const char* name;
        const char* signature;
        MethodDesc* expected;  // null: a record of the second class, made at its first lookup
    };
    // The first three steps repeat the learnt order; the next ones break it by repeating wait and
    // by jumping back and forth. Then stop is asked of the second class right after run in the
    // first, where a guess by text alone would return the wrong class's record.
    std::vector<Step> steps = {
        {first.get(), "run", "()V", run},   {first.get(), "stop", "()V", stop}, {first.get(), "wait", "(J)V", wait},
        {first.get(), "wait", "(J)V", wait}, {first.get(), "run", "()V", run},  {first.get(), "wait", "(J)V", wait},
        {first.get(), "run", "()V", run},   {second.get(), "stop", "()V", nullptr},
        {first.get(), "run", "()V", run},   {first.get(), "stop", "()V", stop}};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.name) + " in " + step.classData->getClassName(false));
        MethodDesc* found = find(step.classData, step.name, step.signature);
        if (step.expected != nullptr) {
            EXPECT_EQ(step.expected, found);
        }
    }
    // The cursor has learnt stop after run; a newer record takes stop's place in the map.
    char* key = new char[7];
    std::memcpy(key, "stop()V", 7);
    made.emplace_back(first->addMethodDesc(const_cast<char*>("stop"), const_cast<char*>("()V"), key, 7));
    MethodDesc* newer = made.back().get();
    // Brings the cursor back to the point after which stop is its guess. The older stop record is
    // still alive in made, so a stale guess would return a valid pointer and show up only in the
    // comparison below.
    find(first.get(), "run", "()V");
    EXPECT_EQ(newer, find(first.get(), "stop", "()V"));
    char stopKey[] = "stop()V";
    EXPECT_EQ(newer, first->getMethodDesc(stopKey, 7));
    made.clear();
}

// A class and a keyed method made by the agent and then read over from descriptions: the
// names read replace the ones made, which share a block with other texts of the record;
// the class keeps its slashed name and the method stays found under its key.
TEST(ClassDataTest, ReadingOverMadeRecordsReplacesTheNamesMadeWithThem) {
    ClassData classData("app/Made", nullptr);
    bool added = false;
    // The text is the whole key: the first 3 characters are the name, all 6 are the key.
    std::unique_ptr<MethodDesc> method(classData.findOrAddMethodDesc("run()V", 3, 6, &added));
    ASSERT_TRUE(added);

    // A bare description without load information. The method's below consists of its own ID, its
    // class's ID, the name and the signature.
    const std::string classBytes = Bytes().id(nullptr).str("app.Read").u1(0);
    ByteArrayDataReader classReader(classBytes.data(), static_cast<int>(classBytes.size()));
    classData.read(&classReader, 8);
    const std::string methodBytes = Bytes().id(nullptr).id(nullptr).str("stop").str("(I)V");
    ByteArrayDataReader methodReader(methodBytes.data(), static_cast<int>(methodBytes.size()));
    method->read(&methodReader, 8);

    EXPECT_FALSE(classReader.getError());
    EXPECT_FALSE(methodReader.getError());
    EXPECT_STREQ("app.Read", classData.getClassName(false));
    // The stream brings no slashed name, so the one made at construction has to survive the
    // replacement of its dotted neighbour.
    EXPECT_STREQ("app/Made", classData.getClassName(true));
    EXPECT_STREQ("stop", method->getMethodName());
    EXPECT_STREQ("(I)V", method->getMethodSignature());
    char key[] = "run()V";
    // The map goes by the key given at creation, so the method is still found as run()V although
    // it now calls itself stop(I)V.
    EXPECT_EQ(method.get(), classData.getMethodDesc(key, 6));
}

// ---------------------------------------------------------------------------------------
// Methods

using MethodDescTest = RecordTest;

TEST_F(MethodDescTest, FilterFlagsFollowTheClassFiltersOfEachCopysClass) {
    MethodDesc* method = shown("run");
    EXPECT_FALSE(method->getIsFiltered());
    EXPECT_TRUE(filtered("call")->getIsFiltered());
    MethodDesc* copy = method->getMethodDescForSpecificClassData(filteredClass, &session);
    // Called on the base record alone, yet it must reach the copies too, each judged by its own
    // class: run stays unfiltered in the shown class while its copy is filtered.
    method->updateFilters(&classPart);
    EXPECT_TRUE(copy->getIsFiltered());
    EXPECT_FALSE(method->getIsFiltered());
    EXPECT_EQ(filteredClass, copy->getClassData());
    EXPECT_STREQ("run", copy->getMethodName());

    // The new list replaces the old one, so both answers turn round: com.app. now covers the shown
    // class, and the copy's class is no longer listed. No further updateFilters call is made here.
    std::vector<char*> filters = {const_cast<char*>("com.app.")};
    classPart.setFilters(filters, false);
    EXPECT_TRUE(method->getIsFiltered());
    EXPECT_FALSE(copy->getIsFiltered());
    EXPECT_TRUE(MethodDesc(shownClass, "finalize", "()V", nullptr).getIsFinalize());
    EXPECT_FALSE(MethodDesc(shownClass, "finalize", "()V", nullptr).getIsFiltered());
}

TEST_F(MethodDescTest, OneCopyPerSubclassAndOnlyANewOneClearsTheSentFlag) {
    MethodDesc* method = shown("run");
    // Asking for the record's own class returns the record itself and creates no copy.
    EXPECT_EQ(method, method->getMethodDescForSpecificClassData(shownClass, &session));
    method->setSent(true);
    MethodDesc* copy = method->getMethodDescForSpecificClassData(hiddenClass, &session);
    // A record is written together with its copies, so a new copy makes the description already
    // sent incomplete. Finding an existing copy changes nothing and must leave the flag alone, as
    // checked next.
    EXPECT_FALSE(method->getSent());
    method->setSent(true);
    EXPECT_EQ(copy, method->getMethodDescForSpecificClassData(hiddenClass, &session));
    EXPECT_TRUE(method->getSent());
    EXPECT_EQ(1, method->getNumSubclassCopies());
}

TEST_F(MethodDescTest, ARecordWithTwoCopiesIsWrittenAsThreeListElements) {
    MethodDesc* method = shown("run");
    MethodDesc* first = method->getMethodDescForSpecificClassData(hiddenClass, &session);
    MethodDesc* second = method->getMethodDescForSpecificClassData(filteredClass, &session);
    // The copies follow in the order of the copy map, a PointerHashMap keyed by class.
    PointerHashMap<MethodDesc> order(11, 0.75f);
    // The map orders its entries by class address, which may differ from run to run, so the
    // expected bytes cannot be fixed in advance. Capacity, load factor and order of insertion must
    // agree with the copy map for the two iterations to match.
    order.put(hiddenClass, first);
    order.put(filteredClass, second);
    PHMIterator<MethodDesc>* iterator = order.getPHMIterator();
    Bytes expected;
    // Each element has the form marker, own ID, class ID, name, signature. Copies repeat the name
    // and signature of the base record, so a reader needs no special case for them.
    expected.u1(1).id(method).id(shownClass).str("run").str("()V");
    while (MethodDesc* copy = iterator->next()) {
        expected.u1(1).id(copy).id(copy->getClassData()).str("run").str("()V");
    }
    delete iterator;

    MemoryWriter writer;
    method->write(&writer);
    EXPECT_EQ(hex(expected), hex(writer.bytes()));
}

// The live recorder asks for subclass copies from many threads without a lock while
// others create them under the heap monitor.
TEST(MethodDescConcurrencyTest, CopiesAreMadeOncePerSubclassWhileOtherThreadsLookThemUp) {
    // One mutex stands for whichever monitor is asked for. It is recursive, so a thread that
    // already holds it may enter again without blocking itself.
    struct LockingSession : ProfilingSession {
        std::recursive_mutex heap;
        std::atomic<int> entered{0};
        void enterMonitor(InternalMonitor) override {
            heap.lock();
            entered++;
        }
        void exitMonitor(InternalMonitor) override { heap.unlock(); }
    } session;
    const int subclasses = 300;
    const int threads = 4;
    Classes classes;
    ClassData* base = classes.add(new ClassData("app.Base", nullptr));
    std::vector<ClassData*> subs;
    for (int i = 0; i < subclasses; i++) {
        // All subclasses share one name on purpose: copies must be kept apart by class record, not
        // by name.
        subs.push_back(classes.add(new ClassData("app.Sub", nullptr)));
    }
    std::unique_ptr<MethodDesc> method(new MethodDesc(base, "run", "()V", nullptr));

    // Sized in advance, with one row per thread. No thread touches another's row, so the results
    // need no lock.
    std::vector<std::vector<MethodDesc*>> seen(threads, std::vector<MethodDesc*>(subclasses));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        // t is captured by value because the loop changes it while earlier workers are still
        // running.
        workers.emplace_back([&, t] {
            for (int round = 0; round < 20; round++) {
                for (int i = 0; i < subclasses; i++) {
                    // Gives each thread its own stride, so creation and lookup of different copies
                    // overlap. Thread 1 visits 0, 2, 4 and so on in round 0 and the odd indices in
                    // round 1; thread 3, with stride 4, needs four rounds to reach every index.
                    // Twenty rounds therefore cover all 300 for each thread.
                    int index = (i * (t + 1) + round) % subclasses;
                    MethodDesc* copy = method->getMethodDescForSpecificClassData(subs[index], &session);
                    if (seen[t][index] == nullptr) {
                        seen[t][index] = copy;
                    } else if (seen[t][index] != copy) {
                        seen[t][index] = nullptr;  // a second copy: reported below
                    }
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // Two threads that miss the same copy at once must still end up with one, so the count is
    // exact.
    EXPECT_EQ(subclasses, method->getNumSubclassCopies());
    for (int i = 0; i < subclasses; i++) {
        ASSERT_NE(nullptr, seen[0][i]);
        EXPECT_EQ(subs[i], seen[0][i]->getClassData());
        for (int t = 1; t < threads; t++) {
            EXPECT_EQ(seen[0][i], seen[t][i]);
        }
    }
    // Lookups that found a copy took no monitor.
    EXPECT_LT(session.entered.load(), threads * subclasses);
}
