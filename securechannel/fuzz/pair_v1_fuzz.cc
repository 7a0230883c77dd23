// securechannel: arbitrary pairing messages into the steps that read them (0x050, 0x060, 0x070,
// 0x110, 0x120, 0x130) and arbitrary data into the CBC decryptions (0x170, 0x175), on a server
// and a client pairing brought to a chosen state first.
//
// Input: a state byte (0 created, 1 server after its hello, 2 both keys exchanged, 3 both
// established, 4 both waiting in a nonce re-authentication), then commands, each: code index,
// flags, length (u16 little-endian), then `length` bytes. Flags: bit 0 targets the client
// pairing (or its operation) instead of the server's; bit 1 XORs the bytes into the last valid
// message (or ciphertext) of that step instead of sending them as they are; bit 2 sends the
// length word as given, unbounded, so the handlers' own bounds are what keeps them in range;
// bit 3 makes it the output capacity as well.
#include <muraven/device.h>
#include <platform/log_capture.h>

#include <cstdint>
#include <cstring>

#include "core/base/cmd_record.h"
#include "core/base/log.h"
#include "protocols/pair_v1/pair_v1_pairing.h"
#include "tests/pair_v1_test.h"

namespace {

using tvktest::Bytes;
using tvktest::Cmd;

constexpr uint32_t kCodes[] = {0x050, 0x060, 0x070, 0x110, 0x120, 0x130, 0x170, 0x175};
constexpr uint32_t kCodeCount = sizeof kCodes / sizeof kCodes[0];
constexpr uint32_t kMessageField = 256;

struct Setup {
    int32_t server = 0, client = 0, op_server = 0, op_client = 0;
    Bytes valid[kCodeCount];  // the last valid input of each step
};

Setup prepare(uint8_t state) {
    Setup s;
    s.server = tvktest::pair1_create_cmd(true, "watch-server", "phone-client").run().i32(360);
    s.client = tvktest::pair1_create_cmd(false, "watch-server", "phone-client").run().i32(360);
    if (state == 0) {
        s.valid[0] = Bytes{0, 0, 70};
        return s;
    }
    if (state == 1) {
        s.valid[0] = Cmd(0x040, s.server).run().get(8, 70);
        return s;
    }
    auto r = tvktest::pair1_handshake(s.server, s.client);
    s.valid[0] = r.server_key;
    s.valid[1] = r.client_key;
    s.valid[2] = r.server_tag;
    if (state == 2) {
        // Both back in state 2 is not reachable after the finish steps: start a second pair.
        s.server = tvktest::pair1_create_cmd(true, "watch-server", "phone-client").run().i32(360);
        s.client = tvktest::pair1_create_cmd(false, "watch-server", "phone-client").run().i32(360);
        Bytes hello = Cmd(0x040, s.server).run().get(8, 70);
        s.valid[0] = hello;
        s.valid[1] = Cmd(0x050, s.client).put(8, hello).run().get(78, 102);
        return s;
    }
    Cmd(0x090, s.server).run();
    Cmd(0x090, s.client).run();
    for (int32_t* op : {&s.op_server, &s.op_client}) {
        Cmd c(0x140, op == &s.op_server ? s.server : s.client);
        *op = c.word(8, 7).word(12, 1).word(524, 1).run().i32(528);
    }
    Cmd enc(0x165, s.op_server);
    enc.put(8, Bytes(40, 0x61)).word(8200, 40).word(16396, 8192).run();
    s.valid[6] = s.valid[7] = enc.get(8204, 48);
    // A client in state 4 answers any nonce message; a server takes a reply only after its start.
    s.valid[3] = Bytes{0, 3, 19};
    s.valid[3].resize(19, 0x4E);
    s.valid[5] = Bytes{0, 5, 35};
    if (state == 3) return s;
    Cmd start = Cmd(0x100, s.server).word(8, 0).run();
    s.valid[3] = start.get(12, 19);
    s.valid[4] = Cmd(0x110, s.client).put(8, s.valid[3]).run().get(80, 51);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    platform::log::Capture quiet;
    static const bool once = [] {
        log_set_threshold(3);
        return true;
    }();
    (void)once;
    muraven::device::reset();
    const uint8_t seed[] = {0x5E, 0xED};
    muraven::device::set_random_seed(seed);
    Setup s = prepare(data[0] % 5);
    ++data;
    --size;
    while (size >= 4) {
        const uint32_t index = data[0] % kCodeCount;
        const uint32_t code = kCodes[index];
        const uint8_t flags = data[1];
        const uint32_t given = static_cast<uint32_t>(data[2] | data[3] << 8);
        data += 4;
        size -= 4;
        uint32_t length = given < size ? given : static_cast<uint32_t>(size);
        const bool data_command = code == 0x170 || code == 0x175;
        const uint32_t field = data_command ? DOP_DATA_SIZE : kMessageField;
        if (length > field) length = field;
        const bool client = (flags & 1) != 0;
        Cmd c(code, data_command ? (client ? s.op_client : s.op_server) : (client ? s.client : s.server));
        const uint32_t at = data_command ? DOP_INPUT : 8;
        if ((flags & 2) != 0) c.put(at, s.valid[index]);
        for (uint32_t i = 0; i < length; ++i) c.rec[at + i] ^= data[i];
        data += length;
        size -= length;
        if (data_command) {
            // The bytes sent, or the valid ciphertext they were XORed into, or an unbounded word.
            uint32_t in_len = length;
            if ((flags & 2) != 0 && s.valid[index].size() > in_len) in_len = static_cast<uint32_t>(s.valid[index].size());
            if ((flags & 4) != 0) in_len = given | static_cast<uint32_t>(flags) << 16;
            // Bit 3: the output capacity is the length word too, so it may be short of the input.
            c.word(DOP_INPUT_LEN, in_len).word(DOP_OUTPUT_LEN, (flags & 8) != 0 ? given : DOP_DATA_SIZE);
        }
        c.run();
        if (code == 0x110 && c.i32(180) == 1) s.valid[4] = c.get(80, c.i32(76) == 1 ? 100 : 51);
        if (code == 0x120 && c.i32(148) == 1) s.valid[5] = c.get(110, 35);
    }
    pair_v1_clear_for_testing();
    return 0;
}
