#ifndef VELKOR_JVMPIEVENTTABLE_H
#define VELKOR_JVMPIEVENTTABLE_H

#include "VelkorJvmpi.h"

// What the layer offers for each event type, shared by the layer and its stand-in so
// that both answer EnableEvent and RequestEvent alike.
class JvmpiEventTable {
public:
    // Event types are below this bound (without JVMPI_REQUESTED_EVENT).
    static const int EVENT_LIMIT = 64;

    enum Support {
        UNSUPPORTED,    // EnableEvent answers JVMPI_NOT_AVAILABLE
        DELIVERED,      // can be enabled and arrives
        SILENT,         // can be enabled and never arrives (no source in JVMTI)
        REQUESTED_ONLY, // only through RequestEvent
    };

    static Support getSupport(jint eventType);
    static bool canEnable(jint eventType);
    // HEAP_DUMP, OBJECT_DUMP, MONITOR_DUMP, CLASS_LOAD.
    static bool canRequest(jint eventType);
    // A short name for logs and test messages ("CLASS_LOAD"), "?" for an unknown type.
    static const char* getName(jint eventType);

    // The one way an event is made: every field zero but its type and thread.
    static JVMPI_Event newEvent(jint eventType, JNIEnv* env);
};

#endif
