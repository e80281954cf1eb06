/*
 * Puts probe calls into the methods of a compiled Java class and returns the new class bytes.
 * rewrite parses a class, adds the hook references to its constant pool, and takes each method
 * that has code through decoding, planning of insertions, applying them and writing the result
 * back. Method ids run on from class to class, so one instance has to serve all classes whose
 * counts are reported together, and idOf then turns a method name back into the id the probes
 * printed. A method that cannot be decoded or changed is noted in failures and the rest of the
 * class is still written, so callers have to look at failures before trusting the output.
 */
#ifndef VELKOR_TESTS_PROBEREWRITER_H
#define VELKOR_TESTS_PROBEREWRITER_H

// Rewrites test classes the way the agent rewrites application classes, with this
// library only: version 49 without stack maps (so that the JVM infers and checks
// every type itself), a nop prefix at offset 0, and calls of the static methods of
// probe/Counter at method entry, before every return, around every call and at the
// start of every exception handler. Around calls a flag local beyond the method's
// own locals is set and cleared, in its wide form where the method has more than
// 255 locals.

#include "ClassFileTestSupport.h"
#include "RewrittenClassRun.h"

#include "bytecode/CodeInsertion_bk.h"
#include "bytecode/ImmediateByteInstruction_bk.h"
#include "bytecode/ImmediateShortInstruction_bk.h"
#include "bytecode/OpcodesUtil_bk.h"
#include "bytecode/SimpleInstruction_bk.h"
#include "io/ByteCodeReader_bk.h"
#include "io/ByteCodeWriter_bk.h"
#include "structures/AttributeInfo_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/CodeAttribute_bk.h"
#include "structures/ConstantPoolUtil_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "structures/ExceptionTableEntry_bk.h"
#include "structures/MethodInfo_bk.h"
#include "support/Bytekiln_bk.h"

#include <set>
#include <string>
#include <vector>

namespace probetest {

using bytekiln::AbstractInstruction;
using InstructionList = bytekiln::ArrayList<AbstractInstruction*>;
using InsertionList = bytekiln::ArrayList<bytekiln::CodeInsertion*>;

class ProbeRewriter {
public:
    std::vector<std::string> methodNames;  // by the id that the probes pass
    std::vector<std::string> failures;     // methods left as they were, with the reason
    bool raiseLimits = true;               // off: keep max_stack and max_locals (a broken rewrite)

    // Unreadable input comes back as it was, with an entry in failures and no ids given out.
    std::vector<char> rewrite(const std::string& className, std::vector<char>& bytes) {
        classfiletest::ClassFilePtr classFile = classfiletest::readClass(bytes);
        if (classFile->isError()) {
            failures.push_back(className + ": not read");
            return bytes;
        }
        rewrittenrun::asVersion49(classFile.get());
        // The hooks are indexes into this class's own constant pool, so they are made anew for
        // each class and mean nothing in another one.
        Hooks hooks = addHooks(classFile.get());
        bytekiln::MethodInfo** methods = nullptr;
        int count = classFile->getMethods(&methods);
        for (int m = 0; m < count; ++m) {
            bytekiln::AttributeInfo* attribute = methods[m]->findAttribute(bytekiln::CodeAttribute::CLASS_NAME);
            if (attribute != nullptr) {
                bytekiln::CodeAttribute* code = static_cast<bytekiln::CodeAttribute*>(attribute);
                // The id is the index the name is about to take in methodNames. It is taken before
                // the rewrite is tried, so a method that fails keeps its id and later ids do not
                // move. Methods without a Code attribute, such as abstract ones, get none.
                int id = static_cast<int>(methodNames.size());
                methodNames.push_back(className + "." + nameOf(classFile.get(), methods[m]));
                rewriteMethod(code, id, hooks);
            }
        }
        return classfiletest::writeClass(classFile.get());
    }

