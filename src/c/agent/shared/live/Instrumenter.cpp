#include "live/Instrumenter.h"

#include "base/LowArena.h"
#include "base/VelkorAssert.h"
#include "containers/PointerHashMap.h"
#include "containers/TextHash.h"
#include "live/SessionConfig.h"
#include "records/ClassData.h"
#include "records/MethodDesc.h"
#include "session/ClassProfilingSession.h"

#include "bytecode/AbstractInstruction_bk.h"
#include "bytecode/BranchInstruction_bk.h"
#include "bytecode/CodeInsertion_bk.h"
#include "bytecode/ImmediateByteInstruction_bk.h"
#include "bytecode/ImmediateShortInstruction_bk.h"
#include "bytecode/OpcodesUtil_bk.h"
#include "bytecode/SimpleInstruction_bk.h"
#include "io/ByteCodeReader_bk.h"
#include "io/ByteCodeWriter_bk.h"
#include "io/ClassFileReader_bk.h"
#include "io/ClassFileWriter_bk.h"
#include "io/Log_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/CodeAttribute_bk.h"
#include "structures/ConstantClassInfo_bk.h"
#include "structures/ConstantFieldrefInfo_bk.h"
#include "structures/ConstantInterfaceMethodrefInfo_bk.h"
#include "structures/ConstantMethodrefInfo_bk.h"
#include "structures/ConstantNameAndTypeInfo_bk.h"
#include "structures/ConstantPoolUtil_bk.h"
#include "structures/ConstantReference_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "structures/ExceptionTableEntry_bk.h"
#include "structures/LineNumberTableAttribute_bk.h"
#include "structures/LineNumberTableEntry_bk.h"
#include "structures/MethodInfo_bk.h"
#include "support/ArrayList_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/String_bk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using bytekiln::AbstractInstruction;
using bytekiln::ClassFile;
using bytekiln::CodeAttribute;
using bytekiln::CodeInsertion;
using bytekiln::MethodInfo;

const char* const Instrumenter::NET_IO_CLASSES[NET_IO_CLASSES_LENGTH] = {
    "java/net/SocketOutputStream", "java/net/SocketInputStream", "java/net/PlainSocketImpl",
    "sun/nio/ch/SocketChannelImpl", "sun/nio/ch/SelectorImpl",   "java/net/DatagramSocket",
};

const Instrumenter::NetIoMethod Instrumenter::NET_IO_METHODS[NET_IO_METHODS_LENGTH] = {
    {"java/net/SocketOutputStream", "socketWrite", "([BII)V"},
    {"java/net/SocketInputStream", "read", "([BII)I"},
    {"java/net/PlainSocketImpl", "doConnect", "(Ljava/net/InetAddress;II)V"},
    {"java/net/PlainSocketImpl", "listen", "(I)V"},
    {"java/net/PlainSocketImpl", "accept", "(Ljava/net/SocketImpl;)V"},
    {"java/net/PlainSocketImpl", "close", "()V"},
    {"sun/nio/ch/SocketChannelImpl", "read", nullptr},
    {"sun/nio/ch/SocketChannelImpl", "write", nullptr},
    {"sun/nio/ch/SelectorImpl", "select", "(J)I"},
    {"java/net/DatagramSocket", "receive", nullptr},
    {"java/net/DatagramSocket", "send", nullptr},
};

namespace {

const int ACC_PUBLIC = 0x0001;
const int ACC_STATIC = 0x0008;

const int ICONST_0 = 3;
const int ICONST_1 = 4;
const int SIPUSH = 17;
const int ILOAD = 21;
const int ISTORE = 54;
const int IFEQ = 153;
const int IRETURN = 172;
const int RETURN = 177;
const int INVOKESTATIC = 184;
const int ATHROW = 191;

// Line pushed by the entry hook when none is known.
const int NO_LINE = 0xFFFF;
// Bytes the flag test of a handler skips when no filtered call was under way: two
// sipush and an invokestatic after the three bytes of the ifeq itself.
const int HANDLER_SKIP = 12;
// Limits of the class-file format that the grown limits must stay within.
const int MAX_LOCALS = 65535;
const int MAX_STACK = 65535;

const char MAIN_NAME[] = "main";
const char RUN_NAME[] = "run";

const char* const FILTERED_PACKAGES[] = {"com.velkor.agent.", "java.", "javax.", "sun."};

// A short run of new instructions, which an insertion copies.
class Code {
public:
    Code& op(int opcode) { return add(bytekiln::SimpleInstruction::getInstance(opcode)); }
    Code& sipush(int value) {
        return add(bytekiln::ImmediateShortInstruction::getInstance(SIPUSH, value & 0xFFFF));
    }
    Code& invokestatic(int methodref) {
        return add(bytekiln::ImmediateShortInstruction::getInstance(INVOKESTATIC, methodref));
    }
    Code& ifeq(int offset) { return add(bytekiln::BranchInstruction::getInstance(IFEQ, offset)); }
    // A load or store of the flag local: wide where it has to be, else nothing or a nop
    // in place of the wide prefix.
    Code& local(int opcode, int index, bool wide, bool nopWhenNarrow) {
        if (wide) {
            op(bytekiln::OpcodesUtil::WIDE);
        } else if (nopWhenNarrow) {
            op(bytekiln::OpcodesUtil::NOP);
        }
        return add(bytekiln::ImmediateByteInstruction::getInstance(opcode, wide, index));
    }

    int count() const { return _count; }
    AbstractInstruction* const* items() const { return _items; }
    AbstractInstruction* first() const { return _count > 0 ? _items[0] : nullptr; }

private:
    static const int CAPACITY = 12;

    Code& add(AbstractInstruction* instruction) {
        VELKOR_ASSERT(_count < CAPACITY);
        _items[_count++] = instruction;
        return *this;
    }

