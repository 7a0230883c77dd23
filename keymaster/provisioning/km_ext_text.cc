/*
 * Moves the kept bytes forward in place, then wipes the tail: "a, b" becomes "a,b" and 3 is
 * returned.
 */
#include "provisioning/km_ext_text.h"

#include <openssl/crypto.h>

size_t km_remove_blanks(uint8_t* text, size_t len) {
    size_t kept = 0;
    for (size_t i = 0; i < len; i++) {
        uint8_t c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == 0) continue;
        text[kept++] = c;
    }
    if (kept < len) OPENSSL_cleanse(text + kept, len - kept);
    return kept;
}
