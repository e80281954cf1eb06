// The class-file model: head and tail, the constant-pool count on write, index
// lookups, access-flag texts, type tests, member arrays, pooling and files.

#include "ClassBuilder.h"
#include "ClassCorpus.h"
#include "ClassFileTestSupport.h"

#include "io/ClassFileReader_bk.h"
#include "io/ClassFileWriter_bk.h"
#include "structures/AttributeInfo_bk.h"
#include "structures/CPInfo_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/CodeAttribute_bk.h"
#include "structures/ConstantPoolUtil_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "structures/ExceptionTableEntry_bk.h"
#include "structures/FieldInfo_bk.h"
#include "structures/InnerClassesEntry_bk.h"
#include "structures/LineNumberTableAttribute_bk.h"
#include "structures/MethodInfo_bk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace bytekiln;
using namespace classbuilder;
using namespace classfiletest;

namespace {

// Class files store numbers high byte first, so 0x01 0x2C reads as 300. The casts matter where
// char is signed: a byte of 0x80 or more would otherwise be sign-extended and spoil the upper
// bits. Both at and at + 1 must lie inside the vector.
uint32_t u2At(const std::vector<char>& bytes, size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

// A small valid class: this class, super class, one field, one method with code and
// a line-number table, and a SourceFile attribute.
struct SmallClass {
    ClassBuilder builder;
    // Constant-pool indexes as the builder handed them out. Tests use them to find the same
    // constants in the class that was read back, so they must not be changed after the
    // constructor.
    int thisClass, superClass, fieldName, fieldType, methodName, methodType, code, lines, sourceFile, sourceName;

    // The constants come first because header, members and attributes refer to them by index. The
    // builder stays open afterwards: a test may add constants, set the version or give another
    // header before it calls build().
    SmallClass() {
        thisClass = builder.classRef("demo/Small");
        superClass = builder.classRef("java/lang/Object");
        fieldName = builder.utf8("count");
        fieldType = builder.utf8("I");
        methodName = builder.utf8("run");
        methodType = builder.utf8("()V");
        code = builder.utf8("Code");
        lines = builder.utf8("LineNumberTable");
        sourceFile = builder.utf8("SourceFile");
        sourceName = builder.utf8("Small.java");
        Bytes lineTable;
        lineTable.u2(1).u2(0).u2(7);
        // 0x21 means public plus ACC_SUPER on the class, but public synchronized on the method;
        // 0x02 makes the field private. The method body is the single opcode 0xB1, return, and
        // needs its cast because 177 does not fit a signed char inside braces. The line table is
        // nested in the code attribute, not placed beside it.
        builder.header(0x21, thisClass, superClass)
            .field(0x02, fieldName, fieldType)
            .method(0x21, methodName, methodType,
                    {attribute(code, codeBody(1, 1, {static_cast<char>(0xB1)}, {}, {attribute(lines, lineTable)}))})
            .classAttribute(attribute(sourceFile, Bytes().u2(sourceName)));
    }
};

// The name is relative to the folder of compiled test classes. A file that can't be opened gives
// an empty vector and no error here, so the failure shows up in the test that reads the class.
std::vector<char> corpusClass(const std::string& name) {
    return classcorpus::readFile(std::string(CLASSFILE_CLASSES_DIR) + "/" + name);
}

}  // namespace

TEST(ClassFileHead, WrongMagicIsLoggedAndNothingAfterItIsRead) {
    // A zero magic followed by minor version 0 and major version 52. The 52 is there to be missed:
    // a major version of 0 afterwards shows that reading stopped after the four magic bytes, which
    // consumed confirms.
    std::vector<char> bytes = {0, 0, 0, 0, 0, 0, 0, 52, 0, 0};
    int consumed = -1;
    std::string log = captureErrors([&] {
        ClassFilePtr classFile = readClass(bytes, &consumed);
        EXPECT_TRUE(classFile->isError());
        EXPECT_EQ(classFile->getMajorVersion(), 0);
        CPInfo** pool;
        EXPECT_EQ(classFile->getConstantPool(&pool), 0);
    });
    EXPECT_EQ(log, "[error]Invalid magic number 0 instead of cafebabe\n");
    EXPECT_EQ(consumed, 4);
}

TEST(ClassFileHead, AnyVersionIsReadAndWrittenBack) {
    for (int major : {0, 45, 52, 61, 0xFFFF}) {
        SmallClass small;
        // The minor version is the complement of the major one, so 52 goes with 65483 and 0xFFFF
        // with 0. Their sum is odd, so the two are never equal and swapping them on read or write
        // would be noticed.
        small.builder.version(0xFFFF - major, major);
        std::vector<char> bytes = small.builder.build();
        ClassFilePtr classFile = readClass(bytes);
        ASSERT_FALSE(classFile->isError()) << major;
        EXPECT_EQ(classFile->getMajorVersion(), major);
        EXPECT_EQ(classFile->getMinorVersion(), 0xFFFF - major);
        EXPECT_EQ(writeClass(classFile.get()), bytes) << major;
    }
}

TEST(ClassFileHead, TheHeadEndsAfterTheInterfacesAndTheTailReadsTheRest) {
    SmallClass small;
    int runnable = small.builder.classRef("java/lang/Runnable");
    int serializable = small.builder.classRef("java/io/Serializable");
    // This second header call takes the place of the one made in the constructor and adds two
    // interfaces. They lengthen the head, so its end can't be mistaken for the end of the super
    // class index.
    small.builder.header(0x21, small.thisClass, small.superClass, {runnable, serializable});
    std::vector<char> bytes = small.builder.build();
    int head = -1;
    int tail = -1;
    ClassFilePtr classFile = readClassInTwoSteps(bytes, &head, &tail);
    ASSERT_FALSE(classFile->isError());
    EXPECT_EQ(head, static_cast<int>(small.builder.head().size()));
    // Together the two steps must use up the input exactly; a byte skipped or read twice at the
    // seam would change the sum.
    EXPECT_EQ(head + tail, static_cast<int>(bytes.size()));
    int* interfaces;
    ASSERT_EQ(classFile->getInterfaces(&interfaces), 2);
    EXPECT_EQ(interfaces[0], runnable);
    EXPECT_EQ(interfaces[1], serializable);
    EXPECT_EQ(writeClass(classFile.get()), bytes);
}

TEST(ClassFileHead, AfterTheHeadAloneThereAreNoMembersAndConstantsAreNotIndexed) {
    SmallClass small;
    std::vector<char> bytes = small.builder.build();
    int consumed = 0;
    // The two flags choose the parts to read, head and then tail. Here only the head is read, and
    // consumed tells where the tail begins.
    ClassFilePtr classFile(ClassFileReader::readFromByteArray(bytes.data(), static_cast<int>(bytes.size()), &consumed,
                                                              true, false, nullptr));
    ASSERT_FALSE(classFile->isError());
    FieldInfo** fields;
    MethodInfo** methods;
    EXPECT_EQ(classFile->getFields(&fields), 0);
    EXPECT_EQ(classFile->getMethods(&methods), 0);
    CPInfo** pool;
    classFile->getConstantPool(&pool);
    // The constant itself is already in the pool, but the lookup from constant to index is filled
    // by the tail step, so until then the answer is -1.
    EXPECT_EQ(classFile->getConstantPoolIndex(pool[small.code]), -1);
    // The tail continues at the first unread byte and fills the object passed last. The result is
    // not put into another ClassFilePtr because classFile already owns that object, and a second
    // owner would give it back twice.
    ClassFileReader::readFromByteArray(bytes.data() + consumed, static_cast<int>(bytes.size()) - consumed, nullptr,
                                       false, true, classFile.get());
    EXPECT_EQ(classFile->getConstantPoolIndex(pool[small.code]), small.code);
}

TEST(ClassFileTail, ATailReadAfterAnErrorReadsNothing) {
    SmallClass small;
    std::vector<char> bytes = small.builder.build();
    int head = 0;
    ClassFilePtr classFile(
        ClassFileReader::readFromByteArray(bytes.data(), static_cast<int>(bytes.size()), &head, true, false, nullptr));
    // Asking for slot 0 is a cheap way to set the error flag between the two steps, while the
    // bytes themselves stay valid.
    captureErrors([&] { classFile->getConstantPoolEntry(0, CPInfo::CLASS_NAME); });
    ASSERT_TRUE(classFile->isError());
    // Starts at -1 so that the 0 expected below must have been stored by the reader.
    int tail = -1;
    ClassFileReader::readFromByteArray(bytes.data() + head, static_cast<int>(bytes.size()) - head, &tail, false, true,
                                       classFile.get());
    EXPECT_EQ(tail, 0);
    MethodInfo** methods;
    EXPECT_EQ(classFile->getMethods(&methods), 0);
}

TEST(ClassFileConstantPool, ALongInTheLastSlotKeepsTheCount) {
    SmallClass small;
    // Added after the other constants, so the Long takes the last two slots. The count in a class
    // file is one more than the highest slot, hence longIndex + 2. A writer that dropped each
    // trailing null slot would store longIndex + 1 and produce a pool that ends in the middle of
    // the Long.
    int longIndex = small.builder.longValue(0x0123456789ABCDEFull);
    std::vector<char> bytes = small.builder.build();
    ClassFilePtr classFile = readClass(bytes);
    ASSERT_FALSE(classFile->isError());
    CPInfo** pool;
    int count = classFile->getConstantPool(&pool);
    EXPECT_EQ(count, longIndex + 2);
    EXPECT_EQ(pool[longIndex + 1], nullptr);
    std::vector<char> written = writeClass(classFile.get());
    // The count lies at offset 8, behind four bytes of magic and two each for minor and major
    // version.
    EXPECT_EQ(u2At(written, 8), static_cast<uint32_t>(longIndex + 2));
    EXPECT_EQ(written, bytes);
}

TEST(ClassFileConstantPool, EmptySlotsLeftByGrowthAreNotWritten) {
    SmallClass small;
    std::vector<char> bytes = small.builder.build();
    ClassFilePtr classFile = readClass(bytes);
    CPInfo** pool;
    int before = classFile->getConstantPool(&pool);
    // The first add grows the pool by six slots; four constants use four of them.
    for (const char* text : {"one", "two", "three", "four"}) {
        // The last argument is the number of slots to grow by when the pool is full. The texts go
        // to before up to before + 3, leaving before + 4 and before + 5 null in memory.
        ConstantPoolUtil::addConstantUTF8Info(classFile.get(), text, 6);
    }
    EXPECT_EQ(classFile->getConstantPool(&pool), before + 6);
    std::vector<char> written = writeClass(classFile.get());
    // Unlike the empty slot behind a Long, slots left over from growth don't count, so the file
    // holds two fewer than the array.
    EXPECT_EQ(u2At(written, 8), static_cast<uint32_t>(before + 4));
    ClassFilePtr reread = readClass(written);
    ASSERT_FALSE(reread->isError());
    EXPECT_EQ(reread->getConstantPool(&pool), before + 4);
    EXPECT_EQ(std::string(pool[before + 3]->getVerbose(), 4), "four");
}

TEST(ClassFileConstantPool, BadIndexesAreLoggedFlaggedAndAnswerNothing) {
    SmallClass small;
    // The Long stands in front of another constant, so its empty second slot lies inside the pool
    // and is refused for being empty, not for being out of range.
    int longIndex = small.builder.longValue(7);
    int last = small.builder.utf8("last");
    std::vector<char> bytes = small.builder.build();
    struct Case {
        int index;
        const char* className;
    };
    const Case cases[] = {
        {0, CPInfo::CLASS_NAME},         // slot 0 never holds a constant
        {last + 1, CPInfo::CLASS_NAME},  // equal to the count
        {-1, CPInfo::CLASS_NAME},
        {70000, CPInfo::CLASS_NAME},
        {longIndex + 1, CPInfo::CLASS_NAME},              // the empty slot after a Long
        {small.thisClass, ConstantUtf8Info::CLASS_NAME},  // a Class constant asked for as Utf8
        {small.code, "ConstantClassInfo"},
    };
    for (const Case& c : cases) {
        // Each case reads the class afresh. The error flag stays set once raised, so with a shared
        // object the first case would make the later flag checks pass by themselves.
        ClassFilePtr classFile = readClass(bytes);
        ASSERT_FALSE(classFile->isError());
        std::string log =
            captureErrors([&] { EXPECT_EQ(classFile->getConstantPoolEntry(c.index, c.className), nullptr); });
        EXPECT_EQ(log, "[error]invalid constant pool index " + std::to_string(c.index) + "\n");
        EXPECT_TRUE(classFile->isError()) << c.index;
    }
    ClassFilePtr classFile = readClass(bytes);
    EXPECT_NE(classFile->getConstantPoolEntry(small.thisClass, "ConstantClassInfo"), nullptr);
    // The type asked for need not be the most derived class; a Long constant also answers to the
    // name of a base.
    EXPECT_NE(classFile->getConstantPoolEntry(longIndex, "ConstantLargeNumeric"), nullptr);
    EXPECT_EQ(std::string(classFile->getConstantPoolEntryName(small.methodName), 3), "run");
    EXPECT_TRUE(classFile->checkValidConstantPoolIndex(last));
    // Checked between the two groups: valid lookups must leave the flag alone, so the one found at
    // the end comes from the bad indexes that follow.
    EXPECT_FALSE(classFile->isError());
    captureErrors([&] {
        EXPECT_EQ(classFile->getConstantPoolEntryName(0), nullptr);
        EXPECT_FALSE(classFile->checkValidConstantPoolIndex(last + 1));
    });
    EXPECT_TRUE(classFile->isError());
}

TEST(ClassFileConstantPool, EnlargingRegistersTheNewEntriesAndNeedsAnArray) {
    SmallClass small;
    std::vector<char> bytes = small.builder.build();
    ClassFilePtr classFile = readClass(bytes);
    CPInfo** pool;
    int count = classFile->getConstantPool(&pool);
    // The array must come from bget because the class file keeps this very array and does not copy
    // it, as the pointer comparison below shows. The old entries are carried over as pointers, so
    // the constants themselves stay the same objects.
    CPInfo** grown = static_cast<CPInfo**>(bget(static_cast<int>((count + 1) * sizeof(CPInfo*))));
    for (int i = 0; i < count; ++i) {
        grown[i] = pool[i];
    }
    ConstantUtf8Info* added = ConstantUtf8Info::getInstance();
    added->setClassFile(classFile.get());
    added->setString(const_cast<char*>("added"));
    grown[count] = added;
    // The length passed is the whole new count, not the number of added slots. Entries from the
    // old count on become known to the index lookup, and the earlier ones keep their indexes.
    classFile->enlargeConstantPool(grown, count + 1);
    EXPECT_EQ(classFile->getConstantPool(&pool), count + 1);
    EXPECT_EQ(pool, grown);
    EXPECT_EQ(classFile->getConstantPoolIndex(added), count);
    EXPECT_EQ(classFile->getConstantPoolIndex(pool[small.code]), small.code);
    classFile->unregisterConstantPoolEntry(count);
    EXPECT_EQ(classFile->getConstantPoolIndex(added), -1);
    // The death test runs the call in a child process, so the pool of this process is untouched
    // and classFile can be released normally.
    EXPECT_DEATH(classFile->enlargeConstantPool(nullptr, 3), "enlargedConstantPool");
}

TEST(ClassFileConstantPool, EqualConstantsMapToTheHighestIndex) {
    ClassBuilder builder;
    int first = builder.utf8("twin");
    int second = builder.utf8("twin");
    std::vector<char> bytes = builder.header(0x21, 0, 0).build();
    ClassFilePtr classFile = readClass(bytes);
    CPInfo** pool;
    classFile->getConstantPool(&pool);
    // The lookup compares constants by content, so both twins share one key and the latest
    // registration wins. After reading that is the second index, even when asked with the first
    // object; registering first again turns the answer round for both.
    EXPECT_EQ(classFile->getConstantPoolIndex(pool[first]), second);
    classFile->registerConstantPoolEntry(first);
    EXPECT_EQ(classFile->getConstantPoolIndex(pool[second]), first);
}

TEST(ClassFileAccessFlags, WordsAndDigits) {
    struct Case {
        bool onClass;
        int flags;
        const char* words;
        const char* digits;
    };
    // Words follow the bits from low to high: 0x0FFF sets twelve bits and gives twelve words. On a
    // class, 0x0621 is 0x0001, 0x0020, 0x0200 and 0x0400, but yields three words since 0x0020 has
    // none there. The digits are lower-case hex padded to four places.
    const Case cases[] = {
        {true, 0x0621, "public interface abstract", "0621"},
        {true, 0x0031, "public final", "0031"},  // 0x0020 is ACC_SUPER on a class
        {false, 0x0021, "public synchronized", "0021"},
        {false, 0x0FFF,
         "public private protected static final synchronized volatile transient native interface abstract strict",
         "0fff"},
        {false, 0, "", "0000"},
        {false, 0x1000, "", "1000"},  // synthetic has no word
    };
    for (const Case& c : cases) {
        ClassFilePtr classFile(ClassFile::getInstance());
        if (c.onClass) {
            classFile->setAccessFlags(c.flags);
            EXPECT_STREQ(classFile->getAccessFlagsVerbose(), c.words);
            EXPECT_STREQ(classFile->getFormattedAccessFlags(), c.digits);
        } else {
            // The method belongs to no class file, so it has to be given back by hand.
            MethodInfo* method = MethodInfo::getInstance();
            method->setAccessFlags(c.flags);
            EXPECT_STREQ(method->getAccessFlagsVerbose(), c.words);
            EXPECT_STREQ(method->getFormattedAccessFlags(), c.digits);
            method->freeInstance();
        }
    }
    ClassFilePtr classFile(ClassFile::getInstance());
    EXPECT_STREQ(classFile->printBytes(0x12AB), "000012ab");
    EXPECT_STREQ(classFile->printBytes(-1), "ffffffff");
    // The width is a minimum: a value with more digits, three here against two, is printed whole
    // and not cut.
    EXPECT_STREQ(classFile->padHexString(0xABC, 2), "abc");
}

TEST(ClassFileTypes, InstanceOfFollowsTheBasesByName) {
    ClassFilePtr classFile(ClassFile::getInstance());
    FieldInfo* field = FieldInfo::getInstance();
    MethodInfo* method = MethodInfo::getInstance();
    CodeAttribute* code = CodeAttribute::getInstance();
    AttributeInfo* plain = AttributeInfo::getInstance();
    InnerClassesEntry* inner = InnerClassesEntry::getInstance();
    ExceptionTableEntry* handler = ExceptionTableEntry::getInstance();
    struct Case {
        Object* object;
        const char* name;
        std::vector<const char*> yes;
        std::vector<const char*> no;
    };
    // Type names are compared exactly, including case. AccessFlags is a second base beside the
    // structure classes, so members and inner-class entries answer to both lines. The name Object
    // is refused even though the cases hold Object pointers.
    const Case cases[] = {
        {classFile.get(),
         "ClassFile",
         {"ClassFile", "AbstractStructureWithAttributes", "AbstractStructure"},
         {"AccessFlags", "Object", "classfile", "AttributeInfo"}},
        {field,
         "FieldInfo",
         {"FieldInfo", "ClassMember", "AbstractStructureWithAttributes", "AbstractStructure", "AccessFlags"},
         {"MethodInfo", "Object", "ClassFile"}},
        {method, "MethodInfo", {"MethodInfo", "ClassMember", "AccessFlags"}, {"FieldInfo", "Object"}},
        {code,
         "CodeAttribute",
         {"CodeAttribute", "AttributeInfo", "AbstractStructureWithAttributes", "AbstractStructure"},
         {"Code", "AccessFlags", "Object"}},
        {plain, "AttributeInfo", {"AttributeInfo", "AbstractStructureWithAttributes"}, {"CodeAttribute"}},
        {inner,
         "InnerClassesEntry",
         {"InnerClassesEntry", "AbstractStructure", "AccessFlags"},
         {"AbstractStructureWithAttributes", "AttributeInfo"}},
        {handler, "ExceptionTableEntry", {"ExceptionTableEntry", "AbstractStructure"}, {"AccessFlags"}},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.object->tiClassName(), c.name);
        for (const char* name : c.yes) {
            EXPECT_TRUE(c.object->instanceOf(name)) << c.name << " " << name;
        }
        for (const char* name : c.no) {
            EXPECT_FALSE(c.object->instanceOf(name)) << c.name << " " << name;
        }
    }
    // The access-flag part answers the member's own class name.
    AccessFlags* flags = field;
    EXPECT_STREQ(flags->tiClassName(), "FieldInfo");
    EXPECT_TRUE(flags->instanceOf("AccessFlags"));
    // These objects were never attached to a class file, so nothing else gives them back;
    // classFile is released by its own pointer.
    field->freeInstance();
    method->freeInstance();
    code->freeInstance();
    plain->freeInstance();
    inner->freeInstance();
    handler->freeInstance();
}