    AbstractInstruction* _items[CAPACITY];
    int _count = 0;
};

CodeInsertion* insertion(int position, const Code& pre, const Code& post, bool shiftTarget) {
    return CodeInsertion::copyInstance(position, pre.items(), pre.count(), post.items(), post.count(), shiftTarget);
}

CodeInsertion* insertion(int position, const Code& pre, bool shiftTarget) {
    return CodeInsertion::copyInstance(position, pre.items(), pre.count(), nullptr, 0, shiftTarget);
}

bool isReturn(int opcode) {
    return static_cast<unsigned int>(opcode - IRETURN) <= static_cast<unsigned int>(RETURN - IRETURN);
}

bool textEquals(const char* counted, int length, const char* text) {
    return counted != nullptr && bytekiln::eq_nt_str(text, counted, length);
}

// Constants by index, checked by tag. Each tag belongs to one class of constants (the
// references' three to the subclasses of ConstantReference), so an entry that carries
// it is the one the class file's lookup by class name answers, without that lookup's
// chain of name comparisons. Any other index goes to that lookup, which logs it and
// sets the error flag. (Text constants: the class file's own lookup takes them as fast.)
bytekiln::CPInfo* entryAt(ClassFile* classFile, int index) {
    bytekiln::CPInfo** pool = nullptr;
    int count = classFile->getConstantPool(&pool);
    return index > 0 && index < count ? pool[index] : nullptr;
}

bytekiln::CPInfo* entryWithTag(ClassFile* classFile, int index, int tag) {
    bytekiln::CPInfo* entry = entryAt(classFile, index);
    return entry != nullptr && entry->getTagByMark() == tag ? entry : nullptr;
}

bytekiln::ConstantClassInfo* classEntry(ClassFile* classFile, int index) {
    bytekiln::CPInfo* entry = entryWithTag(classFile, index, bytekiln::ConstantClassInfo::TAG);
    return static_cast<bytekiln::ConstantClassInfo*>(
        entry != nullptr ? entry : classFile->getConstantPoolEntry(index, bytekiln::ConstantClassInfo::CLASS_NAME));
}

bytekiln::ConstantNameAndTypeInfo* nameAndTypeEntry(ClassFile* classFile, int index) {
    bytekiln::CPInfo* entry = entryWithTag(classFile, index, bytekiln::ConstantNameAndTypeInfo::TAG);
    return static_cast<bytekiln::ConstantNameAndTypeInfo*>(
        entry != nullptr ? entry
                         : classFile->getConstantPoolEntry(index, bytekiln::ConstantNameAndTypeInfo::CLASS_NAME));
}

bytekiln::ConstantReference* referenceEntry(ClassFile* classFile, int index) {
    bytekiln::CPInfo* entry = entryAt(classFile, index);
    if (entry != nullptr) {
        int tag = entry->getTagByMark();
        if (tag == bytekiln::ConstantFieldrefInfo::TAG || tag == bytekiln::ConstantMethodrefInfo::TAG ||
            tag == bytekiln::ConstantInterfaceMethodrefInfo::TAG) {
            return static_cast<bytekiln::ConstantReference*>(entry);
        }
    }
    return static_cast<bytekiln::ConstantReference*>(
        classFile->getConstantPoolEntry(index, bytekiln::ConstantReference::CLASS_NAME));
}

// The name of a Class constant as its getName and getNameLength give it (through the
// class file that the constant belongs to); null when that lookup fails.
bytekiln::ConstantUtf8Info* classNameEntry(bytekiln::ConstantClassInfo* constant) {
    bytekiln::ConstantUtf8Info* name = constant->getClassFile()->getConstantPoolUtf8Entry(constant->getNameIndex());
    return name != nullptr && name->getString() != nullptr ? name : nullptr;
}

// The name of the Class constant at index, or null.
bytekiln::ConstantUtf8Info* classNameAt(ClassFile* classFile, int index) {
    bytekiln::ConstantClassInfo* constant = classEntry(classFile, index);
    return constant != nullptr ? classNameEntry(constant) : nullptr;
}

// A slashed class name's length bytes, dotted, at to.
void copyDotted(char* to, const char* slashed, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        to[i] = slashed[i] == '/' ? '.' : slashed[i];
    }
}

}  // namespace

// What the rewrite of one method works with.
struct Instrumenter::MethodRewrite {
    ClassFile* classFile;
    MethodInfo* method;
    CodeAttribute* code;
    Hooks hooks;
    bool noCallHooks;
    bool netIo;
    bool lineNumbers;
    int flagLocal;                      // L
    bool wide;                          // L needs the wide forms
    unsigned int id;                    // of the method itself
    AbstractInstruction* prefix;        // the nop before the method's first instruction
    AbstractInstruction* catchAllCode;  // first instruction of the catch-all handler
};

// Keeps the per-class answers for the class while it lives, unless an outer scope
// already keeps them for that class.
class Instrumenter::ClassScope {
public:
    ClassScope(Instrumenter* instrumenter, ClassFile* classFile)
        : _instrumenter(instrumenter), _outermost(instrumenter->_classFile != classFile) {
        if (_outermost) {
            instrumenter->beginClass(classFile);
        }
    }
    ~ClassScope() {
        if (_outermost) {
            _instrumenter->endClass();
        }
    }
    ClassScope(const ClassScope&) = delete;
    ClassScope& operator=(const ClassScope&) = delete;

private:
    Instrumenter* _instrumenter;
    bool _outermost;
};

Instrumenter::Instrumenter(ClassProfilingSession* classPart, const SessionConfig* config)
    : _mainMethod(false),
      _longHookClassReported(false),
      _classPart(classPart),
      _config(config),
      _classFile(nullptr),
      _className(nullptr),
      _classData(nullptr) {}

Instrumenter::~Instrumenter() = default;

// ---- whole classes -----------------------------------------------------------------

int Instrumenter::instrumentClassFile(char** out, const char* hookClass, bool specialOnly, ClassFile* classFile) {
    addProfilingHooks(classFile, hookClass, specialOnly);
    return writeClass(out, classFile);
}

int Instrumenter::instrumentClassFromByteArray(char** out, const char* hookClass, bool specialOnly, char* bytes,
                                               int length) {
    *out = nullptr;
    ClassFile* classFile = bytekiln::ClassFileReader::readFromByteArray(bytes, length, nullptr, true, true, nullptr);
    int written = classFile->isError() ? 0 : instrumentClassFile(out, hookClass, specialOnly, classFile);
    classFile->freeInstance();
    return written;
}

