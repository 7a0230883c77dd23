// First-generation device-root names that the provisioning application refuses.
#pragma once

#include <cstddef>

#define ROOT_NAME_DENY_LIST_COUNT 75u

extern const char* const rootNameDenyList[ROOT_NAME_DENY_LIST_COUNT];

// False when the text begins with one of the listed names, or is missing or empty; true
// otherwise. Only the first `length` bytes are looked at: the text need not be terminated.
bool checkRootNameDenyList(const char* text, size_t length);
