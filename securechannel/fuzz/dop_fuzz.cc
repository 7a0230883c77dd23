// securechannel: the data commands of both families driven with arbitrary records: the channel
// commands (0x610-0x62E) on two channels from the two ends of a handshake, the operation
// commands (0x350-0x482) on two operations from the two sides of a pairing, and the challenge
// and target commands between them. A step may feed the previous step's output to the next, so
// well-formed messages reach the checks behind the tag.
//
// Input: steps of 6 bytes and data: command index, target (bit 0: first or second end; bit 1:
// channel or operation; bit 2: a handle that names nothing; bit 3: the previous output as input;
// bit 4: an allow-listed target text, else the data's first bytes), the input length word and
// the capacity word (16 bits each, little-endian), then a count and that many bytes of input.
#include <muraven/device.h>
#include <muraven/runtime.h>
#include <platform/log_capture.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/base/log.h"
#include "core/store/opstore.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/pair_v2/pair_v2_list.h"
#include "protocols/pair_v2/pair_v2_ops.h"
#include "tests/pair_v2_test.h"

namespace {

using namespace tvktest;

const std::string kServer = "watch-server";
const std::string kClient = "phone-client";
const std::string kSelf = "ffffffff-0000-0000-0000-000000000030";
const std::string kTarget = "ffffffff-0000-0000-0000-00000000000f";

const uint32_t kCodes[] = {
    0x610, 0x611, 0x612, 0x613, 0x614, 0x615, 0x616, 0x617, 0x618, 0x619, 0x61A, 0x61B, 0x61C, 0x61D, 0x61E,
    0x61F, 0x620, 0x621, 0x622, 0x623, 0x624, 0x625, 0x626, 0x627, 0x628, 0x629, 0x62A, 0x62B, 0x62C, 0x62D,
    0x62E, 0x370, 0x373, 0x374, 0x375, 0x376, 0x380, 0x383, 0x384, 0x385, 0x386, 0x390, 0x391, 0x392, 0x400,
    0x401, 0x402, 0x420, 0x421, 0x430, 0x440, 0x450, 0x460, 0x470, 0x471, 0x472, 0x480, 0x481, 0x482, 0x360,
    0x713, 0x714,
};

struct Ends {
    int32_t contexts[2] = {0, 0};
    int32_t pairings[2] = {0, 0};
};

// Established contexts and pairings, made once: the handshakes dominate the cost of an input.
const Ends& ends() {
    static const Ends e = [] {
        Ends made;
        made.contexts[0] = create_cmd(true, kServer, kClient, 12, 12).run().i32(4);
        made.contexts[1] = create_cmd(false, kServer, kClient, 12, 12).run().i32(4);
        handshake(made.contexts[0], made.contexts[1]);
        made.pairings[0] = pair_create(true, kServer, kClient).i32(360);
        made.pairings[1] = pair_create(false, kServer, kClient).i32(360);
        pair_handshake(made.pairings[0], made.pairings[1]);
        pair_export(made.pairings[0]);
        pair_export(made.pairings[1]);
        return made;
    }();
    return e;
}

int32_t new_channel(int32_t ctx) {
    Cmd c(0x711, ctx);
    const int32_t handle = c.word(12, 3).word(528, 1).run().i32(8);
    Cmd(0x715, handle).put(8, kTarget).word(72, 36).run();
    return handle;
}

int32_t new_operation(int32_t pairing) {
    Cmd c(0x350, pairing);
    return c.word(8, 3).word(524, 1).run().i32(528);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::log::Capture quiet;
    static bool once = [] {
        muraven::device::reset();
        log_set_threshold(3);
        return true;
    }();
    (void)once;
    muraven::AsApp self(*muraven::parse_uuid(kSelf));
    const Ends& e = ends();
    const int32_t channels[2] = {new_channel(e.contexts[0]), new_channel(e.contexts[1])};
    const int32_t operations[2] = {new_operation(e.pairings[0]), new_operation(e.pairings[1])};
    Bytes previous;
    while (size >= 7) {
        const uint32_t code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
        const uint8_t target = data[1];
        const uint32_t in_len = static_cast<uint32_t>(data[2] | data[3] << 8);
        const uint32_t capacity = static_cast<uint32_t>(data[4] | data[5] << 8);
        size_t n = data[6];
        data += 7;
        size -= 7;
        if (n > size) n = size;
        int32_t handle = (target & 2) ? operations[target & 1] : channels[target & 1];
        if (code == 0x430) handle = e.pairings[target & 1];
        if (target & 4) handle ^= 0x2000;
        Cmd c(code, handle);
        c.word(8, static_cast<uint32_t>(handle));  // the channel commands 0x713/0x714 read it here
        c.word(DOP_INPUT_LEN, in_len).word(DOP_OUTPUT_LEN, capacity);
        if ((target & 8) && !previous.empty()) {
            c.put(DOP_INPUT, previous).word(DOP_INPUT_LEN, static_cast<uint32_t>(previous.size()));
        } else if (n != 0) {
            std::memcpy(c.rec.data() + DOP_INPUT, data, n);
        }
        if (target & 16) {
            c.put(DOP_TARGET, kTarget).word(DOP_TARGET_LEN, 36);
        } else if (n != 0) {
            std::memcpy(c.rec.data() + DOP_TARGET, data, n < 64 ? n : 64);
            c.word(DOP_TARGET_LEN, data[0]);
        }
        data += n;
        size -= n;
        c.run();
        const uint32_t produced = static_cast<uint32_t>(c.i32(DOP_OUTPUT_LEN));
        previous = c.get(DOP_OUTPUT, produced <= DOP_DATA_SIZE ? produced : 0);
    }
    pair_v2_op_clear_for_testing();
    opstore_clear_for_testing();
    return 0;
}
