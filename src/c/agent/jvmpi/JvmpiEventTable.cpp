/*
 * Classifies JVMPI event types by switching on their number and makes the zeroed records that
 * events are filled into. Nothing is stored between calls, so the answers depend on the argument
 * alone. canEnable draws its answer from getSupport, whereas canRequest keeps a list of its own,
 * because a type has one Support value and CLASS_LOAD can be both enabled and requested.
 */
#include "JvmpiEventTable.h"

#include <cstring>

// Expects the bare type: with JVMPI_REQUESTED_EVENT set, a number matches no case and comes back
// UNSUPPORTED. METHOD_ENTRY2 ends there too, although getName knows it.
JvmpiEventTable::Support JvmpiEventTable::getSupport(jint eventType) {
    switch (eventType) {
    case JVMPI_EVENT_METHOD_ENTRY:
    case JVMPI_EVENT_METHOD_EXIT:
    case JVMPI_EVENT_OBJECT_ALLOC:
    case JVMPI_EVENT_OBJECT_FREE:
    case JVMPI_EVENT_THREAD_START:
    case JVMPI_EVENT_THREAD_END:
    case JVMPI_EVENT_CLASS_LOAD_HOOK:
    case JVMPI_EVENT_CLASS_LOAD:
    case JVMPI_EVENT_CLASS_UNLOAD:
    case JVMPI_EVENT_JVM_INIT_DONE:
    case JVMPI_EVENT_JVM_SHUT_DOWN:
    case JVMPI_EVENT_MONITOR_CONTENDED_ENTER:
    case JVMPI_EVENT_MONITOR_CONTENDED_ENTERED:
    case JVMPI_EVENT_MONITOR_WAIT:
    case JVMPI_EVENT_MONITOR_WAITED:
    case JVMPI_EVENT_GC_START:
    case JVMPI_EVENT_GC_FINISH:
        return DELIVERED;
    case JVMPI_EVENT_OBJECT_MOVE:
    case JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER:
    case JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED:
        return SILENT;
    case JVMPI_EVENT_HEAP_DUMP:
    case JVMPI_EVENT_OBJECT_DUMP:
    case JVMPI_EVENT_MONITOR_DUMP:
        return REQUESTED_ONLY;
    default:
        return UNSUPPORTED;
    }
}

// A SILENT type counts as enabled, so an agent asking for OBJECT_MOVE gets success and then no
// events.
bool JvmpiEventTable::canEnable(jint eventType) {
    Support support = getSupport(eventType);
    return support == DELIVERED || support == SILENT;
}

// CLASS_LOAD is DELIVERED in getSupport, so testing for REQUESTED_ONLY here would wrongly refuse
// it.
bool JvmpiEventTable::canRequest(jint eventType) {
    return eventType == JVMPI_EVENT_HEAP_DUMP || eventType == JVMPI_EVENT_OBJECT_DUMP ||
           eventType == JVMPI_EVENT_MONITOR_DUMP || eventType == JVMPI_EVENT_CLASS_LOAD;
}

const char* JvmpiEventTable::getName(jint eventType) {
    // The request flag is masked off first, so a requested CLASS_LOAD and an ordinary one both
    // give "CLASS_LOAD".
    switch (eventType & ~JVMPI_REQUESTED_EVENT) {
    case JVMPI_EVENT_METHOD_ENTRY: return "METHOD_ENTRY";
    case JVMPI_EVENT_METHOD_ENTRY2: return "METHOD_ENTRY2";
    case JVMPI_EVENT_METHOD_EXIT: return "METHOD_EXIT";
    case JVMPI_EVENT_OBJECT_ALLOC: return "OBJECT_ALLOC";
    case JVMPI_EVENT_OBJECT_FREE: return "OBJECT_FREE";
    case JVMPI_EVENT_OBJECT_MOVE: return "OBJECT_MOVE";
    case JVMPI_EVENT_THREAD_START: return "THREAD_START";
    case JVMPI_EVENT_THREAD_END: return "THREAD_END";
    case JVMPI_EVENT_CLASS_LOAD_HOOK: return "CLASS_LOAD_HOOK";
    case JVMPI_EVENT_HEAP_DUMP: return "HEAP_DUMP";
    case JVMPI_EVENT_CLASS_LOAD: return "CLASS_LOAD";
    case JVMPI_EVENT_CLASS_UNLOAD: return "CLASS_UNLOAD";
    case JVMPI_EVENT_JVM_INIT_DONE: return "JVM_INIT_DONE";
    case JVMPI_EVENT_JVM_SHUT_DOWN: return "JVM_SHUT_DOWN";
    case JVMPI_EVENT_OBJECT_DUMP: return "OBJECT_DUMP";
    case JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER: return "RAW_MONITOR_CONTENDED_ENTER";
    case JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED: return "RAW_MONITOR_CONTENDED_ENTERED";
    case JVMPI_EVENT_MONITOR_CONTENDED_ENTER: return "MONITOR_CONTENDED_ENTER";
    case JVMPI_EVENT_MONITOR_CONTENDED_ENTERED: return "MONITOR_CONTENDED_ENTERED";
    case JVMPI_EVENT_MONITOR_WAIT: return "MONITOR_WAIT";
    case JVMPI_EVENT_MONITOR_WAITED: return "MONITOR_WAITED";
    case JVMPI_EVENT_MONITOR_DUMP: return "MONITOR_DUMP";
    case JVMPI_EVENT_GC_START: return "GC_START";
    case JVMPI_EVENT_GC_FINISH: return "GC_FINISH";
    default: return "?";
    }
}

// The event is returned by value; the caller then fills the union member that belongs to
// eventType. env may be null, as for events raised by the collector.
JVMPI_Event JvmpiEventTable::newEvent(jint eventType, JNIEnv* env) {
    JVMPI_Event event;
    memset(&event, 0, sizeof(event));  // not {}: that zeroes only the union's first member
    event.event_type = eventType;
    event.env_id = env;
    return event;
}
