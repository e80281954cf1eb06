#include "AgentJar.h"

#include <jvmti.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define R_OK 4
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

// The path of the library that holds this code, or empty.
std::string libraryPath() {
#ifdef _WIN32
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&libraryPath), &module)) {
        return std::string();
    }
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(module, path, sizeof path);
    // A path that fills the buffer may have been cut: no path rather than a wrong one.
    return length == 0 || length >= sizeof path ? std::string() : std::string(path, length);
#else
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&libraryPath), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    return info.dli_fname;
#endif
}

}  // namespace

std::string AgentJar::besideLibrary() {
    std::string library = libraryPath();
    if (library.empty()) {
        return std::string();
    }
#ifdef _WIN32
    size_t slash = library.find_last_of("/\\");
#else
    size_t slash = library.rfind('/');
#endif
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