TEST(ClassFileMembers, NamesAndAttributesOfACompiledClass) {
    std::vector<char> bytes = corpusClass("corpus/Control.class");
    ClassFilePtr classFile = readClass(bytes);
    ASSERT_FALSE(classFile->isError());
    MethodInfo** methods;
    int count = classFile->getMethods(&methods);
    ASSERT_GT(count, 5);
    // Names are built from pointer and length together, so the test does not rely on a terminating
    // zero behind the text.
    EXPECT_EQ(std::string(methods[0]->getName(), methods[0]->getNameLength()), "<init>");
    AttributeInfo* code = methods[0]->findAttribute(CodeAttribute::CLASS_NAME);
    ASSERT_NE(code, nullptr);
    EXPECT_STREQ(code->tiClassName(), "CodeAttribute");
    // Attributes are found by the name of the class that models them, not by the name stored in
    // the class file. "Code" therefore finds nothing here, although getName() of the same
    // attribute returns it.
    EXPECT_EQ(methods[0]->findAttribute("Code"), nullptr);
    EXPECT_NE(code->findAttribute(LineNumberTableAttribute::CLASS_NAME), nullptr);
    EXPECT_EQ(std::string(code->getName(), code->getNameLength()), "Code");
    EXPECT_NE(classFile->findAttribute("SourceFileAttribute"), nullptr);
    FieldInfo** fields;
    ASSERT_GT(classFile->getFields(&fields), 0);
    EXPECT_EQ(std::string(fields[0]->getName(), fields[0]->getNameLength()), "lock");
}