bool Instrumenter::isNetIoClass(const char* name) {
    for (const char* netIoClass : NET_IO_CLASSES) {
        if (std::strcmp(name, netIoClass) == 0) {
            return true;
        }
    }
    return false;
}

int Instrumenter::instrumentClassFileForNetIo(char** out, const char* hookClass, ClassFile* classFile) {
    *out = nullptr;
    char* dotted = getClassNameFromConstantPool(classFile, classFile->getThisClass());
    if (dotted == nullptr) {
        return 0;
    }
    std::replace(dotted, dotted + std::strlen(dotted), '.', '/');
    addProfilingHooksForNetIo(classFile, hookClass, dotted);
    bytekiln::brel(dotted);
    return writeClass(out, classFile);
}

int Instrumenter::writeClass(char** out, ClassFile* classFile) {
    *out = nullptr;
    if (classFile->isError()) {
        return 0;
    }
    return bytekiln::ClassFileWriter::writeToByteArray(out, classFile);
}

void Instrumenter::addProfilingHooks(ClassFile* classFile, const char* hookClass, bool specialOnly) {
    _mainMethod = false;
    Hooks hooks;
    if (!acceptHookClass(classFile, hookClass) || !addHookConstants(classFile, hookClass, &hooks)) {
        return;
    }
    ClassScope scope(this, classFile);
    MethodInfo** methods = nullptr;
    int count = classFile->getMethods(&methods);
    for (int m = 0; m < count && !classFile->isError(); ++m) {
        bool special = isSpecialMethod(classFile, methods[m]);
        if (specialOnly && !special) {
            continue;
        }
        int result = addProfilingHookToMethod(classFile, methods[m], hooks.enter, hooks.exit, hooks.filterEnter,
                                              hooks.filterExit, hooks.lineHint, specialOnly, false);
        if (result != CodeInsertion::ERROR_NONE) {
            warnRefusedMethod(classFile, methods[m], result);
        }
        if (result == CodeInsertion::ERROR_TOO_LARGE) {
            // Without call hooks the method may still fit and get its entry and exit hooks.
            addProfilingHookToMethod(classFile, methods[m], hooks.enter, hooks.exit, hooks.filterEnter,
                                     hooks.filterExit, hooks.lineHint, true, false);
        }
    }
}

void Instrumenter::addProfilingHooksForNetIo(ClassFile* classFile, const char* hookClass, const char* className) {
    if (!acceptHookClass(classFile, hookClass)) {
        return;
    }
    ClassScope scope(this, classFile);
    MethodInfo** methods = nullptr;
    int count = classFile->getMethods(&methods);
    for (int m = 0; m < count && !classFile->isError(); ++m) {
        if (findNetIoMethod(classFile, methods[m], className) == nullptr) {
            continue;
        }
        int hook = bytekiln::ConstantPoolUtil::addConstantMethodrefInfo(
            classFile, hookClass, INSTRUMENTATION_NET_IO_METHOD, INSTRUMENTATION_NET_IO_METHOD_SIGNATURE, 5);
        if (hook == 0) {
            return;
        }
        addProfilingHookToMethod(classFile, methods[m], hook, hook, hook, hook, 0, true, true);
    }
}

const Instrumenter::NetIoMethod* Instrumenter::findNetIoMethod(ClassFile* classFile, MethodInfo* method,
                                                                const char* className) {
    char* name = method->getName();
    int nameLength = method->getNameLength();
    bytekiln::ConstantUtf8Info* descriptor = nullptr;
    for (const NetIoMethod& row : NET_IO_METHODS) {
        if (std::strcmp(row.className, className) != 0 || !textEquals(name, nameLength, row.methodName)) {
            continue;
        }
        if (row.descriptor == nullptr) {
            return &row;
        }
        if (descriptor == nullptr) {
            descriptor = classFile->getConstantPoolUtf8Entry(method->getDescriptorIndex());
            if (descriptor == nullptr) {
                return nullptr;
            }
        }
        if (textEquals(descriptor->getString(), descriptor->getStringLength(), row.descriptor)) {
            return &row;
        }
    }
    return nullptr;
}

bool Instrumenter::acceptHookClass(ClassFile* classFile, const char* hookClass) {
    size_t length = std::strlen(hookClass);
    if (length <= static_cast<size_t>(MAX_NAME_LENGTH)) {
        return true;
    }
    if (!_longHookClassReported) {
        _longHookClassReported = true;
        bytekiln::Log::error("The hook class name (%zu bytes) is longer than a class file can hold; "
                             "classes stay unchanged",
                             length);
    }
    classFile->setError();
    return false;
}

bool Instrumenter::addHookConstants(ClassFile* classFile, const char* hookClass, Hooks* hooks) {
    // Room for all five at once: the class, five names, three descriptors, five pairs
    // and five references at most.
    const int hint = 24;
    static const char* const names[] = {INSTRUMENTATION_ENTER_METHOD, INSTRUMENTATION_EXIT_METHOD,
                                        INSTRUMENTATION_ENTER_FILTER_METHOD, INSTRUMENTATION_EXIT_FILTER_METHOD,
                                        INSTRUMENTATION_LINENUMBER_HINT_METHOD};
    static const char* const descriptors[] = {
        INSTRUMENTATION_ENTER_METHOD_SIGNATURE, INSTRUMENTATION_EXIT_METHOD_SIGNATURE,
        INSTRUMENTATION_ENTER_METHOD_SIGNATURE, INSTRUMENTATION_EXIT_METHOD_SIGNATURE,
        INSTRUMENTATION_LINENUMBER_HINT_METHOD_SIGNATURE};
    // Told apart and measured once for every class; the texts are literals, which the
    // new constants view.
    static const bytekiln::ConstantPoolUtil::MethodrefBatch batch(names, descriptors, 5, true);
    int refs[5];
    bytekiln::ConstantPoolUtil::addConstantMethodrefInfos(classFile, hookClass, batch, hint, refs);
    *hooks = Hooks{refs[0], refs[1], refs[2], refs[3], refs[4]};
    // A full pool refuses a constant with 0 and the class's error flag.
    return !classFile->isError();
}

