/*
 * Keeps the records of loaded classes and their methods, and rewrites class bytes before the VM
 * defines them. Class load, unload and object-move events maintain maps keyed by the VM's ids;
 * getMethodDesc can have the VM report a class again to fill a gap in them. On the other path, the
 * class-load hook parses a class in two stages, decides which changes it gets and returns the
 * result in memory from the VM's allocator. The load events also detect the VM type, on which the
 * choice of a hook class depends.
 */
#include "live/LiveClassProfilingSession.h"

#include "base/MessageUtil.h"
#include "base/Platform.h"
#include "base/VelkorAssert.h"
#include "containers/PointerHashMap.h"
#include "containers/PointerHashSet.h"
#include "live/ClassModifications.h"
#include "live/Instrumenter.h"
#include "live/LiveClassHelper.h"
#include "live/LiveProfilingSession.h"
#include "live/SessionConfig.h"
#include "protocol/Communicator.h"
#include "records/ClassData.h"
#include "records/MethodDesc.h"
#include "records/MonitorLock.h"

#include "io/ClassFileReader_bk.h"
#include "structures/CPInfo_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/ConstantClassInfo_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "support/Bytekiln_bk.h"

#include <climits>
#include <cstring>

using bytekiln::ClassFile;

// The hook class when the VM names classes with dots, or when there is no JVMPI interface;
// otherwise one of the loaded classes is chosen.
const char* const LiveClassProfilingSession::AGENT_HOOK_CLASS = "com/velkor/agent/Agent";
// Static, so the message about a long name appears once for all sessions together.
std::atomic<bool> LiveClassProfilingSession::s_longNameReported{false};

namespace {

const int ACC_PUBLIC = 0x0001;
const int ACC_STATIC = 0x0008;
const int ACC_INTERFACE = 0x0200;

const char* const MAIN_NAME = "main";
const char* const MAIN_DESCRIPTOR = "([Ljava/lang/String;)V";
const char* const RUN_NAME = "run";
const char* const RUN_DESCRIPTOR = "()V";

// Prefixes of slash-separated names. The closing slash matters: "java/" matches java/util/List but
// not javax/swing/JFrame.
const char* const HARD_FILTERED_PACKAGES[] = {"com/velkor/agent/", "com/velkor/core/", "java/", "apple/"};
// Classes whose constant pool never makes them special.
const char* const NEVER_SPECIAL_PACKAGES[] = {"com/velkor/agent/", "apple/"};
// Also hard-filtered and never special, on the platforms that filter it.
const char* const SUN_PACKAGE = "sun/";
// Packages a hook class is never chosen from.
const char* const NO_HOOK_CLASS_PACKAGES[] = {"java/lang/", "java/io/"};

bool startsWith(const char* name, const char* prefix) {
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

template <size_t N>
bool startsWithAny(const char* name, const char* const (&prefixes)[N]) {
    for (const char* prefix : prefixes) {
        if (startsWith(name, prefix)) {
            return true;
        }
    }
    return false;
}

bool isFilteredSunClass(const char* name) {
    return startsWith(name, SUN_PACKAGE) && Platform::filtersSunClasses();
}

// A wait method: the class's dotted name, the method's name and signature.
struct WaitMethod {
    const char* className;
    const char* name;
    const char* signature;
    // Where a match is published, shared by all sessions.
    std::atomic<MethodDesc*>* record;
};

const WaitMethod WAIT_METHODS[] = {
    {"java.lang.Thread", "sleep", "(J)V", &LiveClassHelper::sleepMethodDesc},
    {"java.lang.Object", "wait", "(J)V", &LiveClassHelper::waitMethodDesc},
};

}  // namespace

// What one call of doInstrumentation works on: the class's bytes, the class as parsed by
// this call, its name, and the output produced so far.
struct LiveClassProfilingSession::ClassRewrite {
    char* bytes;
    int length;
    // Owned, and freed by the destructor on every way out of doInstrumentation, also after a parse
    // error.
    ClassFile* classFile = nullptr;
    // The bytes taken by the head; the tail is parsed from this offset on.
    int headLength = 0;
    bool tailRead = false;
    bool hard = false;
    char* output = nullptr;  // bget; null while nothing was produced
    int outputLength = 0;
    // The output carries changes made on bytes, which the parsed class does not.
    bool outputAheadOfClass = false;
    char name[NAME_BUFFER_LENGTH + 1];

