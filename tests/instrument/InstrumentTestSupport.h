/*
 * Builds small class files in memory, runs them through the Instrumenter and lets tests compare
 * the outcome byte by byte. A test fills a TestClass and hands its bytes to the InstrumenterTest
 * fixture, then takes the hook constants from HookRefs and the code and tables from findMethod.
 * The expected code is put together from the Inserted pieces, with those constant indexes and the
 * method ids of the class part. Instrumenting has to come before these lookups, because ids and
 * constants arise in that run. The fixture owns the input bytes, so no class read from them may
 * outlive it.
 */
#ifndef VELKOR_TESTS_INSTRUMENTTESTSUPPORT_H
#define VELKOR_TESTS_INSTRUMENTTESTSUPPORT_H

// The instrumenter over classes built byte by byte: a class part with its instrumenter,
// a builder of test classes with methods of given code, and the expected code of each
// piece that the instrumenter inserts, byte for byte.

#include "BytecodeTestSupport.h"
#include "ClassBuilder.h"
#include "ClassFileTestSupport.h"

#include "containers/ArrayList.h"
#include "live/Instrumenter.h"
#include "live/SessionConfig.h"
#include "records/ClassData.h"
#include "records/MethodDesc.h"
#include "session/ClassProfilingSession.h"
#include "session/ProfilingSession.h"

#include "structures/AttributeInfo_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/CodeAttribute_bk.h"
#include "structures/ConstantPoolUtil_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "structures/ExceptionTableEntry_bk.h"
#include "structures/LineNumberTableAttribute_bk.h"
#include "structures/LineNumberTableEntry_bk.h"
#include "structures/MethodInfo_bk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace instrumenttest {

using classbuilder::Bytes;
using classbuilder::Handler;

const char* const HOOK_CLASS = "hook/Recorder";

// A class file of methods with given code, its pool built as the methods need it.
class TestClass {
public:
    // Class files of version 49 need no StackMapTable, so methods can have branches and handlers
    // without frames. The two attribute names enter the pool once and their indexes are reused.
    explicit TestClass(const std::string& name) {
        _builder.version(0, 49);
        int self = _builder.classRef(name);
        int super = _builder.classRef("java/lang/Object");
        _builder.header(0x21, self, super);
        _code = _builder.utf8("Code");
        _lineNumbers = _builder.utf8("LineNumberTable");
    }

    // A Methodref (or InterfaceMethodref) constant for the code of the methods.
    int methodref(const std::string& owner, const std::string& name, const std::string& descriptor,
                  bool interface = false) {
        return reference(interface ? 11 : 10, owner, name, descriptor);
    }
    int fieldref(const std::string& owner, const std::string& name, const std::string& descriptor) {
        return reference(9, owner, name, descriptor);
    }
    int utf8(const std::string& text) { return _builder.utf8(text); }
    // Any one-slot constant as it stands in the pool, tag first.
    int constant(const Bytes& raw) { return _builder.rawConstant(raw, 1); }

    // A method with its Code attribute, exception table and line-number table (start, line).
    TestClass& method(int access, const std::string& name, const std::string& descriptor, int maxStack,
                      int maxLocals, const std::vector<char>& code, const std::vector<Handler>& handlers = {},
                      const std::vector<std::pair<int, int>>& lines = {}) {
        // An empty line list leaves the LineNumberTable out altogether. The stack and locals
        // limits are taken as passed, not worked out from the code, so a test can state limits
        // close to 65535.
        std::vector<Bytes> nested;
        if (!lines.empty()) {
            Bytes table;
            table.u2(static_cast<uint32_t>(lines.size()));
            for (const auto& line : lines) {
                table.u2(line.first).u2(line.second);
            }
            nested.push_back(classbuilder::attribute(_lineNumbers, table));
        }
        int nameIndex = _builder.utf8(name);
        int descriptorIndex = _builder.utf8(descriptor);
        Bytes body = classbuilder::codeBody(maxStack, maxLocals, code, handlers, nested);
        _builder.method(access, nameIndex, descriptorIndex, {classbuilder::attribute(_code, body)});
        return *this;
    }
    TestClass& abstractMethod(int access, const std::string& name, const std::string& descriptor) {
        int nameIndex = _builder.utf8(name);
        _builder.method(access, nameIndex, _builder.utf8(descriptor));
        return *this;
    }

