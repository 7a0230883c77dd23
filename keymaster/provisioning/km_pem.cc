#include "provisioning/km_pem.h"

#include <cstring>

#include "log/km_log.h"

namespace {

constexpr char kStartCrlf[] = "-----\r\n";
constexpr char kStartLf[] = "-----\n";
constexpr char kEnd[] = "\n-----END";

// The first occurrence of `marker` that at least one byte follows.
const uint8_t* find_marker(const uint8_t* text, size_t length, const char* marker) {
    size_t len = strlen(marker);
    for (size_t i = 0; i + len < length; i++) {
        if (memcmp(text + i, marker, len) == 0) return text + i;
    }
    return nullptr;
}

int sextet(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard Base64 with padding and nothing else. Writing into `out` while reading `in` from the
// same buffer is safe as long as `out` stands at least 3 bytes before `in`: each group of four
// characters is read whole before its (at most) three bytes are written.
bool decode_base64(const uint8_t* in, size_t n, uint8_t* out, size_t* out_len) {
    if (n == 0 || n % 4 != 0) return false;
    size_t o = 0;
    for (size_t i = 0; i < n; i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; k++) {
            uint8_t c = in[i + static_cast<size_t>(k)];
            if (c == '=') {
                // Padding only in the last group, as its last one or two characters.
                if (i + 4 != n || k < 2) return false;
                v[k] = 0;
                pad++;
            } else {
                if (pad) return false;
                v[k] = sextet(c);
                if (v[k] < 0) return false;
            }
        }
        uint32_t group = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        // The bits behind the last byte must be zero in the canonical encoding.
        if ((pad == 2 && (group & 0xFFFF)) || (pad == 1 && (group & 0xFF))) return false;
        out[o++] = static_cast<uint8_t>(group >> 16);
        if (pad < 2) out[o++] = static_cast<uint8_t>(group >> 8);
        if (pad < 1) out[o++] = static_cast<uint8_t>(group);
    }
    *out_len = o;
    return true;
}

}  // namespace

uint8_t* base64_decode(uint8_t* text, size_t length, size_t* out_len) {
    if (!text || !out_len) return nullptr;
    const uint8_t* start = find_marker(text, length, kStartCrlf);
    size_t marker = sizeof(kStartCrlf) - 1;
    if (!start) {
        start = find_marker(text, length, kStartLf);
        marker = sizeof(kStartLf) - 1;
    }
    const uint8_t* end = find_marker(text, length, kEnd);
    // The body lies between the start marker and the end marker's line feed; a start marker whose
    // own line feed is the end marker's leaves no body.
    if (!start || !end || end < start + marker) {
        KM_LOGE("%sstrstr() failed %p %p", static_cast<const void*>(start), static_cast<const void*>(end));
        return nullptr;
    }
    size_t body = static_cast<size_t>(start + marker - text);
    size_t body_len = static_cast<size_t>(end - text) - body;
    // Line ends are deleted from the body, and the rest of the text moves down behind it.
    size_t kept = 0;
    for (size_t i = 0; i < body_len; i++) {
        uint8_t c = text[body + i];
        if (c != '\r' && c != '\n') text[body + kept++] = c;
    }
    size_t tail = length - body - body_len;
    memmove(text + body + kept, text + body + body_len, tail);
    size_t decoded = 0;
    if (!decode_base64(text + body, kept, text, &decoded) || decoded == 0) return nullptr;
    *out_len = decoded;
    return text;
}