    ClassRewrite(unsigned char* classBytes, int classLength)
        : bytes(reinterpret_cast<char*>(classBytes)), length(classLength) {}
    ~ClassRewrite() {
        if (classFile != nullptr) {
            classFile->freeInstance();
        }
        // An output still here was not handed over: doInstrumentation clears the pointer when it
        // passes the bytes to its caller.
        if (output != nullptr) {
            bytekiln::brel(output);
        }
    }

    // Refuses interfaces even when they are public: flags 0x0021 give true, 0x0201 give false. The
    // hook class is chosen from classes that pass this test.
    bool isPublicClass() const {
        int flags = classFile->getAccessFlags();
        return (flags & ACC_PUBLIC) != 0 && (flags & ACC_INTERFACE) == 0;
    }
    bool isInterface() const { return (classFile->getAccessFlags() & ACC_INTERFACE) != 0; }

    // A new output replaces the one before it.
    void replaceOutput(char* newOutput, int newLength, bool aheadOfClass) {
        if (output != nullptr && output != newOutput) {
            bytekiln::brel(output);
        }
        output = newOutput;
        outputLength = newLength;
        outputAheadOfClass = aheadOfClass;
    }

    // What a change on bytes handed back: new bytes (it released the output it was given)
    // or, when it changed nothing, the bytes it started from.
    void takeChangedBytes(char* changed, int changedLength) {
        // When nothing was produced yet, latestBytes is the VM's own buffer. Storing that as the
        // output would make the destructor release memory that does not belong to this code.
        if (changed != latestBytes()) {
            output = changed;
            outputLength = changedLength;
            outputAheadOfClass = true;
        }
    }

