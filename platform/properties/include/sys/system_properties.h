// System properties: short named values read by key.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92

// Copies the value of `name` (at most PROP_VALUE_MAX bytes with its NUL) into `value` and
// returns its length; an unset property gives "" and 0.
int __system_property_get(const char* name, char* value);
// Sets a property; returns 0, or -1 when the name or value is too long.
int __system_property_set(const char* name, const char* value);

#ifdef __cplusplus
}
#endif
