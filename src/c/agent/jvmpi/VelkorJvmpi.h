#ifndef VELKOR_JVMPI_H
#define VELKOR_JVMPI_H

// The profiling interface the agent is written against: one function table
// (`JVMPI_Interface`), events delivered to the agent's hook (`JVMPI_Event`), call-trace
// records and the byte records of heap, object and monitor dumps.
//
// No VM of this machine offers such an interface, so Velkor brings its own: the layer in
// this directory builds it on JVMTI inside a current JDK (JvmtiLayer), and tests use a
// scripted stand-in of the same table (tests/support/ScriptedJvmpi).
//
// Identities, as every user of this table may rely on:
//
// - Thread identity (`env_id`, the JNIEnv* parameters): the thread's own JNIEnv*, the very
//   pointer that the JNI natives of that thread receive. So a thread found through an
//   event, a dump record or a call trace compares equal to the JNIEnv* of its hooks.
//   Ids 0 and 1 never name a thread. A thread whose JNIEnv* the layer could not learn (a
//   thread the VM started before it posts thread starts, when the VM grants no early
//   start: never on the JDK 17 here) carries a unique stand-in value instead, which no
//   JNI native ever passes. Once a thread has ended its
//   JNIEnv* may be reused by a later thread: the agent forgets an id at THREAD_END.
//   Events that the VM raises on no Java thread (GC start and finish, object free, class
//   unload) carry env_id NULL.
//
// - Object, class and monitor identifiers (`jobjectID`) are small numbers, never above
//   0xFFFFFFFF and never 0 or 1: an object keeps its identifier for its whole life
//   (objects never appear to move, so OBJECT_MOVE never arrives). After the agent has been
//   told of an object's death (OBJECT_FREE, or CLASS_UNLOAD for a class) its identifier
//   may be given to a new object; an agent that keeps identifiers with OBJECT_FREE
//   disabled must expect that reuse.
//
// - Method identifiers (`jmethodID`) are the VM's own; they stay valid for the life of
//   the process.
//
// - Raw monitors (`JVMPI_RawMonitor`) are addresses below 4 GB. They are the layer's own,
//   usable on any thread (also one the VM does not know) in every phase of the VM's life.
//
// Dump records (the bytes between begin and end of HEAP_DUMP and MONITOR_DUMP, and the
// data of OBJECT_DUMP) pass only between this layer and the agent:
//   every ID field is JVMPI_DUMP_ID_SIZE bytes wide (the pointer width, 8 on x86_64), in
//   host byte order: object ids zero-extended, thread ids the env_id described above;
//   every U2 and U4 is big-endian (as the agent's DataReader reads them);
//   every primitive value (field values, array elements, constant-pool values) is stored
//   in its JVMPI width (boolean and byte 1, char and short 2, int and float 4, long and
//   double 8) big-endian, as Java itself orders bytes.
// The record layouts are written out at the constants below. The agent reads these
// records with this width, not with DataReader::readID's 4 bytes.

#include "JvmpiOperations.h"

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------------------
// Versions, results, identifiers

#define JVMPI_VERSION_1 ((jint)0x10000001)

#define JVMPI_SUCCESS ((jint)0)        // done
#define JVMPI_NOT_AVAILABLE ((jint)1)  // this layer has no source for it
#define JVMPI_FAIL ((jint)-1)          // the VM refused (a JVMTI error), or bad arguments

struct _jobjectID;
typedef struct _jobjectID* jobjectID;

struct _JVMPI_RawMonitor;
typedef struct _JVMPI_RawMonitor* JVMPI_RawMonitor;

// Width of every ID field inside dump records.
#define JVMPI_DUMP_ID_SIZE ((int)sizeof(void*))

// ---------------------------------------------------------------------------------------
// Event types

#define JVMPI_EVENT_METHOD_ENTRY ((jint)1)
#define JVMPI_EVENT_METHOD_ENTRY2 ((jint)2)  // not available from this layer
#define JVMPI_EVENT_METHOD_EXIT ((jint)3)
#define JVMPI_EVENT_OBJECT_ALLOC ((jint)4)
#define JVMPI_EVENT_OBJECT_FREE ((jint)5)
#define JVMPI_EVENT_OBJECT_MOVE ((jint)6)  // can be enabled; never arrives (ids do not move)
#define JVMPI_EVENT_THREAD_START ((jint)33)
#define JVMPI_EVENT_THREAD_END ((jint)34)
#define JVMPI_EVENT_CLASS_LOAD_HOOK ((jint)35)
#define JVMPI_EVENT_HEAP_DUMP ((jint)37)  // requested only
#define JVMPI_EVENT_CLASS_LOAD ((jint)42)
#define JVMPI_EVENT_CLASS_UNLOAD ((jint)43)
#define JVMPI_EVENT_JVM_INIT_DONE ((jint)46)
#define JVMPI_EVENT_JVM_SHUT_DOWN ((jint)47)
#define JVMPI_EVENT_OBJECT_DUMP ((jint)50)  // requested only
// Raw-monitor contention has no source in JVMTI: these can be enabled and never arrive.
#define JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER ((jint)51)
#define JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED ((jint)52)
#define JVMPI_EVENT_MONITOR_CONTENDED_ENTER ((jint)54)
#define JVMPI_EVENT_MONITOR_CONTENDED_ENTERED ((jint)55)
#define JVMPI_EVENT_MONITOR_WAIT ((jint)57)
#define JVMPI_EVENT_MONITOR_WAITED ((jint)58)
#define JVMPI_EVENT_MONITOR_DUMP ((jint)59)  // requested only
#define JVMPI_EVENT_GC_START ((jint)60)
#define JVMPI_EVENT_GC_FINISH ((jint)61)

