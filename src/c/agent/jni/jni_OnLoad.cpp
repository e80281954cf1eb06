// The library's entries from the VM: JVM_OnLoad for -Xrunvelkor, which asks the VM for
// JVMPI, and Agent_OnLoad for -agentpath, which builds the JVMPI layer on JVMTI first.
// Both run the same start-up with the option string.

#include "AgentJar.h"
#include "VelkorJvmpi.h"
#include "base/MessageUtil.h"
#include "live/EntryPoints.h"
#include "live/LiveProfilingSession.h"

#include <cstdlib>
#include <string>

extern "C" JNIEXPORT jint JNICALL JVM_OnLoad(JavaVM* vm, char* options, void*) {
    return initVelkor(options, vm);
}

extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char* options, void*) {
    std::string jar = AgentJar::besideLibrary();
    if (!AgentJar::addToBootstrapSearch(vm, jar)) {
        MessageUtil::message("The agent's classes %s cannot be put on the class path of the VM. Exiting.",
                             jar.c_str());
        std::exit(1);
    }
    LiveProfilingSession::setJvmpiGetEnv(velkorJvmpiGetEnv);
    return initVelkor(options, vm);
}
