#ifndef VELKOR_TEST_RECORDTESTSUPPORT_H
#define VELKOR_TEST_RECORDTESTSUPPORT_H

// Shared by the record tests: a class part with class filters, methods that are shown,
// filtered or of a view-filtered class, and a decoder of the call tree's view form.

#include "calltree/CallStackTree.h"
#include "records/ClassData.h"
#include "session/ClassProfilingSession.h"
#include "containers/InstancePool.h"
#include "records/MethodDesc.h"
#include "session/ProfilingSession.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Classes under com.filtered. are filtered; com.hidden.Hidden is view-filtered.
class RecordTest : public ::testing::Test {
protected:
    RecordTest() : classPart(&session) {
        std::vector<char*> filters = {const_cast<char*>("com.filtered.")};
        classPart.setFilters(filters, false);
        shownClass = new ClassData("com.app.Shown", &classPart);
        filteredClass = new ClassData("com.filtered.Lib", &classPart);
        hiddenClass = new ClassData("com.hidden.Hidden", &classPart);
        hiddenClass->setIsViewFiltered(true);
        classPart.addClassData(shownClass);
        classPart.addClassData(filteredClass);
        classPart.addClassData(hiddenClass);
    }

    MethodDesc* method(ClassData* classData, const char* name) {
        MethodDesc* method = new MethodDesc(classData, name, "()V", &classPart);
        classPart.addMethodDesc(method);
        return method;
    }
    MethodDesc* shown(const char* name) { return method(shownClass, name); }
    MethodDesc* filtered(const char* name) { return method(filteredClass, name); }
    MethodDesc* hidden(const char* name) { return method(hiddenClass, name); }

    // A child with both values set.
    CallStackTree* child(CallStackTree* parent, MethodDesc* method, unsigned short line, jlong value,
                         unsigned int second = 0) {
        CallStackTree* node = parent->addChild(method, line, &pool);
        node->setValue(value);
        node->setSecondValue(second);
        return node;
    }

    ProfilingSession session;
    ClassProfilingSession classPart;
    ClassData* shownClass;
    ClassData* filteredClass;
    ClassData* hiddenClass;
    InstancePool<CallStackTree> pool;
};

// A root node that deletes its subtree when the test ends.
struct Root {
    CallStackTree* node = new CallStackTree();
    ~Root() { delete node; }
    CallStackTree* operator->() { return node; }
    operator CallStackTree*() { return node; }
};

// One node record of the view form, as the GUI decodes it.
struct ViewRecord {
    int level;        // 0 for the first node sent
    uint32_t method;  // method ID
    unsigned line;
    int64_t value;
    uint32_t second;
    bool marker;      // children above the threshold exist that were not sent
    int children;     // child records sent
};

// Decodes one view-form tree (records in the order they close: children first). The
// walk keeps its own stack, so deep trees decode too. Fails the test on malformed bytes.
inline std::vector<ViewRecord> decodeView(const std::string& bytes, size_t* consumed = nullptr) {
    std::vector<ViewRecord> records;
    std::vector<ViewRecord> open;
    size_t pos = 0;
    auto take = [&](size_t n) -> uint64_t {
        EXPECT_LE(pos + n, bytes.size()) << "view form ends early";
        uint64_t v = 0;
        for (size_t i = 0; i < n && pos < bytes.size(); i++) {
            v = (v << 8) | static_cast<unsigned char>(bytes[pos++]);
        }
        return v;
    };
    EXPECT_EQ(1u, take(1)) << "a view form opens with byte 1";
    open.push_back(ViewRecord{0, 0, 0, 0, 0, false, 0});
    while (!open.empty() && pos < bytes.size()) {
        uint64_t flag = take(1);
        if (flag == 1) {
            open.back().children++;
            open.push_back(ViewRecord{static_cast<int>(open.size()), 0, 0, 0, 0, false, 0});
        } else if (flag == 2) {
            open.back().marker = true;
        } else {
            EXPECT_EQ(0u, flag);
            ViewRecord record = open.back();
            open.pop_back();
            uint32_t id = 0;
            if (pos + 4 <= bytes.size()) {
                std::memcpy(&id, bytes.data() + pos, 4);
            }
            pos += 4;
            record.method = id;
            record.line = static_cast<unsigned>(take(2));
            record.value = static_cast<int64_t>(take(8));
            record.second = static_cast<uint32_t>(take(4));
            records.push_back(record);
        }
    }
    EXPECT_TRUE(open.empty()) << "view form not closed";
    if (consumed != nullptr) {
        *consumed = pos;
    }
    return records;
}

inline uint32_t idOf(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

#endif
