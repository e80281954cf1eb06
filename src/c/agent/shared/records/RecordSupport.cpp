/*
 * Turns untrusted or oversized input into bounded values: counts are checked against a maximum,
 * numbers in text are clamped to int, and formatted names are cut to their buffer without
 * splitting a UTF-8 character. The helpers share no state, but the strings they return belong to
 * the caller.
 */
#include "records/RecordSupport.h"

#include "streams/DataReader.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

bool isContinuationByte(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Bytes of the UTF-8 sequence that a lead byte opens (1 for a plain or stray byte).
size_t sequenceLength(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    return 1;
}

// Length of the text cut to `length` bytes without a partial character at its end.
size_t wholeCharacters(const char* text, size_t length) {
    // Steps back over at most three continuation bytes to find the last lead byte. For the bytes
    // 61 C3 A9 cut to 2, the lead C3 at index 1 needs 1 + 2 = 3 bytes, more than 2, so the result
    // is 1.
    size_t start = length;
    while (start > 0 && isContinuationByte(static_cast<unsigned char>(text[start - 1])) && length - start < 3) {
        start--;
    }
    if (start == 0) {
        return length;
    }
    size_t lead = start - 1;
    if (lead + sequenceLength(static_cast<unsigned char>(text[lead])) > length) {
        return lead;
    }
    return length;
}

}  // namespace

int RecordSupport::readCount(DataReader* reader, int max) {
    int count = reader->readU4(0);
    if (reader->getError()) {
        return 0;
    }
    if (count > max) {
        reader->setError();
        return 0;
    }
    return count < 0 ? 0 : count;
}

char* RecordSupport::readName(DataReader* reader) {
    char* empty = new char[1];
    empty[0] = 0;
    char* name = reader->readString(empty);
    // The pointer comparison tells whether the reader handed back the fallback or a string of its
    // own, so exactly one of them is left for the caller to free.
    if (name != empty) {
        delete[] empty;
    }
    return name;
}

char* RecordSupport::copyName(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    size_t length = std::strlen(name);
    char* copy = new char[length + 1];
    std::memcpy(copy, name, length + 1);
    return copy;
}

int RecordSupport::decimalValue(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) {
        text++;
    }
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        text++;
    }
    const long long limit = static_cast<long long>(INT_MAX) + 1;  // INT_MIN's magnitude
    long long magnitude = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        // Growth stops once the limit of 2147483648 is reached, so a long run of digits cannot
        // overflow the 64-bit value, while the loop still consumes them.
        if (magnitude < limit) {
            magnitude = magnitude * 10 + (*text - '0');
        }
    }
    if (negative) {
        return magnitude >= limit ? INT_MIN : static_cast<int>(-magnitude);
    }
    return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

int RecordSupport::formatName(char* buffer, size_t size, const char* format, ...) {
    if (size == 0) {
        return 0;
    }
    va_list arguments;
    va_start(arguments, format);
    int wanted = std::vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    if (wanted < 0) {
        buffer[0] = 0;
        return 0;
    }
    size_t length = static_cast<size_t>(wanted);
    // vsnprintf returns the length the full text needs without its NUL, so a value equal to size
    // is already a cut text.
    if (length >= size) {
        length = wholeCharacters(buffer, size - 1);
        buffer[length] = 0;
    }
    return static_cast<int>(length);
}
