// securechannel tests: driving first-generation contexts through the dispatcher, as the
// normal-world clients of two devices do.
#pragma once

#include <cstdint>
#include <string>

#include "tests/auth_v2_test.h"

namespace tvktest {

// 0x600/0x601: server identity first, client identity second.
inline Cmd create_v1_cmd(bool server, const std::string& ids, const std::string& idc) {
    Cmd c(server ? 0x600 : 0x601);
    c.put(8, ids).word(136, ids.size()).put(140, idc).word(268, idc.size());
    return c;
}

// What each side is given: its own short tag and salt, and what it believes of the other's.
struct V1Params {
    Bytes ts = Bytes{0x51, 0x52}, ss = Bytes(16, 0x5A);  // server's own
    Bytes tc = Bytes{0xC1, 0xC2}, sc = Bytes(16, 0xCA);  // client's own
    Bytes client_ss;                                     // the server salt the client is given (default ss)
};

struct V1Results {
    int32_t hello = -999, respond = -999, server_finish = -999, client_finish = -999;
    Bytes client_tag, server_tag;
};

// server 0x603 -> client 0x605 -> server 0x604 -> client 0x606; salts carried beside the blocks.
inline V1Results handshake_v1(int32_t server, int32_t client, const V1Params& p = V1Params()) {
    V1Results r;
    Cmd hello = Cmd(0x603, server).put(75, p.ts).put(77, p.ss).run();
    r.hello = hello.i32(96);
    Cmd respond = Cmd(0x605, client)
                      .put(8, hello.get(8, 67))
                      .put(174, p.tc)
                      .put(176, p.sc)
                      .put(192, p.client_ss.empty() ? hello.get(77, 16) : p.client_ss)
                      .run();
    r.respond = respond.i32(208);
    r.client_tag = respond.get(142, 32);
    Cmd finish = Cmd(0x604, server).put(8, respond.get(75, 99)).put(139, respond.get(176, 16)).run();
    r.server_finish = finish.i32(156);
    r.server_tag = finish.get(107, 32);
    if (r.server_finish != 1) return r;
    r.client_finish = Cmd(0x606, client).put(8, r.server_tag).run().i32(40);
    return r;
}

}  // namespace tvktest