    std::vector<char> build() const { return _builder.build(); }

private:
    // Works from the bottom up, since constants name each other by index: the owner's Class, the
    // two texts, the NameAndType (tag 12), and last the reference.
    int reference(int tag, const std::string& owner, const std::string& name, const std::string& descriptor) {
        int ownerIndex = _builder.classRef(owner);
        int nameIndex = _builder.utf8(name);
        int descriptorIndex = _builder.utf8(descriptor);
        int nameAndType = _builder.rawConstant(Bytes().u1(12).u2(nameIndex).u2(descriptorIndex), 1);
        return _builder.rawConstant(Bytes().u1(tag).u2(ownerIndex).u2(nameAndType), 1);
    }

    classbuilder::ClassBuilder _builder;
    int _code;
    int _lineNumbers;
};

// The code that the instrumenter inserts, byte for byte. L is the flag local.
struct Inserted {
    // The mask keeps the low 16 bits, so -1 and 0xFFFF give the same operand.
    static Bytes sipush(Bytes b, int value) { return b.u1(17).u2(static_cast<uint32_t>(value) & 0xFFFF); }
    // An id is wider than a sipush operand, so it travels as two shorts, low half first:
    // 0x00012345 becomes sipush 0x2345, sipush 0x0001.
    static Bytes halves(unsigned id) { return sipush(sipush(Bytes(), id & 0xFFFF), id >> 16); }
    static Bytes invokestatic(int ref) { return Bytes().u1(184).u2(ref); }
    // A load or store of L; the prefix in front of a narrow one is a nop or nothing.
    static Bytes local(int opcode, int L, bool nopWhenNarrow) {
        // One byte holds a local index up to 255; beyond that the wide prefix (196) and a two-byte
        // index are needed. A narrow access takes 3 bytes with the nop and 2 without, a wide one
        // 4.
        Bytes b;
        if (L > 255) {
            return b.u1(196).u1(opcode).u2(L);
        }
        if (nopWhenNarrow) {
            b.u1(0);
        }
        return b.u1(opcode).u1(L);
    }

    // Clears the flag, then reports the entry with -1 where callBefore passes a line. The length
    // is 1 + 3 + 6 + 3 + 3 = 16 bytes for a narrow L and 17 for a wide one.
    static Bytes entry(unsigned id, int L, int enterRef) {
        return Bytes().u1(3).raw(local(54, L, true)).raw(halves(id)).raw(sipush(Bytes(), 0xFFFF)).raw(
            invokestatic(enterRef));
    }
    // One hook serves entry and exit, told apart by its arguments: 1, 0 here and 0, 0 through
    // exit(0, ref). A narrow L gives 1 + 3 + 6 + 3 = 13 bytes.
    static Bytes netIoEntry(int L, int netIoRef) {
        return Bytes().u1(3).raw(local(54, L, true)).raw(sipush(sipush(Bytes(), 1), 0)).raw(invokestatic(netIoRef));
    }
    static Bytes exit(unsigned id, int ref) { return halves(id).raw(invokestatic(ref)); }
    // The thrown object lies on the stack below the two shorts; the hook consumes the shorts and
    // athrow (191) throws the object on. The length is 9 + 1 = 10 bytes.
    static Bytes catchAll(unsigned id, int exitRef) { return exit(id, exitRef).u1(191); }
    // The flag is loaded before it is cleared, so ifeq (153) tests the old value: 1 means that a
    // call was under way and its callAfter did not run. The offset 12 counts from the ifeq itself,
    // 3 bytes of ifeq and 9 of exit, so a flag of 0 jumps right behind this piece. The id passed
    // is 0, not the callee's.
    static Bytes handler(int L, int filterExitRef) {
        return local(21, L, true)
            .u1(3)
            .raw(local(54, L, true))
            .u1(153)
            .u2(12)
            .raw(exit(0, filterExitRef));
    }
    // Sets the flag ahead of the call, so that a handler can tell that the callee was left by an
    // exception. A narrow L gives 3 + 6 + 3 + 3 = 15 bytes.
    static Bytes callBefore(unsigned calleeId, int line, int L, int filterEnterRef) {
        return Bytes().u1(4).raw(local(54, L, false)).raw(halves(calleeId)).raw(sipush(Bytes(), line)).raw(
            invokestatic(filterEnterRef));
    }
    // Clears the flag before reporting the exit. With a narrow L it has 3 + 9 = 12 bytes, which
    // makes 27 around one call.
    static Bytes callAfter(unsigned calleeId, int L, int filterExitRef) {
        return Bytes().u1(3).raw(local(54, L, false)).raw(exit(calleeId, filterExitRef));
    }
    static Bytes lineHint(int line, int lineHintRef) { return sipush(Bytes(), line).raw(invokestatic(lineHintRef)); }
};

