#ifndef VELKOR_JVMPIOPERATIONS_H
#define VELKOR_JVMPIOPERATIONS_H

// The operations of JVMPI_Interface, in table order, as the one list that the table
// (VelkorJvmpi.h), the layer (JvmpiCalls) and the scripted stand-in expand: an operation
// added here is declared on every side, and a side that does not define it fails to link.
//
// Each entry is OPERATION(Member, function, Result, (parameters)): the table's member, the
// name of the static function that implements it, its result and its parameters. The
// comment above an entry is the operation's contract.
//
// Calls never crash or hang the VM: what the VM refuses comes back as the failure result
// named at each call. After the VM has reported its death (JVM_SHUT_DOWN has been
// delivered) no event is delivered any more and calls answer their failure.

#define VELKOR_JVMPI_OPERATIONS(OPERATION)                                                         \
    /* JVMPI_SUCCESS, JVMPI_NOT_AVAILABLE (no source, or a requested-only event) or                \
       JVMPI_FAIL. arg must be NULL. */                                                            \
    OPERATION(EnableEvent, enableEvent, jint, (jint event_type, void* arg))                        \
    OPERATION(DisableEvent, disableEvent, jint, (jint event_type, void* arg))                      \
    /* Delivers the event to NotifyEvent on the calling thread before returning, with              \
       JVMPI_REQUESTED_EVENT set. HEAP_DUMP and MONITOR_DUMP take NULL, OBJECT_DUMP and            \
       CLASS_LOAD a class id. JVMPI_NOT_AVAILABLE for anything else or an unknown id. */           \
    OPERATION(RequestEvent, requestEvent, jint, (jint event_type, void* arg))                      \
    /* Fills trace->frames with up to depth frames of the thread trace->env_id (the caller's       \
       own thread or another one; suspend another thread for a consistent trace). */               \
    OPERATION(GetCallTrace, getCallTrace, void, (JVMPI_CallTrace* trace, jint depth))              \
    /* Ends the VM with the code (an orderly System.exit); does not return. */                     \
    OPERATION(ProfilerExit, profilerExit, void, (jint exit_code))                                  \
    /* Raw monitors, re-entrant for the owner. NULL / JVMPI_FAIL on failure. */                    \
    OPERATION(RawMonitorCreate, rawMonitorCreate, JVMPI_RawMonitor, (char* lock_name))             \
    OPERATION(RawMonitorEnter, rawMonitorEnter, jint, (JVMPI_RawMonitor lock))                     \
    OPERATION(RawMonitorExit, rawMonitorExit, jint, (JVMPI_RawMonitor lock))                       \
    /* Gives the lock up for ms milliseconds and takes it back (0: for good, as nothing            \
       notifies a raw monitor through this table); the caller must own the lock. */                \
    OPERATION(RawMonitorWait, rawMonitorWait, jint, (JVMPI_RawMonitor lock, jlong ms))             \
    /* Nanoseconds of CPU time of the calling thread; -1 when the VM cannot tell. */               \
    OPERATION(GetCurrentThreadCpuTime, getCurrentThreadCpuTime, jlong, (void))                     \
    /* Another thread only: a thread cannot suspend itself here. */                                \
    OPERATION(SuspendThread, suspendThread, jint, (JNIEnv* env))                                   \
    OPERATION(ResumeThread, resumeThread, jint, (JNIEnv* env))                                     \
    /* A JVMPI_THREAD_ state with its bits, or 0 (see VelkorJvmpi.h). */                           \
    OPERATION(GetThreadStatus, getThreadStatus, jint, (JNIEnv* env))                               \
    /* Whether the thread has used CPU time since the previous call for it (the first call         \
       answers JNI_TRUE); JNI_FALSE for an unknown thread. */                                      \
    OPERATION(ThreadHasRun, threadHasRun, jboolean, (JNIEnv* env))                                 \
    /* A daemon Java thread with the name and priority (1..10) that runs f(NULL); it is            \
       reported like any thread. Call it from a Java thread once the VM has initialised.           \
       JNI_OK, or JNI_ERR. */                                                                      \
    OPERATION(CreateSystemThread, createSystemThread, jint, (char* name, jint priority, void (*f)(void*))) \
    /* One pointer per thread for the agent; NULL until set. */                                    \
    OPERATION(SetThreadLocalStorage, setThreadLocalStorage, jint, (JNIEnv* env, void* ptr))        \
    OPERATION(GetThreadLocalStorage, getThreadLocalStorage, void*, (JNIEnv* env))                  \
    /* Objects never move and ids never change, so pausing the collector is not needed:            \
       both succeed and do nothing. */                                                             \
    OPERATION(DisableGC, disableGC, jint, (void))                                                  \
    OPERATION(EnableGC, enableGC, jint, (void))                                                    \
    /* A full collection. */                                                                       \
    OPERATION(RunGC, runGC, jint, (void))                                                          \
    /* The class id of the method's declaring class; NULL when unknown. */                         \
    OPERATION(GetMethodClass, getMethodClass, jobjectID, (jmethodID method))

// Expansions for the sides: the table's member; the declaration of the static function
// that implements it; and the statement that puts the function into the table `table`.
#define VELKOR_JVMPI_MEMBER(Member, function, Result, Parameters) Result (*Member) Parameters;
#define VELKOR_JVMPI_FUNCTION(Member, function, Result, Parameters) static Result function Parameters;
#define VELKOR_JVMPI_ASSIGN(Member, function, Result, Parameters) table->Member = function;

#endif
