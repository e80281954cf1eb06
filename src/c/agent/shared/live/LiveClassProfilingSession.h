#ifndef VELKOR_LIVECLASSPROFILINGSESSION_H
#define VELKOR_LIVECLASSPROFILINGSESSION_H

#include "records/ClassLookup.h"
#include "session/ClassProfilingSession.h"

#include "VelkorJvmpi.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

class ClassData;
class Instrumenter;
class LiveProfilingSession;
class MethodDesc;
template <typename T> class PointerHashMap;
template <typename T> class PHMIterator;
template <typename T> class PointerHashSet;
namespace bytekiln {
class ClassFile;
}

// The live form of the session's class part. It turns the VM's class events into class
// and method records, findable by the VM's class and method ids, counts filtered and
// profiled classes for the telemetry, and answers the class-load hook: for each class the
// VM is about to define it decides whether its methods get hooks, whether it is the hook
// class or the application's main class and whether it holds net-I/O methods, and hands
// the rewritten bytes back. The first class names the VM reports tell whether it writes
// them with slashes or dots (the session's VM type), and with it how the hook class is
// chosen: with dots (VM type 2, our VM layer) it is the agent's own class, which declares
// the hook members itself and is never rewritten.
//
// Class loads and unloads, the hook and every lookup of the two id maps run under the
// class monitor (a lookup may come from a thread that holds the thread or heap monitor,
// which are always taken before it); an id the VM reports is looked up before it is used,
// and an event for an unknown id is dropped. A class the class-file library cannot read, or whose name is
// longer than NAME_BUFFER_LENGTH, is handed back unchanged.
class LiveClassProfilingSession : public ClassProfilingSession, public ClassLookup {
public:
    static constexpr int CLASS_MAP_CAPACITY = 50000;
    static constexpr int METHOD_MAP_CAPACITY = 500000;
    // The longest class name the hook looks at; a longer one leaves its class unchanged.
    static constexpr size_t NAME_BUFFER_LENGTH = 8191;
    // The hook class when the VM reports dotted names, and in the launcher tool.
    static const char* const AGENT_HOOK_CLASS;

    // Everything empty, counts 0, no hook-class or main-class name, verbose off.
    explicit LiveClassProfilingSession(LiveProfilingSession* session);
    ~LiveClassProfilingSession() override;

    // ---- event handlers (requested: the event answers a RequestEvent)
    void handleClassLoad(JVMPI_Event* event, bool requested);
    void handleClassUnload(JVMPI_Event* event);
    // No monitor of its own: moves arrive while the collector holds the VM still.
    void handleObjectMove(JVMPI_Event* event);
    // Hands the VM the rewritten class in memory of its own allocator, or the class as it was.
    void handleClassLoadHook(JVMPI_Event* event);

    // The per-class decision and rewrite. Leaves *out and *outLength untouched when the
    // class stays as it is, else stores a new bget array and its length there. Also
    // called by the launcher tool.
    void doInstrumentation(unsigned char* bytes, long length, unsigned char** out, long* outLength);

    // The base's registration, then the records of Thread.sleep(J)V and Object.wait(J)V.
    void addMethodDesc(MethodDesc* methodDesc) override;

    // The key under which a class record keeps a method: the name followed by the
    // signature, as a new text (new[]; a class record that takes it as a key frees it) in
    // *out. Returns its length.
    static int getMethodNameAndSig(char** out, const char* name, const char* signature);

    // ---- instrumentation policy (slashed names)
    // The agent's and the platform's own packages.
    static bool isHardFilteredClass(const char* name);
    // A cheap pre-test on the constant pool for a main method (main) or a run method (run).
    static bool checkForSpecialMethods(const char* name, bytekiln::ClassFile* classFile, bool main, bool run);
    // True when no hook class is chosen and this one may become it. The choice is made
    // once the class has received the hook members, so a class that cannot get them is
    // never the hook class.
    bool checkForInstrumentationClass(const char* name, bytekiln::ClassFile* classFile, bool hardFiltered);
    // The chosen hook class with VM type 1, else "" (also for the agent's own class).
    const char* getInstrumentationClassName() const;
    // The hook class the rewrites call, or null while there is none.
    const char* getHookClassName() const { return _hookClassName.load(std::memory_order_acquire); }
    // The main class found, or "" while there is none (written under the class monitor).
    const char* getMainClassName() const { return _mainClassName.c_str(); }
    void setVerboseInstrumentation(bool verbose) { _verboseInstrumentation = verbose; }

