#ifndef VELKOR_MONITORLOCK_H
#define VELKOR_MONITORLOCK_H

#include "records/RecordContext.h"

// The session's internal monitors of a mask, held for the length of a scope and left on
// every path out of it. Without a context (a record with no session) it holds nothing.
class MonitorLock {
public:
    MonitorLock(RecordContext* context, int mask) : _context(context), _mask(static_cast<InternalMonitor>(mask)) {
        if (_context != nullptr) {
            _context->enterMonitor(_mask);
        }
    }
    ~MonitorLock() {
        if (_context != nullptr) {
            _context->exitMonitor(_mask);
        }
    }

    MonitorLock(const MonitorLock&) = delete;
    MonitorLock& operator=(const MonitorLock&) = delete;

private:
    RecordContext* _context;
    InternalMonitor _mask;
};

#endif
