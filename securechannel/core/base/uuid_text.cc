// securechannel: UUID text parsing.
#include "core/base/uuid_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/base/bstr.h"
#include "core/base/log.h"
#include "core/base/status.h"

namespace {

constexpr int kOtherErrno = static_cast<int>(0x80000001u);

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_dash_position(uint32_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

// Converts text[from, from + n) on its own, so that no field reads into the next one.
bool field(const char* text, uint32_t from, uint32_t n, uint32_t* value) {
    // Eight digits is the widest field; the ninth byte stays zero and ends the string for strtoul.
    char part[9] = {};
    std::memcpy(part, text + from, n);
    return parse_hex_u32(part, nullptr, 16, value) == 1;
}

}  // namespace

int parse_hex_u32(const char* text, char** end, int base, uint32_t* out) {
    if (out == nullptr) {
        TVK_ERROR(ST_NULL_ARGUMENT);
        return ST_NULL_ARGUMENT;
    }
    if (text == nullptr) {
        TVK_ERROR(ST_NO_DIGITS);
        return ST_NO_MEMORY;
    }
    char* stop = nullptr;
    // strtoul sets errno only on failure, so a value left from before would look like an error.
    errno = 0;
    unsigned long value = std::strtoul(text, &stop, base);
    int error = errno;
    // Where unsigned long has 64 bits, "100000000" in base 16 converts without error to
    // 0x100000000; this check makes it end in ST_OUT_OF_RANGE, as it does where strtoul itself
    // overflows at 32 bits.
    if (error == 0 && value > 0xFFFFFFFFul) {
        error = ERANGE;
        value = ~0ul;
    }
    if (error == EINVAL) {
        int code = value == 0 ? ST_BAD_LENGTH : ST_INVALID_ARGUMENT;
        TVK_ERROR(code);
        return code;
    }
    if (error == ERANGE) {
        if (value == ~0ul) {
            TVK_ERROR(ST_OUT_OF_RANGE);
            return ST_OUT_OF_RANGE;
        }
        TVK_ERROR(kOtherErrno);
        return kOtherErrno;
    }
    if (error != 0) {
        TVK_ERROR(kOtherErrno);
        return kOtherErrno;
    }
    if (stop == text) {
        TVK_ERROR(ST_NO_DIGITS);
        return ST_NO_MEMORY;
    }
    // Trailing text is not an error: "12xy" in base 16 gives 0x12 with *end at the x, so a caller
    // that minds must check it.
    if (end != nullptr) *end = stop;
    *out = static_cast<uint32_t>(value);
    return 1;
}

int uuid_parse(const char* text, TEE_UUID* uuid) {
    // The bound is one past the wanted length, so longer text is told apart without reading it
    // all.
    if (text == nullptr || uuid == nullptr || bstr_len(text, UUID_TEXT_LEN + 1) != UUID_TEXT_LEN) return ST_NO_MEMORY;
    // Checking each character first keeps out what strtoul would accept in a field, such as
    // spaces, signs or a 0x prefix.
    for (uint32_t i = 0; i < UUID_TEXT_LEN; ++i) {
        if (is_dash_position(i) ? text[i] != '-' : !is_hex(text[i])) return ST_NO_MEMORY;
    }
    uint32_t time_low;
    uint32_t time_mid;
    uint32_t time_hi;
    if (!field(text, 0, 8, &time_low) || !field(text, 9, 4, &time_mid) || !field(text, 14, 4, &time_hi))
        return ST_NO_MEMORY;
    // clock_seq_and_node: the pairs at 19-20 and 21-22, then the six pairs from 24 on.
    static constexpr uint32_t kPairs[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    uint8_t node[8];
    for (int i = 0; i < 8; ++i) {
        uint32_t byte;
        if (!field(text, kPairs[i], 2, &byte)) return ST_NO_MEMORY;
        node[i] = static_cast<uint8_t>(byte);
    }
    // Written only once every field has converted, so refused text leaves *uuid untouched. Success
    // is 0 here, while parse_hex_u32 reports 1.
    uuid->timeLow = time_low;
    uuid->timeMid = static_cast<uint16_t>(time_mid);
    uuid->timeHiAndVersion = static_cast<uint16_t>(time_hi);
    std::memcpy(uuid->clockSeqAndNode, node, sizeof node);
    return 0;
}
