// securechannel: the second-generation context commands in every state through the
// dispatcher. Each input starts from a server and a client context brought to a chosen state
// (created, keys exchanged, established, or established and also restored from sealed
// blobs), then runs a sequence of commands with arbitrary fields on them.
//
// Input: a setup byte (0-3), then steps: command index, target (bits 0-1: server, client,
// restored server, restored client; bit 2: an id that names nothing), a field length and that
// many bytes, written to the record from +8 (the id at +4 stays the target's).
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

const uint32_t kCodes[] = {0x607, 0x608, 0x609, 0x60A, 0x60B, 0x60C, 0x60D, 0x60E, 0x516, 0x50D, 0x50E, 0x50F,
                           0x510, 0x511, 0x512, 0x513, 0x514, 0x515, 0x50B, 0x731, 0x732, 0x733};
const std::string kServer = "watch-server";
const std::string kClient = "phone-client";

int32_t create(bool server, const Bytes* blob) {
    Cmd c = tvktest::create_cmd(server, kServer, kClient, kServer.size(), kClient.size());
    if (blob != nullptr) c.put(272, *blob).word(368, 1);
    return c.run().i32(4);
}

int32_t restore(int32_t id) {
    Cmd e = Cmd(0x514, id).word(104, 96).run();
    const Bytes blob = e.get(8, 96);
    return create(auth_v2_find_ctx(id)->role == AUTH_ROLE_SERVER, &blob);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    platform::log::Capture quiet;
    static bool once = [] {
        muraven::device::reset();
        log_set_threshold(3);
        return true;
    }();
    (void)once;
    const uint8_t setup = data[0] & 3;
    ++data;
    --size;
    int32_t ids[4] = {create(true, nullptr), create(false, nullptr), 0, 0};
    if (setup == 1) {
        Cmd commit = Cmd(0x60A, ids[1]).run();
        Cmd hello = Cmd(0x60D, ids[0]).put(8, commit.get(11, 64)).run();
        Cmd(0x60B, ids[1]).put(8, hello.get(72, 133)).run();
    } else if (setup >= 2) {
        tvktest::handshake(ids[0], ids[1]);
        if (setup == 3) {
            ids[2] = restore(ids[0]);
            ids[3] = restore(ids[1]);
        }
    }
    while (size >= 3) {
        const uint32_t code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
        const uint8_t target = data[1];
        size_t n = data[2];
        data += 3;
        size -= 3;
        if (n > size) n = size;
        Cmd c(code, (target & 4) ? 0x7FFFFFFF : ids[target & 3]);
        if (n != 0) std::memcpy(c.rec.data() + 8, data, n);
        data += n;
        size -= n;
        c.run();
    }
    auth_v2_clear_for_testing();
    return 0;
}
