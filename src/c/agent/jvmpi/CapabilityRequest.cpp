/*
 * Asks the VM for the wanted capabilities and reports those it did not grant. One table drives the
 * whole process: it filters the wish list by what the VM offers, requests the rest together or
 * singly, and compares the final state with the full list. The reports rest on what the
 * environment holds at the end, not on the results of the single requests.
 */
#include "CapabilityRequest.h"

#include "JvmtiFailure.h"

#include <cstring>

namespace {

// Capabilities are bit fields, which no pointer to member can name: each is reached
// through a pair of functions.
struct Wanted {
    // The failure to report when the environment ends up without this capability.
    JvmtiFailure::Kind lacking;
    void (*add)(jvmtiCapabilities& capabilities);
    bool (*has)(const jvmtiCapabilities& capabilities);
};

// The lambdas capture nothing, so they convert to the plain function pointers of Wanted. The name
// must be a jvmtiCapabilities field and the second argument a JvmtiFailure kind.
#define VELKOR_WANTED(name, lacking)                                                  \
    Wanted {                                                                          \
        JvmtiFailure::lacking, [](jvmtiCapabilities& c) { c.name = 1; },              \
            [](const jvmtiCapabilities& c) { return c.name != 0; }                    \
    }

// The order here is the order of the single requests and of the reports. A new capability needs
// just one row.
const Wanted WANTED[] = {
    VELKOR_WANTED(can_tag_objects, NO_OBJECT_TAGS),
    VELKOR_WANTED(can_generate_object_free_events, NO_OBJECT_FREE),
    VELKOR_WANTED(can_generate_garbage_collection_events, NO_GC_EVENTS),
    VELKOR_WANTED(can_generate_sampled_object_alloc_events, NO_ALLOCATION_EVENTS),
    VELKOR_WANTED(can_generate_monitor_events, NO_MONITOR_EVENTS),
    VELKOR_WANTED(can_get_monitor_info, NO_MONITOR_INFO),
    VELKOR_WANTED(can_get_current_contended_monitor, NO_CONTENDED_MONITOR),
    VELKOR_WANTED(can_suspend, NO_SUSPEND),
    VELKOR_WANTED(can_get_thread_cpu_time, NO_THREAD_CPU_TIME),
    VELKOR_WANTED(can_get_current_thread_cpu_time, NO_CURRENT_THREAD_CPU_TIME),
    VELKOR_WANTED(can_get_line_numbers, NO_LINE_NUMBERS),
    VELKOR_WANTED(can_generate_early_vmstart, NO_EARLY_START),
    VELKOR_WANTED(can_generate_method_entry_events, NO_METHOD_ENTRY),
    VELKOR_WANTED(can_generate_method_exit_events, NO_METHOD_EXIT),
};

#undef VELKOR_WANTED

jvmtiCapabilities none() {
    jvmtiCapabilities capabilities;
    memset(&capabilities, 0, sizeof(capabilities));
    return capabilities;
}

}  // namespace

jvmtiCapabilities CapabilityRequest::take(jvmtiEnv* jvmti) {
    jvmtiCapabilities potential = none();
    JvmtiFailure::failed(jvmti->GetPotentialCapabilities(&potential), JvmtiFailure::CAPABILITIES);
    jvmtiCapabilities all = none();
    for (const Wanted& wanted : WANTED) {
        // One capability the VM does not offer would make the joint request fail, so it is left
        // out here and reported at the end.
        if (wanted.has(potential)) {
            wanted.add(all);
        }
    }
    if (jvmti->AddCapabilities(&all) != JVMTI_ERROR_NONE) {
        for (const Wanted& wanted : WANTED) {
            if (wanted.has(all)) {
                // Each request starts from an empty set, so a refusal concerns this capability
                // alone. AddCapabilities adds to what is already held, so earlier grants remain.
                jvmtiCapabilities one = none();
                wanted.add(one);
                jvmti->AddCapabilities(&one);  // what it refuses is told below, with the rest
            }
        }
    }
    jvmtiCapabilities had = none();
    JvmtiFailure::failed(jvmti->GetCapabilities(&had), JvmtiFailure::CAPABILITIES);
    for (const Wanted& wanted : WANTED) {
        if (!wanted.has(had)) {
            JvmtiFailure::report(wanted.lacking);
        }
    }
    return had;
}