    // Expects the form that rewrite stores, class, dot, name and descriptor, as in
    // bk/Arith.fib(I)I. Gives -1 for an unknown name, and the first id if a class was rewritten
    // twice.
    int idOf(const std::string& name) const {
        for (size_t i = 0; i < methodNames.size(); ++i) {
            if (methodNames[i] == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

private:
    struct Hooks {
        int enter, exit, beforeCall, afterCall, handler;
    };

    static Hooks addHooks(bytekiln::ClassFile* classFile) {
        using bytekiln::ConstantPoolUtil;
        // The initializer fills Hooks by position, so these entries must stay in the order in
        // which its fields are declared.
        return {ConstantPoolUtil::addConstantMethodrefInfo(classFile, "probe/Counter", "enter", "(I)V", 6),
                ConstantPoolUtil::addConstantMethodrefInfo(classFile, "probe/Counter", "exit", "(I)V", 6),
                ConstantPoolUtil::addConstantMethodrefInfo(classFile, "probe/Counter", "beforeCall", "()V", 6),
                ConstantPoolUtil::addConstantMethodrefInfo(classFile, "probe/Counter", "afterCall", "()V", 6),
                ConstantPoolUtil::addConstantMethodrefInfo(classFile, "probe/Counter", "handler", "()V", 6)};
    }

    // The descriptor is part of the name because overloads differ only there, as with the two
    // constructors of bk/Ctors$Derived.
    static std::string nameOf(bytekiln::ClassFile* classFile, bytekiln::MethodInfo* method) {
        std::string name(method->getName(), static_cast<size_t>(method->getNameLength()));
        bytekiln::ConstantUtf8Info* descriptor = classFile->getConstantPoolUtf8Entry(method->getDescriptorIndex());
        return name + std::string(descriptor->getString(), static_cast<size_t>(descriptor->getStringLength()));
    }

    // Copies the pointers, not the instructions, into a bget array for CodeInsertion. An empty
    // list gives null, which insertion pairs with a length of 0.
    static AbstractInstruction** run(const std::vector<AbstractInstruction*>& instructions) {
        if (instructions.empty()) {
            return nullptr;
        }
        auto** array = static_cast<AbstractInstruction**>(bytekiln::bget(instructions.size() * sizeof(void*)));
        for (size_t i = 0; i < instructions.size(); ++i) {
            array[i] = instructions[i];
        }
        return array;
    }

    static bytekiln::CodeInsertion* insertion(int position, const std::vector<AbstractInstruction*>& pre,
                                              const std::vector<AbstractInstruction*>& post, bool shiftTarget) {
        return bytekiln::CodeInsertion::getInstance(position, run(pre), static_cast<int>(pre.size()), run(post),
                                                    static_cast<int>(post.size()), shiftTarget);
    }

    static AbstractInstruction* invokeStatic(int methodref) {
        return bytekiln::ImmediateShortInstruction::getInstance(184, methodref);
    }

    // iconst_<value>, then istore of the flag local, wide where it needs to be.
    static std::vector<AbstractInstruction*> storeFlag(int value, int local) {
        // A plain istore has a one-byte index, so local 255 still fits and 256 is the first to
        // need the prefix. The prefix is an instruction of its own in the list, and the istore
        // must also be told that it is wide.
        bool wide = local > 255;
        // Opcode 3 is iconst_0, so value 1 gives 4, iconst_1. The sum holds for values 0 to 5
        // only.
        std::vector<AbstractInstruction*> code = {bytekiln::SimpleInstruction::getInstance(3 + value)};
        if (wide) {
            code.push_back(bytekiln::SimpleInstruction::getInstance(bytekiln::OpcodesUtil::WIDE));
        }
        code.push_back(bytekiln::ImmediateByteInstruction::getInstance(54, wide, local));
        return code;
    }

    // A set, because several table entries can share one handler, which must still get a single
    // probe.
    static std::set<int> handlerOffsets(bytekiln::CodeAttribute* code) {
        bytekiln::ExceptionTableEntry** table = nullptr;
        int count = code->getExceptionTable(&table);
        std::set<int> offsets;
        for (int i = 0; i < count; ++i) {
            offsets.insert(table[i]->getHandlerPc());
        }
        return offsets;
    }

    InsertionList* insertionsFor(InstructionList* list, bytekiln::CodeAttribute* code, int id, const Hooks& hooks) {
        // Locals are numbered from 0, so the old max_locals is the first index the method does not
        // use. It has to be read before rewriteMethod raises the limit.
        int flag = code->getMaxLocals();
        std::set<int> handlers = handlerOffsets(code);
        InsertionList* insertions = InsertionList::getInstance();
        // Opcode 17 is sipush, whose operand is a signed 16-bit number, so ids must stay at or
        // below 32767.
        std::vector<AbstractInstruction*> entry = {bytekiln::ImmediateShortInstruction::getInstance(17, id),
                                                   invokeStatic(hooks.enter)};
        for (AbstractInstruction* instruction : storeFlag(0, flag)) {
            entry.push_back(instruction);
        }
        // Position 0 is the nop prefix, not the method's own first instruction. A loop that jumps
        // back to that first instruction therefore passes over the entry code, and one call counts
        // as one enter.
        insertions->add(insertion(0, entry, {}, false));
        // Starts at 1 to pass over the nop, which already has the entry code.
        for (int i = 1; i < list->size(); ++i) {
            int opcode = list->get(i)->getOpcode();
            bytekiln::CodeInsertion* here = nullptr;
            // 172 to 177 are ireturn to return. athrow is not among them, so a method left by an
            // exception counts an enter without an exit.
            if (opcode >= 172 && opcode <= 177) {
                here = insertion(i, {bytekiln::ImmediateShortInstruction::getInstance(17, id), invokeStatic(hooks.exit)},
                                 {}, true);
            } else if (opcode >= 182 && opcode <= 185) {
                // The flag code encloses the call hooks.
                bytekiln::CodeInsertion* hook =
                    insertion(i, {invokeStatic(hooks.beforeCall)}, {invokeStatic(hooks.afterCall)}, true);
                bytekiln::CodeInsertion* flagCode = insertion(i, storeFlag(1, flag), storeFlag(0, flag), true);
                // With the flag code outside, the order is flag 1, beforeCall, the call,
                // afterCall, flag 0.
                here = bytekiln::CodeInsertion::merge(i, true, hook, flagCode);
            }
            // Compares with handler_pc from the exception table, so the decoded instructions must
            // carry offsets of the original code, not ones moved by the prefix. A handler may
            // begin with a call or a return, hence the merge with what is already planned here;
            // otherwise that argument is null.
            if (handlers.count(list->get(i)->getOffset()) != 0) {
                here = bytekiln::CodeInsertion::merge(i, true, here,
                                                      insertion(i, {invokeStatic(hooks.handler)}, {}, true));
            }
            if (here != nullptr) {
                insertions->add(here);
            }
        }
        return insertions;
    }

    void rewriteMethod(bytekiln::CodeAttribute* code, int id, const Hooks& hooks) {
        char* bytes = nullptr;
        int length = code->getCode(&bytes);
        AbstractInstruction* prefix[] = {bytekiln::SimpleInstruction::getInstance(bytekiln::OpcodesUtil::NOP)};
        InstructionList* list = bytekiln::ByteCodeReader::readByteCode(bytes, length, prefix, 1);
        if (list == nullptr) {
            // No list took over the nop, so it is freed here.
            prefix[0]->freeInstance();
            failures.push_back(methodNames[id] + ": not decoded");
            return;
        }
        InsertionList* insertions = insertionsFor(list, code, id, hooks);
        int error = -1;
        InstructionList* result = bytekiln::CodeInsertion::apply(list, insertions, code, error);
        list->freeInstance();
        for (int i = 0; i < insertions->size(); ++i) {
            insertions->get(i)->freeInstance();
        }
        insertions->freeInstance();
        // Leaves before setCode and the limits, so they change only for a method whose insertions
        // were applied.
        if (result == nullptr) {
            failures.push_back(methodNames[id] + ": error " + std::to_string(error));
            return;
        }
        char* newCode = nullptr;
        int newLength = bytekiln::ByteCodeWriter::writeByteCode(&newCode, result);
        code->setCode(newCode, newLength);
        if (raiseLimits) {
            // One more slot is enough because the inserted code never holds more than one int at a
            // time. Before an ireturn, for example, the id lies on top of the return value until
            // the exit hook takes it. The extra local is the flag.
            code->setMaxStack(code->getMaxStack() + 1);
            code->setMaxLocals(code->getMaxLocals() + 1);
        }
        // The instructions are freed only now because writeByteCode needs them, and one by one
        // before the list that holds them.
        for (int i = 0; i < result->size(); ++i) {
            result->get(i)->freeInstance();
        }
        result->freeInstance();
    }
};

}  // namespace probetest

#endif
