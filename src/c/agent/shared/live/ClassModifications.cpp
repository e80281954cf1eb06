/*
 * Rewrites class files in memory for the agent. The hook class gets six static stream fields and
 * six generated methods that hand packed ids and line numbers to those streams; a main class gets
 * a call into the agent at the start of its static initializer and another before each return and
 * throw of main. The byte-array entry points share changeBytes, which parses, applies one change
 * function and writes the result, and keeps the input when a step fails. Constants are added to
 * the pool before the bytecode that names them by index.
 */
#include "live/ClassModifications.h"
#include "live/Instrumenter.h"

#include "base/MessageUtil.h"
#include "base/VelkorAssert.h"

#include "bytecode/AbstractInstruction_bk.h"
#include "bytecode/BranchInstruction_bk.h"
#include "bytecode/CodeInsertion_bk.h"
#include "bytecode/ImmediateByteInstruction_bk.h"
#include "bytecode/ImmediateShortInstruction_bk.h"
#include "bytecode/SimpleInstruction_bk.h"
#include "io/ByteCodeReader_bk.h"
#include "io/ByteCodeWriter_bk.h"
#include "io/ClassFileReader_bk.h"
#include "io/ClassFileWriter_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/CodeAttribute_bk.h"
#include "structures/ConstantPoolUtil_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "structures/ExceptionTableEntry_bk.h"
#include "structures/FieldInfo_bk.h"
#include "structures/MethodInfo_bk.h"
#include "support/Bytekiln_bk.h"

#include <cstring>

using bytekiln::AbstractInstruction;
using bytekiln::BranchInstruction;
using bytekiln::ClassFile;
using bytekiln::CodeAttribute;
using bytekiln::CodeInsertion;
using bytekiln::ConstantPoolUtil;
using bytekiln::ImmediateByteInstruction;
using bytekiln::ImmediateShortInstruction;
using bytekiln::MethodInfo;
using bytekiln::SimpleInstruction;

// Shared by all threads: the exchange in nameFits lets only the first overlong name through to the
// message.
std::atomic<bool> ClassModifications::s_longNameReported{false};

