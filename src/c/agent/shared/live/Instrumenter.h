#ifndef VELKOR_INSTRUMENTER_H
#define VELKOR_INSTRUMENTER_H

#include "records/MethodKey.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class ClassData;
class ClassProfilingSession;
class MethodDesc;
class SessionConfig;
namespace bytekiln {
class AbstractInstruction;
class ClassFile;
class CodeAttribute;
class CodeInsertion;
class ConstantUtf8Info;
class MethodInfo;
class String;
template <class T> class ArrayList;
}  // namespace bytekiln

// Rewrites the methods of one parsed class so that the running code reports to the hook
// class: the entry hook at method entry, the filter-exit hook before every return, the
// exit hook in a catch-all handler appended to the method, filter hooks around calls
// into filtered classes (a flag local tells an exception handler whether such a call was
// under way), line hints before calls into instrumented classes, and the net-I/O hook
// around the blocking network methods of a few platform classes. A method is named to
// the hooks by the address of its MethodDesc, pushed as two 16-bit halves (low, high).
//
// A method that cannot be rewritten keeps its code, limits and tables; a constant that
// a rewrite cannot find sets the class file's error flag, and the class then stays as
// it is. Names are never copied into fixed buffers, so no class or method name of a
// class file is too long here; a hook-class name that no constant can hold leaves the
// class unchanged (error flag), reported once.
//
// Runs under the class monitor (class-load hook) or on the launcher tool's thread; the
// map, the records it makes and the library's pools are not locked otherwise.
class Instrumenter {
public:
    // The hook methods of the hook class; ClassModifications adds them under these names.
    static constexpr const char* INSTRUMENTATION_ENTER_METHOD = "__velkor_enterMethod";
    static constexpr const char* INSTRUMENTATION_ENTER_FILTER_METHOD = "__velkor_filter_enterMethod";
    static constexpr const char* INSTRUMENTATION_ENTER_METHOD_SIGNATURE = "(SSS)V";
    static constexpr const char* INSTRUMENTATION_EXIT_METHOD = "__velkor_exitMethod";
    static constexpr const char* INSTRUMENTATION_EXIT_FILTER_METHOD = "__velkor_filter_exitMethod";
    static constexpr const char* INSTRUMENTATION_EXIT_METHOD_SIGNATURE = "(SS)V";
    static constexpr const char* INSTRUMENTATION_NET_IO_METHOD = "__velkor_netIOMethod";
    static constexpr const char* INSTRUMENTATION_NET_IO_METHOD_SIGNATURE = "(SS)V";
    static constexpr const char* INSTRUMENTATION_LINENUMBER_HINT_METHOD = "__velkor_linenumber_hint";
    static constexpr const char* INSTRUMENTATION_LINENUMBER_HINT_METHOD_SIGNATURE = "(S)V";

    static const int NET_IO_CLASSES_LENGTH = 6;
    static const char* const NET_IO_CLASSES[NET_IO_CLASSES_LENGTH];
    // A blocking network method; a null descriptor matches every descriptor.
    struct NetIoMethod {
        const char* className;
        const char* methodName;
        const char* descriptor;
    };
    static const int NET_IO_METHODS_LENGTH = 11;
    static const NetIoMethod NET_IO_METHODS[NET_IO_METHODS_LENGTH];

    // The flag local lies this far beyond the method's own locals; the locals limit
    // grows by LOCALS_GROWTH, the stack limit by STACK_GROWTH.
    static const int FLAG_LOCAL_DISTANCE = 4;
    static const int LOCALS_GROWTH = 8;
    static const int STACK_GROWTH = 3;
    // The longest text a Utf8 constant holds.
    static const int MAX_NAME_LENGTH = 65535;

    // Records of new classes and methods go to the class part, which owns them and
    // must outlive the instrumenter. Of the settings only lineNumbers is read, once per
    // rewritten method: whether call sites carry their source line.
    Instrumenter(ClassProfilingSession* classPart, const SessionConfig* config);
    // Frees the map and its keys; the class records stay the class part's.
    ~Instrumenter();

    // Whole classes. The class comes parsed (head and tail); the result is a new bget
    // array of the written class in *out and its length, or 0 and no array when the
    // class file's error flag is set afterwards (the class is then to stay as it was).
    // hookClass is the hook class's slashed name.
    int instrumentClassFile(char** out, const char* hookClass, bool specialOnly, bytekiln::ClassFile* classFile);
    // Parses the bytes, instruments and writes the class; 0 and no array for a class
    // that cannot be read.
    int instrumentClassFromByteArray(char** out, const char* hookClass, bool specialOnly, char* bytes, int length);
    // True when the slashed name is one of NET_IO_CLASSES.
    static bool isNetIoClass(const char* name);
    int instrumentClassFileForNetIo(char** out, const char* hookClass, bytekiln::ClassFile* classFile);

