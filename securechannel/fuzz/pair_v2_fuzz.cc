// securechannel: arbitrary second-generation pairing messages into the steps that read them
// (0x250-0x280, 0x320-0x340), with a server and a client pairing brought to a chosen state
// first: created, keys exchanged, confirmed, established, re-authentication pending in either
// form, or established by restoring both sides from their sealed blobs.
//
// Input: a setup byte (0-6), then steps: command index, target (bit 0: server or client; bit 1:
// an id that names nothing), a length and that many bytes, written to the record from +8.
#include <muraven/device.h>
#include <platform/log_capture.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/base/log.h"
#include "protocols/pair_v2/pair_v2_list.h"
#include "tests/pair_v2_test.h"

namespace {

using namespace tvktest;

// The message-reading steps, and a few that move a pairing on between them.
const uint32_t kCodes[] = {0x250, 0x260, 0x270, 0x280, 0x320, 0x330, 0x340,
                           0x240, 0x290, 0x291, 0x300, 0x310};
const std::string kServer = "watch-server";
const std::string kClient = "phone-client";
constexpr uint8_t kSetups = 7;

// Brings the pair to the setup's state; returns the ids to use.
void set_up(uint8_t setup, int32_t* server, int32_t* client) {
    if (setup == 0) return;
    Cmd hello = pair_hello(*server, commit_msg(pair_commit(*client)));
    Cmd respond = pair_respond(*client, hello_msg(hello));
    if (setup == 1) return;
    Cmd finish = pair_server_finish(*server, respond_msg(respond));
    pair_client_finish(*client, server_finish_msg(finish));
    if (setup == 2) return;
    const Bytes server_blob = pair_export(*server).get(8, 96);
    const Bytes client_blob = pair_export(*client).get(8, 96);
    if (setup == 6) {
        *server = pair_create(true, kServer, kClient, server_blob).i32(360);
        *client = pair_create(false, kServer, kClient, client_blob).i32(360);
        return;
    }
    if (setup >= 4) reauth_respond(*client, start_msg(reauth_start(*server, setup - 4)));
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
    const uint8_t setup = data[0] % kSetups;
    ++data;
    --size;
    int32_t ids[2] = {pair_create(true, kServer, kClient).i32(360), pair_create(false, kServer, kClient).i32(360)};
    set_up(setup, &ids[0], &ids[1]);
    while (size >= 3) {
        const uint32_t code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
        const uint8_t target = data[1];
        size_t n = data[2];
        data += 3;
        size -= 3;
        if (n > size) n = size;
        Cmd c(code, (target & 2) ? 0x7FFFFFF0 : ids[target & 1]);
        if (n != 0) std::memcpy(c.rec.data() + 8, data, n);
        data += n;
        size -= n;
        c.run();
    }
    pair_v2_clear_for_testing();
    return 0;
}
