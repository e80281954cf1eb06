/*
 * Runs a class change on a byte array and turns input and output into values that outlive the
 * parser, so tests compare vectors and strings instead of parser objects. changeMainClass and
 * changeHookClass pass through change, which copies the outcome and releases the array. The bytes
 * then go either to viewOf, which parses them into a ClassView for checks on single members, or to
 * symbolicMembers, which renders them as text for comparing classes whose constant pools differ.
 * Each parse is separate and shares no state, so constant indexes from a view have meaning only
 * for the bytes it was made from.
 */
#ifndef VELKOR_TESTS_HOOKCLASSTESTSUPPORT_H
#define VELKOR_TESTS_HOOKCLASSTESTSUPPORT_H

// Running the class changes on bget copies of class bytes, and reading the result back
// as plain values: members in class order with their code, limits and handlers.

#include "ClassBuilder.h"
#include "ClassFileTestSupport.h"

#include "live/ClassModifications.h"

#include "bytecode/AbstractInstruction_bk.h"
#include "bytecode/BranchInstruction_bk.h"
#include "bytecode/ImmediateShortInstruction_bk.h"
#include "io/ByteCodeReader_bk.h"
#include "structures/AttributeInfo_bk.h"
#include "structures/CPInfo_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/CodeAttribute_bk.h"
#include "structures/ConstantClassInfo_bk.h"
#include "structures/ConstantIntegerInfo_bk.h"
#include "structures/ConstantNameAndTypeInfo_bk.h"
#include "structures/ConstantReference_bk.h"
#include "structures/ConstantStringInfo_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "structures/ExceptionTableEntry_bk.h"
#include "structures/FieldInfo_bk.h"
#include "structures/MethodInfo_bk.h"
#include "support/Bytekiln_bk.h"

#include <string>
#include <vector>

namespace hookclasstest {

// Holds a copy of the outcome, so it stays valid after change has released the array the operation
// handed back.
struct Result {
    bool changed;  // a new array replaced the input
    // The operation's return value; for an unchanged class the tests expect it to equal the input
    // size.
    int length;
    std::vector<char> bytes;
};

using ByteChange = int (*)(char** bytes, int length, const char* name, bool freeInput);

// The change on a bget copy that it may release (freeInput set); an unchanged input
// must come back as the very array it was given.
inline Result change(ByteChange operation, const std::vector<char>& input, const char* name) {
    char* bytes = classfiletest::bgetArray(input);
    // Kept only as an address to compare with later. The operation may already have released this
    // array, so it must not be read through this pointer.
    char* original = bytes;
    Result result;
    result.length = operation(&bytes, static_cast<int>(input.size()), name, true);
    // Compares addresses, not contents: a new array with equal bytes would still count as changed.
    result.changed = bytes != original;
    // The copy has to be taken before brel, which ends the life of the array, whether it is the
    // given one or a replacement.
    result.bytes.assign(bytes, bytes + result.length);
    bytekiln::brel(bytes);
    return result;
}

inline Result changeMainClass(const std::vector<char>& input, const char* name) {
    return change(ClassModifications::mainClassModifications, input, name);
}

inline Result changeHookClass(const std::vector<char>& input, const char* name) {
    return change(ClassModifications::instrumentationClassModifications, input, name);
}

// One exception table row. Offsets count from the start of the method's code, end is exclusive,
// and a catchType of 0 catches everything. The equality operator lets whole handler vectors be
// compared in one expectation.
struct HandlerView {
    int start, end, handler, catchType;
    bool operator==(const HandlerView& o) const {
        return start == o.start && end == o.end && handler == o.handler && catchType == o.catchType;
    }
};

// A field or method detached from the parser. The code, stack and handler values keep their
// defaults when there is no Code attribute, so hasCode is what tells a native method from one
// whose limits are 0.
struct MemberView {
    std::string name;
    std::string descriptor;
    int access = 0;
    bool hasCode = false;
    int maxStack = 0;
    int maxLocals = 0;
    std::vector<char> code;
    std::vector<HandlerView> handlers;
    int attributeCount = 0;
};

// Gives "?" for an index where the lookup finds no Utf8 constant, so a broken reference shows up
// in a comparison instead of crashing the test. The string is built from the stored length and
// does not rely on a terminator.
inline std::string utf8(bytekiln::ClassFile* classFile, int index) {
    bytekiln::ConstantUtf8Info* text = classFile->getConstantPoolUtf8Entry(index);
    return text != nullptr ? std::string(text->getString(), static_cast<size_t>(text->getStringLength())) : "?";
}

// A template because fields and methods offer the same calls for names, flags and attributes. A
// field normally has no Code attribute and so takes only the first part.
template <class Member>
MemberView viewOf(bytekiln::ClassFile* classFile, Member* member) {
    MemberView view;
    view.name = utf8(classFile, member->getNameIndex());
    view.descriptor = utf8(classFile, member->getDescriptorIndex());
    view.access = member->getAccessFlags();
    bytekiln::AttributeInfo** attributes = nullptr;
    view.attributeCount = member->getAttributes(&attributes);
    // A null result is the normal case for fields and for native or abstract methods; the cast
    // below relies on the lookup by class name having picked a CodeAttribute.
    bytekiln::AttributeInfo* attribute = member->findAttribute(bytekiln::CodeAttribute::CLASS_NAME);
    if (attribute != nullptr) {
        auto* code = static_cast<bytekiln::CodeAttribute*>(attribute);
        view.hasCode = true;
        view.maxStack = code->getMaxStack();
        view.maxLocals = code->getMaxLocals();
        char* bytes = nullptr;
        int length = code->getCode(&bytes);
        // Copied, so the view does not depend on the ClassFile that viewOf(bytes) gives up on
        // return.
        view.code.assign(bytes, bytes + length);
        bytekiln::ExceptionTableEntry** table = nullptr;
        int count = code->getExceptionTable(&table);
        for (int i = 0; i < count; ++i) {
            view.handlers.push_back(
                {table[i]->getStartPc(), table[i]->getEndPc(), table[i]->getHandlerPc(), table[i]->getCatchType()});
        }
    }
    return view;
}

struct ClassView {
    std::vector<MemberView> fields;
    std::vector<MemberView> methods;
    int constantPoolCount = 0;

