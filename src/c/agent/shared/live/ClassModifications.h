#ifndef VELKOR_CLASSMODIFICATIONS_H
#define VELKOR_CLASSMODIFICATIONS_H

#include "support/ArrayList_bk.h"

#include <atomic>

namespace bytekiln {
class AbstractInstruction;
class ClassFile;
class CodeAttribute;
class CodeInsertion;
class MethodInfo;
}  // namespace bytekiln

// The two class changes that the class-load hook makes besides method hooks.
//
// The hook class, which every instrumented method calls, gets six public static
// java.io.DataOutputStream fields and six public static hook methods; each hook writes
// (high << 16) | (low & 0xFFFF), or the line, to its field's stream while that field is
// set and ignores an IOException. The main class calls com/velkor/agent/Agent's
// initFromMainClass(name) from its class initializer and waitForDisconnect() before
// every return and athrow of main.
//
// Class names are slashed and unbounded: one that no Utf8 constant can hold (more than
// 65535 bytes) leaves the class unchanged, reported once. A class that cannot be parsed,
// or whose constant pool runs full while the changes are made, is handed back as it
// was. Code that would outgrow a method's limits (65535 bytes, 16-bit branches) is
// refused by code insertion and that method keeps its code.
class ClassModifications {
public:
    // Hook fields and methods added to the class in *bytes (hookClass is its own name,
    // required). The new array replaces *bytes and its length is returned; the old
    // one is released with brel when freeInput is set. A class that stays as it was
    // leaves *bytes alone and length is returned.
    static int instrumentationClassModifications(char** bytes, int length, const char* hookClass, bool freeInput);

    // The main-class changes on the class in *bytes, handed back like the hook-class
    // changes. When neither change can be made the class stays as it was.
    static int mainClassModifications(char** bytes, int length, const char* mainClass, bool freeInput);
    // The same on a class whose head and tail are read: a new bget array in *out and its
    // length; 0 and no array when the class is to stay as it was (nothing could be
    // changed, a name no constant holds, or the class file's error flag is set).
    static int mainClassModifications(char** out, const char* mainClass, bytekiln::ClassFile* classFile);

    // The first method with this name and, when given, this descriptor and one of the
    // mask's access flags (mask 0: any flags); the class's tail must be read.
    static bytekiln::MethodInfo* findMethod(bytekiln::ClassFile* classFile, const char* name,
                                            const char* descriptor, int accessMask);

    // The longest name a Utf8 constant holds.
    static const int MAX_NAME_LENGTH = 65535;

private:
    using InstructionList = bytekiln::ArrayList<bytekiln::AbstractInstruction*>;
    using InsertionList = bytekiln::ArrayList<bytekiln::CodeInsertion*>;

    // Constant-pool indexes that the hook methods use.
    struct HookConstants {
        int fieldrefs[6];  // in the creation order of the fields
        int mask;          // Integer 65535
        int lineHint;      // Methodref hook class __velkor_linenumber_hint (S)V
        int write;         // Methodref java/io/DataOutputStream write (I)V
        int ioException;   // Class java/io/IOException
    };

    // One exception-table entry: the range [start, end), the handler and the caught class.
    struct Handler {
        int start, end, pc, catchType;
    };

    // A change of a parsed class; false when the class is to stay as it was.
    using Change = bool (*)(bytekiln::ClassFile* classFile, const char* name);
    static int changeBytes(char** bytes, int length, const char* name, bool freeInput, Change change);
    static bool nameFits(const char* name);

    static bool addHookMembers(bytekiln::ClassFile* classFile, const char* hookClass);
    static void addHookFields(bytekiln::ClassFile* classFile, const char* hookClass, HookConstants& constants);
    static void addHookMethods(bytekiln::ClassFile* classFile, const HookConstants& constants);
    // An id hook writing to the field: with its line argument (three arguments) or without.
    static bytekiln::MethodInfo* createAgentMethod(bytekiln::ClassFile* classFile, const char* name,
                                                   const char* descriptor, int fieldref, bool withLine,
                                                   const HookConstants& constants);
    static InstructionList* createAgentInstructions(int fieldref, bool withLine, const HookConstants& constants);
    static bytekiln::MethodInfo* createLineNumberHintMethod(bytekiln::ClassFile* classFile,
                                                            const HookConstants& constants);
    static InstructionList* createLineNumberHintInstructions(const HookConstants& constants);

    static bool changeMainClass(bytekiln::ClassFile* classFile, const char* mainClass);
    // True when the class initializer was changed or created.
    static bool modifyMainClassClinit(bytekiln::ClassFile* classFile, int nameString, int initMethodref);
    static bytekiln::MethodInfo* createMainClassClinit(bytekiln::ClassFile* classFile, int nameString,
                                                       int initMethodref);
    // True when main was found and changed.
    static bool modifyMainClassMain(bytekiln::ClassFile* classFile, int waitMethodref);

    // A method whose one Code attribute holds the list encoded (the list and its
    // instructions go back to their pools) and the handler, when given, as its exception table.
    static bytekiln::MethodInfo* createMethodWithCode(bytekiln::ClassFile* classFile, const char* name,
                                                      const char* descriptor, int accessFlags,
                                                      InstructionList* instructions, int maxStack, int maxLocals,
                                                      const Handler* handler);
    // The decoded code of the method (its Code attribute in *code); null for no method, no
    // code or code that cannot be decoded.
    static InstructionList* decode(bytekiln::MethodInfo* method, bytekiln::CodeAttribute** code);
    // The insertions applied to the decoded code, the new code stored; the lists, the
    // insertions and (on failure) the instructions are released. False when insertion
    // fails: the code and its tables stay as they were.
    static bool applyInsertions(bytekiln::CodeAttribute* code, InstructionList* instructions,
                                InsertionList* insertions);
    // The list encoded into a new bget array; the list and its instructions go back to their pools.
    static int encodeAndRelease(char** code, InstructionList* instructions);
    static void releaseInstructions(InstructionList* instructions);
    static void appendMethod(bytekiln::ClassFile* classFile, bytekiln::MethodInfo* method);

    static std::atomic<bool> s_longNameReported;
};

// "sun/plugin/JavaRunTime", the main class that has no main method.
bool isSpecialMainClass(const char* name);
// Classes below "sun/" other than the special main class, "sun/applet/AppletViewer" and
// "sun/rmi/server/ActivationGroupInit": never the application's main class.
bool isMainClassException(const char* name);

#endif
