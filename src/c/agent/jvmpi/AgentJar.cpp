#include "AgentJar.h"

#include <dlfcn.h>
#include <jvmti.h>
#include <unistd.h>

std::string AgentJar::besideLibrary() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&AgentJar::besideLibrary), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    std::string library = info.dli_fname;
    size_t slash = library.rfind('/');
    std::string directory = slash == std::string::npos ? std::string(".") : library.substr(0, slash);
    return directory + "/" + FILE_NAME;
}

bool AgentJar::addToBootstrapSearch(JavaVM* vm, const std::string& path) {
    if (vm == nullptr || path.empty() || access(path.c_str(), R_OK) != 0) {
        return false;
    }
    jvmtiEnv* jvmti = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_2) != JNI_OK || jvmti == nullptr) {
        return false;
    }
    bool added = jvmti->AddToBootstrapClassLoaderSearch(path.c_str()) == JVMTI_ERROR_NONE;
    // The environment was only needed for this; the layer has its own.
    jvmti->DisposeEnvironment();
    return added;
}
