#ifndef VELKOR_JVMPICALLS_H
#define VELKOR_JVMPICALLS_H

#include "VelkorJvmpi.h"

// The functions of the layer's JVMPI_Interface: the agent's calls into the VM, made with
// JVMTI (and JNI where a Java object is needed). What the VM refuses comes back as the
// call's failure result.
class JvmpiCalls {
public:
    static void fillInterface(JVMPI_Interface* table);

private:
    VELKOR_JVMPI_OPERATIONS(VELKOR_JVMPI_FUNCTION)

    static jint requestClassLoad(void* arg);
};

#endif
