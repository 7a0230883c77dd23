// UUID text, structure and byte forms.

#include <muraven/runtime.h>
#include <muraven/uuid_bytes.h>

#include <cstdio>

namespace muraven {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<TEE_UUID> parse_uuid(std::string_view text) {
    // 8-4-4-4-12 hex digits.
    if (text.size() != 36) return std::nullopt;
    uint8_t bytes[16];
    size_t out = 0;
    for (size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = hex_value(text[i]);
        int lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[out++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return uuid_from_bytes(bytes);
}

std::string uuid_text(const TEE_UUID& uuid) {
    uint8_t b[16];
    uuid_to_bytes(uuid, b);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                  b[15]);
    return text;
}

void uuid_to_bytes(const TEE_UUID& uuid, uint8_t out[16]) { uuid_to_text_order(uuid, out); }

TEE_UUID uuid_from_bytes(const uint8_t b[16]) {
    TEE_UUID u{};
    u.timeLow = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                static_cast<uint32_t>(b[2]) << 8 | b[3];
    u.timeMid = static_cast<uint16_t>(b[4] << 8 | b[5]);
    u.timeHiAndVersion = static_cast<uint16_t>(b[6] << 8 | b[7]);
    for (int i = 0; i < 8; ++i) u.clockSeqAndNode[i] = b[8 + i];
    return u;
}

}  // namespace muraven