TEST(ClassFileMembers, AnAddedMethodIsWrittenAfterTheOldOnes) {
    SmallClass small;
    std::vector<char> bytes = small.builder.build();
    ClassFilePtr classFile = readClass(bytes);
    MethodInfo** methods;
    int count = classFile->getMethods(&methods);
    MethodInfo* old = methods[0];
    // The new method belongs to the class file at once, and its name and descriptor go into the
    // pool, but the method array is left for the caller to replace.
    MethodInfo* added = MethodInfo::createMethod(classFile.get(), "added", "(J)V", 0x0009);
    EXPECT_EQ(added->getClassFile(), classFile.get());
    EXPECT_EQ(classFile->getMethods(&methods), count);  // not added by createMethod
    std::vector<MethodInfo*> grown(methods, methods + count);
    grown.push_back(added);
    // setMethods replaces the whole array, so the old pointers must be in the new one or those
    // methods would be missing from the output. The array is allocated by bgetArray, not borrowed
    // from the vector.
    classFile->setMethods(bgetArray(grown), count + 1);
    ASSERT_EQ(classFile->getMethods(&methods), count + 1);
    EXPECT_EQ(methods[0], old);
    std::vector<char> written = writeClass(classFile.get());
    ClassFilePtr reread = readClass(written);
    ASSERT_FALSE(reread->isError());
    ASSERT_EQ(reread->getMethods(&methods), count + 1);
    EXPECT_EQ(std::string(methods[0]->getName(), methods[0]->getNameLength()), "run");
    EXPECT_EQ(std::string(methods[1]->getName(), methods[1]->getNameLength()), "added");
    EXPECT_EQ(methods[1]->getAccessFlags(), 0x0009);
    AttributeInfo** attributes;
    EXPECT_EQ(methods[1]->getAttributes(&attributes), 0);
    // The name was already in the pool, the descriptor was not.
    EXPECT_EQ(methods[0]->getNameIndex(), small.methodName);
    // Both texts are in the pool by now, "run" from the start and "(J)V" from createMethod, so the
    // field reuses their indexes. The comparison is with the class read back, which also shows
    // that writing did not renumber the constants.
    FieldInfo* field = FieldInfo::createField(classFile.get(), "run", "(J)V", 0x0002);
    EXPECT_EQ(field->getNameIndex(), small.methodName);
    EXPECT_EQ(field->getDescriptorIndex(), methods[1]->getDescriptorIndex());
    field->freeInstance();
}

