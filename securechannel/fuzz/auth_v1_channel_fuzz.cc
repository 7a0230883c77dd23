// securechannel: first-generation context commands, the channel registry and the channel
// handshake through the dispatcher, with arbitrary fields, on contexts in every state.
//
// Input: a state byte (the first-generation pair starts in state 1, 2 or 4), then commands,
// each: code index, target byte, offset (u16 little-endian), length, then `length` bytes XORed
// into the record at +8 + offset.
// The target byte picks the id at +4 and the handle at +8 (bits 0-2: first-generation server
// or client, second-generation server or client, the last channel handle, or the byte itself);
// bit 3 starts the fields from the last handshake message made, so that most mutations stay
// close to a valid one.
#include <muraven/device.h>
#include <platform/log_capture.h>

#include <cstdint>
#include <cstring>

#include "core/base/log.h"
#include "core/store/opstore.h"
#include "protocols/auth_v1/auth_v1_ctx.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "tests/auth_v1_test.h"

namespace {

using tvktest::Bytes;
using tvktest::Cmd;

constexpr uint32_t kCodes[] = {0x600, 0x601, 0x602, 0x603, 0x604, 0x605, 0x606, 0x630, 0x723,
                               0x724, 0x725, 0x726, 0x727, 0x728, 0x729, 0x72A, 0x710, 0x711,
                               0x712, 0x713, 0x714, 0x715, 0x720, 0x721, 0x722};
constexpr uint32_t kCodeCount = sizeof kCodes / sizeof kCodes[0];
constexpr uint32_t kFieldsMax = CMD_RECORD_SIZE - 8;

struct V2Pair {
    int32_t server, client;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    platform::log::Capture quiet;
    static const V2Pair v2 = [] {
        muraven::device::reset();
        log_set_threshold(3);
        V2Pair p{tvktest::create_cmd(true, "watch-server", "phone-client", 12, 12).run().i32(4),
                 tvktest::create_cmd(false, "watch-server", "phone-client", 12, 12).run().i32(4)};
        tvktest::handshake(p.server, p.client);
        return p;
    }();
    const int32_t server = tvktest::create_v1_cmd(true, "watch-server", "phone-client").run().i32(4);
    const int32_t client = tvktest::create_v1_cmd(false, "watch-server", "phone-client").run().i32(4);
    const uint8_t state = data[0] % 3;
    if (state == 1) Cmd(0x603, server).run();
    if (state == 2) tvktest::handshake_v1(server, client);
    ++data;
    --size;
    int32_t handle = 0;
    Bytes last_message(130, 0);
    while (size >= 5) {
        const uint32_t code = kCodes[data[0] % kCodeCount];
        const uint8_t target = data[1];
        const uint32_t offset = static_cast<uint32_t>(data[2] | data[3] << 8);
        uint32_t length = data[4];
        data += 5;
        size -= 5;
        if (length > size) length = static_cast<uint32_t>(size);
        const int32_t ids[] = {server, client, v2.server, v2.client, handle, target};
        const int32_t id = ids[(target & 7) % 6];
        Cmd c(code, id);
        c.word(8, static_cast<uint32_t>(id));
        if (target & 8) c.put(12, last_message);
        for (uint32_t i = 0; i < length && 8 + offset + i < CMD_RECORD_SIZE && offset + i < kFieldsMax; ++i) {
            c.rec[8 + offset + i] ^= data[i];
        }
        data += length;
        size -= length;
        c.run();
        if (code == 0x710 || code == 0x711 || code == 0x720 || code == 0x721) {
            if (c.i32(8) != 0) handle = c.i32(8);
        }
        if (code == 0x720) last_message = c.get(12, 130);
        if (code == 0x721) last_message = c.get(142, 130);
    }
    auth_v1_clear_for_testing();
    opstore_clear_for_testing();
    return 0;
}
