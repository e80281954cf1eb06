/*
 * Builds the in-memory records and byte strings that tests compare against or feed to the code
 * under test. The byte builder composes its wider numbers from single-byte appends, so byte order
 * is decided in one place. The event builder collects texts first and wires the C pointers when
 * the event is asked for. The fixture constructor feeds such events to its classes, then links
 * superclasses, adds methods, and hangs a thread, call tree and monitor on them. Later steps use
 * pointers made by earlier ones, so the order matters; teardown depends on whether the classes and
 * methods were handed over.
 */
#include "SessionFixture.h"

#include "calltree/CallStackTree.h"
#include "containers/ArrayList.h"
#include "records/ClassData.h"
#include "session/ClassProfilingSession.h"
#include "records/MethodDesc.h"
#include "threads/MonitorEntry.h"
#include "records/MonitorManager.h"
#include "records/MonitorTimeValues.h"
#include "threads/ThreadDesc.h"
#include "threads/ThreadManager.h"

#include <cstdio>

namespace fixture {

// Reports the full count as sent, so a caller sees neither a short write nor an error.
int MemoryWriter::mdSend(const void* data, int count) {
    _bytes.append(static_cast<const char*>(data), count);
    return count;
}

const std::string& MemoryWriter::bytes() {
    flush();
    return _bytes;
}

// Keeps the low eight bits of v: 0x1FF is stored as FF.
Bytes& Bytes::u1(unsigned v) {
    _s.push_back(static_cast<char>(v));
    return *this;
}

Bytes& Bytes::u2(unsigned v) {
    return u1((v >> 8) & 0xFF).u1(v & 0xFF);
}

// The high half goes first: 0x01020304 becomes u2(0x0102), then u2(0x0304), giving 01 02 03 04.
Bytes& Bytes::u4(uint32_t v) {
    return u2(v >> 16).u2(v & 0xFFFF);
}

// Shifting the unsigned form avoids sign trouble with negative values; -1 comes out as eight FF
// bytes.
Bytes& Bytes::jlong(int64_t v) {
    uint64_t u = static_cast<uint64_t>(v);
    return u4(static_cast<uint32_t>(u >> 32)).u4(static_cast<uint32_t>(u));
}

// Keeps the low 32 bits of the pointer and copies them as they lie in memory, unlike the numbers
// above: 0x2000 gives 00 20 00 00 on a little-endian host.
Bytes& Bytes::id(const void* p) {
    uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    _s.append(reinterpret_cast<const char*>(&v), 4);
    return *this;
}

// The length counts bytes and no terminator follows: "()V" gives 00 03 28 29 56.
Bytes& Bytes::str(const std::string& text) {
    return u2(static_cast<unsigned>(text.size())).raw(text);
}

Bytes& Bytes::raw(const std::string& bytes) {
    _s += bytes;
    return *this;
}

std::string hex(const std::string& bytes) {
    std::string out;
    char digits[4];
    // The unsigned type matters: a negative char would be sign-extended and print as FFFFFFFF
    // instead of FF. Two digits, a space and the terminator exactly fill the buffer.
    for (unsigned char c : bytes) {
        snprintf(digits, sizeof digits, "%02X ", c);
        out += digits;
    }
    return out;
}

ClassLoadEvent::ClassLoadEvent(const char* className, jobjectID classId) : _className(className) {
    _event.event_type = JVMPI_EVENT_CLASS_LOAD;
    _event.u.class_load.class_id = classId;
}

// Text and method are appended together, so equal indexes belong together in event(). The name
// pointers stay null until then, because a growing vector may move its strings.
ClassLoadEvent& ClassLoadEvent::method(const char* name, const char* signature, jmethodID id) {
    _methodTexts.emplace_back(name, signature);
    JVMPI_Method method = {};
    method.method_id = id;
    _methods.push_back(method);
    return *this;
}

ClassLoadEvent& ClassLoadEvent::staticField(const char* name, const char* signature) {
    _staticTexts.emplace_back(name, signature);
    _statics.push_back(JVMPI_Field{});
    return *this;
}

ClassLoadEvent& ClassLoadEvent::instanceField(const char* name, const char* signature) {
    _instanceTexts.emplace_back(name, signature);
    _instances.push_back(JVMPI_Field{});
    return *this;
}

ClassLoadEvent& ClassLoadEvent::interfaces(int count) {
    _numInterfaces = count;
    return *this;
}

// Sets every pointer afresh on each call, so members added after an earlier call are picked up.
const JVMPI_Event* ClassLoadEvent::event() {
    for (size_t i = 0; i < _methods.size(); i++) {
        _methods[i].method_name = const_cast<char*>(_methodTexts[i].first.c_str());
        _methods[i].method_signature = const_cast<char*>(_methodTexts[i].second.c_str());
    }
    for (size_t i = 0; i < _statics.size(); i++) {
        _statics[i].field_name = const_cast<char*>(_staticTexts[i].first.c_str());
        _statics[i].field_signature = const_cast<char*>(_staticTexts[i].second.c_str());
    }
    for (size_t i = 0; i < _instances.size(); i++) {
        _instances[i].field_name = const_cast<char*>(_instanceTexts[i].first.c_str());
        _instances[i].field_signature = const_cast<char*>(_instanceTexts[i].second.c_str());
    }
    auto& load = _event.u.class_load;
    load.class_name = _className.c_str();
    load.num_interfaces = _numInterfaces;
    // Count and array come from the same vector, so they agree; a class without methods gets a
    // count of 0.
    load.num_methods = static_cast<jint>(_methods.size());
    load.methods = _methods.data();
    load.num_static_fields = static_cast<jint>(_statics.size());
    load.statics = _statics.data();
    load.num_instance_fields = static_cast<jint>(_instances.size());
    load.instances = _instances.data();
    return &_event;
}

namespace {

// Makes an opaque identifier from a plain number; it does not point to a real object.
jobjectID objectId(uintptr_t value) {
    return reinterpret_cast<jobjectID>(value);
}

jmethodID methodId(uintptr_t value) {
    return reinterpret_cast<jmethodID>(value);
}

}  // namespace

SessionFixture::SessionFixture() {
    object = new ClassData("java.lang.Object", nullptr);
    // Given with slashes, whereas the load event for the same class below uses dots.
    base = new ClassData("com/app/Base", nullptr);
    sub = new ClassData("com.app.Sub", nullptr);
    main = new ClassData("com.app.Main", nullptr);

    ClassLoadEvent objectLoad("java.lang.Object", objectId(0x100));
    object->addClassLoadInformation(objectLoad.method("<init>", "()V", methodId(0x1000)).event());
    ClassLoadEvent baseLoad("com.app.Base", objectId(0x101));
    base->addClassLoadInformation(baseLoad.method("<init>", "()V", methodId(0x1010))
                                      .staticField("COUNT", "I")
                                      .instanceField("name", "Ljava/lang/Object;")
                                      .instanceField("id", "J")
                                      .event());
    ClassLoadEvent subLoad("com.app.Sub", objectId(0x102));
    sub->addClassLoadInformation(subLoad.interfaces(1).event());
    ClassLoadEvent mainLoad("com.app.Main", objectId(0x103));
    main->addClassLoadInformation(mainLoad.method("main", "([Ljava/lang/String;)V", methodId(0x1030))
                                      .method("work", "(I)I", methodId(0x1031))
                                      .instanceField("data", "[I")
                                      .instanceField("label", "Ljava/lang/String;")
                                      .event());
    base->setSuperClassClassData(object);
    main->setSuperClassClassData(base);
    sub->setSuperClassClassData(main);
    classes = {object, base, sub, main};

    baseInit = base->addMethodDesc(const_cast<char*>("<init>"), const_cast<char*>("()V"), nullptr, 0);
    mainMain = main->addMethodDesc(const_cast<char*>("main"), const_cast<char*>("([Ljava/lang/String;)V"),
                                   nullptr, 0);
    mainWork = main->addMethodDesc(const_cast<char*>("work"), const_cast<char*>("(I)I"), nullptr, 0);
    workForSub = mainWork->getMethodDescForSpecificClassData(sub, nullptr);
    // workForSub is left out because mainWork owns it; listing it here would make the destructor
    // delete it a second time.
    methods = {baseInit, mainMain, mainWork};

    thread = new ThreadManager();
    ThreadDesc* desc = new ThreadDesc(thread, "main", "main", "system", 5000);
    // Statuses and times go into separate lists, so they are added in pairs to keep the positions
    // matching.
    desc->getThreadStatusList()->add(THREAD_STATUS_RUNNING);
    desc->getThreadStatusTimeList()->add(1);
    desc->getThreadStatusList()->add(THREAD_STATUS_WAITING);
    desc->getThreadStatusTimeList()->add(2);
    thread->setThreadDesc(desc);
    thread->setLastCpuTime(700);
    thread->getMonitorTimeValues()->addWaitingEvent(100);

    CallStackTree* root = thread->getCallStackTree();
    InstancePool<CallStackTree>* pool = thread->getNodePool();
    CallStackTree* initNode = root->addChild(baseInit, 0, pool);
    initNode->addValue(100, true);
    initNode->addSecondValue(1, false);
    mainNode = root->addChild(mainMain, 0, pool);
    // These 400 and the 600 of the work node below add up to the 1000 us described for main.
    mainNode->addValue(400, true);
    mainNode->addSecondValue(1, false);
    workNode = mainNode->addChild(mainWork, 12, pool);
    workNode->addValue(600, true);
    workNode->addSecondValue(3, false);
    workNode->addSleepingTime(50);
    workNode->addSleepingTime(50);

    monitor = new MonitorManager(false, reinterpret_cast<void*>(0x2000));
    monitor->setDisplayId(1);
    monitor->setClassData(main);
    monitor->getMonitorTimeValues()->addBlockingEvent(250);
    // The entry runs from 9000 to 9250, which matches the blocking event of 250 added to the
    // monitor above.
    entry = new MonitorEntry(MonitorEntry::TYPE_BLOCKING, 9000, false, 1, main, thread, workNode, nullptr, nullptr, 0);
    entry->finished(9250);
}

// The entry goes first, since it was built with pointers to the thread and a node of its tree. The
// thread and monitor records are deleted here even after a hand-over.
SessionFixture::~SessionFixture() {
    delete entry;
    delete monitor;
    delete thread;
    if (!_handedOver) {
        for (MethodDesc* method : methods) {
            delete method;
        }
        for (ClassData* classData : classes) {
            delete classData;
        }
    }
}

// Call it once: a second call would add the same records again. The vectors keep their pointers,
// which are then usable only as long as the class part keeps the records.
void SessionFixture::handOver(ClassProfilingSession* classPart) {
    for (ClassData* classData : classes) {
        classPart->addClassData(classData);
    }
    for (MethodDesc* method : methods) {
        classPart->addMethodDesc(method);
    }
    _handedOver = true;
}

}  // namespace fixture
