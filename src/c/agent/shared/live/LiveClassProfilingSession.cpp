#include "live/LiveClassProfilingSession.h"

#include <cstring>

int LiveClassProfilingSession::getMethodNameAndSig(char** out, const char* name, const char* signature) {
    size_t nameLength = std::strlen(name);
    size_t signatureLength = std::strlen(signature);
    char* joined = new char[nameLength + signatureLength + 1];
    std::memcpy(joined, name, nameLength);
    std::memcpy(joined + nameLength, signature, signatureLength + 1);
    *out = joined;
    return static_cast<int>(nameLength + signatureLength);
}
