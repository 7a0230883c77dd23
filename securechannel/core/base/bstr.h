// securechannel: bounded strings. Identities and target names arrive in fixed record fields that
// need not hold a terminator, so nothing here reads past the bound it is given.
#pragma once

#include <cstddef>

size_t bstr_len(const char* text, size_t bound);
size_t bstr_copy(char* destination, const char* source, size_t size);
size_t bstr_append(char* destination, const char* source, size_t size);