TEST(ClassFilePool, AGivenBackClassFileComesBackEmpty) {
    std::vector<char> bytes = corpusClass("corpus/Outer.class");
    // Held as a plain pointer because the test gives the object back itself; afterwards the
    // pointer serves for comparison only.
    ClassFile* first =
        ClassFileReader::readFromByteArray(bytes.data(), static_cast<int>(bytes.size()), nullptr, true, true, nullptr);
    // Raises the error flag on purpose, so that the check after reuse proves it was cleared.
    captureErrors([&] { first->getConstantPoolEntry(0, CPInfo::CLASS_NAME); });
    ASSERT_TRUE(first->isError());
    first->freeInstance();
    ClassFilePtr again(ClassFile::getInstance());
    EXPECT_EQ(again.get(), first);  // the most recently given back
    EXPECT_FALSE(again->isError());
    CPInfo** pool;
    FieldInfo** fields;
    MethodInfo** methods;
    AttributeInfo** attributes;
    int* interfaces;
    EXPECT_EQ(again->getConstantPool(&pool), 0);
    EXPECT_EQ(again->getFields(&fields), 0);
    EXPECT_EQ(again->getMethods(&methods), 0);
    EXPECT_EQ(again->getAttributes(&attributes), 0);
    EXPECT_EQ(again->getInterfaces(&interfaces), 0);
    // Clearing must not wipe this link: a class file is its own owner, also after reuse.
    EXPECT_EQ(again->getClassFile(), again.get());
    // Reused, it reads a class as well as a new one.
    ClassFileReader::readFromByteArray(bytes.data(), static_cast<int>(bytes.size()), nullptr, true, true, again.get());
    EXPECT_EQ(writeClass(again.get()), bytes);
}

