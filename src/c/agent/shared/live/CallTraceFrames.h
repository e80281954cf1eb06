#ifndef VELKOR_CALLTRACEFRAMES_H
#define VELKOR_CALLTRACEFRAMES_H

#include "VelkorJvmpi.h"

// How many frames two call traces share, counted from the outermost (frame 0 of a trace
// is its innermost): the frames that a replay of the newer trace need neither leave nor
// enter. The sampler tells frames apart by method and line, the allocation recorder by
// method alone.
inline int countCommonOuterFrames(const JVMPI_CallFrame* current, int currentCount, const JVMPI_CallFrame* previous,
                                  int previousCount, bool compareLines) {
    int limit = currentCount < previousCount ? currentCount : previousCount;
    int common = 0;
    while (common < limit) {
        const JVMPI_CallFrame& a = current[currentCount - 1 - common];
        const JVMPI_CallFrame& b = previous[previousCount - 1 - common];
        if (a.method_id != b.method_id || (compareLines && a.lineno != b.lineno)) {
            break;
        }
        common++;
    }
    return common;
}

#endif
