#ifndef VELKOR_CAPABILITYREQUEST_H
#define VELKOR_CAPABILITYREQUEST_H

#include <jvmti.h>

// The capabilities the layer asks the VM for in the OnLoad phase, each with the failure
// that tells the user what its lack costs.
class CapabilityRequest {
public:
    // Adds every wanted capability the VM offers (one by one when the VM refuses them all
    // at once: another agent may hold an exclusive one), tells the user of each one the
    // environment lacks then, and answers what it has.
    static jvmtiCapabilities take(jvmtiEnv* jvmti);
};

#endif
