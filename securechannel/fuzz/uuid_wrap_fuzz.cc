// securechannel: UUID texts and wrap targets from arbitrary bytes: uuid_parse, parse_hex_u32,
// the allow-list and so_wrap_for_ta (as this application, so that good targets really wrap).
//
// Input: one byte of length adjustment (the length told to the wrap may differ from the
// text's), then the text.
#include <muraven/device.h>
#include <muraven/runtime.h>
#include <platform/log_capture.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/base/uuid_text.h"
#include "core/store/allowlist.h"
#include "core/store/wrap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static bool once = [] {
        muraven::device::reset();
        return true;
    }();
    (void)once;
    platform::log::Capture quiet;
    const uint8_t adjust = data[0];
    ++data;
    --size;

    // The parser reads up to a terminator, at most 37 bytes.
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    TEE_UUID uuid;
    const int parsed = uuid_parse(text.get(), &uuid);
    uint32_t value = 0;
    char* end = nullptr;
    if (parse_hex_u32(text.get(), &end, 16, &value) == 1 && (end < text.get() || end > text.get() + size))
        std::abort();
    const auto length = static_cast<uint32_t>(size);
    uuid_allowlist_contains(text.get(), length);

    // A 64-byte record field as the wrap's callers pass it, with the told length.
    char field[64];
    std::memset(field, 'x', sizeof field);
    std::memcpy(field, data, size < sizeof field ? size : sizeof field);
    const uint32_t told = (adjust & 0x80) ? adjust & 0x7F : (length < sizeof field ? length : 63);
    static const TEE_UUID self = *muraven::parse_uuid("ffffffff-0000-0000-0000-000000000030");
    muraven::AsApp as(self);
    const uint8_t message[4] = {1, 2, 3, 4};
    uint8_t out[64];
    uint32_t out_len = sizeof out;
    const int r = so_wrap_for_ta(message, sizeof message, field, told, out, &out_len);
    // A text that parses and is told with its length wraps.
    if (parsed == 0 && told == 36 && size >= 36 && std::memcmp(field, data, 36) == 0 && r != 1) std::abort();
    return 0;
}