    // Every method of the class (in special-only mode only main and run, without call
    // hooks); a method refused for its size is tried again without call hooks.
    void addProfilingHooks(bytekiln::ClassFile* classFile, const char* hookClass, bool specialOnly);
    // The methods of the class that NET_IO_METHODS names, with the net-I/O hook only.
    void addProfilingHooksForNetIo(bytekiln::ClassFile* classFile, const char* hookClass, const char* className);
    // Set when the last class given to addProfilingHooks had a main method.
    bool hasMainMethod() const { return _mainMethod; }

    // One method. The refs are constant-pool indexes of Methodref constants (lineHintRef
    // may be 0 when noCallHooks is set). Returns 0 (rewritten, or nothing to rewrite, or
    // a constant not found) or the error of code insertion: 1 too large, 2 exception
    // table, 3 branch target; the method is then unchanged.
    int addProfilingHookToMethod(bytekiln::ClassFile* classFile, bytekiln::MethodInfo* method, int enterRef,
                                 int exitRef, int filterEnterRef, int filterExitRef, int lineHintRef,
                                 bool noCallHooks, bool netIo);

    // The record of a method of the class with this dotted name, made (with its class
    // record) when it is new; null when the name or descriptor constant is missing.
    MethodDesc* getMethodId(bytekiln::ClassFile* classFile, const char* className, int nameIndex,
                            int descriptorIndex);
    // A new bget text with the name of the Class constant, '/' turned into '.'; null
    // when the constant is missing.
    static char* getClassNameFromConstantPool(bytekiln::ClassFile* classFile, int classIndex);
    // The platform and agent packages, then the class part's package filters.
    bool isFilteredClassName(const char* name) const;
    // The source line of a code offset by the first line-number table, or 0.
    static int getLineNumber(bytekiln::CodeAttribute* code, int offset);
    // The identifier that the hooks receive for a method record.
    static unsigned int methodIdOf(const MethodDesc* method);

    Instrumenter(const Instrumenter&) = delete;
    Instrumenter& operator=(const Instrumenter&) = delete;

private:
    using InstructionList = bytekiln::ArrayList<bytekiln::AbstractInstruction*>;
    using InsertionList = bytekiln::ArrayList<bytekiln::CodeInsertion*>;

    struct Hooks {
        int enter;
        int exit;
        int filterEnter;
        int filterExit;
        int lineHint;
    };
    struct MethodRewrite;
    // What a called reference resolved to: null for a callee that reports itself (an
    // instrumented class while package filters are set), else its record.
    struct Callee {
        bool resolved;
        MethodDesc* method;
    };
    class ClassScope;
    // A class record under its dotted name, which the key views.
    struct ClassKey {
        const char* name;
        int length;           // -1 once a newer record of the same name has taken its place
        ClassData* classData;
        ClassKey* later;      // the key found after this one the last time, or null
    };
    // A place in the class map: the name's hash and the key's position in _classKeys plus
    // one, or 0 for a free place.
    struct ClassSlot {
        uint32_t hash;
        uint32_t key;
    };

    // False (and the class's error flag set) for a name that no constant can hold.
    bool acceptHookClass(bytekiln::ClassFile* classFile, const char* hookClass);
    static bool addHookConstants(bytekiln::ClassFile* classFile, const char* hookClass, Hooks* hooks);
    // Name, descriptor and at least one of the mask's access flags.
    static bool checkForSpecialMethod(bytekiln::ClassFile* classFile, bytekiln::MethodInfo* method,
                                      const char* name, const char* descriptor, int accessMask);
    // main or run; a main method sets the main-method flag.
    bool isSpecialMethod(bytekiln::ClassFile* classFile, bytekiln::MethodInfo* method);
    void warnRefusedMethod(bytekiln::ClassFile* classFile, bytekiln::MethodInfo* method, int error);
    const NetIoMethod* findNetIoMethod(bytekiln::ClassFile* classFile, bytekiln::MethodInfo* method,
                                       const char* className);
    int writeClass(char** out, bytekiln::ClassFile* classFile);

