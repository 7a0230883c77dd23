// securechannel: bounded string length, copy and append.
#include "core/base/bstr.h"

#include <cstring>

size_t bstr_len(const char* text, size_t bound) {
    if (text == nullptr) return 0;
    size_t n = 0;
    while (n < bound && text[n] != '\0') ++n;
    return n;
}

// Returns the bounded source length, so a caller sees that the copy was cut when it is size or more.
size_t bstr_copy(char* destination, const char* source, size_t size) {
    if (size == 0 || destination == nullptr) return 0;
    size_t n = bstr_len(source, size);
    size_t take = n < size - 1 ? n : size - 1;
    if (take != 0) std::memcpy(destination, source, take);
    destination[take] = '\0';
    return n;
}

size_t bstr_append(char* destination, const char* source, size_t size) {
    size_t p = bstr_len(destination, size);
    size_t n = bstr_len(source, size);
    if (destination != nullptr && p < size) {
        size_t room = size - p - 1;
        size_t take = n < room ? n : room;
        if (take != 0) std::memcpy(destination + p, source, take);
        destination[p + take] = '\0';
    }
    return p + n;
}
