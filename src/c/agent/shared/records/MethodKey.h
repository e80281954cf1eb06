#ifndef VELKOR_METHODKEY_H
#define VELKOR_METHODKEY_H

#include "containers/TextHash.h"
#include "records/KeyBlocks.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

class ClassData;
class MethodDesc;

// The key under which a class record finds one of its method records, chained in the
// class's method map. It heads one block with the record's NUL-terminated name and
// signature and the key's own counted text, so a new record costs one allocation; the
// method record owns the block, the map only links it.
struct MethodKey {
    const char* text;    // in this block; not terminated
    int length;          // -1 once another key has taken this one's place in the map
    uint32_t hash;       // hashOf(text, length)
    MethodKey* next;     // chain link of the map
    MethodDesc* method;  // the record found under this key
    const ClassData* owner;  // the class whose map links this key
    MethodKey* later;        // the key a cursor's lookup found after this one (of any class), or null

    // A new block, unchained and without a record, whose copies of the name and the
    // signature end at a NUL each; *copiedSignature is the block's signature. A null key
    // text stands for the name and the signature back to back, whose copy then ends the
    // key text as the signature's.
    static MethodKey* create(const char* name, size_t nameLength, const char* signature, size_t signatureLength,
                             const char* keyText, int keyLength, uint32_t hash, char** copiedSignature);
    static void release(MethodKey* key) { KeyBlocks::release(key); }

    char* getName() { return reinterpret_cast<char*>(this + 1); }

    static uint32_t hashOf(const char* text, int length) { return textHash(text, static_cast<size_t>(length)); }

    bool matches(const char* other, int otherLength, uint32_t otherHash) const {
        return hash == otherHash && length == otherLength &&
               std::memcmp(text, other, static_cast<size_t>(length)) == 0;
    }
};

// Where a caller's lookups in the classes' method maps stand. A rewrite asks for the
// methods in the same order each time it rewrites the same classes in the same order, so
// the key found after the last one the previous time is tried first, and fetched ahead:
// a hit then reads neither the class record, the map's buckets nor a key that is not in
// the cache. The guess only counts for a key of the class asked and still in its map.
struct MethodKeyCursor {
    MethodKey* last = nullptr;  // the key found by the previous lookup, or null
};

// Chain links of the method map (see HashChains).
struct MethodKeyLinks {
    static MethodKey* next(const MethodKey* key) { return key->next; }
    static void setNext(MethodKey* key, MethodKey* next) { key->next = next; }
    static uint32_t hash(const MethodKey* key) { return key->hash; }
};

#endif