bool Instrumenter::checkForSpecialMethod(ClassFile* classFile, MethodInfo* method, const char* name,
                                         const char* descriptor, int accessMask) {
    if ((method->getAccessFlags() & accessMask) == 0) {
        return false;
    }
    // The method's name as getName and getNameLength give it, by one lookup where the
    // index is good (where it is not, both log it, as before).
    bytekiln::CPInfo* own = entryWithTag(method->getClassFile(), method->getNameIndex(), bytekiln::ConstantUtf8Info::TAG);
    bool named = own != nullptr ? textEquals(static_cast<bytekiln::ConstantUtf8Info*>(own)->getString(),
                                             static_cast<bytekiln::ConstantUtf8Info*>(own)->getStringLength(), name)
                                : textEquals(method->getName(), method->getNameLength(), name);
    if (!named) {
        return false;
    }
    bytekiln::ConstantUtf8Info* text = classFile->getConstantPoolUtf8Entry(method->getDescriptorIndex());
    return text != nullptr && textEquals(text->getString(), text->getStringLength(), descriptor);
}

bool Instrumenter::isSpecialMethod(ClassFile* classFile, MethodInfo* method) {
    // A name that is found and whose length is neither main's nor run's rules both out
    // at one look; any other name goes through both checks, with their logs.
    bytekiln::CPInfo* own = entryWithTag(method->getClassFile(), method->getNameIndex(), bytekiln::ConstantUtf8Info::TAG);
    if (own != nullptr) {
        int length = static_cast<bytekiln::ConstantUtf8Info*>(own)->getStringLength();
        if (length != static_cast<int>(sizeof MAIN_NAME) - 1 && length != static_cast<int>(sizeof RUN_NAME) - 1) {
            return false;
        }
    }
    if (checkForSpecialMethod(classFile, method, MAIN_NAME, "([Ljava/lang/String;)V", ACC_PUBLIC | ACC_STATIC)) {
        _mainMethod = true;
        return true;
    }
    return checkForSpecialMethod(classFile, method, RUN_NAME, "()V", ACC_PUBLIC);
}

void Instrumenter::warnRefusedMethod(ClassFile* classFile, MethodInfo* method, int error) {
    // Both names are the class file's own counted texts, printed whole.
    bytekiln::ConstantClassInfo* self = static_cast<bytekiln::ConstantClassInfo*>(
        classFile->getConstantPoolEntry(classFile->getThisClass(), bytekiln::ConstantClassInfo::CLASS_NAME));
    const char* className = self != nullptr ? self->getName() : nullptr;
    int classLength = className != nullptr ? self->getNameLength() : 0;
    const char* methodName = method->getName();
    int methodLength = methodName != nullptr ? method->getNameLength() : 0;
    if (className == nullptr || methodName == nullptr) {
        return;
    }
    if (error == CodeInsertion::ERROR_TOO_LARGE) {
        bytekiln::Log::warning(
            "Filtered calls in %.*s.%.*s \ncannot be instrumented due to excessive method size.\n"
            "If needed, please switch to full instrumentation or remove appropriate filters.\n",
            classLength, className, methodLength, methodName);
    } else if (error == CodeInsertion::ERROR_EXCEPTION_TABLE) {
        bytekiln::Log::warning(
            "The method %.*s.%.*s \ncannot be instrumented because its exception table is illegal.\n"
            "If needed, please switch to full instrumentation.\n",
            classLength, className, methodLength, methodName);
    } else {
        bytekiln::Log::warning(
            "There was an error when instrumenting the method %.*s.%.*s.\n"
            "If needed, please switch to full instrumentation.\n",
            classLength, className, methodLength, methodName);
    }
}

// ---- one method --------------------------------------------------------------------

int Instrumenter::addProfilingHookToMethod(ClassFile* classFile, MethodInfo* method, int enterRef, int exitRef,
                                           int filterEnterRef, int filterExitRef, int lineHintRef,
                                           bool noCallHooks, bool netIo) {
    bytekiln::AttributeInfo* attribute = method->findAttribute(CodeAttribute::CLASS_NAME);
    if (attribute == nullptr) {
        return CodeInsertion::ERROR_NONE;
    }
    CodeAttribute* code = static_cast<CodeAttribute*>(attribute);
    ClassScope scope(this, classFile);
    // The grown limits are U2 in the class file, and the flag local's index as well.
    if (code->getMaxLocals() > MAX_LOCALS - LOCALS_GROWTH || code->getMaxStack() > MAX_STACK - STACK_GROWTH) {
        return CodeInsertion::ERROR_TOO_LARGE;
    }
    char* bytes = nullptr;
    int length = code->getCode(&bytes);
    // The decoder notes the returns and invokes, so that the scan visits those alone: one
    // room per code byte, the most instructions that the code can hold. The room that code
    // beyond the format's limit took is not kept for the next method.
    size_t room = static_cast<size_t>(length);
    if (_sites.size() < room || _sites.size() > static_cast<size_t>(CodeInsertion::MAX_CODE_LENGTH)) {
        _sites.resize(room);
        _sites.shrink_to_fit();
    }
    AbstractInstruction* prefix[] = {bytekiln::SimpleInstruction::getInstance(bytekiln::OpcodesUtil::NOP)};
    InstructionList* list =
        bytekiln::ByteCodeReader::readByteCode(bytes, length, prefix, 1, _sites.data(), &_siteCount);
    if (list == nullptr) {
        prefix[0]->freeInstance();
        return CodeInsertion::ERROR_NONE;
    }
    if (list->size() <= 1) {
        releaseInstructions(list);
        return CodeInsertion::ERROR_NONE;
    }
    int flagLocal = code->getMaxLocals() + FLAG_LOCAL_DISTANCE;
    MethodRewrite rewrite = {classFile,
                             method,
                             code,
                             {enterRef, exitRef, filterEnterRef, filterExitRef, lineHintRef},
                             noCallHooks,
                             netIo,
                             !noCallHooks && _config->lineNumbers.load(std::memory_order_relaxed) != 0,
                             flagLocal,
                             flagLocal > 255,
                             0,
                             prefix[0],
                             nullptr};
    InsertionList* insertions = InsertionList::getInstance();
    int error = CodeInsertion::ERROR_NONE;
    if (createCodeInsertions(rewrite, list, insertions)) {
        InstructionList* result = CodeInsertion::apply(list, insertions, code, error);
        if (result != nullptr) {
            storeCode(rewrite, result);
        }
        list->freeInstance();
        releaseInsertions(insertions, false);
    } else {
        // A constant is missing: the class file's error flag is set and the method stays.
        releaseInstructions(list);
        releaseInsertions(insertions, true);
    }
    return error;
}