// Set in event_type of an event that answers RequestEvent (delivered before it returns).
#define JVMPI_REQUESTED_EVENT ((jint)0x10000000)

// ---------------------------------------------------------------------------------------
// Basic types: field and array element types in events and dump records.

#define JVMPI_NORMAL_OBJECT ((jint)0)  // obj_alloc.is_array of an instance
#define JVMPI_CLASS ((jint)2)          // a reference; an object array
#define JVMPI_BOOLEAN ((jint)4)
#define JVMPI_CHAR ((jint)5)
#define JVMPI_FLOAT ((jint)6)
#define JVMPI_DOUBLE ((jint)7)
#define JVMPI_BYTE ((jint)8)
#define JVMPI_SHORT ((jint)9)
#define JVMPI_INT ((jint)10)
#define JVMPI_LONG ((jint)11)

// ---------------------------------------------------------------------------------------
// Thread status (GetThreadStatus): one of the three states, with the two bits added.
// 0 means the layer cannot tell (a thread that is not alive, an unknown env_id).

#define JVMPI_THREAD_RUNNABLE ((jint)1)
#define JVMPI_THREAD_MONITOR_WAIT ((jint)2)   // waiting to enter a monitor
#define JVMPI_THREAD_CONDVAR_WAIT ((jint)3)   // Object.wait, Thread.sleep, parking
#define JVMPI_THREAD_SUSPENDED ((jint)0x8000)
#define JVMPI_THREAD_INTERRUPTED ((jint)0x4000)

#define JVMPI_MINIMUM_PRIORITY ((jint)1)
#define JVMPI_NORMAL_PRIORITY ((jint)5)
#define JVMPI_MAXIMUM_PRIORITY ((jint)10)

// ---------------------------------------------------------------------------------------
// Heap dumps. RequestEvent(JVMPI_EVENT_HEAP_DUMP, NULL) asks for level 2, the only level.
//
// The dump holds every object reachable from the GC roots at the moment of the dump (the
// layer walks the heap from the roots; unreachable garbage is not part of it), one class
// dump for every class the agent has been told of by CLASS_LOAD, and one root record per
// root. Order: root records, then class dumps (superclasses before subclasses), then
// objects. Objects of classes the VM has not prepared yet (objects of the class-data
// sharing archive can exist before their class is) cannot be laid out: they are left out
// and references to them are null. Objects without an id get one for the dump only; such
// ids are given to other objects again only after the next dump (the agent may look the
// objects of its last dump up meanwhile). The agent requests one dump at a time: the ids
// of two dumps that overlap are not kept apart.
//
// Records, each beginning with its type byte (ID = JVMPI_DUMP_ID_SIZE bytes):
//   root records            ID object, then by type:
//     JVMPI_GC_ROOT_UNKNOWN       nothing
//     JVMPI_GC_ROOT_JNI_GLOBAL    ID of the global reference (always 0 here)
//     JVMPI_GC_ROOT_JNI_LOCAL     ID env_id, U4 frame depth
//     JVMPI_GC_ROOT_JAVA_FRAME    ID env_id, U4 frame depth
//     JVMPI_GC_ROOT_NATIVE_STACK  ID env_id (never written by this layer)
//     JVMPI_GC_ROOT_STICKY_CLASS  nothing (classes of the boot loader)
//     JVMPI_GC_ROOT_THREAD_BLOCK  ID env_id (the thread object of a live thread)
//     JVMPI_GC_ROOT_MONITOR_USED  nothing
//   JVMPI_GC_CLASS_DUMP      ID class, ID superclass (0 for none), ID class loader, ID signers,
//                            ID protection domain, ID class name (0), ID reserved (0),
//                            U4 instance size, one ID per direct interface (as many as
//                            class_load.num_interfaces said), U2 n constant-pool entries,
//                            n x (U2 index, U1 type JVMPI_CLASS, ID value), then the static
//                            field values in class_load.statics order (ID for a reference,
//                            the value's width otherwise)
//   JVMPI_GC_INSTANCE_DUMP   ID object, ID class, U4 number of bytes that follow, then the
//                            instance field values: the object's class first, then each
//                            superclass up to java.lang.Object, each class's fields in
//                            class_load.instances order (ID for a reference, else its width)
//   JVMPI_GC_OBJ_ARRAY_DUMP  ID array, U4 n, ID element class (always 0), n x ID
//   JVMPI_GC_PRIM_ARRAY_DUMP ID array, U4 n, U1 element type, n values of the element width
// A null reference is the ID 0. Every other ID of a field, element, constant or root names
// an object or a class dump of the same dump: a reference to a class object without a
// class dump (array and primitive classes, classes never reported) is written as 0 and
// such class objects get no root records. The constant-pool entries are the resolved
// object entries only (strings and classes); their type is always JVMPI_CLASS.

