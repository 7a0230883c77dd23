// The log key (record 6 of the log key table): a secret of the device configuration, never a
// constant of the code. The file named by the setting "log_key_file" (default
// "/vendor/etc/gnss/log_key") holds the 32-byte key as 64 hex digits, optionally followed by a
// line end. Without a readable key the encrypted log channels stay closed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define LAL_LOG_KEY_SIZE 32
#define LAL_LOG_KEY_FILE_KEY "log_key_file"
#define LAL_LOG_KEY_FILE_DEFAULT "/vendor/etc/gnss/log_key"

extern "C" {

// 1 with the key in `key`; 0 (logged once per process) when there is none.
int lal_log_key_read(uint8_t key[LAL_LOG_KEY_SIZE]);
// Parses the key file's text: 64 hex digits and nothing after them but white space.
int lal_log_key_parse(const char* text, size_t length, uint8_t key[LAL_LOG_KEY_SIZE]);
// Says once per process that the encrypted channels stay closed.
void lal_log_key_missing(const char* who);
void lal_log_key_reset(void);  // for tests: the next missing key is logged again

}  // extern "C"
