#ifndef VELKOR_TEST_SESSIONFIXTURE_H
#define VELKOR_TEST_SESSIONFIXTURE_H

// Synthetic profiling records for tests of the records, the session container and the
// snapshot file: a few classes with fields and a superclass chain, their methods (one
// with a subclass copy), one thread with a description, status history and call tree,
// and a monitor with an entry. Also a writer that keeps its bytes and a builder of
// expected bytes in the wire encodings.

#include "streams/DataWriter.h"
#include "VelkorJvmpi.h"

#include <cstdint>
#include <string>
#include <vector>

class CallStackTree;
class ClassData;
class ClassProfilingSession;
class MethodDesc;
class MonitorEntry;
class MonitorManager;
class ThreadManager;

namespace fixture {

// Keeps every byte that reaches the medium.
class MemoryWriter : public DataWriter {
public:
    int mdSend(const void* data, int count) override;
    // Flushes first, so the result holds everything written so far.
    const std::string& bytes();

private:
    std::string _bytes;
};

// Expected bytes: numbers big-endian, identifiers as 4 bytes in host order, strings with
// a U2 length.
class Bytes {
public:
    Bytes& u1(unsigned v);
    Bytes& u2(unsigned v);
    Bytes& u4(uint32_t v);
    Bytes& jlong(int64_t v);
    Bytes& id(const void* p);
    Bytes& str(const std::string& text);
    Bytes& raw(const std::string& bytes);
    const std::string& get() const { return _s; }
    operator std::string() const { return _s; }

private:
    std::string _s;
};

// Hex form for readable failure messages.
std::string hex(const std::string& bytes);

// The event a VM sends when a class has been prepared, built from plain strings.
class ClassLoadEvent {
public:
    ClassLoadEvent(const char* className, jobjectID classId);
    ClassLoadEvent& method(const char* name, const char* signature, jmethodID id);
    ClassLoadEvent& staticField(const char* name, const char* signature);
    ClassLoadEvent& instanceField(const char* name, const char* signature);
    ClassLoadEvent& interfaces(int count);
    // Valid until this object changes or goes away.
    const JVMPI_Event* event();

private:
    std::string _className;
    std::vector<std::string> _names;  // kept alive for the char pointers below
    std::vector<JVMPI_Method> _methods;
    std::vector<JVMPI_Field> _statics;
    std::vector<JVMPI_Field> _instances;
    std::vector<std::pair<std::string, std::string>> _methodTexts, _staticTexts, _instanceTexts;
    int _numInterfaces = 0;
    JVMPI_Event _event = {};
};

// The synthetic data set. It owns its records until handOver() passes the classes and
// methods to a class part (which then destroys them).
//
// Classes, in list order: java.lang.Object (no fields), com.app.Base (static int COUNT,
// instance Object name, long id; superclass Object), com.app.Sub (no own fields;
// superclass Main, which is listed after it: a forward reference for a reader),
// com.app.Main (instance int[] data, String label; superclass Base).
// Methods: Base.<init>, Main.main, Main.work, and a copy of Main.work for Sub.
// Thread "main" in group "main" (parent "system"), statuses running at 1 and waiting
// at 2 (10 ms units), tree root -> main(line 0, 1000 us, 1 call) -> work(line 12,
// 600 us, 3 calls, 2 waits of 50 us) and root -> <init>(line 0, 100 us, 1 call).
// A Java monitor of class Main (display id 1) with one blocking entry of 250 us by the
// thread at work, owned by nobody.
class SessionFixture {
public:
    SessionFixture();
    ~SessionFixture();

    std::vector<ClassData*> classes;
    std::vector<MethodDesc*> methods;  // base records only; the copy travels with work
    ClassData* object;
    ClassData* base;
    ClassData* main;
    ClassData* sub;
    MethodDesc* baseInit;
    MethodDesc* mainMain;
    MethodDesc* mainWork;
    MethodDesc* workForSub;  // the subclass copy, owned by mainWork
    ThreadManager* thread;
    CallStackTree* mainNode;
    CallStackTree* workNode;
    MonitorManager* monitor;
    MonitorEntry* entry;

    // Adds the classes and methods to the class part, which owns them from then on.
    void handOver(ClassProfilingSession* classPart);

    SessionFixture(const SessionFixture&) = delete;
    SessionFixture& operator=(const SessionFixture&) = delete;

private:
    bool _handedOver = false;
};

}  // namespace fixture

#endif
