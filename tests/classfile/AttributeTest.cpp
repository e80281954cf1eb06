// Attributes: the class chosen by name, lengths computed from the content on every
// write, not-modelled kinds kept byte for byte, and the Code attribute's parts.

#include "ClassBuilder.h"
#include "ClassFileTestSupport.h"

#include "structures/AttributeInfo_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/CodeAttribute_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "structures/ExceptionTableEntry_bk.h"
#include "structures/ExceptionsAttribute_bk.h"
#include "structures/InnerClassesAttribute_bk.h"
#include "structures/InnerClassesEntry_bk.h"
#include "structures/LineNumberTableAttribute_bk.h"
#include "structures/LineNumberTableEntry_bk.h"
#include "structures/LocalVariableTableAttribute_bk.h"
#include "structures/LocalVariableTableEntry_bk.h"
#include "structures/MethodInfo_bk.h"
#include "structures/SpareArray_bk.h"
#include "structures/SyntheticAttribute_bk.h"
#include "structures/SourceFileAttribute_bk.h"
#include "support/ByteArrayInputStream_bk.h"
#include "support/ByteArrayOutputStream_bk.h"
#include "support/FilterOutputStream_bk.h"
#include "support/DataInputStream_bk.h"
#include "support/DataOutputStream_bk.h"
#include "support/FilterInputStream_bk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace bytekiln;
using namespace classbuilder;
using namespace classfiletest;

namespace {

// A class whose attributes are the given ones (name, body, declared length); every
// attribute sits on the class itself, where the reader treats them alike.
struct AttributeClass {
    ClassBuilder builder;
    std::vector<int> names;

    AttributeClass(const std::vector<std::string>& attributeNames) {
        builder.header(0x21, builder.classRef("demo/A"), builder.classRef("java/lang/Object"));
        for (const std::string& name : attributeNames) {
            names.push_back(builder.utf8(name));
        }
    }
};

std::vector<char> bytesOf(const std::vector<char>& all, size_t from, size_t count) {
    return std::vector<char>(all.begin() + from, all.begin() + from + count);
}

AttributeInfo* classAttribute(ClassFile* classFile, int index) {
    AttributeInfo** attributes;
    int count = classFile->getAttributes(&attributes);
    return index < count ? attributes[index] : nullptr;
}

Bytes lineNumbers(const std::vector<std::pair<int, int>>& rows) {
    Bytes b;
    b.u2(static_cast<uint32_t>(rows.size()));
    for (const auto& row : rows) {
        b.u2(row.first).u2(row.second);
    }
    return b;
}

}  // namespace

TEST(Attributes, EachKindIsChosenByNameAndWritesBackItsBytes) {
    struct Case {
        const char* name;
        Bytes body;
        const char* className;
    };
    Bytes lineNumberTable = lineNumbers({{0, 10}, {4, 11}});
    Bytes localVariables;
    localVariables.u2(1).u2(0).u2(5).u2(1).u2(2).u2(0);
    Bytes inner;
    inner.u2(2).u2(1).u2(3).u2(4).u2(0x0019).u2(5).u2(0).u2(0).u2(0x1008);
    Bytes exceptions;
    exceptions.u2(3).u2(1).u2(3).u2(5);
    Bytes code = codeBody(2, 3, {0x2A, static_cast<char>(0xB7), 0, 1, static_cast<char>(0xB1)}, {{0, 4, 4, 0}}, {});
    const Case cases[] = {
        {"ConstantValue", Bytes().u2(9), "ConstantValueAttribute"},
        {"Code", code, "CodeAttribute"},
        {"Exceptions", exceptions, "ExceptionsAttribute"},
        {"InnerClasses", inner, "InnerClassesAttribute"},
        {"Synthetic", Bytes(), "SyntheticAttribute"},
        {"SourceFile", Bytes().u2(2), "SourceFileAttribute"},
        {"LineNumberTable", lineNumberTable, "LineNumberTableAttribute"},
        {"LocalVariableTable", localVariables, "LocalVariableTableAttribute"},
        {"Deprecated", Bytes(), "DeprecatedAttribute"},
        {"StackMapTable", Bytes().u2(1).u1(0), "AttributeInfo"},
        // Names are compared by length and bytes: near misses are not modelled.
        {"Codes", Bytes().u1(1).u1(2).u1(3), "AttributeInfo"},
        {"Cod", Bytes().u1(4), "AttributeInfo"},
        {"code", Bytes().u1(5), "AttributeInfo"},
        {"", Bytes().u2(6), "AttributeInfo"},
    };
    for (const Case& c : cases) {
        AttributeClass a({c.name});
        a.builder.classAttribute(attribute(a.names[0], c.body));
        std::vector<char> bytes = a.builder.build();
        ClassFilePtr classFile = readClass(bytes);
        ASSERT_FALSE(classFile->isError()) << c.name;
        AttributeInfo* read = classAttribute(classFile.get(), 0);
        ASSERT_NE(read, nullptr) << c.name;
        EXPECT_STREQ(read->tiClassName(), c.className);
        EXPECT_EQ(read->getAttributeLength(), c.body.size()) << c.name;
        EXPECT_EQ(read->getAttributeNameIndex(), a.names[0]);
        EXPECT_EQ(std::string(read->getName(), read->getNameLength()), c.name);
        EXPECT_EQ(writeClass(classFile.get()), bytes) << c.name;
    }
}

TEST(Attributes, ModelledKindsWriteTheLengthOfTheirContent) {
    struct Case {
        const char* name;
        Bytes body;
        int64_t declared;
        uint32_t written;
    };
    const Case cases[] = {
        // Empty bodies are written with length 0 whatever was declared.
        {"Synthetic", Bytes(), 3, 0},
        {"Deprecated", Bytes(), 1, 0},
        // A length that disagrees with the content is neither detected nor kept.
        {"LineNumberTable", lineNumbers({{0, 1}}), 2, 6},
        {"SourceFile", Bytes().u2(2), 9, 2},
        {"ConstantValue", Bytes().u2(2), 0, 2},
    };
    for (const Case& c : cases) {
        AttributeClass a({c.name, "SourceFile", "Trailer"});
        a.builder.classAttribute(attribute(a.names[0], c.body, c.declared));
        a.builder.classAttribute(attribute(a.names[1], Bytes().u2(a.names[2])));
        std::vector<char> bytes = a.builder.build();
        ClassFilePtr classFile = readClass(bytes);
        ASSERT_FALSE(classFile->isError()) << c.name;
        AttributeInfo** attributes;
        ASSERT_EQ(classFile->getAttributes(&attributes), 2) << c.name;
        EXPECT_EQ(attributes[0]->getAttributeLength(), c.written) << c.name;
        std::vector<char> written = writeClass(classFile.get());
        // The header of the first class attribute: name index and the written length.
        size_t header = written.size() - (6 + c.written) - (6 + 2);
        EXPECT_EQ(bytesOf(written, header, 6), Bytes().u2(a.names[0]).u4(c.written).data) << c.name;
        ClassFilePtr reread = readClass(written);
        EXPECT_FALSE(reread->isError()) << c.name;
    }
}

