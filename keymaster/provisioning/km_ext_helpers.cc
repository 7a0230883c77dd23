/*
 * Compacts list texts in place and reads a list tag through that step, keeping unreadable, absent
 * and present values apart.
 */
#include "provisioning/km_ext_helpers.h"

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

int km_read_list_text(const km_stack* set, uint32_t tag, km_bytes* out) {
    *out = {nullptr, 0};
    int count = km_get_tag(set, tag, 0, out);
    if (count < 0) return -1;
    if (count == 0 || out->len == 0) {
        // Absent and empty values share this path; free accepts the null pointer set above.
        free(out->data);
        *out = {nullptr, 0};
        return 0;
    }
    out->len = km_remove_blanks(out->data, out->len);
    return 1;
}