TEST(ClassFilePool, AClassFileGivenBackNeedsItsBytesNoLonger) {
    // A large class leaves the index map with many buckets; a small one then uses few
    // of them and is given back before its bytes are released.
    std::vector<char> big = corpusClass("corpus/BigMethod.class");
    ClassFile* given =
        ClassFileReader::readFromByteArray(big.data(), static_cast<int>(big.size()), nullptr, true, true, nullptr);
    ASSERT_FALSE(given->isError());
    given->freeInstance();
    {
        // The block bounds the life of these bytes: the class file is given back inside it, and
        // the bytes are released at its end.
        std::vector<char> small = corpusClass("corpus/Outer$Nested.class");
        ClassFileReader::readFromByteArray(small.data(), static_cast<int>(small.size()), nullptr, true, true, nullptr)
            ->freeInstance();
    }
    // Taking it again releases what it held without looking into the released bytes
    // (AddressSanitizer reports such a read).
    SmallClass small;
    std::vector<char> bytes = small.builder.build();
    ClassFilePtr again(
        ClassFileReader::readFromByteArray(bytes.data(), static_cast<int>(bytes.size()), nullptr, true, true, nullptr));
    // Proves that the pool returned the object that had held both earlier classes; with another
    // object the leftover index map would not be put to the test.
    EXPECT_EQ(again.get(), given);
    CPInfo** pool;
    again->getConstantPool(&pool);
    EXPECT_EQ(again->getConstantPoolIndex(pool[small.code]), small.code);
    EXPECT_EQ(writeClass(again.get()), bytes);
}

