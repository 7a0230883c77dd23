// securechannel: opening second-generation contexts from arbitrary state messages (0x731,
// 0x732) through the dispatcher, then exporting (0x733) with arbitrary prefix lengths and
// capacities, and asking the new context for its code, binding and sealed export.
//
// Input: a flags byte, then the open command's fields +8 to +536 (identities and their
// lengths, message length N, prefix length P, the 256-byte message), then the export's
// capacity and prefix length (u32 each) and its prefix bytes. Flags: bit 0 client (0x732),
// bit 1 start from a genuine message of this device (the input's message bytes are XORed
// into it, so most mutations stay close to valid), bit 2 keep the input's N, bit 3 its P.
#include <muraven/device.h>
#include <platform/log_capture.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/base/log.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "tests/auth_v2_test.h"

namespace {

using tvktest::Bytes;
using tvktest::Cmd;

constexpr uint32_t kOpenFields = 8;
constexpr uint32_t kOpenFieldsSize = 528;
const std::string kServer = "watch-server";
const std::string kClient = "phone-client";
constexpr uint32_t kPrefix = 3;

Cmd open_cmd(uint32_t code) {
    Cmd c(code);
    c.put(8, kClient).word(136, kClient.size()).put(140, kServer).word(268, kServer.size());
    return c;
}

// Genuine state messages of an established pair on this device, [0] server, [1] client.
struct Genuine {
    Bytes message[2];
};

Genuine make_genuine() {
    Genuine g;
    const int32_t s = open_cmd(0x731).run().i32(4);
    const int32_t c = open_cmd(0x732).run().i32(4);
    tvktest::handshake(s, c);
    int32_t ids[2] = {s, c};
    for (int i = 0; i < 2; ++i) {
        Cmd e = Cmd(0x733, ids[i]).put(8, Bytes(kPrefix, 'P')).word(448, 437).word(452, kPrefix).run();
        g.message[i] = e.get(8, e.i32(452));
    }
    auth_v2_clear_for_testing();
    return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    platform::log::Capture quiet;
    static const Genuine genuine = [] {
        muraven::device::reset();
        log_set_threshold(3);
        return make_genuine();
    }();
    const uint8_t flags = data[0];
    ++data;
    --size;
    Cmd open((flags & 1) ? 0x732 : 0x731);
    const size_t fields = size < kOpenFieldsSize ? size : kOpenFieldsSize;
    std::memcpy(open.rec.data() + kOpenFields, data, fields);
    data += fields;
    size -= fields;
    if (flags & 2) {
        const Bytes& m = genuine.message[flags & 1];
        const uint8_t* mask = open.rec.data() + 280;
        Bytes mixed(m.size());
        for (size_t i = 0; i < m.size(); ++i) mixed[i] = m[i] ^ mask[i];
        const uint32_t n = (flags & 4) ? open.i32(272) : static_cast<uint32_t>(m.size());
        const uint32_t p = (flags & 8) ? open.i32(276) : kPrefix;
        open = open_cmd(open.i32(0));
        open.put(280, mixed).word(272, n).word(276, p);
    }
    open.run();
    const int32_t id = open.i32(4);
    if (id != 0 && size >= 8) {
        Cmd exp(0x733, id);
        std::memcpy(exp.rec.data() + 448, data, 8);
        data += 8;
        size -= 8;
        std::memcpy(exp.rec.data() + 8, data, size < 438 ? size : 438);
        exp.run();
        Cmd(0x515, id).run();
        Cmd(0x50B, id).run();
        Cmd(0x514, id).word(104, 96).run();
    }
    auth_v2_clear_for_testing();
    return 0;
}
