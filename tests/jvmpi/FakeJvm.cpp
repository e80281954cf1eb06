/*
 * Stands in for a Java VM by filling the JavaVM, JNI and JVMTI function tables with static
 * functions that answer from plain containers. The constructor wires the tables and makes the new
 * object the current one; each table function that needs state finds it through that one static
 * pointer, so one fake is active at a time. A test adds classes and threads and may ask for errors
 * by function name or event, and most JVMTI functions look for such an error before they answer.
 * Handles for classes, threads and monitors are made-up addresses that serve as keys. Memory
 * handed out through Allocate or in results is recorded, so that the destructor can free what was
 * not given back.
 */
#include "FakeJvm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The tables hold plain function pointers with no room for a context, so the functions reach their
// fake through this pointer. It names the fake constructed last.
FakeJvm* FakeJvm::s_current = nullptr;

namespace {

// Fields and methods are named by their class and their place in it.
uintptr_t memberId(size_t classIndex, size_t memberIndex) {
    // The class takes the bits from 16 up and the member the low 16, so the third class's first
    // member is 0x30001. Adding one to both keeps an ID from being null. A field and a method at
    // the same place in a class share a number, so an ID has meaning only together with the kind
    // of call it is given to. A class can have at most 65535 fields or methods.
    return (static_cast<uintptr_t>(classIndex + 1) << 16) | (memberIndex + 1);
}

// Lets one byte allocator serve all result arrays. The element type must fit the size the block
// was allocated with.
template <typename T>
T* asArray(unsigned char* block) {
    return reinterpret_cast<T*>(block);
}

}  // namespace

// The tables' functions: each finds the active fake, answers a failure when one was asked
// for, and otherwise what a VM with the fake's classes and threads would answer.
struct FakeJvm::Functions {
// Declares the local name fake that the rest of the function uses, so it must come first in the
// body. It returns before any output is written when an error was set for that name. It needs a
// current fake, as it doesn't test the pointer.
#define VELKOR_FAKE_FAILS(name)                                  \
    FakeJvm& fake = *s_current;                                  \
    if (jvmtiError error = fake.failure(name)) {                 \
        return error;                                            \
    }

    // --- JavaVM
    static jint JNICALL getEnv(JavaVM*, void** penv, jint version) {
        if (s_current == nullptr) {
            return JNI_EDETACHED;  // a layer made over a fake that has gone
        }
        FakeJvm& fake = *s_current;
        // The interface bits tell a JVMTI version from a JNI one: JNI 1.6 is 0x00010006 and has
        // none of them set. Nothing else of the version is looked at, and repeated calls give the
        // same environment.
        if ((version & 0x30000000) == JVMTI_VERSION_INTERFACE_JVMTI) {
            *penv = &fake._jvmti;
        } else {
            *penv = &fake._jni;
        }
        return JNI_OK;
    }

    // --- JNI: references are the objects themselves, frames cost nothing
    static jint JNICALL pushLocalFrame(JNIEnv*, jint) { return 0; }
    // Frames don't own anything here, so the result stays valid as it is and needs no new
    // reference.
    static jobject JNICALL popLocalFrame(JNIEnv*, jobject result) { return result; }
    static jint JNICALL ensureLocalCapacity(JNIEnv*, jint) { return 0; }
    // One function serves local, global and weak references, as nothing is counted and a handle
    // stays usable after it is deleted.
    static void JNICALL deleteReference(JNIEnv*, jobject) {}
    static jobject JNICALL newReference(JNIEnv*, jobject object) { return object; }
    // Every class appears to have no superclass, so a walk up the chain ends at once.
    static jclass JNICALL getSuperclass(JNIEnv*, jclass) { return nullptr; }
    static void JNICALL exceptionClear(JNIEnv*) {}
    // No function here leaves an exception pending.
    static jboolean JNICALL exceptionCheck(JNIEnv*) { return JNI_FALSE; }
    // Comparing pointers is enough, because a new reference is the same pointer as the object.
    static jboolean JNICALL isSameObject(JNIEnv*, jobject a, jobject b) { return a == b ? JNI_TRUE : JNI_FALSE; }
    static jclass JNICALL findClass(JNIEnv*, const char* name) {
        FakeJvm& fake = *s_current;
        // The name comes in without the signature's frame: java/lang/Thread is looked up as
        // Ljava/lang/Thread;.
        std::string signature = std::string("L") + name + ";";
        for (const auto& entry : fake._classes) {
            if (entry.second.signature == signature) {
                return static_cast<jclass>(entry.first);
            }
        }
        // An unknown name doesn't fail but adds a class with default properties. A second lookup
        // then finds the same handle, and the class also appears among the loaded classes from now
        // on.
        Class klass;
        klass.signature = signature;
        return fake.addClass(klass);
    }

