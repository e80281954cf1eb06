// The scoped holder of the session's internal monitors: entered once, left once on every
// path out of its scope, nested holders left in reverse order, nothing without a session.

#include "records/MonitorLock.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct RecordingContext : RecordContext {
    std::vector<std::string> log;
    void enterMonitor(InternalMonitor mask) override { log.push_back("enter " + std::to_string(mask)); }
    void exitMonitor(InternalMonitor mask) override { log.push_back("exit " + std::to_string(mask)); }
    const ClassFilters* getClassFilters() const override { return nullptr; }
};

// Returns from inside the holder's scope before its end when told to.
int countUnder(RecordContext* context, int mask, bool returnEarly) {
    MonitorLock lock(context, mask);
    if (returnEarly) {
        return 1;
    }
    return 2;
}

TEST(MonitorLockTest, HoldsTheMonitorsOfItsMaskForItsScope) {
    struct Case {
        const char* name;
        std::function<void(RecordContext*)> body;
        std::vector<std::string> expected;
    } cases[] = {
        {"one monitor", [](RecordContext* context) { countUnder(context, MONITOR_CLASS, false); },
         {"enter 1", "exit 1"}},
        {"two monitors, left by an early return",
         [](RecordContext* context) { countUnder(context, MONITOR_THREAD | MONITOR_HEAP, true); },
         {"enter 6", "exit 6"}},
        {"nested holders",
         [](RecordContext* context) {
             MonitorLock outer(context, MONITOR_THREAD);
             MonitorLock inner(context, MONITOR_HEAP);
         },
         {"enter 4", "enter 2", "exit 2", "exit 4"}},
    };
    for (const Case& c : cases) {
        RecordingContext context;
        c.body(&context);
        EXPECT_EQ(context.log, c.expected) << c.name;
        c.body(nullptr);  // a record without a session holds nothing
    }
}

}  // namespace