    // The insertions of one method in increasing position; false when a constant is missing.
    bool createCodeInsertions(MethodRewrite& rewrite, InstructionList* list, InsertionList* insertions);
    bytekiln::CodeInsertion* createEntryInsertion(const MethodRewrite& rewrite);
    bool scanInstructions(MethodRewrite& rewrite, InstructionList* list, InsertionList* insertions);
    bytekiln::CodeInsertion* createReturnCodeInsertion(const MethodRewrite& rewrite, int index);
    bytekiln::CodeInsertion* createExceptionHandlerInsertion(const MethodRewrite& rewrite, int index);
    // The call-site hooks of an invoke, or none; false when a constant is missing.
    bool createFilterCodeInsertion(MethodRewrite& rewrite, bytekiln::AbstractInstruction* invoke, int index,
                                   bytekiln::CodeInsertion** insertion);
    // The callee record of the reference at this index (null: no hooks around the call),
    // answered once per class; false when a constant is missing.
    bool resolveCallee(bytekiln::ClassFile* classFile, int reference, MethodDesc** method);
    // resolveCallee for a reference not answered yet in this class.
    bool resolveNewCallee(bytekiln::ClassFile* classFile, int reference, MethodDesc** method);
    void addCatchAllInsertion(MethodRewrite& rewrite, int index, InsertionList* insertions);
    void storeCode(MethodRewrite& rewrite, InstructionList* result);
    static void addFinallyHandlerToExceptionTable(bytekiln::CodeAttribute* code, int start, int end);
    // Where the handlers of the method's exception table begin: the indexes in the list of
    // the instructions at their offsets, in increasing order, each once.
    void collectHandlerIndexes(bytekiln::CodeAttribute* code, InstructionList* list);
    static void releaseInsertions(InsertionList* insertions, bool withInstructions);
    static void releaseInstructions(InstructionList* list);

    // The per-class answers, kept while one class is rewritten.
    void beginClass(bytekiln::ClassFile* classFile);
    void endClass();
    // The class's dotted name in _dottedClassName, or null when its constants do not name it.
    const char* dottedClassName(bytekiln::ClassFile* classFile);

    ClassData* findOrAddClassData(const char* className);
    // Room for one more class key, the map twice as long when it would be more than half full.
    void reserveClassSlot();
    // The place in the (non-empty) class map of the key that names the class, or the free
    // place where its key would go.
    size_t classSlotOf(const char* name, size_t length, uint32_t hash) const;
    // The key found by a lookup becomes the last one, and the one found after the last one.
    void noteClassFound(ClassKey* key);
    // getMethodId with the class record kept in *classData; while that is null the record
    // is looked up by className, which may be null only while a record is kept.
    MethodDesc* findOrAddMethod(bytekiln::ClassFile* classFile, const char* className, ClassData** classData,
                                int nameIndex, int descriptorIndex);
    // The cache slot of the class record of a callee's Class constant, for _classFile.
    ClassData** calleeClass(int classIndex);
    // The length of a Utf8 constant's text up to its first NUL.
    static size_t textLength(bytekiln::ConstantUtf8Info* constant);

    std::vector<ClassSlot> _classes;                  // dotted name -> record; open addressing,
                                                      // a power of two long, at most half full
    std::deque<ClassKey> _classKeys;                  // the map's keys, one per class record
    ClassKey* _lastClass = nullptr;                   // the key found last, or null
    bool _mainMethod;
    bool _longHookClassReported;
    ClassProfilingSession* _classPart;                // not owned
    const SessionConfig* _config;                     // not owned
    bytekiln::ClassFile* _classFile;                  // the class being rewritten, or null
    const char* _className;                           // its dotted name, null when unknown
    ClassData* _classData;                            // of _className once asked for, or null
    MethodKeyCursor _ownMethods;                      // the lookups of the rewritten methods' records
    MethodKeyCursor _calleeMethods;                   // the lookups of the callees' records
    std::vector<Callee> _callees;                     // by constant-pool index, for _classFile
    std::vector<ClassData*> _calleeClasses;           // by Class constant index, for _classFile
    std::vector<int> _handlerIndexes;                 // of the method being rewritten
    std::vector<int> _sites;                          // its returns and invokes by index, from the decoder
    int _siteCount = 0;
    std::vector<char> _key;                           // name and descriptor of a method looked up
    std::string _calleeName;                          // dotted class name of a callee
    std::string _slashedClassName;                    // of the last class begun, as its constant has it
    std::string _dottedClassName;                     // the same dotted, kept from one class to the next
};

#endif