TEST(Attributes, NotModelledAttributesKeepTheirBytes) {
    AttributeClass a({"Custom", "Empty"});
    Bytes custom;
    for (int i = 0; i < 20; ++i) {
        custom.u1(0xF0 + i);
    }
    a.builder.classAttribute(attribute(a.names[0], custom));
    a.builder.classAttribute(attribute(a.names[1], Bytes()));
    std::vector<char> bytes = a.builder.build();
    ClassFilePtr classFile = readClass(bytes);
    ASSERT_FALSE(classFile->isError());
    char* info;
    AttributeInfo* first = classAttribute(classFile.get(), 0);
    ASSERT_EQ(first->getInfo(&info), 20);
    EXPECT_EQ(std::vector<char>(info, info + 20), custom.data);
    AttributeInfo* empty = classAttribute(classFile.get(), 1);
    EXPECT_EQ(empty->getInfo(&info), 0);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(writeClass(classFile.get()), bytes);

    // New info: the length written and the bytes written are the new ones.
    std::vector<char> replacement = {1, 2, 3};
    first->setInfo(bgetArray(replacement), 3);
    std::vector<char> written = writeClass(classFile.get());
    std::vector<char> expected = bytesOf(bytes, 0, bytes.size() - (6 + 20) - 6);
    Bytes tail;
    tail.u2(a.names[0]).u4(3).raw(replacement).u2(a.names[1]).u4(0);
    expected.insert(expected.end(), tail.data.begin(), tail.data.end());
    EXPECT_EQ(written, expected);
}

// The kind a name constant chose is kept with the constant: a constant that takes a
// new text, by a setter or when its pool hands it out for the next class, chooses again.
TEST(Attributes, ANameConstantWithANewTextChoosesItsKindAgain) {
    struct Case {
        const char* first;
        const char* second;
        const char* className;
        bool withIndex;  // a body of one constant index, else none
    };
    const Case cases[] = {
        {"SourceFile", "SourceFilf", AttributeInfo::CLASS_NAME, true},
        {"Custom", "SourceFile", SourceFileAttribute::CLASS_NAME, true},
        {"Deprecated", "Synthetic", SyntheticAttribute::CLASS_NAME, false},
        {"Synthetic", "", AttributeInfo::CLASS_NAME, false},
    };
    for (const Case& c : cases) {
        Bytes body;
        if (c.withIndex) {
            body.u2(1);
        }
        // By a setter, between one attribute read and the next.
        std::vector<char> firstBytes;
        {
            AttributeClass a({c.first});
            a.builder.classAttribute(attribute(a.names[0], body));
            firstBytes = a.builder.build();
        }
        ClassFilePtr classFile = readClass(firstBytes);
        ASSERT_FALSE(classFile->isError()) << c.first;
        AttributeInfo* before = classAttribute(classFile.get(), 0);
        auto* name = static_cast<ConstantUtf8Info*>(classFile->getConstantPoolUtf8Entry(before->getAttributeNameIndex()));
        std::string second = c.second;
        name->setString(&second[0]);
        std::vector<char> attributeBytes = attribute(before->getAttributeNameIndex(), body).data;
        ByteArrayInputStream* array =
            ByteArrayInputStream::getInstance(attributeBytes.data(), static_cast<int>(attributeBytes.size()));
        DataInputStream* in = DataInputStream::getInstance(array);
        AttributeInfo* again = AttributeInfo::createOrSkip(in, classFile.get());
        ASSERT_NE(again, nullptr) << c.second;
        EXPECT_STREQ(again->tiClassName(), c.className) << c.second;
        again->freeInstance();
        in->freeInstance();
        array->freeInstance();
        classFile.reset();

        // By the pool, for the next class read.
        AttributeClass b({c.second});
        b.builder.classAttribute(attribute(b.names[0], body));
        std::vector<char> secondBytes = b.builder.build();
        ClassFilePtr next = readClass(secondBytes);
        ASSERT_FALSE(next->isError()) << c.second;
        EXPECT_STREQ(classAttribute(next.get(), 0)->tiClassName(), c.className) << c.second;
        EXPECT_EQ(writeClass(next.get()), secondBytes) << c.second;
    }
}

TEST(Attributes, ANameThatIsNotAUtf8ConstantStopsTheRead) {
    AttributeClass a({"SourceFile"});
    a.builder.classAttribute(attribute(a.names[0], Bytes().u2(a.names[0])));
    a.builder.classAttribute(attribute(1, Bytes().u2(a.names[0])));  // the Utf8 "demo/A": a not-modelled attribute
    a.builder.classAttribute(attribute(2, Bytes()));                 // the Class constant of demo/A
    a.builder.classAttribute(attribute(a.names[0], Bytes().u2(a.names[0])));
    std::vector<char> bytes = a.builder.build();
    std::string log = captureErrors([&] {
        ClassFilePtr classFile = readClass(bytes);
        EXPECT_TRUE(classFile->isError());
        AttributeInfo** attributes;
        EXPECT_EQ(classFile->getAttributes(&attributes), 2);
    });
    EXPECT_EQ(log, "[error]invalid constant pool index 2\n");
}