bool Instrumenter::createCodeInsertions(MethodRewrite& rewrite, InstructionList* list, InsertionList* insertions) {
    if (_className == nullptr) {
        return false;
    }
    MethodDesc* self = findOrAddMethod(rewrite.classFile, _className, &_classData, rewrite.method->getNameIndex(),
                                       rewrite.method->getDescriptorIndex());
    if (self == nullptr) {
        return false;
    }
    rewrite.id = methodIdOf(self);
    insertions->add(createEntryInsertion(rewrite));
    if (!scanInstructions(rewrite, list, insertions)) {
        return false;
    }
    addCatchAllInsertion(rewrite, list->size() - 1, insertions);
    return true;
}

CodeInsertion* Instrumenter::createEntryInsertion(const MethodRewrite& rewrite) {
    // The flag local starts clear; the entry hook gets the method, or the net-I/O hook
    // learns that an operation begins.
    Code pre;
    pre.op(ICONST_0).local(ISTORE, rewrite.flagLocal, rewrite.wide, true);
    if (rewrite.netIo) {
        pre.sipush(1).sipush(0);
    } else {
        pre.sipush(rewrite.id & 0xFFFF).sipush(rewrite.id >> 16).sipush(NO_LINE);
    }
    pre.invokestatic(rewrite.hooks.enter);
    // Shift target clear: a branch back to the method's start skips the entry code.
    return insertion(0, pre, false);
}

bool Instrumenter::scanInstructions(MethodRewrite& rewrite, InstructionList* list, InsertionList* insertions) {
    collectHandlerIndexes(rewrite.code, list);
    // The list does not change while it is scanned. Only returns, invokes and handler
    // starts get code here, so the scan walks the decoder's sites and the handler starts
    // together in increasing index. The decoder's instructions keep the base class's
    // opcode.
    AbstractInstruction** instructions = list->getArray();
    const int* sites = _sites.data();
    int siteCount = _siteCount;
    const int* handlers = _handlerIndexes.data();
    int handlerCount = static_cast<int>(_handlerIndexes.size());
    int s = 0;
    int h = 0;
    while (s < siteCount || h < handlerCount) {
        bool site = s < siteCount && (h == handlerCount || sites[s] <= handlers[h]);
        int i = site ? sites[s] : handlers[h];
        CodeInsertion* first = nullptr;
        if (site) {
            ++s;
            AbstractInstruction* instruction = instructions[i];
            if (isReturn(instruction->AbstractInstruction::getOpcode())) {
                first = createReturnCodeInsertion(rewrite, i);
            } else if (!rewrite.noCallHooks) {
                CodeInsertion* filter = nullptr;
                if (!createFilterCodeInsertion(rewrite, instruction, i, &filter)) {
                    return false;
                }
                first = filter;
            }
        }
        CodeInsertion* second = nullptr;
        if (h < handlerCount && handlers[h] == i) {
            ++h;
            second = createExceptionHandlerInsertion(rewrite, i);
        }
        // The handler code runs before the instruction's own pre-code.
        if (first != nullptr || second != nullptr) {
            insertions->add(CodeInsertion::merge(i, true, first, second));
        }
    }
    return true;
}

void Instrumenter::collectHandlerIndexes(CodeAttribute* code, InstructionList* list) {
    _handlerIndexes.clear();
    bytekiln::ExceptionTableEntry** table = nullptr;
    int count = code->getExceptionTable(&table);
    if (count == 0) {
        return;
    }
    for (int e = 0; e < count; ++e) {
        _handlerIndexes.push_back(table[e]->getHandlerPc());
    }
    std::sort(_handlerIndexes.begin(), _handlerIndexes.end());
    // Offsets to indexes, in place: the instructions after the prefix at index 0 (which
    // shares offset 0 with the first instruction, the one that a handler at offset 0
    // designates) have increasing offsets. An offset where no instruction begins has no
    // handler code.
    AbstractInstruction** instructions = list->getArray();
    AbstractInstruction** end = instructions + list->size();
    AbstractInstruction** from = instructions + 1;
    auto before = [](AbstractInstruction* instruction, int offset) {
        return instruction->AbstractInstruction::getOffset() < offset;
    };
    size_t kept = 0;
    for (int offset : _handlerIndexes) {
        from = std::lower_bound(from, end, offset, before);
        int index = static_cast<int>(from - instructions);
        if (from != end && (*from)->AbstractInstruction::getOffset() == offset &&
            (kept == 0 || _handlerIndexes[kept - 1] != index)) {
            _handlerIndexes[kept++] = index;
        }
    }
    _handlerIndexes.resize(kept);
}

CodeInsertion* Instrumenter::createReturnCodeInsertion(const MethodRewrite& rewrite, int index) {
    Code pre;
    if (rewrite.netIo) {
        pre.sipush(0).sipush(0);
    } else {
        pre.sipush(rewrite.id & 0xFFFF).sipush(rewrite.id >> 16);
    }
    pre.invokestatic(rewrite.hooks.filterExit);
    return insertion(index, pre, true);
}

CodeInsertion* Instrumenter::createExceptionHandlerInsertion(const MethodRewrite& rewrite, int index) {
    // The flag is cleared in any case; when a filtered call was under way as the
    // exception came, that call is ended first.
    Code pre;
    pre.local(ILOAD, rewrite.flagLocal, rewrite.wide, true)
        .op(ICONST_0)
        .local(ISTORE, rewrite.flagLocal, rewrite.wide, true)
        .ifeq(HANDLER_SKIP)
        .sipush(0)
        .sipush(0)
        .invokestatic(rewrite.hooks.filterExit);
    return insertion(index, pre, true);
}