    // --- JVMTI: the environment
    static jvmtiError JNICALL getPhase(jvmtiEnv*, jvmtiPhase* phase) {
        // The phase doesn't advance: every successful call reports the loading phase.
        VELKOR_FAKE_FAILS("GetPhase");
        *phase = JVMTI_PHASE_ONLOAD;
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL getPotentialCapabilities(jvmtiEnv*, jvmtiCapabilities* capabilities) {
        VELKOR_FAKE_FAILS("GetPotentialCapabilities");
        *capabilities = fake.potential;
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL addCapabilities(jvmtiEnv*, const jvmtiCapabilities* wanted) {
        VELKOR_FAKE_FAILS("AddCapabilities");
        // The capabilities are bit-fields without names usable in a loop, so they are compared as
        // bytes.
        const unsigned char* asked = reinterpret_cast<const unsigned char*>(wanted);
        const unsigned char* offered = reinterpret_cast<const unsigned char*>(&fake.potential);
        const unsigned char* held = reinterpret_cast<const unsigned char*>(&fake.heldElsewhere);
        for (size_t i = 0; i < sizeof(jvmtiCapabilities); i++) {
            // A bit is refused when another environment holds it or the VM doesn't offer it. Asked
            // 0x05 with 0x04 held and everything offered leaves 0x04, so the request fails. The
            // high bits that ~ sets in the promoted int are masked off by the asked byte.
            if ((asked[i] & (held[i] | ~offered[i])) != 0) {
                return JVMTI_ERROR_NOT_AVAILABLE;
            }
        }
        unsigned char* owned = reinterpret_cast<unsigned char*>(&fake._owned);
        // Bits are stored in a second loop, after all have been checked, so a refused request
        // grants nothing. They are added to those from earlier calls.
        for (size_t i = 0; i < sizeof(jvmtiCapabilities); i++) {
            owned[i] |= asked[i];
        }
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL getCapabilities(jvmtiEnv*, jvmtiCapabilities* capabilities) {
        VELKOR_FAKE_FAILS("GetCapabilities");
        *capabilities = fake._owned;
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL setEventCallbacks(jvmtiEnv*, const jvmtiEventCallbacks* callbacks, jint size) {
        VELKOR_FAKE_FAILS("SetEventCallbacks");
        // Clearing first leaves callbacks beyond a shorter table null and drops those of an
        // earlier call. The copy takes the smaller of the two sizes, so a longer table doesn't
        // write past the member.
        memset(&fake._callbacks, 0, sizeof(fake._callbacks));
        memcpy(&fake._callbacks, callbacks, std::min(sizeof(fake._callbacks), static_cast<size_t>(size)));
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL setEventNotificationMode(jvmtiEnv*, jvmtiEventMode, jvmtiEvent event, jthread, ...) {
        VELKOR_FAKE_FAILS("SetEventNotificationMode");
        // Neither the mode nor the thread is recorded; an event is refused only if failEvent named
        // it. This allows one event to fail while the others succeed, whereas an error set for the
        // function name hits all of them.
        auto found = fake._eventFailures.find(event);
        return found != fake._eventFailures.end() ? found->second : JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL allocate(jvmtiEnv*, jlong size, unsigned char** block) {
        VELKOR_FAKE_FAILS("Allocate");
        *block = fake.allocate(static_cast<size_t>(size));
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL deallocate(jvmtiEnv*, unsigned char* block) {
        // There is no failure check here, so an error set for Deallocate has no effect. A block is
        // freed only if it is still recorded; null, a foreign pointer or a second call for the
        // same block is accepted and ignored.
        FakeJvm& fake = *s_current;
        if (block != nullptr && fake._blocks.erase(block) == 1) {
            free(block);
        }
        return JVMTI_ERROR_NONE;
    }

    // --- objects
    static jvmtiError JNICALL getTag(jvmtiEnv*, jobject object, jlong* tag) {
        VELKOR_FAKE_FAILS("GetTag");
        // An object without an entry reads as tag 0, which is how JVMTI reports an untagged
        // object. Setting tag 0 therefore looks the same as having no tag.
        auto found = fake._tags.find(object);
        *tag = found == fake._tags.end() ? 0 : found->second;
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL setTag(jvmtiEnv*, jobject object, jlong tag) {
        VELKOR_FAKE_FAILS("SetTag");
        fake._tags[object] = tag;
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL followReferences(jvmtiEnv*, jint, jclass, jobject, const jvmtiHeapCallbacks*,
                                               const void*) {
        // The heap callbacks are not called, so a heap walk succeeds and finds nothing.
        VELKOR_FAKE_FAILS("FollowReferences");
        return JVMTI_ERROR_NONE;  // a heap of no objects
    }
    static jvmtiError JNICALL iterateThroughHeap(jvmtiEnv*, jint, jclass, const jvmtiHeapCallbacks*, const void*) {
        VELKOR_FAKE_FAILS("IterateThroughHeap");
        return JVMTI_ERROR_NONE;
    }

    // --- classes
    static jvmtiError JNICALL getLoadedClasses(jvmtiEnv*, jint* count, jclass** classes) {
        VELKOR_FAKE_FAILS("GetLoadedClasses");
        *count = static_cast<jint>(fake._classOrder.size());
        *classes = asArray<jclass>(fake.allocate(fake._classOrder.size() * sizeof(jclass)));
        // Classes come in the order they were added, which the member IDs also build on. With no
        // classes the caller still gets a block that it must give back.
        std::copy(fake._classOrder.begin(), fake._classOrder.end(), *classes);
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL getClassStatus(jvmtiEnv*, jclass klass, jint* status) {
        VELKOR_FAKE_FAILS("GetClassStatus");
        const Class* found = fake.classOf(klass);
        // A handle that addClass didn't make is answered with an error, which the callers of the
        // fake can meet as they would in a real VM.
        if (found == nullptr) {
            return JVMTI_ERROR_INVALID_CLASS;
        }
        *status = found->status;
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL getClassSignature(jvmtiEnv*, jclass klass, char** signature, char** generic) {
        VELKOR_FAKE_FAILS("GetClassSignature");
        const Class* found = fake.classOf(klass);
        if (found == nullptr) {
            return JVMTI_ERROR_INVALID_CLASS;
        }
        // Either output may be left out by passing null. The text is a fresh copy that the caller
        // must hand to Deallocate.
        if (signature != nullptr) {
            *signature = fake.copy(found->signature);
        }
        if (generic != nullptr) {
            *generic = nullptr;
        }
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL isInterface(jvmtiEnv*, jclass klass, jboolean* answer) {
        VELKOR_FAKE_FAILS("IsInterface");
        const Class* found = fake.classOf(klass);
        *answer = found != nullptr && found->isInterface ? JNI_TRUE : JNI_FALSE;
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL getImplementedInterfaces(jvmtiEnv*, jclass klass, jint* count, jclass** interfaces) {
        VELKOR_FAKE_FAILS("GetImplementedInterfaces");
        // The class must be one that addClass made, since the lookup's result is used without a
        // check. The same holds for the field and method functions below.
        const Class& found = *fake.classOf(klass);
        *count = static_cast<jint>(found.interfaces.size());
        *interfaces = asArray<jclass>(fake.allocate(found.interfaces.size() * sizeof(jclass)));
        std::copy(found.interfaces.begin(), found.interfaces.end(), *interfaces);
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL getClassFields(jvmtiEnv*, jclass klass, jint* count, jfieldID** fields) {
        VELKOR_FAKE_FAILS("GetClassFields");
        // The class's place in the order of adding goes into each ID, next to the field's place in
        // its list.
        size_t index = fake.indexOf(klass);
        const Class& found = *fake.classOf(klass);
        *count = static_cast<jint>(found.fields.size());
        *fields = asArray<jfieldID>(fake.allocate(found.fields.size() * sizeof(jfieldID)));
        for (size_t i = 0; i < found.fields.size(); i++) {
            (*fields)[i] = reinterpret_cast<jfieldID>(memberId(index, i));
        }
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL getFieldName(jvmtiEnv*, jclass klass, jfieldID field, char** name, char** signature,
                                           char** generic) {
        VELKOR_FAKE_FAILS("GetFieldName");
        // The class comes from the argument and just the low 16 bits of the ID are used: 0x30001
        // gives fields[0]. The ID must be one that getClassFields returned for this same class.
        const Member& member = fake.classOf(klass)->fields[(reinterpret_cast<uintptr_t>(field) & 0xffff) - 1];
        if (name != nullptr) {
            *name = fake.copy(member.name);
        }
        if (signature != nullptr) {
            *signature = fake.copy(member.signature);
        }
        if (generic != nullptr) {
            *generic = nullptr;
        }
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL getFieldModifiers(jvmtiEnv*, jclass klass, jfieldID field, jint* modifiers) {
        VELKOR_FAKE_FAILS("GetFieldModifiers");
        *modifiers = fake.classOf(klass)->fields[(reinterpret_cast<uintptr_t>(field) & 0xffff) - 1].modifiers;
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL getClassMethods(jvmtiEnv*, jclass klass, jint* count, jmethodID** methods) {
        VELKOR_FAKE_FAILS("GetClassMethods");
        // Unlike a field, a method is later looked up without its class, so the class index in the
        // ID is what finds it again.
        size_t index = fake.indexOf(klass);
        const Class& found = *fake.classOf(klass);
        *count = static_cast<jint>(found.methods.size());
        *methods = asArray<jmethodID>(fake.allocate(found.methods.size() * sizeof(jmethodID)));
        for (size_t i = 0; i < found.methods.size(); i++) {
            (*methods)[i] = reinterpret_cast<jmethodID>(memberId(index, i));
        }
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL getMethodName(jvmtiEnv*, jmethodID method, char** name, char** signature,
                                            char** generic) {
        VELKOR_FAKE_FAILS("GetMethodName");
        // JVMTI passes no class here; methodOf takes both indexes out of the ID and gives null
        // when either is out of range.
        const Member* member = fake.methodOf(method);
        if (member == nullptr) {
            return JVMTI_ERROR_INVALID_METHODID;
        }
        if (name != nullptr) {
            *name = fake.copy(member->name);
        }
        if (signature != nullptr) {
            *signature = fake.copy(member->signature);
        }
        if (generic != nullptr) {
            *generic = nullptr;
        }
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL getLineNumberTable(jvmtiEnv*, jmethodID, jint* count, jvmtiLineNumberEntry** table) {
        VELKOR_FAKE_FAILS("GetLineNumberTable");
        *count = 2;
        *table = asArray<jvmtiLineNumberEntry>(fake.allocate(2 * sizeof(jvmtiLineNumberEntry)));
        (*table)[0] = jvmtiLineNumberEntry{0, 10};
        (*table)[1] = jvmtiLineNumberEntry{4, 12};
        return JVMTI_ERROR_NONE;
    }

    // --- threads and monitors
    static jvmtiError JNICALL getCurrentThread(jvmtiEnv*, jthread* thread) {
        // The thread added first counts as the current one, whichever thread really calls. With no
        // threads the call succeeds with null.
        VELKOR_FAKE_FAILS("GetCurrentThread");
        *thread = fake._threads.empty() ? nullptr : fake._threads[0];
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL getAllThreads(jvmtiEnv*, jint* count, jthread** threads) {
        // The order is that of addThread, so the current thread comes first.
        VELKOR_FAKE_FAILS("GetAllThreads");
        *count = static_cast<jint>(fake._threads.size());
        *threads = asArray<jthread>(fake.allocate(fake._threads.size() * sizeof(jthread)));
        std::copy(fake._threads.begin(), fake._threads.end(), *threads);
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL getThreadInfo(jvmtiEnv*, jthread, jvmtiThreadInfo* info) {
        VELKOR_FAKE_FAILS("GetThreadInfo");
        // Zeroing leaves the context class loader null and the daemon flag false. All threads
        // report the same name, priority and group, so they can be told apart by handle alone.
        memset(info, 0, sizeof(*info));
        info->name = fake.copy("worker");
        info->priority = JVMTI_THREAD_NORM_PRIORITY;
        // Any non-null value will do for the group, since getThreadGroupInfo doesn't look at it.
        info->thread_group = reinterpret_cast<jthreadGroup>(0x900);
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL getThreadGroupInfo(jvmtiEnv*, jthreadGroup, jvmtiThreadGroupInfo* info) {
        VELKOR_FAKE_FAILS("GetThreadGroupInfo");
        // The parent group stays null, which makes this a top-level group.
        memset(info, 0, sizeof(*info));
        info->name = fake.copy("main");
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL getCurrentContendedMonitor(jvmtiEnv*, jthread thread, jobject* monitor) {
        VELKOR_FAKE_FAILS("GetCurrentContendedMonitor");
        // The reference points into the map, so the monitor made on the first call is stored there
        // and later calls for that thread return the same one.
        jobject& contended = fake._contended[thread];
        if (contended == nullptr) {
            contended = fake.newObject();  // every thread waits for a monitor of its own
        }
        *monitor = contended;
        return JVMTI_ERROR_NONE;
    }
    static jvmtiError JNICALL getObjectMonitorUsage(jvmtiEnv*, jobject, jvmtiMonitorUsage* usage) {
        VELKOR_FAKE_FAILS("GetObjectMonitorUsage");
        // The monitor is free: no owner and no entries.
        memset(usage, 0, sizeof(*usage));
        // Even the empty lists are real blocks, so the caller can give them back in the usual way.
        usage->waiters = asArray<jthread>(fake.allocate(0));
        usage->notify_waiters = asArray<jthread>(fake.allocate(0));
        return JVMTI_ERROR_NONE;
    }

#undef VELKOR_FAKE_FAILS
};

// Becoming current in the constructor means that a second fake takes over from the first.
FakeJvm::FakeJvm() {
    s_current = this;
    // All bits set means that every capability is offered until a test clears some.
    memset(&potential, 0xff, sizeof(potential));
    memset(&heldElsewhere, 0, sizeof(heldElsewhere));
    memset(&_owned, 0, sizeof(_owned));
    memset(&_callbacks, 0, sizeof(_callbacks));

    // A table is zeroed before it is filled, so a function the fake doesn't supply is a null
    // pointer. Code under test that begins to use another function needs both the function and its
    // entry here.
    memset(&_invokeFunctions, 0, sizeof(_invokeFunctions));
    _invokeFunctions.GetEnv = Functions::getEnv;
    _vm.functions = &_invokeFunctions;

    memset(&_jniFunctions, 0, sizeof(_jniFunctions));
    _jniFunctions.PushLocalFrame = Functions::pushLocalFrame;
    _jniFunctions.PopLocalFrame = Functions::popLocalFrame;
    _jniFunctions.EnsureLocalCapacity = Functions::ensureLocalCapacity;
    _jniFunctions.DeleteLocalRef = Functions::deleteReference;
    _jniFunctions.DeleteGlobalRef = Functions::deleteReference;
    _jniFunctions.DeleteWeakGlobalRef = Functions::deleteReference;
    _jniFunctions.NewLocalRef = Functions::newReference;
    _jniFunctions.NewGlobalRef = Functions::newReference;
    _jniFunctions.NewWeakGlobalRef = Functions::newReference;
    _jniFunctions.GetSuperclass = Functions::getSuperclass;
    _jniFunctions.FindClass = Functions::findClass;
    _jniFunctions.ExceptionClear = Functions::exceptionClear;
    _jniFunctions.ExceptionCheck = Functions::exceptionCheck;
    _jniFunctions.IsSameObject = Functions::isSameObject;
    // This is the environment getEnv returns; those from newThreadJni use the same table.
    _jni.functions = &_jniFunctions;

    memset(&_jvmtiFunctions, 0, sizeof(_jvmtiFunctions));
    _jvmtiFunctions.GetPhase = Functions::getPhase;
    _jvmtiFunctions.GetPotentialCapabilities = Functions::getPotentialCapabilities;
    _jvmtiFunctions.AddCapabilities = Functions::addCapabilities;
    _jvmtiFunctions.GetCapabilities = Functions::getCapabilities;
    _jvmtiFunctions.SetEventCallbacks = Functions::setEventCallbacks;
    _jvmtiFunctions.SetEventNotificationMode = Functions::setEventNotificationMode;
    _jvmtiFunctions.Allocate = Functions::allocate;
    _jvmtiFunctions.Deallocate = Functions::deallocate;
    _jvmtiFunctions.GetTag = Functions::getTag;
    _jvmtiFunctions.SetTag = Functions::setTag;
    _jvmtiFunctions.FollowReferences = Functions::followReferences;
    _jvmtiFunctions.IterateThroughHeap = Functions::iterateThroughHeap;
    _jvmtiFunctions.GetLoadedClasses = Functions::getLoadedClasses;
    _jvmtiFunctions.GetClassStatus = Functions::getClassStatus;
    _jvmtiFunctions.GetClassSignature = Functions::getClassSignature;
    _jvmtiFunctions.IsInterface = Functions::isInterface;
    _jvmtiFunctions.GetImplementedInterfaces = Functions::getImplementedInterfaces;
    _jvmtiFunctions.GetClassFields = Functions::getClassFields;
    _jvmtiFunctions.GetFieldName = Functions::getFieldName;
    _jvmtiFunctions.GetFieldModifiers = Functions::getFieldModifiers;
    _jvmtiFunctions.GetClassMethods = Functions::getClassMethods;
    _jvmtiFunctions.GetMethodName = Functions::getMethodName;
    _jvmtiFunctions.GetLineNumberTable = Functions::getLineNumberTable;
    _jvmtiFunctions.GetCurrentThread = Functions::getCurrentThread;
    _jvmtiFunctions.GetAllThreads = Functions::getAllThreads;
    _jvmtiFunctions.GetThreadInfo = Functions::getThreadInfo;
    _jvmtiFunctions.GetThreadGroupInfo = Functions::getThreadGroupInfo;
    _jvmtiFunctions.GetCurrentContendedMonitor = Functions::getCurrentContendedMonitor;
    _jvmtiFunctions.GetObjectMonitorUsage = Functions::getObjectMonitorUsage;
    _jvmti.functions = &_jvmtiFunctions;
}

FakeJvm::~FakeJvm() {
    // A newer fake may have taken over, and destroying the older one must not cut it off. Once the
    // pointer is null, getEnv reports a detached thread.
    if (s_current == this) {
        s_current = nullptr;
    }
    // These are the blocks that never came back through Deallocate, which removes the ones it
    // frees.
    for (unsigned char* block : _blocks) {
        free(block);
    }
    for (JNIEnv* jni : _threadJnis) {
        delete jni;
    }
}

JNIEnv* FakeJvm::newThreadJni() {
    // Each call gives an environment with its own address but the shared functions, so threads can
    // be told apart by pointer. The fake owns it, and it must not be used after the fake is gone.
    JNIEnv* jni = new JNIEnv();
    jni->functions = &_jniFunctions;
    _threadJnis.push_back(jni);
    return jni;
}

jobject FakeJvm::newObject() {
    // The handle is a number dressed as a pointer and must not be dereferenced. Classes, threads
    // and monitors draw on the same counter, so no two of them share a handle.
    jobject object = reinterpret_cast<jobject>(_nextObject);
    _nextObject += 0x10;
    return object;
}

jclass FakeJvm::addClass(const Class& klass) {
    jclass object = static_cast<jclass>(newObject());
    // The description is copied, so later changes to the caller's Class don't reach the fake. Map
    // and order list must be extended together, because methodOf looks up each listed handle in
    // the map.
    _classes[object] = klass;
    _classOrder.push_back(object);
    return object;
}

jthread FakeJvm::addThread() {
    jthread thread = static_cast<jthread>(newObject());
    _threads.push_back(thread);
    return thread;
}

void FakeJvm::fail(const std::string& function, jvmtiError error) {
    // The key is the JVMTI name as the table functions spell it, such as GetTag; a name none of
    // them checks has no effect. The error stays for every later call until it is replaced or
    // cleared.
    _failures[function] = error;
}

void FakeJvm::failEvent(jvmtiEvent event, jvmtiError error) {
    _eventFailures[event] = error;
}

void FakeJvm::clearFailures() {
    // Just the requested errors go; classes, threads, tags and granted capabilities stay.
    _failures.clear();
    _eventFailures.clear();
}

jvmtiError FakeJvm::failure(const char* function) const {
    auto found = _failures.find(function);
    // JVMTI_ERROR_NONE is zero, so the test in the macro passes over functions without an error.
    return found == _failures.end() ? JVMTI_ERROR_NONE : found->second;
}

unsigned char* FakeJvm::allocate(size_t size) {
    // malloc may return null for zero bytes, so an empty result asks for one byte to get a block
    // that can be recorded and freed.
    unsigned char* block = static_cast<unsigned char*>(malloc(size == 0 ? 1 : size));
    _blocks.insert(block);
    return block;
}

char* FakeJvm::copy(const std::string& text) {
    char* block = reinterpret_cast<char*>(allocate(text.size() + 1));
    // The extra byte copies the terminating zero that C callers rely on.
    memcpy(block, text.c_str(), text.size() + 1);
    return block;
}

const FakeJvm::Class* FakeJvm::classOf(jclass klass) const {
    auto found = _classes.find(klass);
    // The pointer leads to the stored description, not a copy.
    return found == _classes.end() ? nullptr : &found->second;
}

size_t FakeJvm::indexOf(jclass klass) const {
    for (size_t i = 0; i < _classOrder.size(); i++) {
        if (_classOrder[i] == klass) {
            return i;
        }
    }
    // An unknown class gives 0, the same as the first one, so callers must already know that the
    // class exists.
    return 0;
}

const FakeJvm::Member* FakeJvm::methodOf(jmethodID method) const {
    uintptr_t id = reinterpret_cast<uintptr_t>(method);
    // Undoes memberId: 0x30001 gives class 2 and method 0. If either half is zero, subtracting one
    // wraps to a huge index, which the range checks turn into null.
    size_t classIndex = (id >> 16) - 1;
    size_t methodIndex = (id & 0xffff) - 1;
    if (classIndex >= _classOrder.size()) {
        return nullptr;
    }
    const Class& klass = _classes.at(_classOrder[classIndex]);
    return methodIndex < klass.methods.size() ? &klass.methods[methodIndex] : nullptr;
}