    // Looks by name alone and returns the first match in class order, so overloads behind it are
    // not reached. The pointer leads into this view's vector: it ends with the view, and a null
    // result has to be checked.
    const MemberView* method(const std::string& name) const {
        for (const MemberView& m : methods) {
            if (m.name == name) {
                return &m;
            }
        }
        return nullptr;
    }
};

// Takes the bytes by value, so parsing works on a private copy and the caller's vector remains
// usable. Members keep class order, which lets tests address them by position, such as methods[1]
// for an initializer added behind a lone main.
inline ClassView viewOf(std::vector<char> bytes) {
    ClassView view;
    classfiletest::ClassFilePtr classFile = classfiletest::readClass(bytes);
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void; the test is marked failed and goes on.
    EXPECT_FALSE(classFile->isError());
    bytekiln::CPInfo** pool = nullptr;
    view.constantPoolCount = classFile->getConstantPool(&pool);
    bytekiln::FieldInfo** fields = nullptr;
    int fieldCount = classFile->getFields(&fields);
    for (int i = 0; i < fieldCount; ++i) {
        view.fields.push_back(viewOf(classFile.get(), fields[i]));
    }
    bytekiln::MethodInfo** methods = nullptr;
    int methodCount = classFile->getMethods(&methods);
    for (int i = 0; i < methodCount; ++i) {
        view.methods.push_back(viewOf(classFile.get(), methods[i]));
    }
    return view;
}

// A constant as text, whatever its index: Fieldrefs and Methodrefs as class.name:type.
inline std::string describeConstant(bytekiln::ClassFile* classFile, int index) {
    // Asks for the base type CPInfo, so the lookup is not tied to one kind of constant; the tag
    // then decides which cast is right.
    bytekiln::CPInfo* constant = classFile->getConstantPoolEntry(index, bytekiln::CPInfo::CLASS_NAME);
    if (constant == nullptr) {
        return "?";
    }
    switch (constant->getTag()) {
        case bytekiln::ConstantUtf8Info::TAG:
            return utf8(classFile, index);
        case bytekiln::ConstantClassInfo::TAG:
            return utf8(classFile, static_cast<bytekiln::ConstantClassInfo*>(constant)->getNameIndex());
        case bytekiln::ConstantIntegerInfo::TAG:
            return std::to_string(static_cast<bytekiln::ConstantIntegerInfo*>(constant)->getInt());
        case bytekiln::ConstantStringInfo::TAG:
            // The quotes keep a String constant "5" apart from an Integer constant 5, which is
            // printed bare.
            return "\"" + utf8(classFile, static_cast<bytekiln::ConstantStringInfo*>(constant)->getStringIndex()) +
                   "\"";
        case bytekiln::ConstantNameAndTypeInfo::TAG: {
            auto* nameAndType = static_cast<bytekiln::ConstantNameAndTypeInfo*>(constant);
            return utf8(classFile, nameAndType->getNameIndex()) + ":" +
                   utf8(classFile, nameAndType->getDescriptorIndex());
        }
        // Resolves in two further calls, one for the class and one for the name and type. A
        // Methodref to run with descriptor ()V in t/A comes out as t/A.run:()V.
        default: {
            auto* reference = static_cast<bytekiln::ConstantReference*>(constant);
            return describeConstant(classFile, reference->getClassIndex()) + "." +
                   describeConstant(classFile, reference->getNameAndTypeIndex());
        }
    }
}

// The members of a class as lines of text that do not depend on constant indexes: each
// field, and each method with its limits, handlers and code (constants and branch
// targets spelled out).
inline std::vector<std::string> symbolicMembers(std::vector<char> bytes) {
    std::vector<std::string> lines;
    classfiletest::ClassFilePtr classFile = classfiletest::readClass(bytes);
    EXPECT_FALSE(classFile->isError());
    bytekiln::FieldInfo** fields = nullptr;
    int fieldCount = classFile->getFields(&fields);
    for (int i = 0; i < fieldCount; ++i) {
        MemberView field = viewOf(classFile.get(), fields[i]);
        lines.push_back("field " + field.name + " " + field.descriptor + " " + std::to_string(field.access));
    }
    bytekiln::MethodInfo** methods = nullptr;
    int methodCount = classFile->getMethods(&methods);
    for (int m = 0; m < methodCount; ++m) {
        MemberView method = viewOf(classFile.get(), methods[m]);
        lines.push_back("method " + method.name + method.descriptor + " " + std::to_string(method.access) +
                        " stack " + std::to_string(method.maxStack) + " locals " + std::to_string(method.maxLocals));
        for (const HandlerView& h : method.handlers) {
            // Index 0 refers to no constant, so a catch-all handler is written as "any" instead of
            // being looked up.
            lines.push_back("  handler " + std::to_string(h.start) + " " + std::to_string(h.end) + " " +
                            std::to_string(h.handler) + " " +
                            (h.catchType != 0 ? describeConstant(classFile.get(), h.catchType) : "any"));
        }
        // Decodes the copy inside the view, which has to stay alive during the call. A method
        // without code passes an empty range here.
        bytekiln::ArrayList<bytekiln::AbstractInstruction*>* code =
            bytekiln::ByteCodeReader::readByteCode(method.code.data(), static_cast<int>(method.code.size()));
        EXPECT_NE(code, nullptr) << method.name;
        for (int i = 0; code != nullptr && i < code->size(); ++i) {
            bytekiln::AbstractInstruction* instruction = code->get(i);
            std::string line = "  " + std::to_string(instruction->getOffset()) + " " + instruction->getOpcodeVerbose();
            // These instructions carry a two-byte operand that is taken as a constant index.
            // Opcode 17 has the same shape, but its operand is the number itself, and looking it
            // up would print an unrelated constant.
            if (instruction->instanceOf(bytekiln::ImmediateShortInstruction::CLASS_NAME) &&
                instruction->getOpcode() != 17) {  // sipush holds a value, not a constant
                line += " " + describeConstant(
                                  classFile.get(),
                                  static_cast<bytekiln::ImmediateShortInstruction*>(instruction)->getImmediateShort());
            } else if (instruction->instanceOf(bytekiln::BranchInstruction::CLASS_NAME)) {
                // A branch offset is relative to its own instruction, so the sum is the absolute
                // target: an ifeq at 2 with offset 5 prints 7.
                line += " " + std::to_string(instruction->getOffset() +
                                             static_cast<bytekiln::BranchInstruction*>(instruction)->getBranchOffset());
            }
            lines.push_back(line);
            // The line is complete by now, so the instruction can go; the list that held it is
            // released separately after the loop.
            instruction->freeInstance();
        }
        if (code != nullptr) {
            code->freeInstance();
        }
    }
    return lines;
}

// The symbolic lines of one method's block, its "method" line first.
inline std::vector<std::string> methodBlock(const std::vector<std::string>& members,
                                            const std::string& nameAndDescriptor) {
    std::vector<std::string> block;
    bool inMethod = false;
    for (const std::string& line : members) {
        if (line.rfind("method ", 0) == 0) {
            // The blank behind the descriptor forces a match of the whole name and descriptor, not
            // just a prefix. Detail lines start with two spaces and so leave the flag alone, which
            // keeps them with the method line above them.
            inMethod = line.rfind("method " + nameAndDescriptor + " ", 0) == 0;
        }
        if (inMethod) {
            block.push_back(line);
        }
    }
    return block;
}

}  // namespace hookclasstest

#endif
