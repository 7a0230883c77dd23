// securechannel tests: driving second-generation pairings through the dispatcher, as the
// normal-world clients of two devices do: each step's record, and the message it carries on.
#pragma once

#include <cstdint>
#include <string>

#include "tests/auth_v2_test.h"

namespace tvktest {

// 0x210/0x220: server identity at +8, client identity at +136 on both devices; a blob at +264.
inline Cmd pair_create(bool server, const std::string& ids, const std::string& idc, const Bytes& blob = {}) {
    Cmd c(server ? 0x210 : 0x220);
    c.put(8, ids).put(136, idc).put(264, blob);
    return c.run();
}

// Messages of the handshake as each step writes them.
inline Cmd pair_commit(int32_t client) { return Cmd(0x240, client).run(); }
inline Bytes commit_msg(const Cmd& c) { return c.get(12, 67); }
inline Cmd pair_hello(int32_t server, const Bytes& commit) { return Cmd(0x250, server).put(8, commit).run(); }
inline Bytes hello_msg(const Cmd& c) { return c.get(8, 136); }
inline Cmd pair_respond(int32_t client, const Bytes& server_key) { return Cmd(0x260, client).put(8, server_key).run(); }
inline Bytes respond_msg(const Cmd& c) { return c.get(144, 200); }
inline Cmd pair_server_finish(int32_t server, const Bytes& client_key) {
    return Cmd(0x270, server).put(8, client_key).run();
}
inline Bytes server_finish_msg(const Cmd& c) { return c.get(208, 67); }
inline Cmd pair_client_finish(int32_t client, const Bytes& server_tag) {
    return Cmd(0x280, client).put(8, server_tag).run();
}
inline Cmd pair_export(int32_t id) { return Cmd(0x300, id).run(); }

// Re-authentication steps.
inline Cmd reauth_start(int32_t server, uint32_t form) { return Cmd(0x310, server).word(8, form).run(); }
inline Bytes start_msg(const Cmd& c) { return c.get(12, c.rec[14]); }
inline Cmd reauth_respond(int32_t client, const Bytes& msg) { return Cmd(0x320, client).put(8, msg).run(); }
inline Bytes reply_msg(const Cmd& c) { return c.get(148, c.rec[150]); }
inline Cmd reauth_confirm(int32_t server, const Bytes& msg) { return Cmd(0x330, server).put(8, msg).run(); }
inline Bytes confirm_msg(const Cmd& c) { return c.get(208, 67); }
inline Cmd reauth_finish(int32_t client, const Bytes& msg) { return Cmd(0x340, client).put(8, msg).run(); }

// The four handshake steps after the commitment; each step's result, -999 for one not run.
struct PairResults {
    int32_t commit = -999, hello = -999, respond = -999, server_finish = -999, client_finish = -999;
};

inline PairResults pair_handshake(int32_t server, int32_t client) {
    PairResults r;
    Cmd commit = pair_commit(client);
    r.commit = commit.i32(80);
    Cmd hello = pair_hello(server, commit_msg(commit));
    r.hello = hello.i32(144);
    Cmd respond = pair_respond(client, hello_msg(hello));
    r.respond = respond.i32(344);
    Cmd finish = pair_server_finish(server, respond_msg(respond));
    r.server_finish = finish.i32(276);
    r.client_finish = pair_client_finish(client, server_finish_msg(finish)).i32(76);
    return r;
}

// A full re-authentication in one form; the results of the four steps.
struct ReauthResults {
    int32_t start = -999, respond = -999, confirm = -999, finish = -999;
    uint32_t flag = 99;
};

inline ReauthResults reauth(int32_t server, int32_t client, uint32_t form) {
    ReauthResults r;
    Cmd start = reauth_start(server, form);
    r.start = start.i32(148);
    Cmd respond = reauth_respond(client, start_msg(start));
    r.respond = respond.i32(348);
    r.flag = static_cast<uint32_t>(respond.i32(144));
    Cmd confirm = reauth_confirm(server, reply_msg(respond));
    r.confirm = confirm.i32(276);
    r.finish = reauth_finish(client, confirm_msg(confirm)).i32(76);
    return r;
}

}  // namespace tvktest
