/*
 * Builds a method record's key, name and signature inside one allocated block, with the key struct
 * at its head and the texts packed behind it. The caller supplies the hash, which has to equal
 * hashOf over the key text, since matches compares it first.
 */
#include "records/MethodKey.h"

#include <new>

MethodKey* MethodKey::create(const char* name, size_t nameLength, const char* signature, size_t signatureLength,
                             const char* keyText, int keyLength, uint32_t hash, char** copiedSignature) {
    size_t textBytes = static_cast<size_t>(keyLength);
    // Without a key text, keyLength must equal nameLength + signatureLength. For "run" and "()V"
    // that is 4 + 6 + 1 = 11 bytes after the struct, laid out as "run", NUL, "run()V", NUL.
    size_t bytes = sizeof(MethodKey) + nameLength + 1 + textBytes +
                   (keyText == nullptr ? 1 : signatureLength + 1);
    char* block = static_cast<char*>(KeyBlocks::allocate(bytes));
    MethodKey* key = new (block) MethodKey{nullptr, keyLength, hash, nullptr, nullptr, nullptr, nullptr};
    char* at = key->getName();
    std::memcpy(at, name, nameLength);
    at[nameLength] = '\0';
    at += nameLength + 1;
    if (keyText == nullptr) {
        // name, then name and signature as one text: the signature is that text's end.
        if (signature == name + nameLength) {
            std::memcpy(at, name, nameLength + signatureLength);
        } else {
            std::memcpy(at, name, nameLength);
            std::memcpy(at + nameLength, signature, signatureLength);
        }
        at[nameLength + signatureLength] = '\0';
        key->text = at;
        *copiedSignature = at + nameLength;
        return key;
    }
    std::memcpy(at, signature, signatureLength);
    at[signatureLength] = '\0';
    *copiedSignature = at;
    at += signatureLength + 1;
    std::memcpy(at, keyText, textBytes);
    key->text = at;
    return key;
}