TEST(Attributes, SkippedAttributesLeaveEmptyPlaces) {
    AttributeClass a({"SourceFile", "Custom"});
    a.builder.classAttribute(attribute(a.names[0], Bytes().u2(a.names[0])));
    a.builder.classAttribute(attribute(a.names[1], Bytes().u4(7)));
    std::vector<char> bytes = a.builder.build();
    AttributeInfo::skipAttributes = true;
    int consumed = 0;
    ClassFilePtr classFile = readClass(bytes, &consumed);
    AttributeInfo::skipAttributes = false;
    EXPECT_FALSE(classFile->isError());
    EXPECT_EQ(consumed, static_cast<int>(bytes.size()));
    AttributeInfo** attributes;
    ASSERT_EQ(classFile->getAttributes(&attributes), 2);
    EXPECT_EQ(attributes[0], nullptr);
    EXPECT_EQ(attributes[1], nullptr);
    EXPECT_STREQ(AttributeInfo::SYSTEM_PROPERTY_SKIP_ATTRIBUTES, "kilncore.io.skipAttributes");
}

// A method whose Code attribute holds a line-number table and a not-modelled
// attribute of 20 bytes.
struct CodeClass {
    ClassBuilder builder;
    int code, lines, custom;
    Bytes customBody;
    std::vector<char> bytes;

    CodeClass() {
        builder.header(0x21, builder.classRef("demo/C"), builder.classRef("java/lang/Object"));
        int name = builder.utf8("run");
        int descriptor = builder.utf8("()V");
        code = builder.utf8("Code");
        lines = builder.utf8("LineNumberTable");
        custom = builder.utf8("StackMapTable");
        for (int i = 0; i < 20; ++i) {
            customBody.u1(i * 7);
        }
        std::vector<char> instructions = {0x03, 0x3B, static_cast<char>(0xB1)};
        builder.method(0x01, name, descriptor,
                       {attribute(code, codeBody(1, 1, instructions, {{0, 2, 2, 0}},
                                                 {attribute(lines, lineNumbers({{0, 3}, {2, 4}})),
                                                  attribute(custom, customBody)}))});
        bytes = builder.build();
    }
};

CodeAttribute* firstCode(ClassFile* classFile) {
    MethodInfo** methods;
    classFile->getMethods(&methods);
    return static_cast<CodeAttribute*>(methods[0]->findAttribute(CodeAttribute::CLASS_NAME));
}

// The bytes of a class written through a data stream over the given stream.
std::vector<char> writtenOver(ClassFile* classFile, OutputStream* stream, ByteArrayOutputStream* array) {
    DataOutputStream* data = DataOutputStream::getInstance(stream);
    classFile->write(data);
    data->freeInstance();
    char* bytes = nullptr;
    int n = array->toByteArray(&bytes);
    std::vector<char> written(bytes, bytes + n);
    brel(bytes);
    return written;
}

// Every way of writing a class: the writer, a byte array that starts without room (each
// part grows it), and a stream behind a filter (every write takes the virtual way).
std::vector<std::vector<char>> writtenEveryWay(ClassFile* classFile) {
    std::vector<std::vector<char>> ways = {writeClass(classFile)};
    ByteArrayOutputStream* empty = ByteArrayOutputStream::getInstance(0);
    ways.push_back(writtenOver(classFile, empty, empty));
    empty->freeInstance();
    ByteArrayOutputStream* behind = ByteArrayOutputStream::getInstance();
    FilterOutputStream* filter = FilterOutputStream::getInstance(behind);
    ways.push_back(writtenOver(classFile, filter, behind));
    filter->freeInstance();
    behind->freeInstance();
    return ways;
}

// Structures of a caller's own classes, each writing its fields in its own order.
class ReversedLine : public LineNumberTableEntry {
public:
    const char* tiClassName() const override { return "ReversedLine"; }
    void write(DataOutput* out) override { out->putShorts(getLineNumber(), getStartPc()); }
};

class ReversedHandler : public ExceptionTableEntry {
public:
    const char* tiClassName() const override { return "ReversedHandler"; }
    void write(DataOutput* out) override { out->putShorts(getCatchType(), getHandlerPc(), getEndPc(), getStartPc()); }
};

// A not-modelled attribute that writes zeros for its body.
class ZeroedAttribute : public AttributeInfo {
public:
    explicit ZeroedAttribute(int length) : _length(length) {}
    const char* tiClassName() const override { return "ZeroedAttribute"; }
    void write(DataOutput* out) override {
        AttributeInfo::write(out);
        for (int i = 0; i < _length; ++i) {
            out->putByte(0);
        }
    }
    unsigned int getAttributeLength() override { return static_cast<unsigned int>(_length); }

private:
    int _length;
};

class NamelessMethod : public MethodInfo {
public:
    const char* tiClassName() const override { return "NamelessMethod"; }
    void write(DataOutput* out) override {
        out->putShorts(getAccessFlags(), 0, getDescriptorIndex());
        writeAttributes(out);
    }
};