TEST(ClassFileFiles, WrittenAndReadBack) {
    std::vector<char> bytes = corpusClass("corpus/Shade.class");
    // A writable array, since mkstemp replaces the six X characters in place with the name it
    // chose.
    char path[] = "/tmp/vlk-classfile-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the name is needed from here on; writer and reader open the file themselves.
    close(fd);
    {
        ClassFilePtr classFile = readClass(bytes);
        EXPECT_EQ(ClassFileWriter::writeToFile(path, classFile.get()), 1);
    }
    // The class read from the file keeps the file's bytes alive itself.
    ClassFilePtr fromFile(ClassFileReader::readFromFile(path));
    ASSERT_NE(fromFile, nullptr);
    EXPECT_FALSE(fromFile->isError());
    EXPECT_EQ(writeClass(fromFile.get()), bytes);
    char* read = nullptr;
    EXPECT_EQ(ClassFileReader::readByteArrayFromFile(&read, path), static_cast<int>(bytes.size()));
    EXPECT_EQ(std::vector<char>(read, read + bytes.size()), bytes);
    // The reader allocated the buffer and the caller owns it, so it goes back through brel.
    brel(read);
    // A length of 0 leaves an empty file, which the reads below must answer with 0 and null.
    EXPECT_EQ(ClassFileWriter::writeByteArrayToFile(bytes.data(), 0, path), 1);
    // Cleared because it still points to the released buffer; the later null check means something
    // only if the failed read left it untouched.
    read = nullptr;
    EXPECT_EQ(ClassFileReader::readByteArrayFromFile(&read, path), 0);
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(ClassFileReader::readFromFile(path), nullptr);
    std::remove(path);
}