bool Instrumenter::createFilterCodeInsertion(MethodRewrite& rewrite, AbstractInstruction* invoke, int index,
                                             CodeInsertion** result) {
    *result = nullptr;
    int operand = static_cast<bytekiln::ImmediateShortInstruction*>(invoke)->getImmediateShort();
    MethodDesc* method = nullptr;
    if (!resolveCallee(rewrite.classFile, operand, &method)) {
        return false;
    }
    int line = rewrite.lineNumbers ? getLineNumber(rewrite.code, invoke->getOffset()) : 0;
    if (method == nullptr) {
        // A call into an instrumented class: its own entry hook reports it.
        if (rewrite.lineNumbers) {
            Code pre;
            pre.sipush(line).invokestatic(rewrite.hooks.lineHint);
            *result = insertion(index, pre, true);
        }
        return true;
    }
    unsigned int id = methodIdOf(method);
    // Calls are where most hook code goes, so both runs are laid out in place, each
    // pool asked for once: the same instructions as Code would give.
    auto* simple = bytekiln::SimpleInstruction::pool();
    auto* immediateShort = bytekiln::ImmediateShortInstruction::pool();
    auto* immediateByte = bytekiln::ImmediateByteInstruction::pool();
    auto sipush = [immediateShort](int value) {
        return bytekiln::ImmediateShortInstruction::getInstance(immediateShort, SIPUSH, value & 0xFFFF);
    };
    auto invokestatic = [immediateShort](int methodref) {
        return bytekiln::ImmediateShortInstruction::getInstance(immediateShort, INVOKESTATIC, methodref);
    };
    // Both runs start alike: set the flag local, then push the callee's identifier.
    auto flagAndId = [&](AbstractInstruction** run, int flagValue) {
        int count = 0;
        run[count++] = bytekiln::SimpleInstruction::getInstance(simple, flagValue);
        if (rewrite.wide) {
            run[count++] = bytekiln::SimpleInstruction::getInstance(simple, bytekiln::OpcodesUtil::WIDE);
        }
        run[count++] = bytekiln::ImmediateByteInstruction::getInstance(immediateByte, ISTORE, rewrite.wide,
                                                                       rewrite.flagLocal);
        run[count++] = sipush(static_cast<int>(id & 0xFFFF));
        run[count++] = sipush(static_cast<int>(id >> 16));
        return count;
    };
    AbstractInstruction* pre[7];
    int preCount = flagAndId(pre, ICONST_1);
    pre[preCount++] = sipush(line);
    pre[preCount++] = invokestatic(rewrite.hooks.filterEnter);
    AbstractInstruction* post[6];
    int postCount = flagAndId(post, ICONST_0);
    post[postCount++] = invokestatic(rewrite.hooks.filterExit);
    *result = CodeInsertion::copyInstance(index, pre, preCount, post, postCount, true);
    return true;
}

// Small enough to go inline into the call-site hooks: a class calls the same methods
// again and again, and each reference is resolved once.
bool Instrumenter::resolveCallee(ClassFile* classFile, int operand, MethodDesc** method) {
    if (operand > 0 && static_cast<size_t>(operand) < _callees.size() && _callees[operand].resolved) {
        *method = _callees[operand].method;
        return true;
    }
    return resolveNewCallee(classFile, operand, method);
}

bool Instrumenter::resolveNewCallee(ClassFile* classFile, int operand, MethodDesc** method) {
    *method = nullptr;
    bytekiln::ConstantReference* reference = referenceEntry(classFile, operand);
    if (reference == nullptr) {
        return false;
    }
    if (reference->getTagByMark() == bytekiln::ConstantFieldrefInfo::TAG) {
        classFile->setError();
        return false;
    }
    ClassData* scratch = nullptr;
    ClassData** classData = classFile == _classFile ? calleeClass(reference->getClassIndex()) : &scratch;
    bool filtersSet = _classPart->areFiltersSet();
    // The dotted name is needed by the filters and for a class record not known yet; a
    // known record stands for a Class constant that has been read already.
    const char* callee = nullptr;
    if (filtersSet || *classData == nullptr) {
        bytekiln::ConstantUtf8Info* name = classNameAt(classFile, reference->getClassIndex());
        if (name == nullptr) {
            return false;
        }
        // Copied and dotted in one pass.
        size_t length = static_cast<size_t>(name->getStringLength());
        _calleeName.resize(length);
        copyDotted(&_calleeName[0], name->getString(), length);
        callee = _calleeName.c_str();
    }
    bool resolved = true;
    if (!filtersSet || isFilteredClassName(callee)) {
        bytekiln::ConstantNameAndTypeInfo* nameAndType = nameAndTypeEntry(classFile, reference->getNameAndTypeIndex());
        if (nameAndType != nullptr) {
            *method = findOrAddMethod(classFile, callee, classData, nameAndType->getNameIndex(),
                                      nameAndType->getDescriptorIndex());
        }
        resolved = *method != nullptr;
    }
    if (resolved && classFile == _classFile) {
        if (static_cast<size_t>(operand) >= _callees.size()) {
            _callees.resize(static_cast<size_t>(operand) + 1, Callee{false, nullptr});
        }
        _callees[operand] = Callee{true, *method};
    }
    return resolved;
}

ClassData** Instrumenter::calleeClass(int classIndex) {
    size_t slot = static_cast<size_t>(classIndex);
    if (slot >= _calleeClasses.size()) {
        _calleeClasses.resize(slot + 1, nullptr);
    }
    return &_calleeClasses[slot];
}

void Instrumenter::addCatchAllInsertion(MethodRewrite& rewrite, int index, InsertionList* insertions) {
    Code post;
    if (rewrite.netIo) {
        post.sipush(0).sipush(0);
    } else {
        post.sipush(rewrite.id & 0xFFFF).sipush(rewrite.id >> 16);
    }
    post.invokestatic(rewrite.hooks.exit).op(ATHROW);
    rewrite.catchAllCode = post.first();
    CodeInsertion* last = insertions->size() > 0 ? insertions->get(insertions->size() - 1) : nullptr;
    if (last != nullptr && last->getPosition() == index) {
        // The last instruction has code of its own (a return or a handler): it stays in
        // front of the instruction, the catch-all code after it. Code of a return or a
        // handler has nothing after the instruction, so the catch-all code becomes that
        // insertion's post-code as a merge would make it.
        AbstractInstruction** run = nullptr;
        if (last->getPostInstructions(&run) == 0 && last->isShiftTarget()) {
            last->copyPostInstructions(post.items(), post.count());
            return;
        }
        Code none;
        insertions->add(CodeInsertion::merge(index, true, insertions->removeTail(), insertion(index, none, post, true)));
        return;
    }
    Code none;
    insertions->add(insertion(index, none, post, true));
}