TEST(CodeAttributes, EveryWayOfWritingGivesTheBytesAndOwnClassesWriteThemselves) {
    CodeClass c;
    ClassFilePtr classFile = readClass(c.bytes);
    ASSERT_FALSE(classFile->isError());
    for (const std::vector<char>& written : writtenEveryWay(classFile.get())) {
        EXPECT_EQ(written, c.bytes);
    }

    // The method, a handler, a line and the not-modelled attribute of classes of their own.
    MethodInfo** methods;
    classFile->getMethods(&methods);
    MethodInfo* method = methods[0];
    NamelessMethod nameless;
    nameless.setClassFile(classFile.get());
    nameless.setAccessFlags(method->getAccessFlags());
    nameless.setNameIndex(method->getNameIndex());
    nameless.setDescriptorIndex(method->getDescriptorIndex());
    AttributeInfo** attributes;
    int attributeCount = method->getAttributes(&attributes);
    nameless.setAttributes(attributes, attributeCount);  // shared: a plain delete releases nothing
    methods[0] = &nameless;
    CodeAttribute* code = firstCode(classFile.get());
    ExceptionTableEntry** handlers;
    code->getExceptionTable(&handlers);
    ReversedHandler handler;
    handler.setStartPc(1);
    handler.setEndPc(2);
    handler.setHandlerPc(3);
    handler.setCatchType(4);
    ExceptionTableEntry* readHandler = handlers[0];
    handlers[0] = &handler;
    LineNumberTableEntry** lines;
    static_cast<LineNumberTableAttribute*>(code->findAttribute(LineNumberTableAttribute::CLASS_NAME))
        ->getLineNumberTable(&lines);
    ReversedLine line;
    line.setStartPc(lines[1]->getStartPc());
    line.setLineNumber(lines[1]->getLineNumber());
    LineNumberTableEntry* readLine = lines[1];
    lines[1] = &line;
    AttributeInfo** nested;
    code->getAttributes(&nested);
    ZeroedAttribute zeroed(20);
    zeroed.setAttributeNameIndex(nested[1]->getAttributeNameIndex());
    AttributeInfo* readCustom = nested[1];
    nested[1] = &zeroed;

    // From the end of the class: no class attributes, the Code attribute (six header
    // bytes and 65 of body), the method's attribute count, descriptor, name and flags.
    std::vector<char> expected = c.bytes;
    size_t methodAt = expected.size() - 2 - (6 + 65) - 8;
    ASSERT_EQ(expected[methodAt + 1], 0x01);  // the access flags' low byte
    expected[methodAt + 2] = 0;
    expected[methodAt + 3] = 0;
    size_t handlerAt = methodAt + 8 + 6 + 2 + 2 + 4 + 3 + 2;
    std::vector<char> reversedHandler = {0, 4, 0, 3, 0, 2, 0, 1};
    std::copy(reversedHandler.begin(), reversedHandler.end(), expected.begin() + handlerAt);
    size_t lineAt = handlerAt + 8 + 2 + 6 + 2 + 4;
    std::vector<char> reversedLine = {0, 4, 0, 2};
    std::copy(reversedLine.begin(), reversedLine.end(), expected.begin() + lineAt);
    std::fill(expected.begin() + lineAt + 4 + 6, expected.begin() + lineAt + 4 + 6 + 20, 0);
    for (const std::vector<char>& written : writtenEveryWay(classFile.get())) {
        EXPECT_EQ(written, expected);
    }

    methods[0] = method;
    handlers[0] = readHandler;
    lines[1] = readLine;
    nested[1] = readCustom;
}

TEST(CodeAttributes, LongerCodeLengthensOnlyTheCodeAttribute) {
    CodeClass c;
    ClassFilePtr classFile = readClass(c.bytes);
    ASSERT_FALSE(classFile->isError());
    CodeAttribute* code = firstCode(classFile.get());
    ASSERT_NE(code, nullptr);
    // 12 + 3 code bytes + 8 for the handler + (6 + 10) line numbers + (6 + 20) custom.
    EXPECT_EQ(code->getAttributeLength(), 65u);
    AttributeInfo* lines = code->findAttribute(LineNumberTableAttribute::CLASS_NAME);
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->getAttributeLength(), 10u);

    std::vector<char> longer = {0x03, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<char>(0xB1)};
    code->setCode(bgetArray(longer), static_cast<int>(longer.size()));
    EXPECT_EQ(code->getAttributeLength(), 70u);
    std::vector<char> written = writeClass(classFile.get());
    EXPECT_EQ(written.size(), c.bytes.size() + 5);
    ClassFilePtr reread = readClass(written);
    ASSERT_FALSE(reread->isError());
    CodeAttribute* rereadCode = firstCode(reread.get());
    char* bytes;
    ASSERT_EQ(rereadCode->getCode(&bytes), 8);
    EXPECT_EQ(std::vector<char>(bytes, bytes + 8), longer);
    AttributeInfo** nested;
    ASSERT_EQ(rereadCode->getAttributes(&nested), 2);
    EXPECT_EQ(nested[0]->getAttributeLength(), 10u);
    char* info;
    ASSERT_EQ(nested[1]->getInfo(&info), 20);
    EXPECT_EQ(std::vector<char>(info, info + 20), c.customBody.data);
}

TEST(CodeAttributes, ChangedTablesAreWrittenWithTheirNewLengths) {
    CodeClass c;
    ClassFilePtr classFile = readClass(c.bytes);
    CodeAttribute* code = firstCode(classFile.get());
    ExceptionTableEntry** oldTable;
    ASSERT_EQ(code->getExceptionTable(&oldTable), 1);
    std::vector<ExceptionTableEntry*> table = {oldTable[0], ExceptionTableEntry::getInstance(0, 1, 2, 3)};
    code->setExceptionTable(bgetArray(table), 2);
    AttributeInfo** nested;
    code->getAttributes(&nested);
    AttributeInfo* custom = nested[1];
    // Dropping the line numbers: the caller takes them back to their pool.
    nested[0]->freeInstance();
    code->setAttributes(bgetArray(std::vector<AttributeInfo*>{custom}), 1);
    code->setMaxStack(7);
    code->setMaxLocals(9);
    EXPECT_EQ(code->getAttributeLength(), 12u + 3 + 16 + 26);
    std::vector<char> written = writeClass(classFile.get());
    ClassFilePtr reread = readClass(written);
    ASSERT_FALSE(reread->isError());
    CodeAttribute* rereadCode = firstCode(reread.get());
    EXPECT_EQ(rereadCode->getMaxStack(), 7);
    EXPECT_EQ(rereadCode->getMaxLocals(), 9);
    ExceptionTableEntry** rereadTable;
    ASSERT_EQ(rereadCode->getExceptionTable(&rereadTable), 2);
    EXPECT_EQ(rereadTable[1]->getStartPc(), 0);
    EXPECT_EQ(rereadTable[1]->getEndPc(), 1);
    EXPECT_EQ(rereadTable[1]->getHandlerPc(), 2);
    EXPECT_EQ(rereadTable[1]->getCatchType(), 3);
    EXPECT_EQ(rereadCode->getAttributes(&nested), 1);
    EXPECT_STREQ(nested[0]->tiClassName(), "AttributeInfo");
}

TEST(CodeAttributes, BodyLengths) {
    struct Case {
        int codeLength;
        int handlers;
        unsigned int length;
    };
    const Case cases[] = {{10, 1, 30}, {20, 1, 40}, {0, 0, 12}, {65535, 3, 12 + 65535 + 24}};
    for (const Case& c : cases) {
        CodeAttribute* code = CodeAttribute::getInstance();
        code->setCode(static_cast<char*>(bget(c.codeLength)), c.codeLength);
        std::vector<ExceptionTableEntry*> table;
        for (int i = 0; i < c.handlers; ++i) {
            table.push_back(ExceptionTableEntry::getInstance(0, 1, 1, 0));
        }
        code->setExceptionTable(bgetArray(table), c.handlers);
        EXPECT_EQ(code->getAttributeLength(), c.length) << c.codeLength;
        code->freeInstance();
    }
}

