#ifndef VELKOR_TEST_VIEWSTESTSUPPORT_H
#define VELKOR_TEST_VIEWSTESTSUPPORT_H

// Shared by the view tests: a class part whose classes are shown, filtered (com.lib.) or
// view-filtered (org.hidden.), trees built node by node with chosen values, and a small
// reader of the bytes the views write.

#include "calltree/CallStackTree.h"
#include "records/ClassData.h"
#include "session/ClassProfilingSession.h"
#include "containers/InstancePool.h"
#include "records/MethodDesc.h"
#include "records/MonitorTimeValues.h"
#include "session/ProfilingSession.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

inline uint32_t idOf(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Classes: com.app.App and com.app.util.Tool (shown), com.lib.Lib (filtered by the class
// filter "com.lib."), org.hidden.Hidden (view-filtered), Plain (no package, shown).
class ViewTest : public ::testing::Test {
protected:
    ViewTest() : classPart(&session) {
        std::vector<char*> filters = {const_cast<char*>("com.lib.")};
        classPart.setFilters(filters, false);
        app = addClass("com.app.App");
        tool = addClass("com.app.util.Tool");
        lib = addClass("com.lib.Lib");
        hidden = addClass("org.hidden.Hidden");
        hidden->setIsViewFiltered(true);
        plain = addClass("Plain");
    }

    ~ViewTest() override {
        for (CallStackTree* root : roots) {
            delete root;
        }
    }

    ClassData* addClass(const char* name) {
        ClassData* classData = new ClassData(name, &classPart);
        classPart.addClassData(classData);
        return classData;
    }

    MethodDesc* method(ClassData* classData, const char* name) {
        MethodDesc* method = new MethodDesc(classData, name, "()V", &classPart);
        classPart.addMethodDesc(method);
        return method;
    }

    // A root that is deleted with its subtree when the test ends.
    CallStackTree* root() {
        CallStackTree* node = new CallStackTree();
        roots.push_back(node);
        return node;
    }

    // A child with its own values: value, second value, and optionally waiting, blocking
    // and net-I/O events (one event of each given time).
    CallStackTree* add(CallStackTree* parent, MethodDesc* m, unsigned short line, jlong value, unsigned int count) {
        CallStackTree* node = parent->getChild(m, line);
        if (node == nullptr) {
            node = parent->addChild(m, line, &pool);
        }
        node->setValue(value);
        node->setSecondValue(count);
        return node;
    }

    ProfilingSession session;
    ClassProfilingSession classPart;
    ClassData* app;
    ClassData* tool;
    ClassData* lib;
    ClassData* hidden;
    ClassData* plain;
    InstancePool<CallStackTree> pool;
    std::vector<CallStackTree*> roots;
};

// The children of a node as (method, line) -> node, for tests that do not depend on the
// order of a child list.
inline std::map<std::pair<MethodDesc*, unsigned>, CallStackTree*> childrenOf(CallStackTree* node) {
    std::map<std::pair<MethodDesc*, unsigned>, CallStackTree*> children;
    for (CallStackTree* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        children[{child->getMethodDesc(), child->getLine()}] = child;
    }
    return children;
}

inline int countChildren(const CallStackTree* node) {
    int count = 0;
    for (CallStackTree* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        count++;
    }
    return count;
}

// Reads what a view wrote, in the wire encodings; a read past the end fails the test.
class ReplyReader {
public:
    explicit ReplyReader(const std::string& bytes) : _bytes(bytes), _pos(0) {}

    uint64_t number(size_t n) {
        EXPECT_LE(_pos + n, _bytes.size()) << "reply ends early";
        uint64_t v = 0;
        for (size_t i = 0; i < n && _pos < _bytes.size(); i++) {
            v = (v << 8) | static_cast<unsigned char>(_bytes[_pos++]);
        }
        return v;
    }
    unsigned u1() { return static_cast<unsigned>(number(1)); }
    unsigned u2() { return static_cast<unsigned>(number(2)); }
    uint32_t u4() { return static_cast<uint32_t>(number(4)); }
    int64_t jlong() { return static_cast<int64_t>(number(8)); }
    uint32_t id() {
        uint32_t v = 0;
        EXPECT_LE(_pos + 4, _bytes.size()) << "reply ends early";
        if (_pos + 4 <= _bytes.size()) {
            std::memcpy(&v, _bytes.data() + _pos, 4);
        }
        _pos += 4;
        return v;
    }
    std::string str() {
        size_t n = u2();
        std::string s = _bytes.substr(std::min(_pos, _bytes.size()), n);
        _pos += n;
        return s;
    }
    bool atEnd() const { return _pos == _bytes.size(); }
    size_t position() const { return _pos; }

private:
    std::string _bytes;
    size_t _pos;
};

#endif
