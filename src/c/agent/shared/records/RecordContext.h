#ifndef VELKOR_RECORDCONTEXT_H
#define VELKOR_RECORDCONTEXT_H

class ClassFilters;

// The session's internal monitors, as a bit set: a mask may name several of them
// (3 = heap and class, 7 = all three). They are always entered thread, heap, class.
enum InternalMonitor {
    MONITOR_CLASS = 1,
    MONITOR_HEAP = 2,
    MONITOR_THREAD = 4,
};

// What a record that grows after it is made (a method's subclass copies) needs of the
// session it belongs to: the monitors that guard the change, the class filters that
// a new record takes, and the VM type that sizes heap-dump items. The session implements it; the records live below the session.
class RecordContext {
public:
    virtual void enterMonitor(InternalMonitor mask) = 0;
    virtual void exitMonitor(InternalMonitor mask) = 0;
    // Those of the session's class part; null when it has none.
    virtual const ClassFilters* getClassFilters() const = 0;
    // The session's VM type (0 until known; 1 selects the first object-size formula).
    virtual int getVMType() const { return 0; }

protected:
    // Records never own the session.
    ~RecordContext() = default;
};

#endif