void Instrumenter::storeCode(MethodRewrite& rewrite, InstructionList* result) {
    CodeAttribute* code = rewrite.code;
    char* newCode = nullptr;
    // The list is laid out: the code ends with the last instruction (a switch's
    // padding is at most 3 bytes more than its size says). An exact hint lets the
    // writer hand over its block instead of copying it to the exact length.
    AbstractInstruction* last = result->get(result->size() - 1);
    int opcode = last->getOpcode();
    bool lastIsSwitch = opcode == bytekiln::OpcodesUtil::TABLESWITCH || opcode == bytekiln::OpcodesUtil::LOOKUPSWITCH;
    int lengthHint = last->getOffset() + last->getSize() + (lastIsSwitch ? 3 : 0);
    // Offsets are those of the new layout now: the catch-all covers everything from the
    // method's first instruction up to its own code. Taken before the writer releases
    // the instructions as it goes.
    int start = rewrite.prefix->getOffset();
    int end = rewrite.catchAllCode->getOffset();
    int newLength = bytekiln::ByteCodeWriter::writeAndRelease(&newCode, result, lengthHint);
    result->freeInstance();
    code->setCode(newCode, newLength);
    code->setMaxStack(code->getMaxStack() + STACK_GROWTH);
    code->setMaxLocals(code->getMaxLocals() + LOCALS_GROWTH);
    addFinallyHandlerToExceptionTable(code, start, end);
}

void Instrumenter::addFinallyHandlerToExceptionTable(CodeAttribute* code, int start, int end) {
    bytekiln::ExceptionTableEntry** table = nullptr;
    int count = code->getExceptionTable(&table);
    auto** grown = static_cast<bytekiln::ExceptionTableEntry**>(
        bytekiln::bget((count + 1) * static_cast<int>(sizeof(bytekiln::ExceptionTableEntry*))));
    std::copy(table, table + count, grown);
    grown[count] = bytekiln::ExceptionTableEntry::getInstance(start, end, end, 0);
    code->setExceptionTable(grown, count + 1);
}

void Instrumenter::releaseInsertions(InsertionList* insertions, bool withInstructions) {
    for (int i = 0; i < insertions->size(); ++i) {
        CodeInsertion* insertion = insertions->get(i);
        if (withInstructions) {
            AbstractInstruction** run = nullptr;
            int count = insertion->getPreInstructions(&run);
            for (int k = 0; k < count; ++k) {
                run[k]->freeInstance();
            }
            count = insertion->getPostInstructions(&run);
            for (int k = 0; k < count; ++k) {
                run[k]->freeInstance();
            }
        }
        insertion->freeInstance();
    }
    insertions->freeInstance();
}

void Instrumenter::releaseInstructions(InstructionList* list) {
    AbstractInstruction** instructions = list->getArray();
    for (int i = 0, size = list->size(); i < size; ++i) {
        instructions[i]->freeInstance();
    }
    list->freeInstance();
}

void Instrumenter::beginClass(ClassFile* classFile) {
    _classFile = classFile;
    _className = dottedClassName(classFile);
    _classData = nullptr;
    _callees.clear();
    _calleeClasses.clear();
}

// A class rewritten one method at a time begins once per method: its name is made dotted
// the first time only.
const char* Instrumenter::dottedClassName(ClassFile* classFile) {
    bytekiln::ConstantUtf8Info* text = classNameAt(classFile, classFile->getThisClass());
    if (text == nullptr || text->getStringLength() < 0) {
        return nullptr;
    }
    const char* name = text->getString();
    size_t length = static_cast<size_t>(text->getStringLength());
    if (length != _slashedClassName.size() ||
        (length > 0 && std::memcmp(name, _slashedClassName.data(), length) != 0)) {
        _slashedClassName.assign(name, length);
        _dottedClassName.resize(length);
        copyDotted(&_dottedClassName[0], name, length);
    }
    return _dottedClassName.c_str();
}

// The cursors stay: their guesses run from one class to the next.
void Instrumenter::endClass() {
    _className = nullptr;
    _classData = nullptr;
    _classFile = nullptr;
    _callees.clear();
    _calleeClasses.clear();
}

// ---- method records ----------------------------------------------------------------

MethodDesc* Instrumenter::getMethodId(ClassFile* classFile, const char* className, int nameIndex,
                                      int descriptorIndex) {
    ClassData* classData = nullptr;
    return findOrAddMethod(classFile, className, &classData, nameIndex, descriptorIndex);
}

MethodDesc* Instrumenter::findOrAddMethod(ClassFile* classFile, const char* className, ClassData** classData,
                                          int nameIndex, int descriptorIndex) {
    bytekiln::ConstantUtf8Info* name = classFile->getConstantPoolUtf8Entry(nameIndex);
    if (name == nullptr) {
        return nullptr;
    }
    bytekiln::ConstantUtf8Info* descriptor = classFile->getConstantPoolUtf8Entry(descriptorIndex);
    if (descriptor == nullptr) {
        return nullptr;
    }
    if (*classData == nullptr) {
        *classData = findOrAddClassData(className);
    }
    // The key is built in place: a class asks for the same methods again and again, and
    // only a new record copies it. Both texts end at a NUL they may hold, as the record's
    // NUL-terminated name and descriptor do.
    size_t nameLength = textLength(name);
    size_t descriptorLength = textLength(descriptor);
    size_t length = nameLength + descriptorLength;
    if (_key.size() < length + 1) {
        _key.resize(length + 1);
    }
    char* key = _key.data();
    if (nameLength > 0) {
        std::memcpy(key, name->getString(), nameLength);
    }
    if (descriptorLength > 0) {
        std::memcpy(key + nameLength, descriptor->getString(), descriptorLength);
    }
    // Both come in the same order at every rewrite of the same classes, each in its own.
    MethodKeyCursor* cursor = classData == &_classData ? &_ownMethods : &_calleeMethods;
    bool added = false;
    MethodDesc* method = (*classData)->findOrAddMethodDesc(key, static_cast<int>(nameLength), static_cast<int>(length),
                                                           &added, cursor);
    if (added) {
        _classPart->addMethodDesc(method);
    }
    return method;
}