// The hook constants of an instrumented class (found, not added again).
struct HookRefs {
    int enter, exit, filterEnter, filterExit, lineHint, netIo;

    static HookRefs of(bytekiln::ClassFile* classFile) {
        using bytekiln::ConstantPoolUtil;
        auto ref = [classFile](const char* name, const char* descriptor) {
            return ConstantPoolUtil::addConstantMethodrefInfo(classFile, HOOK_CLASS, name, descriptor, 1);
        };
        // Name and descriptor must equal those used on insertion, or the lookup would yield
        // another constant and the expected bytes would differ.
        return {ref(Instrumenter::INSTRUMENTATION_ENTER_METHOD, "(SSS)V"),
                ref(Instrumenter::INSTRUMENTATION_EXIT_METHOD, "(SS)V"),
                ref(Instrumenter::INSTRUMENTATION_ENTER_FILTER_METHOD, "(SSS)V"),
                ref(Instrumenter::INSTRUMENTATION_EXIT_FILTER_METHOD, "(SS)V"),
                ref(Instrumenter::INSTRUMENTATION_LINENUMBER_HINT_METHOD, "(S)V"),
                ref(Instrumenter::INSTRUMENTATION_NET_IO_METHOD, "(SS)V")};
    }
};

struct ExceptionEntry {
    int start, end, handler, catchType;
    bool operator==(const ExceptionEntry& o) const {
        return start == o.start && end == o.end && handler == o.handler && catchType == o.catchType;
    }
};

inline std::ostream& operator<<(std::ostream& out, const ExceptionEntry& e) {
    return out << "[" << e.start << ", " << e.end << ") -> " << e.handler << " type " << e.catchType;
}

// A parsed method's code and tables.
struct MethodView {
    // Both point into the parsed ClassFile and are not freed here, so a view must not outlive that
    // class. For a method without a Code attribute, code is null.
    bytekiln::MethodInfo* method = nullptr;
    bytekiln::CodeAttribute* code = nullptr;

    std::vector<char> bytes() const {
        char* data = nullptr;
        int length = code->getCode(&data);
        return std::vector<char>(data, data + length);
    }
    std::vector<ExceptionEntry> exceptions() const {
        bytekiln::ExceptionTableEntry** table = nullptr;
        int count = code->getExceptionTable(&table);
        std::vector<ExceptionEntry> entries;
        for (int i = 0; i < count; ++i) {
            entries.push_back({table[i]->getStartPc(), table[i]->getEndPc(), table[i]->getHandlerPc(),
                               table[i]->getCatchType()});
        }
        return entries;
    }
    std::vector<std::pair<int, int>> lines() const {
        std::vector<std::pair<int, int>> result;
        bytekiln::AttributeInfo* attribute = code->findAttribute(bytekiln::LineNumberTableAttribute::CLASS_NAME);
        if (attribute == nullptr) {
            return result;
        }
        bytekiln::LineNumberTableEntry** table = nullptr;
        int count = static_cast<bytekiln::LineNumberTableAttribute*>(attribute)->getLineNumberTable(&table);
        for (int i = 0; i < count; ++i) {
            result.emplace_back(table[i]->getStartPc(), table[i]->getLineNumber());
        }
        return result;
    }
};

inline MethodView findMethod(bytekiln::ClassFile* classFile, const std::string& name, const std::string& descriptor) {
    bytekiln::MethodInfo** methods = nullptr;
    int count = classFile->getMethods(&methods);
    for (int m = 0; m < count; ++m) {
        bytekiln::ConstantUtf8Info* text = classFile->getConstantPoolUtf8Entry(methods[m]->getDescriptorIndex());
        if (std::string(methods[m]->getName(), static_cast<size_t>(methods[m]->getNameLength())) == name &&
            std::string(text->getString(), static_cast<size_t>(text->getStringLength())) == descriptor) {
            bytekiln::AttributeInfo* code = methods[m]->findAttribute(bytekiln::CodeAttribute::CLASS_NAME);
            return {methods[m], static_cast<bytekiln::CodeAttribute*>(code)};
        }
    }
    // ADD_FAILURE marks the test as failed but lets it run on; the view returned has two null
    // pointers.
    ADD_FAILURE() << "no method " << name << descriptor;
    return {};
}

