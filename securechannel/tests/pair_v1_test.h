// securechannel tests: driving first-generation pairings through the dispatcher, as the
// normal-world clients of two devices do (here both pairings live on one device).
#pragma once

#include <cstdint>
#include <string>

#include "tests/auth_v2_test.h"

namespace tvktest {

// 0x010/0x020: server identity at +8, client identity at +136, sealed blob at +264.
inline Cmd pair1_create_cmd(bool server, const std::string& ids, const std::string& idc, const Bytes& blob = {}) {
    Cmd c(server ? 0x010 : 0x020);
    c.put(8, ids).put(136, idc).put(264, blob);
    return c;
}

// What each side's client hands over with the parameter commands.
struct Pair1Params {
    Bytes ts = Bytes{0x51, 0x52}, ss = Bytes(16, 0x5A);  // the server's own
    Bytes tc = Bytes{0xC1, 0xC2}, sc = Bytes(16, 0xCA);  // the client's own
    Bytes client_ss;  // the server salt the client is given (default ss)
    Bytes server_sc;  // the client salt the server is given (default sc)
};

struct Pair1Handshake {
    int32_t hello = -999, respond = -999, server_finish = -999, client_finish = -999;
    Bytes server_key, client_key, server_tag;  // the three messages
};

// Server 0x810, client 0x830/0x840, then 0x040 -> 0x050 -> server 0x820 -> 0x060 -> 0x070.
inline Pair1Handshake pair1_handshake(int32_t server, int32_t client, const Pair1Params& p = Pair1Params()) {
    Pair1Handshake r;
    Cmd(0x810, server).put(8, p.ts).put(10, p.ss).run();
    Cmd hello = Cmd(0x040, server).run();
    r.hello = hello.i32(80);
    r.server_key = hello.get(8, 70);
    // The client takes Ts from bytes 68..69 of the server key message.
    Cmd(0x830, client).put(8, hello.get(8 + 68, 2))
        .put(10, p.client_ss.empty() ? p.ss : p.client_ss)
        .run();
    Cmd(0x840, client).put(8, p.tc).put(10, p.sc).run();
    Cmd respond = Cmd(0x050, client).put(8, r.server_key).run();
    r.respond = respond.i32(180);
    r.client_key = respond.get(78, 102);
    Cmd(0x820, server).put(8, respond.get(78 + 68, 2)).put(10, p.server_sc.empty() ? p.sc : p.server_sc).run();
    Cmd finish = Cmd(0x060, server).put(8, r.client_key).run();
    r.server_finish = finish.i32(148);
    r.server_tag = finish.get(110, 35);
    if (r.server_finish != 1) return r;
    r.client_finish = Cmd(0x070, client).put(8, r.server_tag).run().i32(44);
    return r;
}

}  // namespace tvktest