TEST(CodeAttributes, ANewCodeAttributeWritesGoldenBytes) {
    ClassFilePtr classFile(ClassFile::getInstance());
    CodeAttribute* code = CodeAttribute::getInstance();
    code->setClassFile(classFile.get());
    code->setAttributeNameIndex(0x0102);
    code->setMaxStack(5);
    code->setMaxLocals(4);
    std::vector<char> instructions(20);
    for (int i = 0; i < 20; ++i) {
        instructions[i] = static_cast<char>(i);
    }
    code->setCode(bgetArray(instructions), 20);
    code->setExceptionTable(bgetArray(std::vector<ExceptionTableEntry*>{ExceptionTableEntry::getInstance(1, 2, 3, 4)}),
                            1);
    MethodInfo* method = MethodInfo::getInstance();
    method->setClassFile(classFile.get());
    method->setAccessFlags(0x0009);
    method->setNameIndex(7);
    method->setDescriptorIndex(8);
    method->setAttributes(bgetArray(std::vector<AttributeInfo*>{code}), 1);
    classFile->setMethods(bgetArray(std::vector<MethodInfo*>{method}), 1);
    std::vector<char> written = writeClass(classFile.get());
    Bytes expected;
    expected.u4(0xCAFEBABE).u2(0).u2(0).u2(0).u2(0).u2(0).u2(0).u2(0);  // empty head
    expected.u2(0).u2(1).u2(0x0009).u2(7).u2(8).u2(1);                  // one method, one attribute
    expected.u2(0x0102).u4(40).u2(5).u2(4).u4(20).raw(instructions);
    expected.u2(1).u2(1).u2(2).u2(3).u2(4).u2(0);  // the handler, no nested attributes
    expected.u2(0);                                // no class attributes
    EXPECT_EQ(written, expected.data);
}

TEST(TableAttributes, EntriesAreReadInOrderAndWrittenBack) {
    ClassBuilder builder;
    int inner = builder.utf8("InnerClasses");
    int exceptions = builder.utf8("Exceptions");
    int locals = builder.utf8("LocalVariableTable");
    builder.header(0x21, builder.classRef("demo/T"), 0);
    Bytes innerBody;
    innerBody.u2(1).u2(11).u2(12).u2(13).u2(0x0608);
    Bytes exceptionsBody;
    exceptionsBody.u2(2).u2(21).u2(22);
    Bytes localsBody;
    localsBody.u2(1).u2(31).u2(32).u2(33).u2(34).u2(35);
    builder.classAttribute(attribute(inner, innerBody))
        .classAttribute(attribute(exceptions, exceptionsBody))
        .classAttribute(attribute(locals, localsBody));
    std::vector<char> bytes = builder.build();
    ClassFilePtr classFile = readClass(bytes);
    ASSERT_FALSE(classFile->isError());
    InnerClassesEntry** classes;
    ASSERT_EQ(static_cast<InnerClassesAttribute*>(classAttribute(classFile.get(), 0))->getClasses(&classes), 1);
    EXPECT_EQ(classes[0]->getInnerClassInfoIndex(), 11);
    EXPECT_EQ(classes[0]->getOuterClassInfoIndex(), 12);
    EXPECT_EQ(classes[0]->getInnerNameIndex(), 13);
    EXPECT_STREQ(classes[0]->getInnerClassAccessFlagsVerbose(), "static interface abstract");
    EXPECT_STREQ(classes[0]->getInnerClassFormattedAccessFlags(), "0608");
    int* indexes;
    ASSERT_EQ(static_cast<ExceptionsAttribute*>(classAttribute(classFile.get(), 1))->getExceptionIndexTable(&indexes),
              2);
    EXPECT_EQ(indexes[0], 21);
    EXPECT_EQ(indexes[1], 22);
    LocalVariableTableEntry** variables;
    ASSERT_EQ(static_cast<LocalVariableTableAttribute*>(classAttribute(classFile.get(), 2))
                  ->getLocalVariableTable(&variables),
              1);
    EXPECT_EQ(variables[0]->getStartPc(), 31);
    EXPECT_EQ(variables[0]->getLength(), 32);
    EXPECT_EQ(variables[0]->getNameIndex(), 33);
    EXPECT_EQ(variables[0]->getDescriptorIndex(), 34);
    EXPECT_EQ(variables[0]->getIndex(), 35);
    EXPECT_EQ(writeClass(classFile.get()), bytes);
}

