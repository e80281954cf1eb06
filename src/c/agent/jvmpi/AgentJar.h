#ifndef VELKOR_AGENTJAR_H
#define VELKOR_AGENTJAR_H

#include <jni.h>

#include <string>

// The jar of the agent's Java classes (com.velkor.agent.*), which the build puts beside
// the agent library. Classes that the agent rewrites in any class loader call the agent's
// class, so the jar goes on the VM's bootstrap class search at start-up, where every
// loader finds it.
class AgentJar {
public:
    static constexpr const char* FILE_NAME = "velkor.jar";

    // The jar beside the file that holds this code; empty when that file is unknown.
    static std::string besideLibrary();
    // Appends the jar to the bootstrap class search; only the VM's OnLoad phase allows
    // it. False when the file is not there or the VM refuses.
    static bool addToBootstrapSearch(JavaVM* vm, const std::string& path);
};

#endif
