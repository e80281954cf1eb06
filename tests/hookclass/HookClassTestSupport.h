#ifndef VELKOR_TESTS_HOOKCLASSTESTSUPPORT_H
#define VELKOR_TESTS_HOOKCLASSTESTSUPPORT_H

// Running the class changes on bget copies of class bytes, and reading the result back
// as plain values: members in class order with their code, limits and handlers.

#include "ClassBuilder.h"
#include "ClassFileTestSupport.h"

#include "live/ClassModifications.h"

#include "structures/AttributeInfo_bk.h"
#include "structures/CPInfo_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/CodeAttribute_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "structures/ExceptionTableEntry_bk.h"
#include "structures/FieldInfo_bk.h"
#include "structures/MethodInfo_bk.h"
#include "support/Bytekiln_bk.h"

#include <string>
#include <vector>

namespace hookclasstest {

struct Result {
    bool changed;  // a new array replaced the input
    int length;
    std::vector<char> bytes;
};

using ByteChange = int (*)(char** bytes, int length, const char* name, bool freeInput);

// The change on a bget copy that it may release (freeInput set); an unchanged input
// must come back as the very array it was given.
inline Result change(ByteChange operation, const std::vector<char>& input, const char* name) {
    char* bytes = classfiletest::bgetArray(input);
    char* original = bytes;
    Result result;
    result.length = operation(&bytes, static_cast<int>(input.size()), name, true);
    result.changed = bytes != original;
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

struct HandlerView {
    int start, end, handler, catchType;
    bool operator==(const HandlerView& o) const {
        return start == o.start && end == o.end && handler == o.handler && catchType == o.catchType;
    }
};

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

inline std::string utf8(bytekiln::ClassFile* classFile, int index) {
    bytekiln::ConstantUtf8Info* text = classFile->getConstantPoolUtf8Entry(index);
    return text != nullptr ? std::string(text->getString(), static_cast<size_t>(text->getStringLength())) : "?";
}

template <class Member>
MemberView viewOf(bytekiln::ClassFile* classFile, Member* member) {
    MemberView view;
    view.name = utf8(classFile, member->getNameIndex());
    view.descriptor = utf8(classFile, member->getDescriptorIndex());
    view.access = member->getAccessFlags();
    bytekiln::AttributeInfo** attributes = nullptr;
    view.attributeCount = member->getAttributes(&attributes);
    bytekiln::AttributeInfo* attribute = member->findAttribute(bytekiln::CodeAttribute::CLASS_NAME);
    if (attribute != nullptr) {
        auto* code = static_cast<bytekiln::CodeAttribute*>(attribute);
        view.hasCode = true;
        view.maxStack = code->getMaxStack();
        view.maxLocals = code->getMaxLocals();
        char* bytes = nullptr;
        int length = code->getCode(&bytes);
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

    const MemberView* method(const std::string& name) const {
        for (const MemberView& m : methods) {
            if (m.name == name) {
                return &m;
            }
        }
        return nullptr;
    }
};

inline ClassView viewOf(std::vector<char> bytes) {
    ClassView view;
    classfiletest::ClassFilePtr classFile = classfiletest::readClass(bytes);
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

}  // namespace hookclasstest

#endif