    // ---- records by the VM's ids; null for an id not known
    ClassData* getClassData(jobjectID classId) override;
    // Asks the VM for the method's class when the method is not known yet.
    virtual MethodDesc* getMethodDesc(jmethodID method);
    // The VM answers with an object-dump event before this returns.
    void requestObjectDump(jobjectID object);

    // Every known class record, the class monitor held from the first call until the end
    // (null) has been returned: a caller always iterates to the end.
    ClassData* getFirstClassData() override;
    ClassData* getNextClassData() override;

    // The telemetry's class counts.
    void getTelemetryData(int* filtered, int* profiled) const;

    LiveClassProfilingSession(const LiveClassProfilingSession&) = delete;
    LiveClassProfilingSession& operator=(const LiveClassProfilingSession&) = delete;

private:
    struct ClassRewrite;

    // ---- class load
    ClassData* newClassData(const char* vmName);
    // The VM type from the first name that shows its separator.
    void detectVMType(const char* vmName);
    void addMethods(ClassData* classData, const JVMPI_Event* event);
    bool isCountedFiltered(ClassData* classData) const;
    MethodDesc* findMethodDesc(jmethodID method);
    // Registers the record as one of the two wait methods when it is one.
    static void noteWaitMethod(MethodDesc* methodDesc);

    // ---- class-load hook: the steps of the decision; false when the class is to stay as it is
    bool readHead(ClassRewrite& rewrite);
    bool readTail(ClassRewrite& rewrite);
    bool decide(ClassRewrite& rewrite);
    // Without dynamic CPU recording: the application's main class gets its changes.
    bool searchMainClass(ClassRewrite& rewrite);
    // Dynamic CPU recording: method hooks, the main class found by them, the hook class.
    bool instrumentDynamically(ClassRewrite& rewrite);
    void changeMainClassBytes(ClassRewrite& rewrite);
    // Otherwise a hook class may still be chosen once the GUI's settings are there.
    bool chooseHookClassOnly(ClassRewrite& rewrite);
    // The hook members, then the choice: a class that cannot get them is not chosen.
    bool changeHookClass(ClassRewrite& rewrite);
    // Chained on the bytes when a change on bytes came before it.
    bool instrumentNetIo(ClassRewrite& rewrite);
    void rememberMainClass(const char* name);
    bool isDynamicCpu() const;
    // The session's GUI connection has not delivered its settings yet.
    bool isWaitingForSettings() const;
    void setHookClassName(const char* name);
    // "label: name", with verbose instrumentation only.
    void verbose(const char* label, const char* name) const;
    static void reportLongName(size_t length);

    LiveProfilingSession* _liveSession;            // not owned
    std::atomic<int> _filteredClasses;             // telemetry; read without the monitor
    std::atomic<int> _profiledClasses;
    PointerHashMap<ClassData>* _classes;           // class id -> record; owned, not the records
    PHMIterator<ClassData>* _classIterator;        // owned
    PointerHashSet<ClassData>* _filteredCounted;   // records counted as filtered at loading
    PointerHashMap<MethodDesc>* _methods;          // method id -> record; owned, not the records
    std::unique_ptr<Instrumenter> _instrumenter;
    std::atomic<const char*> _hookClassName;       // slashed; null until chosen
    std::string _chosenHookClass;                  // the storage of a chosen name (VM type 1)
    std::string _mainClassName;                    // slashed; empty until found
    bool _verboseInstrumentation;

    static std::atomic<bool> s_longNameReported;
};

#endif
