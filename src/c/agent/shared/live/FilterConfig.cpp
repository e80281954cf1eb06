#include "live/FilterConfig.h"

#include <cctype>
#include <cstring>

namespace {

// The part of text[0..length) without white space at either end, as start and length.
void trimBounds(const char* text, size_t length, size_t* start, size_t* trimmedLength) {
    size_t begin = 0;
    size_t end = length;
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
        begin++;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        end--;
    }
    *start = begin;
    *trimmedLength = end - begin;
}

// A new terminated string of the trimmed part of text[0..length); null when nothing is left.
char* trimmedCopy(const char* text, size_t length) {
    size_t start = 0;
    size_t trimmedLength = 0;
    trimBounds(text, length, &start, &trimmedLength);
    if (trimmedLength == 0) {
        return nullptr;
    }
    char* copy = new char[trimmedLength + 1];
    std::memcpy(copy, text + start, trimmedLength);
    copy[trimmedLength] = 0;
    return copy;
}

}  // namespace

FilterConfig::FilterConfig() : _inclusive(false) {}

FilterConfig::~FilterConfig() {
    for (char* filter : _filters) {
        delete[] filter;
    }
}

void FilterConfig::addFilters(const char* list) {
    if (list == nullptr) {
        return;
    }
    // Pieces are cut from the caller's text in place of a modified copy: the list stays
    // untouched and no separator is ever written over.
    const char* piece = list;
    for (;;) {
        const char* comma = std::strchr(piece, ',');
        size_t length = comma != nullptr ? static_cast<size_t>(comma - piece) : std::strlen(piece);
        char* filter = trimmedCopy(piece, length);
        if (filter != nullptr) {
            _filters.push_back(filter);
        }
        if (comma == nullptr) {
            return;
        }
        piece = comma + 1;
    }
}