#define JVMPI_DUMP_LEVEL_2 ((jint)2)

#define JVMPI_GC_ROOT_UNKNOWN 0xff
#define JVMPI_GC_ROOT_JNI_GLOBAL 0x01
#define JVMPI_GC_ROOT_JNI_LOCAL 0x02
#define JVMPI_GC_ROOT_JAVA_FRAME 0x03
#define JVMPI_GC_ROOT_NATIVE_STACK 0x04
#define JVMPI_GC_ROOT_STICKY_CLASS 0x05
#define JVMPI_GC_ROOT_THREAD_BLOCK 0x06
#define JVMPI_GC_ROOT_MONITOR_USED 0x07
#define JVMPI_GC_CLASS_DUMP 0x20
#define JVMPI_GC_INSTANCE_DUMP 0x21
#define JVMPI_GC_OBJ_ARRAY_DUMP 0x22
#define JVMPI_GC_PRIM_ARRAY_DUMP 0x23

// Object dump: RequestEvent(JVMPI_EVENT_OBJECT_DUMP, class id) answers with one
// JVMPI_GC_CLASS_DUMP record, laid out as in a heap dump. Only class objects can be
// dumped; any other id is answered JVMPI_NOT_AVAILABLE without an event.

// Monitor dump: RequestEvent(JVMPI_EVENT_MONITOR_DUMP, NULL). One record per Java monitor
// that some thread is waiting to enter or waiting on (notification):
//   U1 JVMPI_MONITOR_JAVA, ID object, ID owner env_id (0: no owner), U4 entry count,
//   U4 n, n x ID env_id of threads waiting to enter, U4 m, m x ID env_id of threads
//   waiting to be notified.
// A JVMPI_MONITOR_RAW record would carry ID name (a char*) and ID raw monitor in place of
// the object; JVMTI tells nothing of raw-monitor owners, so this layer writes none.

#define JVMPI_MONITOR_JAVA 0x01
#define JVMPI_MONITOR_RAW 0x02

// ---------------------------------------------------------------------------------------
// Records passed in events and calls

typedef struct {
    jint lineno;          // source line of the frame; 0 when none is known (native code)
    jmethodID method_id;
} JVMPI_CallFrame;

typedef struct {
    JNIEnv* env_id;            // in: the thread
    jint num_frames;           // out: frames stored, 0 when the trace cannot be taken
    JVMPI_CallFrame* frames;   // in: the caller's buffer; frames[0] is the innermost
} JVMPI_CallTrace;

typedef struct {
    char* field_name;
    char* field_signature;
} JVMPI_Field;

typedef struct {
    char* method_name;
    char* method_signature;
    jint start_lineno;  // lowest line of the method's line table; 0 when it has none
    jint end_lineno;    // highest line; 0 when it has none
    jmethodID method_id;
} JVMPI_Method;

