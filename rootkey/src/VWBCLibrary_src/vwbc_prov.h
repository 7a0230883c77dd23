// The provisioning application's white-box cipher calls: one key context each, CBC with padding,
// each call loading, using and wiping its own engine context. Results are 0, 13000 + the engine's
// code (positive), -13020 for an output length out of range, -12002 for a missing argument, an
// input above 32760 bytes or a missing key context, or -12004 when out of memory.
#pragma once

#include <cstddef>
#include <cstdint>

#define VWBC_PROV_CODE_BASE 13000
#define VWBC_PROV_MAX_INPUT 32760u
#define VWBC_IV_SIZE 16u

// A key shared with the provisioning server: the key text (upper-case hex digits; its first 16
// characters key the core), the 4096-byte substitution table and the table's check vector.
struct vwbcKeyContext {
    const char* keyText;
    const uint8_t* table;
    const uint8_t* check;
};

// The three contexts, from the build setting ROOTKEY_VWBC_CONTEXTS: signing-request keys are
// encrypted under the first; keyboxes decrypt under the current one, or else the previous one.
extern const vwbcKeyContext vwbcCsrContext;
extern const vwbcKeyContext vwbcKeyboxContext;
extern const vwbcKeyContext vwbcKeyboxPreviousContext;

// Writes (inputLength rounded down to 16) + 16 bytes: `output` must hold inputLength + 16.
int vwbcProvEncrypt(const uint8_t* input, size_t inputLength, uint8_t* output, size_t* outputLength,
                    const uint8_t* iv, const vwbcKeyContext* key);
// Writes at most inputLength bytes: `output` must hold inputLength.
int vwbcProvDecrypt(const uint8_t* input, size_t inputLength, uint8_t* output, size_t* outputLength,
                    const uint8_t* iv, const vwbcKeyContext* key);