size_t Instrumenter::textLength(bytekiln::ConstantUtf8Info* constant) {
    const char* text = constant->getString();
    size_t length = static_cast<size_t>(constant->getStringLength());
    const void* nul = text != nullptr ? std::memchr(text, '\0', length) : nullptr;
    return nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length;
}

namespace {

bool namesClass(const char* name, int nameLength, const char* className, size_t length) {
    return static_cast<size_t>(nameLength) == length && std::memcmp(name, className, length) == 0;
}

}  // namespace

// A class rewritten one method at a time asks for its record once per method, and the
// classes come in the same order at every pass: the last key found and the one found
// after it before answer most lookups without the map. The map keeps each name's hash
// beside its key, so a probe passes other names without loading their keys (scattered
// over the heap, as the class records are), and growing it reads the map alone. Nothing
// walks it, so the order of its places is free.
ClassData* Instrumenter::findOrAddClassData(const char* className) {
    size_t length = std::strlen(className);
    if (_lastClass != nullptr) {
        if (namesClass(_lastClass->name, _lastClass->length, className, length)) {
            return _lastClass->classData;
        }
        ClassKey* guess = _lastClass->later;
        if (guess != nullptr && namesClass(guess->name, guess->length, className, length)) {
            noteClassFound(guess);
            return guess->classData;
        }
    }
    uint32_t hash = textHash(className, length);
    if (!_classes.empty()) {
        size_t at = classSlotOf(className, length, hash);
        if (_classes[at].key != 0) {
            ClassKey* key = &_classKeys[_classes[at].key - 1];
            noteClassFound(key);
            return key->classData;
        }
    }
    reserveClassSlot();
    ClassData* classData = new ClassData(className, _classPart);
    _classPart->addClassData(classData);
    // The key views the record's own dotted name, which lives as long as the record.
    char* name = classData->getClassName(false);
    size_t nameLength = std::strlen(name);
    uint32_t nameHash = textHash(name, nameLength);
    _classKeys.push_back(ClassKey{name, static_cast<int>(nameLength), classData, nullptr});
    // A slashed name asked for gets a record under its dotted name, which may have one
    // already: the new record takes that one's place, as the newest is the one found, and
    // the older key matches no name from now on.
    size_t at = classSlotOf(name, nameLength, nameHash);
    if (_classes[at].key != 0) {
        _classKeys[_classes[at].key - 1].length = -1;
    }
    _classes[at] = ClassSlot{nameHash, static_cast<uint32_t>(_classKeys.size())};
    noteClassFound(&_classKeys.back());
    return classData;
}

size_t Instrumenter::classSlotOf(const char* name, size_t length, uint32_t hash) const {
    size_t mask = _classes.size() - 1;
    size_t at = hash & mask;
    for (; _classes[at].key != 0; at = (at + 1) & mask) {
        if (_classes[at].hash == hash) {
            const ClassKey& key = _classKeys[_classes[at].key - 1];
            if (namesClass(key.name, key.length, name, length)) {
                break;
            }
        }
    }
    return at;
}

void Instrumenter::noteClassFound(ClassKey* key) {
    if (_lastClass != nullptr) {
        _lastClass->later = key;
    }
    _lastClass = key;
    if (key->later != nullptr) {
        // Keys lie in the order they were made, so the next one's line is most often at hand.
        __builtin_prefetch(key->later->name);
    }
}

void Instrumenter::reserveClassSlot() {
    const size_t FIRST_LENGTH = 1024;
    size_t needed = 2 * (_classKeys.size() + 1);
    if (needed <= _classes.size()) {
        return;
    }
    std::vector<ClassSlot> grown(_classes.empty() ? FIRST_LENGTH : 2 * _classes.size(), ClassSlot{0, 0});
    size_t mask = grown.size() - 1;
    for (const ClassSlot& slot : _classes) {
        if (slot.key != 0) {
            size_t at = slot.hash & mask;
            while (grown[at].key != 0) {
                at = (at + 1) & mask;
            }
            grown[at] = slot;
        }
    }
    _classes.swap(grown);
}

char* Instrumenter::getClassNameFromConstantPool(ClassFile* classFile, int classIndex) {
    bytekiln::ConstantUtf8Info* text = classNameAt(classFile, classIndex);
    if (text == nullptr) {
        return nullptr;
    }
    int length = text->getStringLength();
    char* dotted = static_cast<char*>(bytekiln::bget(length + 1));
    copyDotted(dotted, text->getString(), length > 0 ? static_cast<size_t>(length) : 0);
    dotted[length] = '\0';
    return dotted;
}

unsigned int Instrumenter::methodIdOf(const MethodDesc* method) {
    // Records come from the low arena, so the address is the whole identifier.
    VELKOR_ASSERT(LowArena::fitsIdentifier(method));
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(method));
}

bool Instrumenter::isFilteredClassName(const char* name) const {
    for (const char* package : FILTERED_PACKAGES) {
        if (std::strncmp(name, package, std::strlen(package)) == 0) {
            return true;
        }
    }
    return _classPart->isFilteredClassName(name);
}

int Instrumenter::getLineNumber(CodeAttribute* code, int offset) {
    bytekiln::AttributeInfo* attribute = code->findAttribute(bytekiln::LineNumberTableAttribute::CLASS_NAME);
    if (attribute == nullptr) {
        return 0;
    }
    bytekiln::LineNumberTableEntry** table = nullptr;
    int count = static_cast<bytekiln::LineNumberTableAttribute*>(attribute)->getLineNumberTable(&table);
    if (count <= 0) {
        return 0;
    }
    for (int e = 1; e < count; ++e) {
        if (table[e]->getStartPc() > offset) {
            return table[e - 1]->getLineNumber();
        }
    }
    return table[count - 1]->getLineNumber();
}