// A class part with its instrumenter and the session settings it reads.
class InstrumenterTest : public ::testing::Test {
protected:
    InstrumenterTest() : classPart(&session), instrumenter(&classPart, &config) {}

    void setFilters(std::vector<const char*> dotted, bool inverted = false) {
        std::vector<char*> filters;
        for (const char* filter : dotted) {
            filters.push_back(const_cast<char*>(filter));
        }
        classPart.setFilters(filters, inverted);
    }

    // The record the instrumenter made for a method, or null.
    MethodDesc* record(const std::string& dottedClass, const std::string& name, const std::string& signature) {
        ::ArrayList<MethodDesc*>* methods = classPart.getMethodList();
        // getClassName(false) gives the dotted form, so callers pass app.Main0 for app/Main0.
        // Called methods that got hooks are listed too.
        for (int i = 0; i < methods->size(); ++i) {
            MethodDesc* method = methods->get(i);
            if (dottedClass == method->getClassData()->getClassName(false) && name == method->getMethodName() &&
                signature == method->getMethodSignature()) {
                return method;
            }
        }
        return nullptr;
    }
    unsigned idOf(const std::string& dottedClass, const std::string& name, const std::string& signature) {
        MethodDesc* method = record(dottedClass, name, signature);
        EXPECT_NE(method, nullptr) << dottedClass << "." << name << signature;
        return method != nullptr ? Instrumenter::methodIdOf(method) : 0;
    }

    // Parses the bytes (kept alive by the fixture) and runs the class through the
    // instrumenter; the log lines on the standard output land in warnings.
    bytekiln::ClassFile* instrument(const std::vector<char>& bytes, bool specialOnly = false) {
        bytekiln::ClassFile* classFile = parse(bytes);
        // The capture starts after parse, so warnings holds just what the instrumenter printed.
        // GoogleTest allows one stdout capture at a time, so runs must not be nested.
        testing::internal::CaptureStdout();
        instrumenter.addProfilingHooks(classFile, HOOK_CLASS, specialOnly);
        warnings = testing::internal::GetCapturedStdout();
        return classFile;
    }
    // The class as instrumentClassFile writes it, read back; null when nothing was written.
    classfiletest::ClassFilePtr instrumentAndWrite(const std::vector<char>& bytes, bool specialOnly = false) {
        bytekiln::ClassFile* classFile = parse(bytes);
        char* out = nullptr;
        testing::internal::CaptureStdout();
        int length = instrumenter.instrumentClassFile(&out, HOOK_CLASS, specialOnly, classFile);
        warnings = testing::internal::GetCapturedStdout();
        if (out == nullptr) {
            return nullptr;
        }
        // The buffer in out has to be released with brel, so the class is read from a copy that
        // the fixture keeps.
        _inputs.push_back(std::make_unique<std::vector<char>>(out, out + length));
        bytekiln::brel(out);
        classfiletest::ClassFilePtr written = classfiletest::readClass(*_inputs.back());
        EXPECT_FALSE(written->isError());
        return written;
    }
    bytekiln::ClassFile* parse(const std::vector<char>& bytes) {
        _inputs.push_back(std::make_unique<std::vector<char>>(bytes));
        _classes.emplace_back(classfiletest::readClass(*_inputs.back()));
        EXPECT_FALSE(_classes.back()->isError());
        return _classes.back().get();
    }

    std::string warnings;
    SessionConfig config;
    ProfilingSession session;
    ClassProfilingSession classPart;
    Instrumenter instrumenter;

private:
    // Declared before _classes and so destroyed after them: the parsed classes go first, then the
    // bytes they were read from.
    std::vector<std::unique_ptr<std::vector<char>>> _inputs;
    std::vector<classfiletest::ClassFilePtr> _classes;
};

}  // namespace instrumenttest

#endif