namespace {

// JVM instruction numbers. Their encoded lengths matter to the fixed offsets below: loads, stores,
// arithmetic and returns take one byte, bipush two, and ldc_w, branches, field accesses and calls
// three.
enum Opcode {
    ILOAD_0 = 26,
    ILOAD_1 = 27,
    ILOAD_2 = 28,
    ASTORE_1 = 76,
    ASTORE_2 = 77,
    BIPUSH = 16,
    LDC_W = 19,
    ISHL = 120,
    IAND = 126,
    IOR = 128,
    IFLE = 158,
    GOTO = 167,
    IRETURN = 172,
    RETURN = 177,
    GETSTATIC = 178,
    INVOKEVIRTUAL = 182,
    INVOKESTATIC = 184,
    ATHROW = 191,
    IFNULL = 198,
};

const int ACC_PUBLIC = 0x0001;
const int ACC_STATIC = 0x0008;
const int ACC_FINAL = 0x0010;
const int HOOK_ACCESS = ACC_PUBLIC | ACC_STATIC;
// Room that one constant-pool growth reserves for the constants a change adds.
const int POOL_HINT = 32;

const char* const HOOK_FIELD_DESCRIPTOR = "Ljava/io/DataOutputStream;";
const char* const AGENT_CLASS = "com/velkor/agent/Agent";
const char* const MAIN_DESCRIPTOR = "([Ljava/lang/String;)V";
const char* const SPECIAL_MAIN_CLASS = "sun/plugin/JavaRunTime";

// The hook fields in their creation order; the class gets them in the reverse order.
enum HookField { VELKOR_HOOK, VELKOR_HOOK_FILTER, VELKOR_HOOK_EXIT, VELKOR_HOOK_EXIT_FILTER, VELKOR_HOOK_NET_IO,
                 LINE_NUMBER_HINT_HOOK, HOOK_FIELD_COUNT };
// Indexed by HookField, so the enum and this table must keep the same order, with HOOK_FIELD_COUNT
// last in the enum because it gives the size.
const char* const HOOK_FIELDS[HOOK_FIELD_COUNT] = {"velkorHook",           "velkorHookFilter",
                                                   "velkorHookExit",       "velkorHookExitFilter",
                                                   "velkorHookNetIO",      "lineNumberHintHook"};

struct IdHook {
    const char* name;
    const char* descriptor;
    HookField field;
    // When set, the body first passes the int in local 2 to the line hint method, so the
    // descriptor must supply one there.
    bool withLine;
};
// The id hooks in their creation order; the line hint follows them.
const IdHook ID_HOOKS[] = {
    {Instrumenter::INSTRUMENTATION_ENTER_FILTER_METHOD, Instrumenter::INSTRUMENTATION_ENTER_METHOD_SIGNATURE,
     VELKOR_HOOK_FILTER, true},
    {Instrumenter::INSTRUMENTATION_EXIT_FILTER_METHOD, Instrumenter::INSTRUMENTATION_EXIT_METHOD_SIGNATURE,
     VELKOR_HOOK_EXIT_FILTER, false},
    {Instrumenter::INSTRUMENTATION_ENTER_METHOD, Instrumenter::INSTRUMENTATION_ENTER_METHOD_SIGNATURE, VELKOR_HOOK,
     true},
    {Instrumenter::INSTRUMENTATION_EXIT_METHOD, Instrumenter::INSTRUMENTATION_EXIT_METHOD_SIGNATURE, VELKOR_HOOK_EXIT,
     false},
    {Instrumenter::INSTRUMENTATION_NET_IO_METHOD, Instrumenter::INSTRUMENTATION_NET_IO_METHOD_SIGNATURE,
     VELKOR_HOOK_NET_IO, false},
};
const int ID_HOOK_COUNT = sizeof(ID_HOOKS) / sizeof(ID_HOOKS[0]);
// Where each created method (the id hooks, then the line hint) stands among the appended ones.
const int HOOK_METHOD_SLOTS[ID_HOOK_COUNT + 1] = {2, 3, 4, 5, 1, 0};

const int LINE_PREFIX_SIZE = 4;  // iload_2, invokestatic

AbstractInstruction* simple(int opcode) {
    return SimpleInstruction::getInstance(opcode);
}

AbstractInstruction* withConstant(int opcode, int index) {
    return ImmediateShortInstruction::getInstance(opcode, index);
}

AbstractInstruction* branch(int opcode, int offset) {
    return BranchInstruction::getInstance(opcode, offset);
}

bool named(MethodInfo* method, const char* name) {
    char* text = method->getName();
    return text != nullptr && bytekiln::eq_nt_str(name, text, method->getNameLength());
}

// The six JVM return instructions have adjacent numbers, from 172 for ireturn to 177 for the plain
// return, so a range test covers them.
bool isReturn(int opcode) {
    return opcode >= IRETURN && opcode <= RETURN;
}

bool startsWith(const char* name, const char* prefix) {
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// The members are added without a look at those already there, so bytes that went through here
// once must not come back: a class file may not declare the same field or method twice.
int ClassModifications::instrumentationClassModifications(char** bytes, int length, const char* hookClass,
                                                          bool freeInput) {
    VELKOR_ASSERT(hookClass != nullptr);
    return changeBytes(bytes, length, hookClass, freeInput, addHookMembers);
}

int ClassModifications::mainClassModifications(char** bytes, int length, const char* mainClass, bool freeInput) {
    VELKOR_ASSERT(mainClass != nullptr);
    return changeBytes(bytes, length, mainClass, freeInput, changeMainClass);
}

// Works on a class that the caller has parsed and still owns afterwards. A result of 0 means that
// no bytes were made, but the class may by then hold added constants or a changed method.
int ClassModifications::mainClassModifications(char** out, const char* mainClass, ClassFile* classFile) {
    VELKOR_ASSERT(mainClass != nullptr);
    *out = nullptr;
    if (classFile->isError() || !nameFits(mainClass) || !changeMainClass(classFile, mainClass)) {
        return 0;
    }
    return bytekiln::ClassFileWriter::writeToByteArray(out, classFile);
}

// Returns the length that goes with *bytes afterwards: the new one with a new buffer, or the old
// one with the old buffer when the name is too long, the class does not parse, the change declines
// or nothing is written. Only the pointer tells whether anything changed. With freeInput false the
// caller must keep its own copy of the input pointer, since *bytes is overwritten on success.
int ClassModifications::changeBytes(char** bytes, int length, const char* name, bool freeInput, Change change) {
    if (!nameFits(name)) {
        return length;
    }
    ClassFile* classFile = bytekiln::ClassFileReader::readFromByteArray(*bytes, length, nullptr, true, true, nullptr);
    char* written = nullptr;
    int writtenLength = 0;
    // The class is written before the input goes: its Utf8 constants view the input bytes.
    if (!classFile->isError() && change(classFile, name)) {
        writtenLength = bytekiln::ClassFileWriter::writeToByteArray(&written, classFile);
    }
    classFile->freeInstance();
    if (written == nullptr) {
        return length;
    }
    // Reached only once the replacement exists, so a failed change leaves the caller's buffer
    // alive even with freeInput set.
    if (freeInput) {
        bytekiln::brel(*bytes);
    }
    *bytes = written;
    return writtenLength;
}

// A class file stores the length of a Utf8 constant in two bytes, so a longer name has no
// encoding. Callers ask before they add anything to the class.
bool ClassModifications::nameFits(const char* name) {
    size_t length = std::strlen(name);
    if (length <= static_cast<size_t>(MAX_NAME_LENGTH)) {
        return true;
    }
    if (!s_longNameReported.exchange(true)) {
        MessageUtil::message("A class name of %zu bytes does not fit into a class file; the class is left unchanged.",
                             length);
    }
    return false;
}

// ---- hook class ----

bool ClassModifications::addHookMembers(ClassFile* classFile, const char* hookClass) {
    HookConstants constants;
    // The fields come first because this step also fills the constants whose indices the method
    // bodies embed.
    addHookFields(classFile, hookClass, constants);
    addHookMethods(classFile, constants);
    // A pool that ran full refused a constant: the members would refer to slot 0.
    return !classFile->isError();
}

void ClassModifications::addHookFields(ClassFile* classFile, const char* hookClass, HookConstants& constants) {
    bytekiln::FieldInfo** fields = nullptr;
    int count = classFile->getFields(&fields);
    auto** grown = static_cast<bytekiln::FieldInfo**>(
        bytekiln::bget((count + HOOK_FIELD_COUNT) * static_cast<int>(sizeof(bytekiln::FieldInfo*))));
    for (int i = 0; i < count; ++i) {
        grown[i] = fields[i];
    }
    // Filled from the back, behind the old fields: with 2 present, f = 0 goes to slot 2 + 6 - 1 -
    // 0 = 7 and f = 5 to slot 2.
    for (int f = 0; f < HOOK_FIELD_COUNT; ++f) {
        grown[count + HOOK_FIELD_COUNT - 1 - f] =
            bytekiln::FieldInfo::createField(classFile, HOOK_FIELDS[f], HOOK_FIELD_DESCRIPTOR, HOOK_ACCESS);
    }
    classFile->setFields(grown, count + HOOK_FIELD_COUNT);

    for (int f = 0; f < HOOK_FIELD_COUNT; ++f) {
        constants.fieldrefs[f] = ConstantPoolUtil::addConstantFieldrefInfo(classFile, hookClass, HOOK_FIELDS[f],
                                                                           HOOK_FIELD_DESCRIPTOR, POOL_HINT);
    }
    // The mask 65535 is too large for an immediate operand, as even sipush ends at 32767, so it
    // has to come from the pool.
    constants.mask = ConstantPoolUtil::addConstantIntegerInfo(classFile, 0xFFFF, POOL_HINT);
    constants.lineHint = ConstantPoolUtil::addConstantMethodrefInfo(
        classFile, hookClass, Instrumenter::INSTRUMENTATION_LINENUMBER_HINT_METHOD,
        Instrumenter::INSTRUMENTATION_LINENUMBER_HINT_METHOD_SIGNATURE, POOL_HINT);
    constants.write = ConstantPoolUtil::addConstantMethodrefInfo(classFile, "java/io/DataOutputStream", "write",
                                                                 "(I)V", POOL_HINT);
    // Catch type of the handlers in the generated methods: an IOException from a stream ends
    // there, while other exceptions pass on to the instrumented code.
    constants.ioException = ConstantPoolUtil::addConstantClassInfo(classFile, "java/io/IOException", POOL_HINT);
}

void ClassModifications::addHookMethods(ClassFile* classFile, const HookConstants& constants) {
    MethodInfo* created[ID_HOOK_COUNT + 1];
    for (int h = 0; h < ID_HOOK_COUNT; ++h) {
        const IdHook& hook = ID_HOOKS[h];
        created[h] = createAgentMethod(classFile, hook.name, hook.descriptor, constants.fieldrefs[hook.field],
                                       hook.withLine, constants);
    }
    created[ID_HOOK_COUNT] = createLineNumberHintMethod(classFile, constants);

    MethodInfo** methods = nullptr;
    int count = classFile->getMethods(&methods);
    const int added = ID_HOOK_COUNT + 1;
    auto** grown = static_cast<MethodInfo**>(bytekiln::bget((count + added) * static_cast<int>(sizeof(MethodInfo*))));
    for (int i = 0; i < count; ++i) {
        grown[i] = methods[i];
    }
    // With 10 methods present, the line hint lands at 10, the net I/O hook at 11 and the enter and
    // exit hooks at 12 to 15. The slot table must hold each of 0 to 5 once, or an entry of the
    // grown array would stay unset.
    for (int m = 0; m < added; ++m) {
        grown[count + HOOK_METHOD_SLOTS[m]] = created[m];
    }
    classFile->setMethods(grown, count + added);
}

MethodInfo* ClassModifications::createAgentMethod(ClassFile* classFile, const char* name, const char* descriptor,
                                                  int fieldref, bool withLine, const HookConstants& constants) {
    // The handler's addresses are byte positions in the code from createAgentInstructions. Without
    // a line, the range runs from the second getstatic at 6 up to, but not including, 22, and the
    // handler sits at 25. The prefix moves these by 1 + 3 = 4 bytes to 10, 26 and 29. A change to
    // the instruction list has to be carried over here.
    int shift = withLine ? LINE_PREFIX_SIZE : 0;
    Handler handler = {6 + shift, 22 + shift, 25 + shift, constants.ioException};
    // The stack is deepest once the mask is loaded, with four values on it: the stream, the
    // shifted argument, the other argument and the mask.
    return createMethodWithCode(classFile, name, descriptor, HOOK_ACCESS,
                                createAgentInstructions(fieldref, withLine, constants), 5, 4, &handler);
}

// The body packs two arguments into one int, the second in the upper 16 bits and the low 16 bits
// of the first beneath it. For 5 and 3 that gives (3 << 16) | (5 & 0xFFFF) = 196608 + 5 = 196613.
ClassModifications::InstructionList* ClassModifications::createAgentInstructions(int fieldref, bool withLine,
                                                                                 const HookConstants& constants) {
    InstructionList* list = InstructionList::getInstance();
    if (withLine) {
        list->add(simple(ILOAD_2));
        list->add(withConstant(INVOKESTATIC, constants.lineHint));
    }
    list->add(withConstant(GETSTATIC, fieldref));
    // Offsets count from the branch's own address: at 3 this reaches 22, the goto, which leads on
    // to the return at 26. The prefix moves both ends alike. A null stream field thus turns the
    // hook off.
    list->add(branch(IFNULL, 19));  // to the return
    list->add(withConstant(GETSTATIC, fieldref));
    list->add(simple(ILOAD_1));
    list->add(ImmediateByteInstruction::getInstance(BIPUSH, false, 16));
    list->add(simple(ISHL));
    list->add(simple(ILOAD_0));
    // Without the mask, a first argument below zero or above 65535 would spill into the upper half
    // and spoil the second one.
    list->add(withConstant(LDC_W, constants.mask));
    list->add(simple(IAND));
    list->add(simple(IOR));
    list->add(withConstant(INVOKEVIRTUAL, constants.write));
    list->add(branch(GOTO, 4));  // over the handler
    // The handler starts with just the exception on the stack; storing it in local 2, which is not
    // read again, discards it.
    list->add(simple(ASTORE_2));
    list->add(simple(RETURN));
    return list;
}

MethodInfo* ClassModifications::createLineNumberHintMethod(ClassFile* classFile, const HookConstants& constants) {
    // The range 0 to 17 takes in both tests and the write. Two stack entries hold the stream and
    // the line, and the second local takes the caught exception.
    Handler handler = {0, 17, 20, constants.ioException};
    return createMethodWithCode(classFile, Instrumenter::INSTRUMENTATION_LINENUMBER_HINT_METHOD,
                                Instrumenter::INSTRUMENTATION_LINENUMBER_HINT_METHOD_SIGNATURE, HOOK_ACCESS,
                                createLineNumberHintInstructions(constants), 2, 2, &handler);
}

ClassModifications::InstructionList* ClassModifications::createLineNumberHintInstructions(
    const HookConstants& constants) {
    int field = constants.fieldrefs[LINE_NUMBER_HINT_HOOK];
    InstructionList* list = InstructionList::getInstance();
    list->add(withConstant(GETSTATIC, field));
    // From 3 this reaches 17, and so does the ifle at 7; the goto there leads to the return at 21.
    list->add(branch(IFNULL, 14));  // to the return
    list->add(simple(ILOAD_0));
    list->add(branch(IFLE, 10));  // lines of 0 and below (0xFFFF as a short) are no lines
    list->add(withConstant(GETSTATIC, field));
    list->add(simple(ILOAD_0));
    list->add(withConstant(INVOKEVIRTUAL, constants.write));
    list->add(branch(GOTO, 4));  // over the handler
    list->add(simple(ASTORE_1));
    list->add(simple(RETURN));
    return list;
}

// ---- main class ----

bool ClassModifications::changeMainClass(ClassFile* classFile, const char* mainClass) {
    int nameString = ConstantPoolUtil::addConstantStringInfo(classFile, mainClass, POOL_HINT);
    int initMethodref = ConstantPoolUtil::addConstantMethodrefInfo(classFile, AGENT_CLASS, "initFromMainClass",
                                                                   "(Ljava/lang/String;)V", POOL_HINT);
    int waitMethodref =
        ConstantPoolUtil::addConstantMethodrefInfo(classFile, AGENT_CLASS, "waitForDisconnect", "()V", POOL_HINT);
    // Checked before either method is touched, so that no instruction is built on the index of a
    // constant the pool refused.
    if (classFile->isError()) {
        return false;
    }
    // Both edits are tried and one success is enough: a class without a main of its own still gets
    // the initializer call.
    bool clinitChanged = modifyMainClassClinit(classFile, nameString, initMethodref);
    bool mainChanged = modifyMainClassMain(classFile, waitMethodref);
    return (clinitChanged || mainChanged) && !classFile->isError();
}

bool ClassModifications::modifyMainClassClinit(ClassFile* classFile, int nameString, int initMethodref) {
    // The null descriptor and the mask of 0 switch off both further tests, so the name alone
    // decides.
    MethodInfo* clinit = findMethod(classFile, "<clinit>", nullptr, 0);
    if (clinit == nullptr) {
        appendMethod(classFile, createMainClassClinit(classFile, nameString, initMethodref));
        return true;
    }
    CodeAttribute* code = nullptr;
    InstructionList* instructions = decode(clinit, &code);
    if (instructions == nullptr) {
        return false;
    }
    // Always the three-byte ldc_w, so the insertion's size does not depend on the index.
    auto** pre = static_cast<AbstractInstruction**>(bytekiln::bget(2 * static_cast<int>(sizeof(AbstractInstruction*))));
    pre[0] = withConstant(LDC_W, nameString);
    pre[1] = withConstant(INVOKESTATIC, initMethodref);
    InsertionList* insertions = InsertionList::getInstance();
    // Shift target clear: a jump back to the first instruction does not call again.
    insertions->add(CodeInsertion::getInstance(0, pre, 2, nullptr, 0, false));
    if (!applyInsertions(code, instructions, insertions)) {
        return false;
    }
    // The name is pushed at the very start of the method, where the operand stack is empty, so a
    // depth of 1 is enough and a larger limit stays as it is.
    if (code->getMaxStack() < 1) {
        code->setMaxStack(1);
    }
    return true;
}

MethodInfo* ClassModifications::createMainClassClinit(ClassFile* classFile, int nameString, int initMethodref) {
    InstructionList* list = InstructionList::getInstance();
    list->add(withConstant(LDC_W, nameString));
    list->add(withConstant(INVOKESTATIC, initMethodref));
    list->add(simple(RETURN));
    return createMethodWithCode(classFile, "<clinit>", "()V", ACC_STATIC | ACC_FINAL, list, 1, 0, nullptr);
}

// Each exit instruction gets its own call. The called method takes and returns nothing, so
// operands already on the stack, such as the exception a throw is about to take, stay in place and
// the stack limit need not grow.
bool ClassModifications::modifyMainClassMain(ClassFile* classFile, int waitMethodref) {
    CodeAttribute* code = nullptr;
    InstructionList* instructions =
        decode(findMethod(classFile, "main", MAIN_DESCRIPTOR, ACC_PUBLIC | ACC_STATIC), &code);
    if (instructions == nullptr) {
        return false;
    }
    InsertionList* insertions = InsertionList::getInstance();
    // The index counts instructions, not bytes. The insertions are collected first and applied
    // together, so all positions refer to the unchanged list.
    for (int i = 0; i < instructions->size(); ++i) {
        int opcode = instructions->get(i)->getOpcode();
        if (isReturn(opcode) || opcode == ATHROW) {
            auto** pre = static_cast<AbstractInstruction**>(bytekiln::bget(static_cast<int>(sizeof(AbstractInstruction*))));
            pre[0] = withConstant(INVOKESTATIC, waitMethodref);
            // Shift target set: a jump to the return or throw passes the call as well.
            insertions->add(CodeInsertion::getInstance(i, pre, 1, nullptr, 0, true));
        }
    }
    // A main with neither return nor throw, such as an endless loop, has no place for the call.
    // applyInsertions would release both lists; since it is not reached here, they are released by
    // hand.
    if (insertions->size() == 0) {
        insertions->freeInstance();
        releaseInstructions(instructions);
        return false;
    }
    return applyInsertions(code, instructions, insertions);
}

// ---- shared steps ----

MethodInfo* ClassModifications::createMethodWithCode(ClassFile* classFile, const char* name, const char* descriptor,
                                                     int accessFlags, InstructionList* instructions, int maxStack,
                                                     int maxLocals, const Handler* handler) {
    // The instruction list is used up here: encodeAndRelease gives it back, so callers must not
    // touch it afterwards.
    MethodInfo* method = MethodInfo::createMethod(classFile, name, descriptor, accessFlags);
    CodeAttribute* code = CodeAttribute::getInstance();
    code->setClassFile(classFile);
    code->setAttributeNameIndex(
        ConstantPoolUtil::addConstantUTF8Info(classFile, CodeAttribute::ATTRIBUTE_NAME, POOL_HINT));
    code->setMaxStack(maxStack);
    code->setMaxLocals(maxLocals);
    char* bytes = nullptr;
    int length = encodeAndRelease(&bytes, instructions);
    code->setCode(bytes, length);
    // A null handler leaves the method without an exception table, as for the generated
    // initializer.
    if (handler != nullptr) {
        auto** table = static_cast<bytekiln::ExceptionTableEntry**>(
            bytekiln::bget(static_cast<int>(sizeof(bytekiln::ExceptionTableEntry*))));
        table[0] = bytekiln::ExceptionTableEntry::getInstance(handler->start, handler->end, handler->pc,
                                                              handler->catchType);
        code->setExceptionTable(table, 1);
    }
    auto** attributes = static_cast<bytekiln::AttributeInfo**>(
        bytekiln::bget(static_cast<int>(sizeof(bytekiln::AttributeInfo*))));
    attributes[0] = code;
    method->setAttributes(attributes, 1);
    return method;
}

// Returns the first method that passes the tests, or null. The descriptor tells overloads apart: a
// main with other parameters is passed over and the search goes on.
MethodInfo* ClassModifications::findMethod(ClassFile* classFile, const char* name, const char* descriptor,
                                           int accessMask) {
    MethodInfo** methods = nullptr;
    int count = classFile->getMethods(&methods);
    for (int i = 0; i < count; ++i) {
        MethodInfo* method = methods[i];
        if (!named(method, name) || (accessMask != 0 && (method->getAccessFlags() & accessMask) == 0)) {
            continue;
        }
        if (descriptor == nullptr) {
            return method;
        }
        bytekiln::ConstantUtf8Info* text = classFile->getConstantPoolUtf8Entry(method->getDescriptorIndex());
        if (text != nullptr && bytekiln::eq_nt_str(descriptor, text->getString(), text->getStringLength())) {
            return method;
        }
    }
    return nullptr;
}

// Gives null for a missing method or one without code, such as a native one, so findMethod's
// result can be passed straight in. The caller owns the returned list and must end it through
// applyInsertions or releaseInstructions.
ClassModifications::InstructionList* ClassModifications::decode(MethodInfo* method, CodeAttribute** code) {
    *code = method != nullptr ? static_cast<CodeAttribute*>(method->findAttribute(CodeAttribute::CLASS_NAME))
                              : nullptr;
    if (*code == nullptr) {
        return nullptr;
    }
    char* bytes = nullptr;
    int length = (*code)->getCode(&bytes);
    return bytekiln::ByteCodeReader::readByteCode(bytes, length);
}

// Uses up both lists whatever the outcome. On a null result it returns before setCode, so no new
// bytes are installed.
bool ClassModifications::applyInsertions(CodeAttribute* code, InstructionList* instructions,
                                         InsertionList* insertions) {
    int error = CodeInsertion::ERROR_NONE;
    InstructionList* result = CodeInsertion::apply(instructions, insertions, code, error);
    // The input instructions now stand in the result, or are back in their pools.
    instructions->freeInstance();
    for (int i = 0; i < insertions->size(); ++i) {
        insertions->get(i)->freeInstance();
    }
    insertions->freeInstance();
    if (result == nullptr) {
        return false;
    }
    char* bytes = nullptr;
    int length = encodeAndRelease(&bytes, result);
    code->setCode(bytes, length);
    return true;
}

int ClassModifications::encodeAndRelease(char** code, InstructionList* instructions) {
    // Encoding comes first because the writer still reads the instructions that the next call
    // gives back.
    int length = bytekiln::ByteCodeWriter::writeByteCode(code, instructions);
    releaseInstructions(instructions);
    return length;
}

void ClassModifications::releaseInstructions(InstructionList* instructions) {
    // The elements go before the list, since the list is what leads to them.
    for (int i = 0; i < instructions->size(); ++i) {
        instructions->get(i)->freeInstance();
    }
    instructions->freeInstance();
}

void ClassModifications::appendMethod(ClassFile* classFile, MethodInfo* method) {
    MethodInfo** methods = nullptr;
    int count = classFile->getMethods(&methods);
    // The new array takes over the old pointers in their order, with the added method last; the
    // methods themselves are not copied.
    auto** grown = static_cast<MethodInfo**>(bytekiln::bget((count + 1) * static_cast<int>(sizeof(MethodInfo*))));
    for (int i = 0; i < count; ++i) {
        grown[i] = methods[i];
    }
    grown[count] = method;
    classFile->setMethods(grown, count + 1);
}

// Names are expected in the internal form with slashes; a dotted name would not match.
bool isSpecialMainClass(const char* name) {
    return std::strcmp(name, SPECIAL_MAIN_CLASS) == 0;
}

// True for names under sun/ apart from three: the special main class, the applet viewer and the
// activation group. So sun/tools/jar/Main gives true, while sun/applet/AppletViewer and
// com/example/Main give false.
bool isMainClassException(const char* name) {
    return !isSpecialMainClass(name) && startsWith(name, "sun/") &&
           std::strcmp(name, "sun/applet/AppletViewer") != 0 &&
           std::strcmp(name, "sun/rmi/server/ActivationGroupInit") != 0;
}
