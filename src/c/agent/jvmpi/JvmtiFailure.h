/*
 * Turns failed JVMTI calls into at most one message to the user per kind of failure, until
 * forgetReports clears the record. One macro list pairs each kind with its text; it is expanded
 * here into the Kind enum and in the source file into the message array, which keeps the two in
 * the same order and of the same length. A JVMTI result goes through failed, which passes an error
 * on to report, and report checks the kind's shared flag before it prints. The functions and flags
 * are static, so no object is needed.
 */
#ifndef VELKOR_JVMTIFAILURE_H
#define VELKOR_JVMTIFAILURE_H

#include <jvmti.h>

#include <atomic>

// The failures of JVMTI that the layer goes on after, each with what it costs the user,
// as FAILURE(Kind, message). Each is told once per process through the agent's message
// path: a failure that repeats (a look-up for every class) says no more than the first.
#define VELKOR_JVMTI_FAILURES(FAILURE)                                                                  \
    FAILURE(CAPABILITIES,                                                                               \
            "Could not learn the VM's capabilities: the profiling interface cannot start.")             \
    FAILURE(NO_OBJECT_TAGS,                                                                             \
            "Could not get object tags: the profiling interface cannot start without object ids.")      \
    FAILURE(NO_OBJECT_FREE,                                                                             \
            "Could not get object-free events: allocation records will not shrink at collections, "     \
            "and class unloads go unreported.")                                                         \
    FAILURE(NO_GC_EVENTS, "Could not get garbage-collection events: collections will not be reported.") \
    FAILURE(NO_ALLOCATION_EVENTS, "Could not get allocation events: allocations will not be recorded.") \
    FAILURE(NO_MONITOR_EVENTS,                                                                          \
            "Could not get monitor events: monitor contention and waits will not be recorded.")         \
    FAILURE(NO_MONITOR_INFO, "Could not get monitor information: monitor dumps will be empty.")         \
    FAILURE(NO_CONTENDED_MONITOR,                                                                       \
            "Could not get contended-monitor information: monitor dumps will be empty.")                \
    FAILURE(NO_SUSPEND,                                                                                 \
            "Could not get thread suspension: call traces of other threads are taken while they "       \
            "run.")                                                                                     \
    FAILURE(NO_THREAD_CPU_TIME,                                                                         \
            "Could not get thread CPU times: sampling cannot tell which threads have run.")             \
    FAILURE(NO_CURRENT_THREAD_CPU_TIME,                                                                 \
            "Could not get the current thread's CPU time: CPU times will be unknown.")                  \
    FAILURE(NO_LINE_NUMBERS,                                                                            \
            "Could not get line numbers: call traces and methods are shown without lines.")             \
    FAILURE(NO_EARLY_START,                                                                             \
            "Could not get early thread starts: threads the VM started first carry stand-in "           \
            "identities.")                                                                              \
    FAILURE(NO_METHOD_ENTRY, "Could not get method-entry events: method entries will not be reported.") \
    FAILURE(NO_METHOD_EXIT, "Could not get method-exit events: method exits will not be reported.")     \
    FAILURE(OBJECT_FREE_EVENTS,                                                                         \
            "Could not enable object-free events: allocation records will not shrink at "               \
            "collections, and class unloads go unreported.")                                            \
    FAILURE(OBJECT_TAGS,                                                                                \
            "Could not give an object its id: it is left out of allocation records and heap "           \
            "dumps.")                                                                                   \
    FAILURE(LOADED_CLASSES,                                                                             \
            "Could not list the loaded classes: classes the VM loaded first may be missing from "       \
            "the profile and from heap dumps.")                                                         \
    FAILURE(LIVE_THREADS,                                                                               \
            "Could not list the live threads: threads the VM started first are left out of the "        \
            "profile.")                                                                                 \
    FAILURE(THREAD_INFO, "Could not read a thread's name: the thread is left out of the profile.")      \
    FAILURE(THREAD_GROUP, "Could not read a thread's group: threads are shown without their group.")    \
    FAILURE(CLASS_NAME, "Could not read a class's name: the class is left out of the profile.")         \
    FAILURE(CLASS_STATUS, "Could not read a class's status: the class is left out of the profile.")     \
    FAILURE(CLASS_MODIFIERS,                                                                            \
            "Could not read a class's or field's modifiers: the class is left out of the profile.")     \
    FAILURE(CLASS_MEMBERS,                                                                              \
            "Could not read a class's interfaces, fields or methods: the class is left out of the "     \
            "profile.")                                                                                 \
    FAILURE(METHOD_NAME, "Could not read a method's name: the method is shown without one.")            \
    FAILURE(LINE_NUMBERS,                                                                               \
            "Could not read a method's line numbers: its frames are shown without lines.")              \
    FAILURE(MONITOR_USAGE, "Could not read a monitor's owner and waiters: monitor dumps leave it out.") \
    FAILURE(DUMP_IDS,                                                                                   \
            "Could not take back the ids of a heap dump's objects: they are not given to other "        \
            "objects again.")

// The answer of failed steers the caller, and the message is a side effect: true comes back for
// each failing call, even when nothing is printed. What follows is the caller's choice. In
// JvmtiLayer::announce, a THREAD_INFO failure ends the announcement, while a THREAD_GROUP failure
// leaves the group name blank and goes on.
class JvmtiFailure {
public:
// This expansion keeps the kind and drops the text. The helper macro is undefined right after use
// so that it does not leak into the files that include this header.
#define VELKOR_JVMTI_FAILURE_KIND(kind, message) kind,
    // The enumerators count up from 0 in list order: CAPABILITIES is 0, NO_OBJECT_TAGS 1,
    // NO_OBJECT_FREE 2. KIND_COUNT comes after the last entry and so equals the number of entries;
    // it sizes the flag array and bounds the index checks, and is no failure itself. A new entry
    // in the list extends the enum, the messages and the flags together, but one put in the middle
    // shifts the numbers after it, so refer to kinds by name.
    enum Kind { VELKOR_JVMTI_FAILURES(VELKOR_JVMTI_FAILURE_KIND) KIND_COUNT };
#undef VELKOR_JVMTI_FAILURE_KIND

    // Tells the user of the failure unless it has been told.
    static void report(Kind kind);
    // Whether error is a failure (anything but JVMTI_ERROR_NONE), told as kind when it is
    // (but for the VM's refusals for its phase once it has died).
    static bool failed(jvmtiError error, Kind kind);

    // The text is a string literal: it lasts as long as the process and must not be freed. A kind
    // out of range, KIND_COUNT included, gives an empty text and not a null pointer, so the result
    // can be printed without a check.
    static const char* getMessage(Kind kind);
    // Lets every failure be told again (tests: each case starts with nothing told).
    static void forgetReports();

private:
    // True once the kind has been told. Static storage starts the flags at false. They are atomic
    // because JVMTI calls can fail on several threads at once, and each flag stands alone,
    // guarding no other data, so relaxed ordering is enough. The array needs KIND_COUNT and
    // therefore has to be declared after the enum.
    static std::atomic<bool> s_reported[KIND_COUNT];
};

#endif
