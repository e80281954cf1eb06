#ifndef BYTEKILN_BYTEKILN_BK_H
#define BYTEKILN_BYTEKILN_BK_H

// Library-wide free functions: the buffer allocation pair, the counted-name
// comparison, the big-endian stores and loads and the library's initialisation entry.

#include <cstdint>
#include <cstring>

namespace bytekiln {

// Buffers that cross between the library and its callers (written class and code
// bytes, copies of texts, arrays set into a class file) come from bget and go back
// with brel. A size of 0 still gives a valid block; a negative size or an
// exhausted allocator is a broken invariant (callers check sizes read from input
// before they ask).
void* bget(int size);
void brel(void* block);
// Makes a bget block holding length bytes in use room for n more: a block of twice the
// capacity (at least what is needed, at most the int range) replaces it, the bytes in use
// copied over. Returns the block, with *capacity updated; nothing changes when they fit.
char* bgrow(char* block, int length, int* capacity, int n);

// True when the NUL-terminated text has exactly length bytes and they equal the
// first length bytes of counted (which need not be terminated).
bool eq_nt_str(const char* text, const char* counted, int length);

// Block arguments of the streams (offset and length into a caller's array): an
// offset or length below 0, or a sum beyond the int range, is a caller error.
// Computed without signed overflow.
inline bool isBadBlock(int off, int len) {
    return off < 0 || len < 0 || static_cast<long long>(off) + len > 0x7FFFFFFFLL;
}

// The low 16 (32) bits of v in the byte order of the class-file format (most significant
// first) as the host stores them, so that a number takes one store: byte by byte, runs of
// stores merge into long shift chains.
inline uint16_t bigEndian16(uint32_t v) {
    uint16_t bits = static_cast<uint16_t>(v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return bits;
#else
    return static_cast<uint16_t>((bits << 8) | (bits >> 8));
#endif
}
inline uint32_t bigEndian32(uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    return __builtin_bswap32(v);
#endif
}
// The low 16 (32) bits of v at bytes, most significant first, as the class-file format
// stores numbers; returns the byte after them.
inline char* storeShort(char* bytes, int v) {
    uint16_t bits = bigEndian16(static_cast<uint32_t>(v));
    std::memcpy(bytes, &bits, sizeof bits);
    return bytes + 2;
}
inline char* storeInt(char* bytes, int v) {
    uint32_t bits = bigEndian32(static_cast<uint32_t>(v));
    std::memcpy(bytes, &bits, sizeof bits);
    return bytes + 4;
}
// The reverse: the 16 (32) bits at bytes, most significant first, as an unsigned number.
inline int loadShort(const unsigned char* bytes) {
    return (bytes[0] << 8) | bytes[1];
}
inline uint32_t loadInt(const unsigned char* bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

}  // namespace bytekiln

// Exported by the agent library under its plain name; it has nothing to set up.
extern "C" void initBytekiln();

#endif
