#ifndef VELKOR_FAKEJVM_H
#define VELKOR_FAKEJVM_H

#include <jni.h>
#include <jvmti.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// A JavaVM, jvmtiEnv and JNIEnv over function tables of its own, for the JVMTI paths of
// the VM layer that a real VM never fails: any JVMTI function can be made to fail with a
// chosen error. It knows a few classes, threads and monitors, and counts the memory its
// JVMTI functions hand out, so that a test sees what the layer never gave back. Only the
// functions the layer calls exist; one instance is active at a time.
class FakeJvm {
public:
    struct Member {
        std::string name;
        std::string signature;
        jint modifiers;
    };
    struct Class {
        std::string signature;
        bool isInterface = false;
        jint status = JVMTI_CLASS_STATUS_VERIFIED | JVMTI_CLASS_STATUS_PREPARED | JVMTI_CLASS_STATUS_INITIALIZED;
        std::vector<jclass> interfaces;
        std::vector<Member> fields;
        std::vector<Member> methods;
    };

    FakeJvm();
    ~FakeJvm();

    JavaVM* getVM() { return &_vm; }
    jvmtiEnv* getJvmti() { return &_jvmti; }
    // The JNIEnv of the thread the VM runs its callbacks and the agent's requests on.
    JNIEnv* getJni() { return &_jni; }
    // The JNIEnv of another thread (it shares the functions).
    JNIEnv* newThreadJni();

    jclass addClass(const Class& klass);
    // A thread object, listed by GetAllThreads.
    jthread addThread();

    // Every later call of the JVMTI function (by its name in the table) answers error.
    void fail(const std::string& function, jvmtiError error);
    // SetEventNotificationMode for this event answers error.
    void failEvent(jvmtiEvent event, jvmtiError error);
    void clearFailures();

    // What GetPotentialCapabilities offers (everything at first), and what another agent
    // holds exclusively (AddCapabilities refuses a set with any of it).
    jvmtiCapabilities potential;
    jvmtiCapabilities heldElsewhere;

    const jvmtiEventCallbacks& getCallbacks() const { return _callbacks; }
    // Blocks from Allocate (the layer's own, or handed out by a JVMTI function) not given back.
    size_t getLiveBlocks() const { return _blocks.size(); }

    FakeJvm(const FakeJvm&) = delete;
    FakeJvm& operator=(const FakeJvm&) = delete;

private:
    struct Functions;
    friend struct Functions;

    static FakeJvm* s_current;

    jobject newObject();
    jvmtiError failure(const char* function) const;
    unsigned char* allocate(size_t size);
    char* copy(const std::string& text);
    const Class* classOf(jclass klass) const;
    size_t indexOf(jclass klass) const;
    const Member* methodOf(jmethodID method) const;

    JNIInvokeInterface_ _invokeFunctions;
    JNINativeInterface_ _jniFunctions;
    jvmtiInterface_1_ _jvmtiFunctions;
    JavaVM _vm;
    JNIEnv _jni;
    jvmtiEnv _jvmti;
    std::vector<JNIEnv*> _threadJnis;
    jvmtiEventCallbacks _callbacks;
    jvmtiCapabilities _owned;
    std::map<std::string, jvmtiError> _failures;
    std::map<jvmtiEvent, jvmtiError> _eventFailures;
    uintptr_t _nextObject = 0x1000;
    std::map<jobject, Class> _classes;
    std::vector<jclass> _classOrder;
    std::vector<jthread> _threads;
    std::map<jobject, jlong> _tags;
    std::map<jthread, jobject> _contended;
    std::set<unsigned char*> _blocks;
};

#endif
