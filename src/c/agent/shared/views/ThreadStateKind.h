#ifndef VELKOR_THREADSTATEKIND_H
#define VELKOR_THREADSTATEKIND_H

#include "records/MonitorTimeValues.h"
#include "records/RecordSupport.h"

#include <jni.h>

// Which time of a call-tree node a view shows. Running uses the node's own value and
// invocation count; waiting, blocked and net I/O use the node's monitor time values;
// all states adds the three off-CPU times to the running time. Other values select
// nothing.
class ThreadStateKind {
public:
    enum Kind {
        RUNNING = 1,
        WAITING = 2,
        BLOCKED = 3,
        ALL_STATES = 4,
        NET_IO = 5,
    };

    // The kind takes the node's value and second value as they are.
    static bool usesNodeValues(int kind) { return kind == RUNNING || kind == ALL_STATES; }

    // The off-CPU time that the kind adds for one node (0 without monitor time values).
    static jlong monitorTime(const MonitorTimeValues* values, int kind) {
        if (values == nullptr) {
            return 0;
        }
        switch (kind) {
        case WAITING:
            return values->getWaitingTime();
        case BLOCKED:
            return values->getBlockingTime();
        case NET_IO:
            return values->getNetIOTime();
        case ALL_STATES:
            return RecordSupport::addWrapping(
                RecordSupport::addWrapping(values->getWaitingTime(), values->getBlockingTime()),
                values->getNetIOTime());
        default:
            return 0;
        }
    }

    // The event count of the off-CPU kinds; all states counts invocations instead, so 0.
    static unsigned int monitorCount(const MonitorTimeValues* values, int kind) {
        if (values == nullptr) {
            return 0;
        }
        switch (kind) {
        case WAITING:
            return values->getWaitingCount();
        case BLOCKED:
            return values->getBlockingCount();
        case NET_IO:
            return values->getNetIOCount();
        default:
            return 0;
        }
    }
};

#endif