TEST(ClassFileFiles, MissingAndUnwritableFiles) {
    const char* missing = "/nonexistent-velkor-dir/Missing.class";
    char* bytes = nullptr;
    std::string log = captureErrors([&] {
        EXPECT_EQ(ClassFileReader::readByteArrayFromFile(&bytes, missing), 0);
        EXPECT_EQ(ClassFileReader::readFromFile(missing), nullptr);
    });
    EXPECT_EQ(bytes, nullptr);
    // One message for each of the two calls, and the output pointer keeps its null.
    EXPECT_EQ(log, std::string("[error]") + missing + " does not exist\n[error]" + missing + " does not exist\n");
    log = captureErrors([&] { EXPECT_EQ(ClassFileWriter::writeByteArrayToFile("x", 1, missing), 0); });
    EXPECT_EQ(log, std::string("[error]") + missing + " can not be written\n");
    // On Linux /dev/full can be opened but refuses data as a full disk would, so this reaches the
    // failure after opening, with its own message.
    log = captureErrors([&] { EXPECT_EQ(ClassFileWriter::writeByteArrayToFile("x", 1, "/dev/full"), 0); });
    EXPECT_EQ(log, "[error]write error\n");
}

TEST(ClassFileWriter, AGapInAMemberArrayIsABrokenInvariant) {
    SmallClass small;
    std::vector<char> bytes = small.builder.build();
    ClassFilePtr classFile = readClass(bytes);
    MethodInfo** methods;
    int count = classFile->getMethods(&methods);
    // A copy of the intact array, kept for putting things right at the end.
    std::vector<MethodInfo*> present(methods, methods + count);
    std::vector<MethodInfo*> withGap = present;
    withGap.push_back(nullptr);
    classFile->setMethods(bgetArray(withGap), count + 1);
    // The small class has one method, at index 0, so the gap is at index 1, which the message must
    // name. The writer dies in a child process, and this process goes on with the gap still in
    // place.
    EXPECT_DEATH(writeClass(classFile.get()), "method 1 is null");
    // Puts back an array without the gap before classFile is released at the end of the test.
    classFile->setMethods(bgetArray(present), count);
}
