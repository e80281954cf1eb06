#ifndef VELKOR_TEXTHASH_H
#define VELKOR_TEXTHASH_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// Hash of a counted text for the chains of keys that keep their hash, where no one sees
// the order the hash gives: any function of every byte serves, and this one takes eight
// bytes a step (a 31-fold sum takes one).
inline uint32_t textHash(const char* text, size_t length) {
    const uint64_t MIX = 0x9E3779B97F4A7C15ull;
    uint64_t sum = (length + 1) * MIX;
    if (length >= 8) {
        uint64_t word;
        size_t at = 0;
        for (; at + 8 < length; at += 8) {
            std::memcpy(&word, text + at, sizeof(word));
            sum = (sum ^ word) * MIX;
        }
        std::memcpy(&word, text + length - 8, sizeof(word));  // the last eight, overlapping
        sum = (sum ^ word) * MIX;
    } else {
        for (size_t at = 0; at < length; at++) {
            sum = (sum ^ static_cast<unsigned char>(text[at])) * MIX;
        }
    }
    return static_cast<uint32_t>(sum >> 32);
}

#endif