    // The bytes that the next change on bytes starts from.
    char* latestBytes() const { return output != nullptr ? output : bytes; }
    int latestLength() const { return output != nullptr ? outputLength : length; }
};

LiveClassProfilingSession::LiveClassProfilingSession(LiveProfilingSession* session)
    : ClassProfilingSession(session),
      _liveSession(session),
      _filteredClasses(0),
      _profiledClasses(0),
      _classes(new PointerHashMap<ClassData>(CLASS_MAP_CAPACITY, 0.0f)),
      _classIterator(nullptr),
      _filteredCounted(new PointerHashSet<ClassData>(CLASS_MAP_CAPACITY, 0.0f)),
      _methods(new PointerHashMap<MethodDesc>(METHOD_MAP_CAPACITY, 0.0f)),
      _instrumenter(new Instrumenter(this, &session->getSettings())),
      _hookClassName(nullptr),
      _verboseInstrumentation(false) {
    _classIterator = _classes->getPHMIterator();
}

LiveClassProfilingSession::~LiveClassProfilingSession() {
    // The records are the base's; the maps hold them only.
    delete _classIterator;
    delete _classes;
    delete _filteredCounted;
    delete _methods;
}

// Joins the two without a separator, so "run" and "()V" become "run()V" and 6 is returned, the
// terminator not counted. The caller owns the array and frees it with delete[].
int LiveClassProfilingSession::getMethodNameAndSig(char** out, const char* name, const char* signature) {
    size_t nameLength = std::strlen(name);
    size_t signatureLength = std::strlen(signature);
    char* joined = new char[nameLength + signatureLength + 1];
    std::memcpy(joined, name, nameLength);
    // The extra byte copies the signature's terminator, which ends the joined string.
    std::memcpy(joined + nameLength, signature, signatureLength + 1);
    *out = joined;
    return static_cast<int>(nameLength + signatureLength);
}

// ---- class events ------------------------------------------------------------------

void LiveClassProfilingSession::handleClassLoad(JVMPI_Event* event, bool requested) {
    const char* vmName = event->u.class_load.class_name;
    if (vmName == nullptr) {
        return;
    }
    MonitorLock lock(_session, MONITOR_CLASS);
    // A class asked for again keeps its record, so it is not counted a second time. An ordinary
    // load gets a new record without a lookup.
    ClassData* classData = requested ? _classes->get(event->u.class_load.class_id) : nullptr;
    if (classData == nullptr) {
        classData = newClassData(vmName);
        classData->addClassLoadInformation(event);
        addClassData(classData);
        _classes->put(event->u.class_load.class_id, classData);
        // A class is counted in one of the two counters, and the set remembers which, for the
        // unload.
        if (isCountedFiltered(classData)) {
            _filteredCounted->add(classData);
            _filteredClasses.fetch_add(1, std::memory_order_relaxed);
        } else {
            _profiledClasses.fetch_add(1, std::memory_order_relaxed);
        }
    }
    int type = _liveSession->getSettings().instrumentationType.load(std::memory_order_relaxed);
    // Full mode records the methods of each class as it loads. Dynamic mode adds none here, not
    // even for a requested class. The other modes add them when the class is requested, which
    // getMethodDesc does for a method it does not know.
    if ((requested && type != SessionConfig::INSTRUMENTATION_DYNAMIC) || type == SessionConfig::INSTRUMENTATION_FULL) {
        addMethods(classData, event);
    }
}

ClassData* LiveClassProfilingSession::newClassData(const char* vmName) {
    // Must come before the slashes are replaced, because the separator in the VM's name is what
    // the detection goes by.
    detectVMType(vmName);
    std::string dotted(vmName);
    for (char& c : dotted) {
        if (c == '/') {
            c = '.';
        }
    }
    return new ClassData(dotted.c_str(), this);
}

// Settles the type by the first name that has a separator: java/lang/Object gives 1,
// java.lang.Object gives 2. A name such as Main has neither and leaves the type at 0 for the next
// class to decide.
void LiveClassProfilingSession::detectVMType(const char* vmName) {
    if (_session->getVMType() != 0) {
        return;
    }
    for (const char* c = vmName; *c != '\0'; c++) {
        if (*c == '/') {
            _session->setVMType(1);
            return;
        }
        if (*c == '.') {
            // With dotted names no loaded class is ever chosen as the hook class, since the choice
            // requires type 1, so the agent's own is set at once.
            setHookClassName(AGENT_HOOK_CLASS);
            _session->setVMType(2);
            return;
        }
    }
}

// The hard-filtered packages count as filtered under dynamic instrumentation only. In the other
// modes a java/ class counts as profiled unless the session's filters name it.
bool LiveClassProfilingSession::isCountedFiltered(ClassData* classData) const {
    return isFilteredClassName(classData->getClassName(false)) ||
           (_liveSession->isDynamicInstrumentation() && isHardFilteredClass(classData->getClassName(true)));
}

void LiveClassProfilingSession::addMethods(ClassData* classData, const JVMPI_Event* event) {
    const auto& load = event->u.class_load;
    if (load.methods == nullptr) {
        return;
    }
    for (int i = 0; i < load.num_methods; i++) {
        JVMPI_Method& method = load.methods[i];
        // A class asked for again keeps the records its methods already have.
        if (method.method_name == nullptr || method.method_signature == nullptr ||
            _methods->get(method.method_id) != nullptr) {
            continue;
        }
        MethodDesc* methodDesc = classData->addMethodDesc(method.method_name, method.method_signature, nullptr, 0);
        _methods->put(method.method_id, methodDesc);
        addMethodDesc(methodDesc);
    }
}

void LiveClassProfilingSession::handleClassUnload(JVMPI_Event* event) {
    MonitorLock lock(_session, MONITOR_CLASS);
    // Only the map entry goes. The record stays with the base and is marked as unloaded, so
    // pointers to it held elsewhere remain valid.
    ClassData* classData = _classes->remove(event->u.class_unload.class_id);
    if (classData == nullptr) {
        return;
    }
    classData->setIsUnloaded(true);
    // Goes by what was counted at load and does not ask the filters again: if they changed in
    // between, the wrong counter would go down.
    if (_filteredCounted->contains(classData)) {
        _filteredCounted->remove(classData);
        _filteredClasses.fetch_sub(1, std::memory_order_relaxed);
    } else {
        _profiledClasses.fetch_sub(1, std::memory_order_relaxed);
    }
    if (!_liveSession->isDynamicInstrumentation()) {
        jmethodID* methodIds = classData->getMethodIds();
        // Without this, a method id that the VM used again would lead to a method of the unloaded
        // class.
        for (int i = 0; i < classData->getNumMethods(); i++) {
            _methods->remove(methodIds[i]);
        }
    }
}

void LiveClassProfilingSession::handleObjectMove(JVMPI_Event* event) {
    // A class id stands for an object that the garbage collector may move, so the map key and the
    // id in the record must change together. An id without a record changes nothing.
    ClassData* classData = _classes->changeKey(event->u.obj_move.obj_id, event->u.obj_move.new_obj_id);
    if (classData != nullptr) {
        classData->setClassId(event->u.obj_move.new_obj_id);
    }
}

// ---- records -----------------------------------------------------------------------

void LiveClassProfilingSession::addMethodDesc(MethodDesc* methodDesc) {
    ClassProfilingSession::addMethodDesc(methodDesc);
    noteWaitMethod(methodDesc);
}

void LiveClassProfilingSession::noteWaitMethod(MethodDesc* methodDesc) {
    ClassData* classData = methodDesc->getClassData();
    if (classData == nullptr) {
        return;
    }
    for (const WaitMethod& wait : WAIT_METHODS) {
        // The null test comes first, so a record once stored is kept, and later methods cost no
        // string comparison when both are known. The signature tells overloads apart: sleep(JI)V
        // is not taken for sleep(J)V.
        if (wait.record->load(std::memory_order_acquire) == nullptr &&
            std::strcmp(classData->getClassName(false), wait.className) == 0 &&
            std::strcmp(methodDesc->getMethodName(), wait.name) == 0 &&
            std::strcmp(methodDesc->getMethodSignature(), wait.signature) == 0) {
            // The release store pairs with the acquire load in isWaitMethod, so a hook that sees
            // the pointer also sees the finished record.
            wait.record->store(methodDesc, std::memory_order_release);
        }
    }
}

ClassData* LiveClassProfilingSession::getClassData(jobjectID classId) {
    MonitorLock lock(_session, MONITOR_CLASS);
    return _classes->get(classId);
}

MethodDesc* LiveClassProfilingSession::findMethodDesc(jmethodID method) {
    MonitorLock lock(_session, MONITOR_CLASS);
    return _methods->get(method);
}

// Looks the method up and, when it has no record, has the VM report its class so that a second
// lookup can find it. That lookup can still give null, for example in dynamic mode, where the load
// event adds no methods. The monitor is taken for each lookup and not kept here across the calls
// into the VM.
MethodDesc* LiveClassProfilingSession::getMethodDesc(jmethodID method) {
    MethodDesc* methodDesc = findMethodDesc(method);
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    if (methodDesc != nullptr || jvmpi == nullptr) {
        return methodDesc;
    }
    jvmpi->DisableGC();
    jobjectID classId = jvmpi->GetMethodClass(method);
    jvmpi->EnableGC();
    if (classId == nullptr) {
        return nullptr;
    }
    // Answered through the event hook before the call returns (handleClassLoad, requested).
    jvmpi->RequestEvent(JVMPI_EVENT_CLASS_LOAD, classId);
    return findMethodDesc(method);
}

void LiveClassProfilingSession::requestObjectDump(jobjectID object) {
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    if (jvmpi != nullptr) {
        jvmpi->RequestEvent(JVMPI_EVENT_OBJECT_DUMP, object);
    }
}

// Starts a traversal and returns with the class monitor still held, unless there is no class at
// all. The caller has to go on with getNextClassData until it returns null, because that is where
// the monitor is left; stopping early would keep it locked.
ClassData* LiveClassProfilingSession::getFirstClassData() {
    _session->enterMonitor(MONITOR_CLASS);
    // There is one iterator per session, so a second traversal begun inside the first would
    // restart it.
    _classIterator->reset();
    return getNextClassData();
}

ClassData* LiveClassProfilingSession::getNextClassData() {
    ClassData* classData = _classIterator->next();
    if (classData == nullptr) {
        _session->exitMonitor(MONITOR_CLASS);
    }
    return classData;
}

// Reads the counters one after the other without the monitor, so the two numbers may belong to
// slightly different moments.
void LiveClassProfilingSession::getTelemetryData(int* filtered, int* profiled) const {
    *filtered = _filteredClasses.load(std::memory_order_relaxed);
    *profiled = _profiledClasses.load(std::memory_order_relaxed);
}

// ---- instrumentation policy --------------------------------------------------------

bool LiveClassProfilingSession::isHardFilteredClass(const char* name) {
    return startsWithAny(name, HARD_FILTERED_PACKAGES) || isFilteredSunClass(name);
}

// Judges by the constant pool alone, before the methods are parsed. The name and the descriptor
// need only both occur as strings, not belong to one method, so a class that merely calls a run()V
// passes too. A caller that needs certainty has to look for the method itself, as searchMainClass
// does.
bool LiveClassProfilingSession::checkForSpecialMethods(const char* name, ClassFile* classFile, bool main, bool run) {
    // Comes before the package exclusions, so a special main class is accepted even from an
    // excluded package.
    if (isSpecialMainClass(name)) {
        return true;
    }
    if (startsWithAny(name, NEVER_SPECIAL_PACKAGES) || isFilteredSunClass(name)) {
        return false;
    }
    bytekiln::CPInfo** pool = nullptr;
    int count = classFile->getConstantPool(&pool);
    bool mainName = false, mainDescriptor = false, runName = false, runDescriptor = false;
    // Constant pool indices start at 1, and a long or double leaves the index after it without an
    // entry.
    for (int i = 1; i < count; i++) {
        if (pool[i] == nullptr || pool[i]->getTag() != bytekiln::ConstantUtf8Info::TAG) {
            continue;
        }
        auto* text = static_cast<bytekiln::ConstantUtf8Info*>(pool[i]);
        const char* chars = text->getString();
        int length = text->getStringLength();
        mainName = mainName || bytekiln::eq_nt_str(MAIN_NAME, chars, length);
        mainDescriptor = mainDescriptor || bytekiln::eq_nt_str(MAIN_DESCRIPTOR, chars, length);
        runName = runName || bytekiln::eq_nt_str(RUN_NAME, chars, length);
        runDescriptor = runDescriptor || bytekiln::eq_nt_str(RUN_DESCRIPTOR, chars, length);
    }
    return (main && mainName && mainDescriptor) || (run && runName && runDescriptor);
}

// Holds only while no hook class is set, so the first class that qualifies is taken. Names with a
// dollar sign, as nested classes have, are passed over.
bool LiveClassProfilingSession::checkForInstrumentationClass(const char* name, ClassFile*, bool) {
    return getHookClassName() == nullptr && std::strchr(name, '$') == nullptr &&
           !startsWithAny(name, NO_HOOK_CLASS_PACKAGES);
}

// Gives the hook class's name for VM type 1 only; with type 2 it is withheld although one is set.
const char* LiveClassProfilingSession::getInstrumentationClassName() const {
    const char* hookClass = getHookClassName();
    return _session->getVMType() == 1 && hookClass != nullptr ? hookClass : "";
}

void LiveClassProfilingSession::setHookClassName(const char* name) {
    // The pointer is stored, not the text, so the string must live as long as the hooks' name is
    // in use.
    _hookClassName.store(name, std::memory_order_release);
}

void LiveClassProfilingSession::reportLongName(size_t length) {
    // The exchange lets exactly one thread see false, so concurrent loads cannot both report.
    if (!s_longNameReported.exchange(true)) {
        MessageUtil::message("A class name of %zu characters is longer than %zu; the class is left unchanged.", length,
                             NAME_BUFFER_LENGTH);
    }
}

void LiveClassProfilingSession::verbose(const char* label, const char* name) const {
    if (_verboseInstrumentation) {
        MessageUtil::message("%s: %s", label, name);
    }
}

bool LiveClassProfilingSession::isDynamicCpu() const {
    return _liveSession->isDynamicInstrumentation() && !_liveSession->isNoCpu();
}

// Read through the session's guarded current communicator: a class may load on a VM thread
// while the reconnection loop replaces and deletes the communicator.
bool LiveClassProfilingSession::isWaitingForSettings() const {
    return _liveSession->getConnectionStatus() == Communicator::STATUS_WAITING;
}

// ---- class-load hook ---------------------------------------------------------------

void LiveClassProfilingSession::handleClassLoadHook(JVMPI_Event* event) {
    auto& hook = event->u.class_load_hook;
    // The original bytes are the default answer, so each way out below that does not replace them
    // leaves the class unchanged.
    hook.new_class_data = hook.class_data;
    hook.new_class_data_len = hook.class_data_len;
    unsigned char* out = nullptr;
    long outLength = 0;
    {
        // The monitor covers the rewriting only; the VM's allocator is called after it is
        // released.
        MonitorLock lock(_session, MONITOR_CLASS);
        doInstrumentation(hook.class_data, hook.class_data_len, &out, &outLength);
    }
    if (out == nullptr) {
        return;
    }
    // The VM frees what it defines with its own allocator and reads a 32-bit length.
    void* block = outLength > 0 && outLength <= INT_MAX && hook.malloc_f != nullptr
                      ? hook.malloc_f(static_cast<unsigned int>(outLength))
                      : nullptr;
    // When the VM gives no memory, the class is defined from its original bytes.
    if (block != nullptr) {
        std::memcpy(block, out, static_cast<size_t>(outLength));
        hook.new_class_data = static_cast<unsigned char*>(block);
        hook.new_class_data_len = static_cast<jint>(outLength);
    }
    // The rewritten bytes are released whether or not they were copied, since doInstrumentation
    // gave up their ownership.
    bytekiln::brel(out);
}

void LiveClassProfilingSession::doInstrumentation(unsigned char* bytes, long length, unsigned char** out,
                                                  long* outLength) {
    // Without a JVMPI interface the agent's own class is set before the first class is decided on,
    // which also keeps loaded classes from being chosen.
    if (g_jvmpiInterface.load(std::memory_order_acquire) == nullptr && getHookClassName() == nullptr) {
        setHookClassName(AGENT_HOOK_CLASS);
    }
    if (bytes == nullptr || length <= 0 || length > INT_MAX) {
        return;
    }
    ClassRewrite rewrite(bytes, static_cast<int>(length));
    // The out parameter stays untouched on failure, which the caller takes as no change. A false
    // from decide discards even an output already produced by an earlier step.
    if (!readHead(rewrite) || !decide(rewrite) || rewrite.output == nullptr) {
        return;
    }
    *out = reinterpret_cast<unsigned char*>(rewrite.output);
    *outLength = rewrite.outputLength;
    // Ownership passes to the caller; otherwise the destructor would release the bytes just
    // returned.
    rewrite.output = nullptr;
}

// Parses the part up to the class's flags and name, with the constant pool, which is enough to
// decide what the class needs. The methods are left to readTail, so a class that is not changed
// can do without that work.
bool LiveClassProfilingSession::readHead(ClassRewrite& rewrite) {
    rewrite.classFile = bytekiln::ClassFileReader::readFromByteArray(rewrite.bytes, rewrite.length,
                                                                     &rewrite.headLength, true, false, nullptr);
    if (rewrite.classFile->isError()) {
        return false;
    }
    auto* self = static_cast<bytekiln::ConstantClassInfo*>(rewrite.classFile->getConstantPoolEntry(
        rewrite.classFile->getThisClass(), bytekiln::ConstantClassInfo::CLASS_NAME));
    const char* name = self != nullptr ? self->getName() : nullptr;
    if (name == nullptr) {
        return false;
    }
    size_t nameLength = static_cast<size_t>(self->getNameLength());
    // A name of exactly NAME_BUFFER_LENGTH characters still fits, as the buffer has one more for
    // the terminator.
    if (nameLength > NAME_BUFFER_LENGTH) {
        reportLongName(nameLength);
        return false;
    }
    // The length comes from the constant pool entry, and the terminator is added here for the
    // string functions used later.
    std::memcpy(rewrite.name, name, nameLength);
    rewrite.name[nameLength] = '\0';
    rewrite.hard = isHardFilteredClass(rewrite.name);
    return true;
}

bool LiveClassProfilingSession::readTail(ClassRewrite& rewrite) {
    if (!rewrite.tailRead) {
        // Set before parsing, so the tail is never parsed into the same class twice. After a
        // failure, later calls answer from the class's error state.
        rewrite.tailRead = true;
        // Goes on where the head ended: with 1000 bytes and a head of 600, the remaining 400 are
        // read into the same class.
        bytekiln::ClassFileReader::readFromByteArray(rewrite.bytes + rewrite.headLength,
                                                     rewrite.length - rewrite.headLength, nullptr, false, true,
                                                     rewrite.classFile);
    }
    return !rewrite.classFile->isError();
}

bool LiveClassProfilingSession::decide(ClassRewrite& rewrite) {
    bool kept;
    // The main class is searched for here only without dynamic CPU instrumentation; with it,
    // changeMainClassBytes does this after the hooks are in. The constant pool scan is the last
    // test, so it is skipped when a cheaper one fails.
    if (_mainClassName.empty() && !rewrite.hard && !isDynamicCpu() && !isMainClassException(rewrite.name) &&
        checkForSpecialMethods(rewrite.name, rewrite.classFile, true, false)) {
        kept = searchMainClass(rewrite);
    } else if (isDynamicCpu()) {
        kept = instrumentDynamically(rewrite);
    } else {
        kept = chooseHookClassOnly(rewrite);
    }
    // Comes last because the step before may just have set the hook class that the net-I/O hooks
    // call. A failed step skips it.
    return kept && instrumentNetIo(rewrite);
}

bool LiveClassProfilingSession::searchMainClass(ClassRewrite& rewrite) {
    if (!readTail(rewrite)) {
        return false;
    }
    // The strings found in the constant pool may be a coincidence, so a public static main must
    // really exist. A special main class is accepted without one.
    if (!isSpecialMainClass(rewrite.name) &&
        ClassModifications::findMethod(rewrite.classFile, MAIN_NAME, MAIN_DESCRIPTOR, ACC_PUBLIC | ACC_STATIC) ==
            nullptr) {
        // Having no main method is not a failure: the class goes on to the net-I/O step unless
        // parsing put it in error.
        return !rewrite.classFile->isError();
    }
    rememberMainClass(rewrite.name);
    char* out = nullptr;
    int outLength = ClassModifications::mainClassModifications(&out, rewrite.name, rewrite.classFile);
    if (out != nullptr) {
        // The change was made on the parsed class, so class and output agree and a later step may
        // go on from either.
        rewrite.replaceOutput(out, outLength, false);
    }
    return !rewrite.classFile->isError();
}

void LiveClassProfilingSession::rememberMainClass(const char* name) {
    // A name that is no longer empty ends the search for the session.
    _mainClassName = name;
    verbose("MAIN", name);
}

bool LiveClassProfilingSession::instrumentDynamically(ClassRewrite& rewrite) {
    bool hookCandidate = _session->getVMType() == 1 && rewrite.isPublicClass() &&
                         checkForInstrumentationClass(rewrite.name, rewrite.classFile, rewrite.hard);
    bool special = checkForSpecialMethods(rewrite.name, rewrite.classFile, true, true);
    bool filtered = rewrite.hard || isFilteredClassNameSlash(rewrite.name);
    // A hook candidate calls its own hook members, which it gets below.
    const char* hookClass = hookCandidate ? rewrite.name : getHookClassName();
    // A filtered class gets hooks only if it is special, and the instrumenter is told so. An
    // unfiltered class gets them either way, as long as there is a hook class to call.
    if (hookClass != nullptr && !rewrite.isInterface() && (!filtered || special)) {
        if (!readTail(rewrite)) {
            return false;
        }
        verbose(filtered && special ? "SPECIAL" : "INSTR", rewrite.name);
        char* out = nullptr;
        int outLength = _instrumenter->instrumentClassFile(&out, hookClass, filtered && special, rewrite.classFile);
        if (out == nullptr) {
            return false;
        }
        rewrite.replaceOutput(out, outLength, false);
        // Needs the output just stored, since it changes those bytes and not the parsed class.
        changeMainClassBytes(rewrite);
    }
    // A candidate gets the hook members even if it was filtered and its own methods stayed as they
    // were. If they cannot be added, the false result also drops its instrumented code, which
    // would call members that do not exist.
    return !hookCandidate || changeHookClass(rewrite);
}

void LiveClassProfilingSession::changeMainClassBytes(ClassRewrite& rewrite) {
    if (g_jvmpiInterface.load(std::memory_order_acquire) == nullptr || !_mainClassName.empty() || rewrite.hard ||
        isMainClassException(rewrite.name) ||
        !(_instrumenter->hasMainMethod() || isSpecialMainClass(rewrite.name))) {
        return;
    }
    // From here on the main class is settled, whether or not the call below changes the bytes.
    rememberMainClass(rewrite.name);
    char* changed = rewrite.output;
    int length = ClassModifications::mainClassModifications(&changed, rewrite.outputLength, rewrite.name, true);
    rewrite.takeChangedBytes(changed, length);
}

bool LiveClassProfilingSession::chooseHookClassOnly(ClassRewrite& rewrite) {
    // A class that does not qualify is no failure, so true lets the net-I/O step go on. While the
    // session waits for its settings no class is chosen, and a later one can still be.
    if (_session->getVMType() != 1 || !rewrite.isPublicClass() || isWaitingForSettings() ||
        !checkForInstrumentationClass(rewrite.name, rewrite.classFile, rewrite.hard)) {
        return true;
    }
    return changeHookClass(rewrite);
}

bool LiveClassProfilingSession::changeHookClass(ClassRewrite& rewrite) {
    verbose("HOOK", rewrite.name);
    if (!readTail(rewrite)) {
        return false;
    }
    // A class of its own with the hook members (the agent's) is not given them twice.
    if (ClassModifications::findMethod(rewrite.classFile, Instrumenter::INSTRUMENTATION_ENTER_METHOD,
                                       Instrumenter::INSTRUMENTATION_ENTER_METHOD_SIGNATURE, 0) == nullptr) {
        char* changed = rewrite.latestBytes();
        // The last argument is true only when the starting bytes are an earlier output, which may
        // be released. The VM's own bytes must not be.
        int length = ClassModifications::instrumentationClassModifications(&changed, rewrite.latestLength(),
                                                                           rewrite.name, rewrite.output != nullptr);
        if (changed == rewrite.latestBytes()) {
            // Without its members it cannot be the hook class: the choice stays open.
            return false;
        }
        rewrite.takeChangedBytes(changed, length);
    }
    // The name is copied into a member because setHookClassName keeps just the pointer. It is not
    // assigned again while that pointer is set, since a candidate requires that there is no hook
    // class yet.
    _chosenHookClass = rewrite.name;
    setHookClassName(_chosenHookClass.c_str());
    return true;
}

bool LiveClassProfilingSession::instrumentNetIo(ClassRewrite& rewrite) {
    const char* hookClass = getHookClassName();
    if (!Instrumenter::isNetIoClass(rewrite.name) || hookClass == nullptr) {
        return true;
    }
    verbose("NETIO", rewrite.name);
    char* out = nullptr;
    int outLength = 0;
    if (rewrite.outputAheadOfClass) {
        // Changes made on bytes are in the output only: the net-I/O hooks go onto it.
        ClassFile* latest = bytekiln::ClassFileReader::readFromByteArray(rewrite.output, rewrite.outputLength,
                                                                         nullptr, true, true, nullptr);
        if (!latest->isError()) {
            outLength = _instrumenter->instrumentClassFileForNetIo(&out, hookClass, latest);
        }
        // The second parse belongs to this branch alone; rewrite.classFile stays as it was and is
        // freed by the destructor.
        latest->freeInstance();
    } else if (readTail(rewrite)) {
        // The parsed class holds every change made so far, so the bytes written from it include
        // them.
        outLength = _instrumenter->instrumentClassFileForNetIo(&out, hookClass, rewrite.classFile);
    }
    if (out == nullptr) {
        return false;
    }
    // The flag is passed on unchanged: changes once made on bytes are still absent from the parsed
    // class.
    rewrite.replaceOutput(out, outLength, rewrite.outputAheadOfClass);
    return true;
}