// Line tables read one after the other by the same pooled attribute, on classes with
// more and fewer attributes: each list and table takes the room that its structure's
// earlier one left when it fits and a new block when it does not, while the rows still
// come from their pool most recently freed first. A table that the input cuts short
// takes nothing and leaves the next read as it was.
TEST(TableAttributes, ReadAgainATableTakesTheRowsAndRoomItsStructureHadBefore) {
    struct Case {
        std::vector<std::pair<int, int>> rows;
        int extraAttributes;  // raw attributes after the table
        bool cut;             // the table declares more rows than the class holds
    };
    const Case cases[] = {
        {{{0, 10}, {4, 11}, {9, 12}}, 1, false},
        {{{0, 20}, {2, 21}, {5, 22}, {7, 23}, {8, 24}}, 3, false},  // more rows and attributes
        {{{1, 30}}, 0, false},                                     // fewer of both
        {{{3, 40}, {6, 41}}, 0, true},
        {{{2, 50}, {4, 51}, {6, 52}, {8, 53}}, 2, false},
        {{}, 2, false},  // no rows
        {{{5, 60}, {7, 61}}, 1, false},
    };
    LineNumberTableAttribute* previousTable = nullptr;
    std::vector<LineNumberTableEntry*> previousRows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows.size());
        AttributeClass a({"LineNumberTable", "Custom"});
        Bytes table = lineNumbers(c.rows);
        if (c.cut) {
            // The count claims one row more than the attribute, the class's last, holds.
            table = Bytes().u2(static_cast<uint32_t>(c.rows.size() + 1));
            for (const auto& row : c.rows) {
                table.u2(row.first).u2(row.second);
            }
            a.builder.classAttribute(attribute(a.names[0], table));
        } else {
            a.builder.classAttribute(attribute(a.names[0], table));
            for (int i = 0; i < c.extraAttributes; ++i) {
                a.builder.classAttribute(attribute(a.names[1], Bytes().u2(i)));
            }
        }
        std::vector<char> bytes = a.builder.build();
        ClassFilePtr classFile;
        std::string log = captureErrors([&] { classFile = readClass(bytes); });
        auto* lines = static_cast<LineNumberTableAttribute*>(classAttribute(classFile.get(), 0));
        ASSERT_NE(lines, nullptr);
        if (previousTable != nullptr) {
            EXPECT_EQ(lines, previousTable);  // the most recently given back
        }
        previousTable = lines;
        LineNumberTableEntry** rows;
        int count = lines->getLineNumberTable(&rows);
        if (c.cut) {
            EXPECT_TRUE(classFile->isError());
            EXPECT_NE(log.find("line number table declared with"), std::string::npos) << log;
            EXPECT_EQ(count, 0);
            EXPECT_EQ(rows, nullptr);
            // Nothing was taken: the rows given back stay first in their pool.
            continue;
        }
        ASSERT_FALSE(classFile->isError()) << log;
        ASSERT_EQ(count, static_cast<int>(c.rows.size()));
        if (count == 0) {
            EXPECT_EQ(rows, nullptr);
        }
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(rows[i]->getStartPc(), c.rows[static_cast<size_t>(i)].first);
            EXPECT_EQ(rows[i]->getLineNumber(), c.rows[static_cast<size_t>(i)].second);
            if (static_cast<size_t>(i) < previousRows.size()) {
                EXPECT_EQ(rows[i], previousRows[previousRows.size() - 1 - static_cast<size_t>(i)]);
            }
        }
        AttributeInfo** attributes;
        EXPECT_EQ(classFile->getAttributes(&attributes), 1 + c.extraAttributes);
        EXPECT_EQ(writeClass(classFile.get()), bytes);
        previousRows.assign(rows, rows + count);
    }
}

// The block kept for a structure's next table serves a request up to the room it was
// kept with, once.
TEST(SpareArrays, AKeptBlockServesRequestsUpToItsRoomOnce) {
    struct Case {
        int kept;
        unsigned int asked;
        bool same;
    };
    // One more than the room must not be served by the kept block: the writes below reach
    // past it under AddressSanitizer. Whether the new block lies where the kept one was
    // depends on the allocator (it has just been given back), so only a request far
    // larger, which no allocator serves from that place, is also told apart by address.
    const Case cases[] = {{3, 1, true}, {3, 3, true}, {3, 4, false}, {3, 64, false}};
    LineNumberTableEntry row;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        SpareArray<LineNumberTableEntry> spare;
        auto* kept = static_cast<LineNumberTableEntry**>(bget(c.kept * static_cast<int>(sizeof(void*))));
        std::fill(kept, kept + c.kept, &row);
        spare.keep(kept, c.kept);
        LineNumberTableEntry** taken = spare.take(c.asked);
        if (c.same || c.asked > 2 * static_cast<unsigned int>(c.kept)) {
            EXPECT_EQ(taken == kept, c.same);
        }
        if (c.same) {
            // Handed over as it was kept, not given back and taken again: the allocator
            // would have linked it into its free blocks through the first slot.
            EXPECT_EQ(taken[0], &row);
        }
        for (unsigned int i = 0; i < c.asked; ++i) {
            taken[i] = nullptr;  // every slot asked for is there (AddressSanitizer checks)
        }
        LineNumberTableEntry** next = spare.take(1);
        EXPECT_NE(next, taken);
        brel(next);
        brel(taken);
    }
    // An empty array is not kept, and a second keep gives the first block back.
    SpareArray<LineNumberTableEntry> spare;
    spare.keep(static_cast<LineNumberTableEntry**>(bget(0)), 0);
    spare.keep(static_cast<LineNumberTableEntry**>(bget(2 * static_cast<int>(sizeof(void*)))), 2);
    spare.keep(static_cast<LineNumberTableEntry**>(bget(5 * static_cast<int>(sizeof(void*)))), 5);
    LineNumberTableEntry** taken = spare.take(5);
    taken[4] = nullptr;
    brel(taken);
    // A copy keeps none; the original gives its block back when it goes.
    SpareArray<LineNumberTableEntry> original;
    original.keep(static_cast<LineNumberTableEntry**>(bget(3 * static_cast<int>(sizeof(void*)))), 3);
    SpareArray<LineNumberTableEntry> copy(original);
    LineNumberTableEntry** fresh = copy.take(1);
    LineNumberTableEntry** own = original.take(1);
    EXPECT_NE(fresh, own);
    brel(fresh);
    brel(own);
}