// One event. Every pointer inside it is valid only while the hook runs.
typedef struct {
    jint event_type;  // may carry JVMPI_REQUESTED_EVENT
    JNIEnv* env_id;   // the thread the event concerns (see above; NULL for none)
    union {
        // CLASS_LOAD: a class that has been prepared (its methods and fields exist).
        // Classes prepared before the layer could see them are reported before
        // JVM_INIT_DONE. Array classes are never reported.
        struct {
            const char* class_name;  // dotted: "java.lang.String", "p.Outer$Inner"
            jint num_interfaces;     // direct interfaces
            jint num_methods;
            JVMPI_Method* methods;   // in the VM's order
            jint num_static_fields;
            JVMPI_Field* statics;    // in declaration order
            jint num_instance_fields;
            JVMPI_Field* instances;  // in declaration order, own fields only
            jobjectID class_id;
        } class_load;

        // CLASS_UNLOAD: the class object has been collected.
        struct {
            jobjectID class_id;
        } class_unload;

        // CLASS_LOAD_HOOK: the bytes of a class about to be defined. To change the class,
        // set new_class_data to a block from malloc_f and new_class_data_len to its
        // length; the layer sets both to the old values before the hook runs, and a class
        // whose new_class_data is still class_data is defined unchanged.
        struct {
            unsigned char* class_data;
            jint class_data_len;
            unsigned char* new_class_data;
            jint new_class_data_len;
            void* (*malloc_f)(unsigned int size);  // memory the VM takes over
        } class_load_hook;

        // HEAP_DUMP: the records described above.
        struct {
            jint dump_level;  // JVMPI_DUMP_LEVEL_2
            char* begin;
            char* end;
        } heap_dump;

        // OBJECT_DUMP: one record.
        struct {
            jint data_len;
            char* data;
        } object_dump;

        // OBJECT_ALLOC: from the VM's allocation sampling with interval 0, which on the
        // JDK 17 here reports about 99.5 % of allocations, not every one (objects that
        // the VM allocates without sampling them never arrive). Enabled while threads
        // run, a thread's allocations arrive only from the sample point the VM picked for
        // it before (on average 512 KB of its allocations later). The id is the object's
        // for its life. size saturates at 0x7fffffff.
        struct {
            jobjectID class_id;  // an instance's class; for an array the array class's id
                                 // (array classes have no CLASS_LOAD)
            jint is_array;       // JVMPI_NORMAL_OBJECT, JVMPI_CLASS or a primitive type
            jint size;           // bytes
            jobjectID obj_id;
        } obj_alloc;

        // OBJECT_FREE: an object that carried an id has been collected. Arrives after the
        // collection, on a VM thread, not inside GC_START/GC_FINISH.
        struct {
            jobjectID obj_id;
        } obj_free;

        // OBJECT_MOVE: never delivered.
        struct {
            jobjectID obj_id;
            jobjectID new_obj_id;
        } obj_move;

        // METHOD_ENTRY, METHOD_EXIT.
        struct {
            jmethodID method_id;
        } method;

        struct {
            jmethodID method_id;
            jobjectID obj_id;
        } method_entry2;

        // THREAD_START: on the new thread itself (env_id == thread_env_id). The main
        // thread and the threads that exist when the VM has initialised are reported
        // before JVM_INIT_DONE. THREAD_END carries no data; env_id is the thread.
        struct {
            char* thread_name;
            char* group_name;
            char* parent_name;  // the group's parent group; NULL for a top group
            jobjectID thread_id;
            JNIEnv* thread_env_id;
        } thread_start;

        // RAW_MONITOR_CONTENDED_ENTER/ENTERED: never delivered.
        struct {
            const char* name;
            JVMPI_RawMonitor id;
        } raw_monitor;

        // MONITOR_CONTENDED_ENTER/ENTERED, MONITOR_WAITED.
        struct {
            jobjectID object;
        } monitor;

        // MONITOR_WAIT (Object.wait; Thread.sleep is no monitor wait here).
        struct {
            jobjectID object;
            jlong timeout;  // ms, 0 = none
        } monitor_wait;

        // MONITOR_DUMP: the records described above.
        struct {
            char* begin;
            char* end;
        } monitor_dump;
    } u;
} JVMPI_Event;

// ---------------------------------------------------------------------------------------
// The interface: the version, the agent's hook, then the operations, whose list and
// contracts are in JvmpiOperations.h.

typedef struct JVMPI_Interface {
    jint version;  // JVMPI_VERSION_1

    // The agent's event hook. Set it before enabling any event; events arrive on many
    // threads at once. The layer calls it with no lock of its own held.
    void (*NotifyEvent)(JVMPI_Event* event);

    VELKOR_JVMPI_OPERATIONS(VELKOR_JVMPI_MEMBER)
} JVMPI_Interface;

// ---------------------------------------------------------------------------------------
// Creation. The layer is made from Agent_OnLoad, where the VM still grants capabilities:
//
//   JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char* options, void*) {
//       JVMPI_Interface* jvmpi = NULL;
//       if (velkorJvmpiGetEnv(vm, (void**)&jvmpi, JVMPI_VERSION_1) != JNI_OK) return JNI_ERR;
//       ... set jvmpi->NotifyEvent, enable events ...
//   }
//
// The live agent's Agent_OnLoad will call it before initVelkor, and the session's
// initializeJvmpiInterface takes the interface from this function in place of the VM's
// GetEnv (the VM's own GetEnv does not know JVMPI_VERSION_1). Later calls return the same
// interface. Results: JNI_OK; JNI_EVERSION for another version; JNI_ERR when JVMTI is
// missing or called outside the OnLoad phase the first time.

typedef jint (*JvmpiGetEnvFunction)(JavaVM* vm, void** penv, jint version);

jint velkorJvmpiGetEnv(JavaVM* vm, void** penv, jint version);

#ifdef __cplusplus
}
#endif

#endif
