/*
 * Compares the text with each listed name as a prefix, so longer texts built on one fail too.
 */
#include "prov/deny_list/root_name_deny_list.h"

#include <cstring>

bool checkRootNameDenyList(const char* text, size_t length) {
    if (text == nullptr || length < 1) return false;
    for (const char* name : rootNameDenyList) {
        size_t n = std::strlen(name);
        // The length test comes first, which keeps memcmp from reading past a short text.
        if (length >= n && std::memcmp(text, name, n) == 0) return false;
    }
    return true;
}