TEST(StructureDebugLines, EachKindPrintsItsFields) {
    char prefix[] = ">>";
    struct Case {
        std::function<void()> print;
        const char* line;
    };
    MethodInfo* method = MethodInfo::getInstance();
    method->setAccessFlags(0x0009);
    method->setNameIndex(3);
    method->setDescriptorIndex(4);
    CodeAttribute* code = CodeAttribute::getInstance();
    code->setMaxStack(2);
    code->setMaxLocals(5);
    code->setCode(static_cast<char*>(bget(7)), 7);
    ExceptionTableEntry* handler = ExceptionTableEntry::getInstance(1, 2, 3, 4);
    InnerClassesEntry* inner = InnerClassesEntry::getInstance();
    inner->setInnerClassInfoIndex(5);
    inner->setOuterClassInfoIndex(6);
    inner->setInnerNameIndex(7);
    inner->setInnerClassAccessFlags(0x0012);
    LineNumberTableEntry* line = LineNumberTableEntry::getInstance();
    line->setStartPc(8);
    line->setLineNumber(9);
    LocalVariableTableEntry* local = LocalVariableTableEntry::getInstance();
    local->setStartPc(1);
    local->setLength(2);
    local->setNameIndex(3);
    local->setDescriptorIndex(4);
    local->setIndex(5);
    ExceptionsAttribute* exceptions = ExceptionsAttribute::getInstance();
    exceptions->setExceptionIndexTable(bgetArray(std::vector<int>{1, 2}), 2);
    const Case cases[] = {
        {[&] { method->debug(prefix); },
         "[debug]>> method with access flags public static, name_index 3, descriptor_index 4, 0 attributes\n"},
        {[&] { code->debug(prefix); }, "[debug]>> Code attribute with max_stack 2, max_locals 5, code_length 7\n"},
        {[&] { handler->debug(prefix); },
         "[debug]>> exception table entry with start_pc 1, end_pc 2, handler_pc 3, catch_type 4\n"},
        {[&] { inner->debug(prefix); },
         "[debug]>> InnerClasses entry with inner_class_info_index 5, outer_class_info_index 6, inner_name_index 7, "
         "access flags private final\n"},
        {[&] { line->debug(prefix); }, "[debug]>> LineNumberTable entry with start_pc 8, line_number 9\n"},
        {[&] { local->debug(prefix); },
         "[debug]>> LocalVariableTable entry with start_pc 1, length 2, name_index 3, descriptor_index 4\n"},
        {[&] { exceptions->debug(prefix); }, "[debug]>> Exception attribute with 2 exceptions\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        c.print();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    method->freeInstance();
    code->freeInstance();
    handler->freeInstance();
    inner->freeInstance();
    line->freeInstance();
    local->freeInstance();
    exceptions->freeInstance();
}

namespace {

// The rows of a line-number or local-variable table as the attribute holds them.
std::vector<std::vector<int>> tableRows(AttributeInfo* attribute) {
    std::vector<std::vector<int>> rows;
    if (attribute->tiClassName() == LineNumberTableAttribute::CLASS_NAME) {
        LineNumberTableEntry** entries;
        int count = static_cast<LineNumberTableAttribute*>(attribute)->getLineNumberTable(&entries);
        for (int i = 0; i < count; ++i) {
            rows.push_back({entries[i]->getStartPc(), entries[i]->getLineNumber()});
        }
    } else {
        LocalVariableTableEntry** entries;
        int count = static_cast<LocalVariableTableAttribute*>(attribute)->getLocalVariableTable(&entries);
        for (int i = 0; i < count; ++i) {
            rows.push_back({entries[i]->getStartPc(), entries[i]->getLength(), entries[i]->getNameIndex(),
                            entries[i]->getDescriptorIndex(), entries[i]->getIndex()});
        }
    }
    return rows;
}

struct TableRead {
    std::vector<std::vector<int>> rows;
    int bytesRead;
    bool error;
    std::string log;
};

// Reads one table body over the plain byte array or over a stream in between, which
// takes the typed reads one by one.
TableRead readTable(bool lineNumbers, const Bytes& body, bool wrapped) {
    std::vector<char> bytes = body.data;
    ByteArrayInputStream* array = ByteArrayInputStream::getInstance(bytes.data(), static_cast<int>(bytes.size()));
    FilterInputStream* filter = FilterInputStream::getInstance(array);
    DataInputStream* in = DataInputStream::getInstance(wrapped ? static_cast<InputStream*>(filter) : array);
    ClassFile* classFile = ClassFile::getInstance();
    AttributeInfo* attribute = lineNumbers ? static_cast<AttributeInfo*>(LineNumberTableAttribute::getInstance())
                                           : static_cast<AttributeInfo*>(LocalVariableTableAttribute::getInstance());
    attribute->setClassFile(classFile);
    TableRead result;
    result.log = captureErrors([&] { attribute->read(in); });
    result.rows = tableRows(attribute);
    result.bytesRead = in->getBytesRead();
    result.error = classFile->isError();
    attribute->freeInstance();
    classFile->freeInstance();
    in->freeInstance();
    filter->freeInstance();
    array->freeInstance();
    return result;
}

}  // namespace

TEST(TableAttributes, FixedSizeEntriesReadAlikeOverTheByteArrayAndOverAnotherStream) {
    struct Case {
        const char* name;
        bool lineNumbers;
        Bytes body;
        size_t rows;
        bool error;
    };
    const Case cases[] = {
        {"lines and bytes after them", true, Bytes().u2(3).u2(0).u2(10).u2(4).u2(11).u2(0xFFFF).u2(0x8001).u2(7), 3,
         false},
        {"locals", false, Bytes().u2(2).u2(1).u2(2).u2(3).u2(4).u2(5).u2(0xFFFE).u2(7).u2(8).u2(9).u2(10), 2, false},
        {"no lines", true, Bytes().u2(0).u2(5), 0, false},
        {"lines cut short", true, Bytes().u2(3).u2(0).u2(10).u2(4).u2(11).u2(8), 0, true},
        {"locals cut short", false, Bytes().u2(1).u2(1).u2(2).u2(3).u2(4), 0, true},
        {"no count", false, Bytes().u1(0), 0, true},
    };
    for (const Case& c : cases) {
        TableRead direct = readTable(c.lineNumbers, c.body, false);
        TableRead wrapped = readTable(c.lineNumbers, c.body, true);
        EXPECT_EQ(direct.rows.size(), c.rows) << c.name;
        EXPECT_EQ(direct.error, c.error) << c.name;
        EXPECT_EQ(direct.rows, wrapped.rows) << c.name;
        EXPECT_EQ(direct.bytesRead, wrapped.bytesRead) << c.name;
        EXPECT_EQ(direct.error, wrapped.error) << c.name;
        EXPECT_EQ(direct.log, wrapped.log) << c.name;
    }
    EXPECT_EQ(readTable(true, cases[0].body, false).rows,
              (std::vector<std::vector<int>>{{0, 10}, {4, 11}, {0xFFFF, 0x8001}}));
    EXPECT_EQ(readTable(false, cases[1].body, false).rows,
              (std::vector<std::vector<int>>{{1, 2, 3, 4, 5}, {0xFFFE, 7, 8, 9, 10}}));
}

namespace {

// What one read of a Code attribute leaves: the code and the not-modelled body nested
// in it, whether they lie inside the input, the bytes written back, the bytes read,
// the error flag and the log.
struct BodyRead {
    std::vector<char> code;
    std::vector<char> custom;
    bool codeInInput = false;
    bool customInInput = false;
    std::vector<char> written;
    int bytesRead = 0;
    bool error = false;
    std::string log;
};

bool inside(const std::vector<char>& bytes, const char* pointer) {
    return pointer >= bytes.data() && pointer < bytes.data() + bytes.size();
}

// Reads a Code attribute's body over the plain byte array or through a stream in
// between; the nested attributes' names come from the class file given.
BodyRead readCodeBody(std::vector<char>& body, ClassFile* names, bool wrapped) {
    ByteArrayInputStream* array = ByteArrayInputStream::getInstance(body.data(), static_cast<int>(body.size()));
    FilterInputStream* filter = FilterInputStream::getInstance(array);
    DataInputStream* in = DataInputStream::getInstance(wrapped ? static_cast<InputStream*>(filter) : array);
    CodeAttribute* code = CodeAttribute::getInstance();
    code->setClassFile(names);
    BodyRead result;
    result.log = captureErrors([&] { code->read(in); });
    result.error = names->isError();
    result.bytesRead = in->getBytesRead();
    char* codeBytes;
    int length = code->getCode(&codeBytes);
    result.code.assign(codeBytes, codeBytes + length);
    result.codeInInput = inside(body, codeBytes);
    AttributeInfo** nested;
    if (code->getAttributes(&nested) == 2) {
        char* info;
        int infoLength = nested[1]->getInfo(&info);
        result.custom.assign(info, info + infoLength);
        result.customInInput = inside(body, info);
    }
    if (!result.error) {
        ByteArrayOutputStream* bytes = ByteArrayOutputStream::getInstance();
        DataOutputStream* out = DataOutputStream::getInstance(bytes);
        code->write(out);
        char* written = nullptr;
        int writtenLength = bytes->toByteArray(&written);
        // Without the name index, which only the class's attribute list sets.
        result.written.assign(written + 2, written + writtenLength);
        brel(written);
        out->freeInstance();
        bytes->freeInstance();
    }
    code->freeInstance();
    in->freeInstance();
    filter->freeInstance();
    array->freeInstance();
    return result;
}

}  // namespace

// Over a byte array the code and the bodies kept as bytes view the input; through
// any other stream they are copies. Both give the same bytes, counts, errors and log.
TEST(CodeAttributes, CodeAndRawBodiesReadAlikeOverTheByteArrayAndOverAnotherStream) {
    CodeClass c;
    std::vector<char> instructions = {0x03, 0x3B, static_cast<char>(0xB1)};
    auto codeAt = std::search(c.bytes.begin(), c.bytes.end(), instructions.begin(), instructions.end());
    auto customAt = std::search(c.bytes.begin(), c.bytes.end(), c.customBody.data.begin(), c.customBody.data.end());
    ASSERT_LT(codeAt, customAt);
    ASSERT_NE(customAt, c.bytes.end());
    // The body starts with the stacks' and locals' sizes and the code length.
    auto bodyAt = codeAt - 8;
    auto bodyEnd = customAt + 20;
    struct Case {
        const char* name;
        long length;
        bool error;
    };
    const Case cases[] = {
        {"whole body", bodyEnd - bodyAt, false},
        {"cut inside the code", codeAt - bodyAt + 2, true},
        {"cut inside the raw body", customAt - bodyAt + 19, true},
    };
    for (const Case& k : cases) {
        std::vector<char> direct(bodyAt, bodyAt + k.length);
        std::vector<char> through = direct;
        ClassFilePtr viewedNames = readClass(c.bytes);
        ClassFilePtr copiedNames = readClass(c.bytes);
        BodyRead viewed = readCodeBody(direct, viewedNames.get(), false);
        BodyRead copied = readCodeBody(through, copiedNames.get(), true);
        EXPECT_EQ(viewed.error, k.error) << k.name;
        EXPECT_EQ(copied.error, k.error) << k.name;
        EXPECT_EQ(viewed.log, copied.log) << k.name;
        EXPECT_EQ(viewed.bytesRead, copied.bytesRead) << k.name;
        EXPECT_EQ(viewed.code, copied.code) << k.name;
        EXPECT_EQ(viewed.custom, copied.custom) << k.name;
        EXPECT_FALSE(copied.codeInInput) << k.name;
        EXPECT_FALSE(copied.customInInput) << k.name;
        if (!k.error) {
            EXPECT_EQ(viewed.code, instructions);
            EXPECT_EQ(viewed.custom, c.customBody.data);
            EXPECT_TRUE(viewed.codeInInput);
            EXPECT_TRUE(viewed.customInInput);
            std::vector<char> attribute(bodyAt - 4, bodyEnd);
            EXPECT_EQ(viewed.written, attribute);
            EXPECT_EQ(copied.written, attribute);
        }
    }
}

// Code and bodies that view the input are never given back as blocks: not when new
// ones replace them, not when the same view is set again, not when their objects are
// taken from the pools again (a block given back wrongly aborts or fails under ASan).
TEST(CodeAttributes, ViewsOfTheInputAreReplacedAndReleasedWithoutGivingThemBack) {
    CodeClass c;
    std::vector<char> newCode = {0x04, 0x3B, static_cast<char>(0xB1)};
    std::vector<char> newBody = {9, 8, 7};
    for (int round = 0; round < 3; ++round) {
        std::vector<char> input = c.bytes;
        ClassFilePtr classFile = readClass(input);
        ASSERT_FALSE(classFile->isError());
        CodeAttribute* code = firstCode(classFile.get());
        AttributeInfo** nested;
        ASSERT_EQ(code->getAttributes(&nested), 2);
        char* view;
        int length = code->getCode(&view);
        char* info;
        int infoLength = nested[1]->getInfo(&info);
        ASSERT_TRUE(inside(input, view));
        ASSERT_TRUE(inside(input, info));
        if (round == 0) {
            // The same views again stay views.
            code->setCode(view, length);
            nested[1]->setInfo(info, infoLength);
            EXPECT_EQ(writeClass(classFile.get()), c.bytes);
        } else if (round == 1) {
            code->setCode(bgetArray(newCode), 3);
            nested[1]->setInfo(bgetArray(newBody), 3);
            // A block replaced by another is given back.
            code->setCode(bgetArray(newCode), 3);
            std::vector<char> written = writeClass(classFile.get());
            EXPECT_NE(std::search(written.begin(), written.end(), newCode.begin(), newCode.end()), written.end());
            EXPECT_EQ(written.size(), c.bytes.size() - 17);
        }
        // The input goes before the pooled objects are used again, as the hook's bytes do.
        classFile.reset();
        input.assign(input.size(), 0);
    }
}
